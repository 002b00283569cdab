// The main window on a real display: real clicks and keys through xdotool, the real alert
// windows, a real controller on an in-memory device. Needs DISPLAY (tools/run-with-xvfb.sh).

#include "app/MainWindow.h"
#include "tests/support/DialogWatcher.h"
#include "tests/support/InMemoryMidiSystem.h"
#include "ui/CustomLook.h"
#include "ui/MainWindowComponent.h"

#include <gtest/gtest.h>

namespace
{
const char* const normalTitle = "Important Firmware Update Information";
const char* const caspiaTitle = "Important Firmware Update Information (Caspia Mode)";
const char* const completeTitle = "Firmware Update Complete";
const char* const abortedTitle = "Firmware Update Aborted";

struct RecordingListener : public Controller::Listener
{
    void availableFirmwareVersion (int, const juce::String&) override {}
    void currentFirmwareVersion (int, const juce::String&) override {}
    void hardwareDetected (bool) override {}
    void updateProgress (double value) override { events.add ("progress " + juce::String (value)); }
    void updateRunning (bool running) override { events.add (running ? "running" : "not running"); }
    void imageStatusChanged (int code, int status) override
    {
        events.add ("status " + juce::String (code) + " " + juce::String (status));
    }

    int count (const juce::String& event) const
    {
        int n = 0;

        for (auto& e : events)
            n += e == event ? 1 : 0;

        return n;
    }

    juce::StringArray events;
};

/** Firmware shaped like a SysEx message, different for each image. */
std::vector<juce::uint8> firmwareBytes (int seed, int numChunks)
{
    std::vector<juce::uint8> bytes { 0xF0 };

    for (int i = 0; i < 256 * numChunks - 50; ++i)
        bytes.push_back ((juce::uint8) ((seed * 17 + i) & 0x7F));

    bytes.push_back (0xF7);
    return bytes;
}

/**
    JUCE reads the window system's events only when its connection has new data. An X round
    trip made outside that (JUCE checks the focus so from its timers) can leave events such as
    a focus change read but not handled, until the next event arrives: a key pressed then is
    handled after them and may find no component focused. A property change on the window is
    an event that makes JUCE handle those first; it changes nothing else.
*/
inline juce::String flushCommand (const juce::String& windowId)
{
    return "xprop -id " + windowId + " -f _KX_TEST_FLUSH 8s -set _KX_TEST_FLUSH 1";
}

inline void flushWindowSystemEvents (const juce::String& windowId)
{
    juce::ChildProcess process;
    ASSERT_TRUE (process.start (flushCommand (windowId))) << windowId;
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! process.isRunning(); }, 10000));
}

/** How long the keyboard focus must stay on a window before a key is pressed into it. */
constexpr juce::uint32 steadyFocusMs = 250;

/** Presses a key into a box once the box has the keyboard focus; closes it should the key not, in 20 s. */
struct KeyIntoBox : private juce::Timer
{
    explicit KeyIntoBox (const juce::String& keyToPress, juce::uint32 notBeforeMs = 0)
        : key (keyToPress), notBefore (notBeforeMs)
    {
    }
    ~KeyIntoBox() override { process.waitForProcessToFinish (10000); }

    void watch (juce::AlertWindow& alert)
    {
        box = &alert;
        started = juce::Time::getMillisecondCounter();
        startTimer (20);
    }

    void timerCallback() override
    {
        if (box == nullptr)
        {
            stopTimer();
            return;
        }

        // A box that has just come up, or one that a window below has just given way to, can
        // see the focus come and go a few times: the key waits for it to stay.
        const auto now = juce::Time::getMillisecondCounter();
        const auto focused = box->hasKeyboardFocus (true);
        focusedSince = focused ? (focusedSince == 0 ? now : focusedSince) : 0;

        if (! pressed && focusedSince != 0 && now - focusedSince >= steadyFocusMs && now >= notBefore)
        {
            pressed = true;
            const auto id = juce::String ((juce::uint64) (juce::pointer_sized_uint) box->getPeer()->getNativeHandle());
            process.start (juce::StringArray { "sh",
                                               "-c",
                                               flushCommand (id) + " && sleep 0.1 && xdotool keydown " + key +
                                                   " sleep 0.15 keyup " + key });
        }

        if (juce::Time::getMillisecondCounter() - started > 20000)
        {
            stopTimer();
            ADD_FAILURE() << key << " did not answer \"" << box->getName() << "\"";
            box->exitModalState (0);
        }
    }

