#pragma once

#include "tests/support/TransferDriver.h"

#include <deque>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Helpers for tests that drive real windows on a display (tools/run-with-xvfb.sh).

inline void pumpFor (int ms)
{
    pumpMessagesUntil ([] { return false; }, ms);
}

/** Runs xdotool while the message loop goes on, so that the window sees each event as it comes. */
inline void xdotool (const juce::String& arguments)
{
    juce::ChildProcess process;
    ASSERT_TRUE (process.start ("xdotool " + arguments)) << arguments;
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! process.isRunning(); }, 10000)) << arguments;
    ASSERT_EQ (process.getExitCode(), 0u) << arguments << ": " << process.readAllProcessOutput();
}

struct ShownDialog
{
    juce::String title;
    juce::String message;
    juce::StringArray buttons;
    juce::LookAndFeel* look = nullptr;
};

/**
    Notes every alert window that comes up and does to each what it was told to, in turn,
    inside whatever modal loop runs (a synchronous box blocks the code that raised it).
*/
class DialogWatcher : private juce::Timer
{
public:
    using Action = std::function<void (juce::AlertWindow&)>;

    DialogWatcher() { startTimer (10); }
    ~DialogWatcher() override { stopTimer(); }

    /** The next alert window that comes up gets this button pressed. */
    void answerNext (const juce::String& button)
    {
        actions.push_back ([button] (juce::AlertWindow& alert) { alert.triggerButtonClick (button); });
    }

    /** The next alert window that comes up is handed to this, once it has been noted. */
    void onNext (Action action) { actions.push_back (std::move (action)); }

    std::vector<ShownDialog> shown;

    juce::String describe() const
    {
        juce::StringArray titles;

        for (auto& d : shown)
            titles.add (d.title);

        return "dialogs shown: " + titles.joinIntoString (" | ");
    }

    int countShown (const juce::String& title) const
    {
        return (int) std::count_if (shown.begin(), shown.end(), [&] (auto& d) { return d.title == title; });
    }

    /** The last dialog shown with this title (an empty one if none was). */
    ShownDialog lastShown (const juce::String& title) const
    {
        for (auto d = shown.rbegin(); d != shown.rend(); ++d)
            if (d->title == title)
                return *d;

        return {};
    }

    static juce::Array<juce::AlertWindow*> openAlerts()
    {
        juce::Array<juce::AlertWindow*> alerts;
        auto& manager = *juce::ModalComponentManager::getInstance();

        for (int i = 0; i < manager.getNumModalComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (manager.getModalComponent (i)))
                alerts.add (alert);

        return alerts;
    }

    static int countOpen (const juce::String& title)
    {
        int count = 0;

        for (auto* alert : openAlerts())
            count += alert->getName() == title ? 1 : 0;

        return count;
    }

    /** Waits until exactly one alert with this title is open and this watcher has noted it. */
    bool waitForOne (const juce::String& title, int timeoutMs = 5000)
    {
        return pumpMessagesUntil (
            [&]
            {
                noteNewAlerts();
                return countOpen (title) == 1;
            },
            timeoutMs);
    }

    /** Presses a button of one open alert with this title. */
    static bool press (const juce::String& title, const juce::String& button)
    {
        for (auto* alert : openAlerts())
            if (alert->getName() == title)
            {
                const auto before = openAlerts().size();
                alert->triggerButtonClick (button);
                return pumpMessagesUntil ([&] { return openAlerts().size() < before; });
            }

        return false;
    }

private:
    void timerCallback() override { noteNewAlerts(); }

    // Also called from waits, so a test never reads the list before the timer has caught up.
    void noteNewAlerts()
    {
        for (auto* alert : openAlerts())
        {
            if (std::find (seen.begin(), seen.end(), alert) != seen.end())
                continue;

            seen.push_back (alert);
            ShownDialog dialog;
            dialog.title = alert->getName();
            dialog.message = alert->getDescription().fromFirstOccurrenceOf (dialog.title + ". ", false, false);
            dialog.look = &alert->getLookAndFeel();

            for (auto* c : alert->getChildren())
                if (auto* b = dynamic_cast<juce::TextButton*> (c))
                    dialog.buttons.add (b->getButtonText());

            shown.push_back (dialog);

            // The next dialog gets the next action whatever its title; the test checks the title.
            if (! actions.empty())
            {
                const auto action = std::move (actions.front());
                actions.pop_front();
                action (*alert);
            }
        }

        seen.erase (std::remove_if (seen.begin(), seen.end(), [] (auto& p) { return p == nullptr; }), seen.end());
    }

    std::vector<juce::Component::SafePointer<juce::AlertWindow>> seen;
    std::deque<Action> actions;
};
