#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

/**
    Keeps a screen reader up to date with what the controller's reports change on screen.
    Each changed element is told that its value (and, for a plain label, its title) changed,
    and what the user should hear at once is said. Both happen on the message thread, once
    per turn of the message loop: a burst of reports (the three ports starting together) is
    said as one announcement, each element with its latest text, in the order they changed.

    JUCE passes both on where it has a screen-reader backend (UI Automation on Windows,
    macOS); on Linux nothing receives them.
*/
class ScreenReaderNotices : private juce::AsyncUpdater
{
public:
    using Speaker = std::function<void (const juce::String&)>;

    /** Speaks through juce::AccessibilityHandler::postAnnouncement. */
    ScreenReaderNotices();
    ~ScreenReaderNotices() override;

    enum class Change
    {
        value,        // a reading under a fixed title (a TitledLabel, a progress bar)
        titleAndValue // a plain label, whose title is its text
    };

    /**
        Notes that the component's text changed; toSay, if not empty, is announced. Call on the
        message thread or with the message-manager lock held.
    */
    void changed (juce::Component& component, Change change, const juce::String& toSay = {});

    /** Where announcements go instead of the screen reader (tests listen here). */
    void setSpeaker (Speaker newSpeaker);

private:
    void handleAsyncUpdate() override;

    struct Pending
    {
        juce::Component::SafePointer<juce::Component> component;
        Change change;
        juce::String toSay;
    };

    std::vector<Pending> pending;
    Speaker speaker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScreenReaderNotices)
};