    juce::String key;
    juce::uint32 notBefore;
    juce::Component::SafePointer<juce::AlertWindow> box;
    juce::ChildProcess process;
    juce::uint32 started = 0;
    juce::uint32 focusedSince = 0;
    bool pressed = false;
};

struct CatalogueEntry
{
    const char* name;
    const char* port;
    int numChunks;
};

// In the catalogue's order. The lengths keep the images from ending on the same tick, in
// either kind of update: each image that ends with every piece sent reports the update finished.
const CatalogueEntry catalogue[] = {
    { "Audio Application Firmware", "KX Audio", 2 }, { "Graphics Application Firmware", "KX Graphics", 6 },
    { "Graphics Assets", "KX Graphics", 5 },         { "Audio Assets", "KX Audio", 3 },
    { "Control Firmware", "KX Control", 1 },
};

class MainWindowOnScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
            << "run under tools/run-with-xvfb.sh";

        midi.addKxDevice();

        for (int i = 0; i < 5; ++i)
        {
            data.push_back (firmwareBytes (i, catalogue[i].numChunks));
            const int size = (int) data.back().size();
            images.add (new FirmwareImage (data.back().data(), size, 256, 3, catalogue[i].port, catalogue[i].name));
        }

        controller = std::make_unique<Controller> (manager, images);
        component = std::make_unique<MainWindowComponent> (controller.get());
        controller->addListener (component.get());
        controller->addListener (&reports);
        window = std::make_unique<MainWindow> (component.get());

        ASSERT_TRUE (pumpMessagesUntil ([this] { return component->isShowing() && window->getPeer() != nullptr; }));
        pumpFor (300);
        windowId = juce::String ((juce::uint64) (juce::pointer_sized_uint) window->getPeer()->getNativeHandle());
    }

    void TearDown() override
    {
        for (auto* alert : DialogWatcher::openAlerts())
            alert->exitModalState (0);

        pumpFor (100);
        window.reset();
        manager.closeAll();
        controller.reset();
        component.reset();
    }

    juce::Point<int> inWindow (juce::Point<int> componentPoint) const
    {
        return component->localPointToGlobal (componentPoint) - window->getPeer()->getBounds().getPosition();
    }

    void click (juce::Point<int> componentPoint)
    {
        const auto p = inWindow (componentPoint);
        xdotool ("mousemove --window " + windowId + " " + juce::String (p.x) + " " + juce::String (p.y) + " click 1");
    }

    void clickUpdate() { click ({ 405, 417 }); }

    /** The mode key, held long enough for the window to find it down when it handles the press. */
    void press (const juce::String& keys) { xdotool ("keydown " + keys + " sleep 0.2 keyup " + keys); }

    /**
        The next box that comes up gets this key pressed from outside, as a hand does, once it
        holds the keyboard focus. (A confirmation holds the test's code in its modal loop.)
    */
    void pressInNextBox (const juce::String& key)
    {
        auto* presser = boxKeys.add (new KeyIntoBox (key));
        dialogs.onNext ([presser] (juce::AlertWindow& box) { presser->watch (box); });
    }

    /** Presses the key on the focused "Update"; returns the title of the box that came up, once answered. */
    juce::String pressForBox (const juce::String& key, const juce::String& answer)
    {
        const auto before = dialogs.shown.size();
        pressInNextBox (answer);
        press (key);

        if (! pumpMessagesUntil ([&] { return dialogs.shown.size() > before && DialogWatcher::openAlerts().isEmpty(); },
                                 30000))
            return "no dialog";

        return dialogs.shown[before].title;
    }

    /**
        Waits until the component has the keyboard focus and keeps it: after a box has gone
        the window gets the system's focus back a moment later, and a key pressed in between
        reaches no component.
    */
    bool focusSettlesOn (juce::Component& target)
    {
        juce::uint32 since = 0;
        flushWindowSystemEvents (windowId);

        return pumpMessagesUntil (
            [&]
            {
                const auto now = juce::Time::getMillisecondCounter();
                const auto focused = target.hasKeyboardFocus (false);
                since = focused ? (since == 0 ? now : since) : 0;
                return since != 0 && now - since >= steadyFocusMs;
            });
    }

    /** Whether "Update" is drawn with the focus ring, on three of its edges. */
    bool focusRingShown()
    {
        const auto image = updateButton().createComponentSnapshot (updateButton().getLocalBounds(), false);
        const auto ringBlue = [] (juce::Colour c)
        { return c.getRed() < 60 && c.getGreen() > 140 && c.getBlue() > 200 && c.getAlpha() == 255; };

        return ringBlue (image.getPixelAt (75, 1)) && ringBlue (image.getPixelAt (75, 28)) &&
               ringBlue (image.getPixelAt (1, 15));
    }

    /** Clicks "Update", answers the confirmation and returns the title it had. */
    juce::String clickUpdateAndAnswer (const juce::String& answer)
    {
        const auto before = dialogs.shown.size();
        dialogs.answerNext (answer);
        clickUpdate();

        const auto answered = [&]
        { return dialogs.shown.size() > before && DialogWatcher::countOpen (dialogs.shown[before].title) == 0; };

        if (! pumpMessagesUntil (answered))
            return "no dialog";

        pumpFor (50);
        return dialogs.shown[before].title;
    }

    /** Every firmware byte that reached a port, identity requests left out. */
    std::vector<juce::uint8> firmwareSent (const juce::String& port) const
    {
        std::vector<juce::uint8> bytes;

        for (auto& message : midi.getSentMessages (port))
            if (message.bytes != std::vector<juce::uint8> { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 })
                bytes.insert (bytes.end(), message.bytes.begin(), message.bytes.end());

        return bytes;
    }

    std::vector<juce::uint8> joined (std::initializer_list<int> indices) const
    {
        std::vector<juce::uint8> bytes;

        for (auto i : indices)
            bytes.insert (bytes.end(), data[(size_t) i].begin(), data[(size_t) i].end());

        return bytes;
    }

    juce::Label& statusRow (int row) { return *dynamic_cast<juce::Label*> (component->getChildComponent (15 + row)); }
    juce::Button& updateButton() { return *dynamic_cast<juce::Button*> (component->getChildComponent (1)); }
    juce::Component& progressBar() { return *component->getChildComponent (13); }

    /** The right-most column of the progress bar that shows the bar's red, or -1. */
    int barEnd()
    {
        const auto image = progressBar().createComponentSnapshot (progressBar().getLocalBounds(), false);
        int last = -1;

        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto pixel = image.getPixelAt (x, 18);
            if (pixel.getAlpha() == 255 && pixel.getRed() > 150 && pixel.getGreen() < 90)
                last = x;
        }

        return last;
    }

    InMemoryMidiSystem midi;
    MidiManager manager { midi };
    std::vector<std::vector<juce::uint8>> data;
    juce::OwnedArray<FirmwareImage> images;
    std::unique_ptr<Controller> controller;
    std::unique_ptr<MainWindowComponent> component;
    std::unique_ptr<MainWindow> window;
    RecordingListener reports;
    DialogWatcher dialogs;
    juce::OwnedArray<KeyIntoBox> boxKeys;
    juce::String windowId;
};
} // namespace

TEST_F (MainWindowOnScreen, ModeKeyBeforeAClickSelectsTheCaspiaConfirmationForThatClickOnly)
{
    click ({ 250, 100 });
    ASSERT_TRUE (pumpMessagesUntil ([this] { return component->hasKeyboardFocus (true); }))
        << "a click gives the focus";

    press ("c");
    EXPECT_EQ (clickUpdateAndAnswer ("Cancel"), caspiaTitle);
    ASSERT_FALSE (dialogs.shown.empty());
    EXPECT_EQ (dialogs.shown.back().message, caspiaInstructionsText);
    EXPECT_EQ (dialogs.shown.back().buttons, juce::StringArray ({ "OK", "Cancel" }));

    // The click used it up.
    EXPECT_EQ (clickUpdateAndAnswer ("Cancel"), normalTitle);
    EXPECT_EQ (dialogs.shown.back().message, instructionsText);

    press ("c");
    press ("x");
    EXPECT_EQ (clickUpdateAndAnswer ("Cancel"), normalTitle) << "another key in between";

    xdotool ("keydown shift keydown c sleep 0.2 keyup c keyup shift");
    EXPECT_EQ (clickUpdateAndAnswer ("Cancel"), normalTitle) << "the upper-case letter";

    // No click since the last box closed: the key still has to arrive.
    press ("c");
    EXPECT_EQ (clickUpdateAndAnswer ("Cancel"), caspiaTitle) << "focus taken back after a dialog";

    // Each Cancel reset the controller once and sent nothing.
    EXPECT_EQ (reports.count ("not running"), 5);
    EXPECT_EQ (reports.count ("running"), 0);
    for (auto* port : { "KX Audio", "KX Graphics", "KX Control" })
        EXPECT_TRUE (firmwareSent (port).empty()) << port;

    // OK in Caspia Mode sends the three application images, once each, and nothing else.
    press ("c");
    EXPECT_EQ (clickUpdateAndAnswer ("OK"), caspiaTitle);
    ASSERT_TRUE (dialogs.waitForOne (completeTitle)) << dialogs.describe() << reports.events.joinIntoString (", ");
    EXPECT_EQ (firmwareSent ("KX Audio"), joined ({ 0 }));
    EXPECT_EQ (firmwareSent ("KX Graphics"), joined ({ 1 }));
    EXPECT_EQ (firmwareSent ("KX Control"), joined ({ 4 }));
    EXPECT_EQ (reports.count ("running"), 1);
}

TEST_F (MainWindowOnScreen, EscapeOnTheConfirmationResetsTheControllerAndSendsNothing)
{
    // Should the key not answer the box, the test must end all the same, and fail.
    struct CancelIfStillOpen : juce::Timer
    {
        void timerCallback() override
        {
            stopTimer();
            if (box != nullptr)
            {
                fired = true;
                box->triggerButtonClick ("Cancel");
            }
        }

        juce::Component::SafePointer<juce::AlertWindow> box;
        bool fired = false;
    } fallback;

    // Pressed from outside, as a hand does, while the box holds the click handler in its loop.
    juce::ChildProcess escape;
    dialogs.onNext (
        [&] (juce::AlertWindow& box)
        {
            escape.start ("xdotool key Escape");
            fallback.box = &box;
            fallback.startTimer (60000);
        });

    clickUpdate();
    ASSERT_TRUE (pumpMessagesUntil ([] { return DialogWatcher::openAlerts().isEmpty(); }));
    ASSERT_EQ (dialogs.countShown (normalTitle), 1) << dialogs.describe();
    EXPECT_FALSE (fallback.fired) << "Escape did not answer the confirmation";
    escape.waitForProcessToFinish (10000);

    EXPECT_EQ (reports.events.joinIntoString (", "), "not running, progress 0") << "one reset, nothing started";
    EXPECT_FALSE (controller->isUpdating());
    EXPECT_TRUE (updateButton().isEnabled());
    pumpFor (100);
    for (auto* port : { "KX Audio", "KX Graphics", "KX Control" })
        EXPECT_TRUE (firmwareSent (port).empty()) << port;
}

TEST_F (MainWindowOnScreen, OkSendsEveryImageOnceAndTheCompletionNoticeResetsTheController)
{
    EXPECT_EQ (clickUpdateAndAnswer ("OK"), normalTitle);
    EXPECT_FALSE (updateButton().isEnabled());

    ASSERT_TRUE (dialogs.waitForOne (completeTitle)) << dialogs.describe() << reports.events.joinIntoString (", ");
    const auto notice = dialogs.shown.back();
    EXPECT_EQ (notice.message,
               "Firmware has been sent to the device. \r\nReset the unit when both screens tells you to do so and the "
               "right play button is blinking.\r\nPress the OK button after the unit has been reset");
    EXPECT_EQ (notice.buttons, juce::StringArray ({ "OK" }));

    EXPECT_EQ (firmwareSent ("KX Audio"), joined ({ 0, 3 }));
    EXPECT_EQ (firmwareSent ("KX Graphics"), joined ({ 1, 2 }));
    EXPECT_EQ (firmwareSent ("KX Control"), joined ({ 4 }));
    EXPECT_EQ (reports.count ("running"), 1);
    EXPECT_TRUE (controller->isUpdating());
    EXPECT_FALSE (updateButton().isEnabled()) << "stays disabled until the notice is dismissed";
    ASSERT_TRUE (pumpMessagesUntil ([this] { return barEnd() >= 450; }));

    const auto notRunningBefore = reports.count ("not running");
    ASSERT_TRUE (DialogWatcher::press (completeTitle, "OK"));
    EXPECT_EQ (reports.count ("not running"), notRunningBefore + 1);
    EXPECT_EQ (reports.events[reports.events.size() - 1], "progress 0");
    EXPECT_FALSE (controller->isUpdating());
    EXPECT_TRUE (updateButton().isEnabled());
    EXPECT_TRUE (pumpMessagesUntil ([this] { return barEnd() == -1; })) << "the bar empties";
    EXPECT_EQ (statusRow (0).getText(), "KX Control: Control Firmware Completed") << "rows keep their texts";
    EXPECT_EQ (statusRow (1).getText(), "KX Audio: Audio Assets Completed");
}

TEST_F (MainWindowOnScreen, AnAbortRaisesOneNoticeUntilItIsDismissed)
{
    midi.removePorts ("KX Graphics");
    EXPECT_EQ (clickUpdateAndAnswer ("OK"), normalTitle);

    // The missing port aborts twice over (two images use it): one notice all the same.
    ASSERT_TRUE (dialogs.waitForOne (abortedTitle));
    pumpFor (100);
    EXPECT_EQ (dialogs.countShown (abortedTitle), 1);
    EXPECT_EQ (dialogs.shown.back().message, "Firmware update has been aborted due to Midi Error");
    EXPECT_EQ (statusRow (0).getText(), "KX Control: Control Firmware Aborted");
    EXPECT_EQ (statusRow (1).getText(), "KX Audio: Audio Firmware Aborted");
    EXPECT_EQ (statusRow (2).getText(), "KX Graphics: Graphics Firmware Aborted");
    EXPECT_TRUE (firmwareSent ("KX Audio").empty());

    // The button is disabled: a real click on it asks nothing.
    EXPECT_FALSE (updateButton().isEnabled());
    const auto shownBefore = dialogs.shown.size();
    clickUpdate();
    pumpFor (300);
    EXPECT_EQ (dialogs.shown.size(), shownBefore);

    component->imageStatusChanged (9, 4);
    pumpFor (100);
    EXPECT_EQ (dialogs.countShown (abortedTitle), 1);

    const auto notRunningBefore = reports.count ("not running");
    ASSERT_TRUE (DialogWatcher::press (abortedTitle, "OK"));
    EXPECT_EQ (reports.count ("not running"), notRunningBefore + 1);
    EXPECT_TRUE (updateButton().isEnabled());

    // Dismissed, the next aborted report raises a new notice; code 9 writes no row.
    component->imageStatusChanged (9, 4);
    EXPECT_TRUE (pumpMessagesUntil ([this] { return dialogs.countShown (abortedTitle) == 2; }));
    EXPECT_EQ (DialogWatcher::countOpen (abortedTitle), 1);
    EXPECT_EQ (statusRow (2).getText(), "KX Graphics: Graphics Firmware Aborted");
}

TEST_F (MainWindowOnScreen, EveryCompletionReportRaisesANoticeAndDismissingOneClearsTheAbortGuard)
{
    component->updateProgress (0.99);
    component->updateProgress (0.5);
    pumpFor (200);
    EXPECT_TRUE (DialogWatcher::openAlerts().isEmpty());
    EXPECT_TRUE (pumpMessagesUntil ([this] { return barEnd() >= 226 && barEnd() <= 229; })) << barEnd();

    component->updateProgress (1.0);
    component->updateProgress (1.0);
    component->imageStatusChanged (1, 4);
    ASSERT_TRUE (pumpMessagesUntil ([] { return DialogWatcher::openAlerts().size() == 3; }));
    EXPECT_EQ (DialogWatcher::countOpen (completeTitle), 2);
    EXPECT_EQ (DialogWatcher::countOpen (abortedTitle), 1);

    component->imageStatusChanged (1, 4);
    pumpFor (100);
    EXPECT_EQ (DialogWatcher::countOpen (abortedTitle), 1);

    const auto notRunningBefore = reports.count ("not running");
    ASSERT_TRUE (DialogWatcher::press (completeTitle, "OK"));
    EXPECT_EQ (reports.count ("not running"), notRunningBefore + 1);

    component->imageStatusChanged (3, 4);
    EXPECT_TRUE (pumpMessagesUntil ([] { return DialogWatcher::countOpen (abortedTitle) == 2; }));
}

TEST_F (MainWindowOnScreen, AMouseClickOnUpdateLeavesTheFocusWhereItWasAndDrawsNoRing)
{
    click ({ 250, 100 });
    ASSERT_TRUE (pumpMessagesUntil ([this] { return component->hasKeyboardFocus (false); }));

    const auto p = inWindow ({ 405, 417 });
    xdotool ("mousemove --window " + windowId + " " + juce::String (p.x) + " " + juce::String (p.y) + " mousedown 1");
    pumpFor (100);
    EXPECT_TRUE (component->hasKeyboardFocus (false)) << "the button took the focus";
    EXPECT_FALSE (focusRingShown());

    dialogs.answerNext ("Cancel");
    xdotool ("mouseup 1");
    ASSERT_TRUE (
        pumpMessagesUntil ([this] { return dialogs.shown.size() == 1 && DialogWatcher::openAlerts().isEmpty(); }));
    EXPECT_EQ (dialogs.shown[0].title, normalTitle);
    EXPECT_TRUE (focusSettlesOn (*component));
    EXPECT_FALSE (focusRingShown());
}

TEST_F (MainWindowOnScreen, AWholeCaspiaModeUpdateWithTheKeyboardAlone)
{
    // The window has the focus it got when it opened (no click); from then on only keys.
    ASSERT_TRUE (focusSettlesOn (*component));
    EXPECT_FALSE (focusRingShown());

    press ("Tab");
    ASSERT_TRUE (focusSettlesOn (updateButton()));
    EXPECT_TRUE (focusRingShown());

    // Return presses it; Escape cancels, and the focus is back on it.
    EXPECT_EQ (pressForBox ("Return", "Escape"), normalTitle);
    ASSERT_TRUE (focusSettlesOn (updateButton()));
    EXPECT_TRUE (focusRingShown());

    // Another key between the mode key and Space: the normal update.
    press ("c");
    press ("x");
    EXPECT_EQ (pressForBox ("space", "Escape"), normalTitle);
    ASSERT_TRUE (focusSettlesOn (updateButton()));

    // Shift-Tab twice goes round to "Update" again; the mode key, then Space: Caspia Mode, and
    // Return on the box starts the update.
    press ("shift+Tab");
    ASSERT_TRUE (focusSettlesOn (*component));
    EXPECT_FALSE (focusRingShown());
    press ("shift+Tab");
    ASSERT_TRUE (focusSettlesOn (updateButton()));
    press ("c");
    const auto before = dialogs.shown.size();
    pressInNextBox ("Return"); // OK on the confirmation
    pressInNextBox ("Return"); // and on the completion notice
    press ("space");
    ASSERT_TRUE (pumpMessagesUntil (
        [&] { return dialogs.shown.size() == before + 2 && DialogWatcher::openAlerts().isEmpty(); }, 60000))
        << dialogs.describe() << reports.events.joinIntoString (", ");
    EXPECT_EQ (dialogs.shown[before].title, caspiaTitle);
    EXPECT_EQ (dialogs.shown[before].message, caspiaInstructionsText);
    EXPECT_EQ (dialogs.shown[before + 1].title, completeTitle);

    EXPECT_EQ (firmwareSent ("KX Audio"), joined ({ 0 }));
    EXPECT_EQ (firmwareSent ("KX Graphics"), joined ({ 1 }));
    EXPECT_EQ (firmwareSent ("KX Control"), joined ({ 4 }));
    EXPECT_EQ (reports.count ("running"), 1);
    EXPECT_EQ (reports.count ("not running"), 3) << "the two Escapes, and Return on the notice";
    EXPECT_TRUE (updateButton().isEnabled());

    // Ready for the next update, from the keyboard again.
    ASSERT_TRUE (focusSettlesOn (*component));
    press ("Tab");
    EXPECT_TRUE (focusSettlesOn (updateButton()));
}

TEST_F (MainWindowOnScreen, HoldingReturnOnUpdateDoesNotAnswerTheBoxItOpens)
{
    ASSERT_TRUE (focusSettlesOn (*component));
    press ("Tab");
    ASSERT_TRUE (focusSettlesOn (updateButton()));

    // Held well beyond the system's key repeat delay, as a heavy hand might; the box is
    // cancelled only once the key is up, should the repeats not have answered it.
    auto* cancel = boxKeys.add (new KeyIntoBox ("Escape", juce::Time::getMillisecondCounter() + 2500));
    dialogs.onNext ([cancel] (juce::AlertWindow& box) { cancel->watch (box); });
    juce::ChildProcess hold;
    ASSERT_TRUE (hold.start ("xdotool keydown Return sleep 1.5 keyup Return"));
    ASSERT_TRUE (pumpMessagesUntil (
        [&] { return ! hold.isRunning() && dialogs.shown.size() == 1 && DialogWatcher::openAlerts().isEmpty(); },
        30000))
        << dialogs.describe();
    EXPECT_EQ (reports.count ("running"), 0) << "the held key answered OK";
    EXPECT_EQ (reports.count ("not running"), 1);
}
