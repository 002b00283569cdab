// The window as a screen reader finds it, read through juce::AccessibilityHandler: what each
// element is called, what it reads, what it says when it changes, and how it is pressed. The
// handlers exist only for components in a window on screen, so this runs with a display: in
// kx_gui_tests on Linux, in kx_tests under Wine (where JUCE's UI Automation code is behind them).
// Under Wine a JUCE alert box takes about ten seconds to go once answered, so these open only
// the boxes they need.

#include "app/MainWindow.h"
#include "tests/support/DialogWatcher.h"
#include "tests/support/InMemoryMidiSystem.h"
#include "tests/support/RecordingControllerListener.h"
#include "tests/support/TestCatalogue.h"
#include "ui/MainWindowComponent.h"

#include <gtest/gtest.h>

namespace
{
juce::String roleName (juce::AccessibilityRole role)
{
    switch (role)
    {
    case juce::AccessibilityRole::window:
        return "window";
    case juce::AccessibilityRole::group:
        return "group";
    case juce::AccessibilityRole::label:
        return "label";
    case juce::AccessibilityRole::button:
        return "button";
    case juce::AccessibilityRole::progressBar:
        return "progress bar";
    default:
        return "role " + juce::String ((int) role);
    }
}

/** "role | title | value", the value left out where the element has none. */
juce::String describe (const juce::AccessibilityHandler& handler)
{
    auto text = roleName (handler.getRole()) + " | " + handler.getTitle();

    if (auto* value = handler.getValueInterface())
        text << " | " << value->getCurrentValueAsString();

    return text;
}

class AccessibleWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        controller.addListener (&reports);
        component.setAnnouncementSpeaker ([this] (const juce::String& text) { said.add (text); });
        window = std::make_unique<MainWindow> (&component);
        ASSERT_TRUE (pumpMessagesUntil ([this] { return component.isShowing() && window->getPeer() != nullptr; }));

        for (int port = 0; port < 3; ++port)
            component.availableFirmwareVersion (port, port == 0 ? "0.0.3.6" : "0.0.2.5");
    }

    void TearDown() override
    {
        for (auto* alert : DialogWatcher::openAlerts())
            alert->exitModalState (0);

        pumpFor (100);
        window.reset();
        manager.closeAll();
    }

    juce::AccessibilityHandler& panel() { return *component.getAccessibilityHandler(); }
    juce::Component& updateButton() { return *component.getChildComponent (1); }
    juce::AccessibilityHandler& updateButtonHandler() { return *updateButton().getAccessibilityHandler(); }

    /**
        Waits until the component has the keyboard focus and keeps it: once a box has gone the
        window gets the system's focus back a moment later, passing the focus round again.
    */
    static bool focusSettlesOn (juce::Component& target)
    {
        juce::uint32 since = 0;

        return pumpMessagesUntil (
            [&]
            {
                const auto now = juce::Time::getMillisecondCounter();
                since = target.hasKeyboardFocus (false) ? (since == 0 ? now : since) : 0;
                return since != 0 && now - since >= 250;
            });
    }

    /** What the screen reader finds in the window, in its reading order. */
    juce::StringArray elements()
    {
        juce::StringArray lines;

        for (auto* child : panel().getChildren())
            lines.add (describe (*child));

        return lines;
    }

    /** What was announced by the time the message loop has caught up. */
    juce::StringArray announcements()
    {
        pumpFor (50);
        return std::exchange (said, {});
    }

    InMemoryMidiSystem midi;
    MidiManager manager { midi };
    Catalogue catalogue;
    Controller controller { manager, catalogue.images };
    MainWindowComponent component { &controller };
    std::unique_ptr<MainWindow> window;
    RecordingControllerListener reports;
    DialogWatcher dialogs;
    juce::StringArray said;
};
} // namespace

TEST_F (AccessibleWindow, EveryElementIsNamedUnderTheWindowAndReadsWhatTheReportsSet)
{
    auto* windowHandler = window->getAccessibilityHandler();
    ASSERT_NE (windowHandler, nullptr);
    EXPECT_EQ (describe (*windowHandler), "window | Tavrek KX Firmware Updater");
    ASSERT_EQ (windowHandler->getChildren().size(), 1u);
    EXPECT_EQ (windowHandler->getChildren()[0], &panel());
    EXPECT_EQ (describe (panel()), "group | KX Firmware Update");
    EXPECT_EQ (panel().getParent(), windowHandler);

    // Top to bottom, left to right, as on screen. The current versions are hidden while no
    // device is detected, the background and the lamp are left out.
    EXPECT_EQ (elements(),
               juce::StringArray ({
                   "label | Product: Tavrek KX | Product: Tavrek KX",
                   "label | Current Firmware | Current Firmware",
                   "label | Available Firmware | Available Firmware",
                   "label | Available Firmware, KX Control | 0.0.3.6",
                   "label | Available Firmware, KX Audio | 0.0.2.5",
                   "label | Available Firmware, KX Graphics | 0.0.2.5",
                   "progress bar | Update Progress | 0%",
                   "label | Update Status, KX Control | ",
                   "label | Update Status, KX Audio | ",
                   "label | Update Status, KX Graphics | ",
                   "button | Update Firmware",
                   "label | Hardware Not Detected | Hardware Not Detected",
                   "label | Software Version: " KX_PROJECT_VERSION " | Software Version: " KX_PROJECT_VERSION,
               }));

    component.hardwareDetected (true);
    component.currentFirmwareVersion (0, "0.0.3.5");
    component.currentFirmwareVersion (1, "0.0.2.4");
    component.currentFirmwareVersion (2, "0.0.2.3");
    component.updateRunning (true);
    component.updateProgress (0.5);
    component.imageStatusChanged (0, 1);
    component.imageStatusChanged (2, 2);
    component.imageStatusChanged (4, 0);

    // A disabled button is not among the elements JUCE hands a screen reader.
    EXPECT_EQ (elements(),
               juce::StringArray ({
                   "label | Product: Tavrek KX | Product: Tavrek KX",
                   "label | Current Firmware | Current Firmware",
                   "label | Available Firmware | Available Firmware",
                   "label | Current Firmware, KX Control | 0.0.3.5",
                   "label | Available Firmware, KX Control | 0.0.3.6",
                   "label | Current Firmware, KX Audio | 0.0.2.4",
                   "label | Available Firmware, KX Audio | 0.0.2.5",
                   "label | Current Firmware, KX Graphics | 0.0.2.3",
                   "label | Available Firmware, KX Graphics | 0.0.2.5",
                   "progress bar | Update Progress | 50%",
                   "label | Update Status, KX Control | Control Firmware Started",
                   "label | Update Status, KX Audio | Audio Assets Completed",
                   "label | Update Status, KX Graphics | Graphic Assets Waiting",
                   "label | Hardware Detected | Hardware Detected",
                   "label | Software Version: " KX_PROJECT_VERSION " | Software Version: " KX_PROJECT_VERSION,
               }));

    // The bar's value is the percentage, on a range of 0 to 100, and none outside 0 to 1.
    auto* bar = component.getChildComponent (13)->getAccessibilityHandler();
    ASSERT_NE (bar->getValueInterface(), nullptr);
    EXPECT_DOUBLE_EQ (bar->getValueInterface()->getCurrentValue(), 50.0);
    EXPECT_DOUBLE_EQ (bar->getValueInterface()->getRange().getMaximumValue(), 100.0);
    EXPECT_TRUE (bar->getValueInterface()->isReadOnly());
    component.updateProgress (1.0 / 3.0);
    EXPECT_EQ (bar->getValueInterface()->getCurrentValueAsString(), "33%");
    component.updateProgress (-1.0);
    EXPECT_EQ (bar->getValueInterface()->getCurrentValueAsString(), "");

    component.updateRunning (false);
    EXPECT_TRUE (elements().contains ("button | Update Firmware"));
}

TEST_F (AccessibleWindow, UpdateIsPressedThroughItsActionExactlyAsByAClick)
{
    auto& actions = updateButtonHandler().getActions();
    EXPECT_TRUE (actions.contains (juce::AccessibilityActionType::press));
    EXPECT_FALSE (actions.contains (juce::AccessibilityActionType::toggle));
    EXPECT_EQ (updateButtonHandler().getValueInterface(), nullptr) << "a push button, not a toggle";

    const auto answer = [this] (std::function<void()> press)
    {
        const auto before = dialogs.shown.size();
        dialogs.answerNext ("Cancel");
        press();
        EXPECT_TRUE (
            pumpMessagesUntil ([&] { return dialogs.shown.size() > before && DialogWatcher::openAlerts().isEmpty(); }))
            << dialogs.describe();
    };

    answer ([this] { dynamic_cast<juce::Button&> (updateButton()).triggerClick(); });
    answer ([&] { EXPECT_TRUE (actions.invoke (juce::AccessibilityActionType::press)); });

    ASSERT_EQ (dialogs.shown.size(), 2u);
    for (auto& box : dialogs.shown)
    {
        EXPECT_EQ (box.title, "Important Firmware Update Information");
        EXPECT_EQ (box.message, instructionsText);
        EXPECT_EQ (box.buttons, juce::StringArray ({ "OK", "Cancel" }));
    }

    EXPECT_EQ (reports.texts ("running"), (std::vector<juce::String> { "running 0", "running 0" }))
        << "each Cancel reset the controller, and nothing started";

    // While an update runs the action does nothing, as a click does nothing.
    component.updateRunning (true);
    actions.invoke (juce::AccessibilityActionType::press);
    pumpFor (300);
    EXPECT_EQ (dialogs.shown.size(), 2u);
}

TEST_F (AccessibleWindow, TabReachesUpdateAndSpaceAndReturnPressIt)
{
    // The keys as the window system hands them to JUCE's window.
    auto* peer = window->getPeer();
    const auto key = [peer] (int code, juce::ModifierKeys modifiers = {})
    { return peer->handleKeyPress (juce::KeyPress (code, modifiers, 0)); };
    const auto tab = juce::KeyPress::tabKey;
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);

    ASSERT_TRUE (pumpMessagesUntil (
        [this]
        {
            component.grabKeyboardFocus();
            return component.hasKeyboardFocus (false);
        }))
        << "the window did not get the focus";

    // Forwards and backwards, the only stops are the window's content and "Update"; the screen
    // reader's focus follows.
    EXPECT_TRUE (key (tab));
    EXPECT_TRUE (updateButton().hasKeyboardFocus (false));
    EXPECT_TRUE (updateButtonHandler().hasFocus (false));
    EXPECT_TRUE (key (tab));
    EXPECT_TRUE (component.hasKeyboardFocus (false));
    EXPECT_TRUE (key (tab, shift));
    EXPECT_TRUE (updateButton().hasKeyboardFocus (false));
    EXPECT_TRUE (key (tab, shift));
    EXPECT_TRUE (component.hasKeyboardFocus (false));

    // Space and Return on the content press nothing.
    EXPECT_TRUE (key (juce::KeyPress::spaceKey));
    EXPECT_TRUE (key (juce::KeyPress::returnKey));
    peer->handleKeyUpOrDown (false);
    pumpFor (200);
    EXPECT_TRUE (dialogs.shown.empty());

    const auto boxesAnswered = [this] (size_t count) {
        return pumpMessagesUntil ([&]
                                  { return dialogs.shown.size() == count && DialogWatcher::openAlerts().isEmpty(); });
    };

    // On "Update" Space and Return ask for confirmation, once for a key held down and
    // repeating, when it goes up. (That nothing is asked while it is down, the on-screen
    // tests hold a real key to see: the focus comes and goes a few times before the window has
    // the system's focus for good, and the button forgets a key whose press it saw go.)
    for (auto code : { (int) juce::KeyPress::spaceKey, (int) juce::KeyPress::returnKey })
    {
        ASSERT_TRUE (focusSettlesOn (component));
        key (tab);
        ASSERT_TRUE (updateButton().hasKeyboardFocus (false));
        const auto before = dialogs.shown.size();
        dialogs.answerNext ("Cancel");
        EXPECT_TRUE (key (code));
        EXPECT_TRUE (key (code)) << "a repeat";
        EXPECT_TRUE (peer->handleKeyUpOrDown (false)) << "the key going up is the button's"; // no key is down
        EXPECT_TRUE (boxesAnswered (before + 1)) << code;
        EXPECT_TRUE (focusSettlesOn (updateButton())) << "back on the button after the box";
        key (tab);
    }

    ASSERT_EQ (dialogs.shown.size(), 2u);
    EXPECT_EQ (dialogs.shown[0].title, "Important Firmware Update Information");
    EXPECT_EQ (dialogs.shown[1].title, "Important Firmware Update Information");

    // While an update runs, the button gives the focus up and Tab passes it by.
    ASSERT_TRUE (focusSettlesOn (component));
    key (tab);
    ASSERT_TRUE (updateButton().hasKeyboardFocus (false));
    component.updateRunning (true);
    EXPECT_TRUE (component.hasKeyboardFocus (false));
    key (tab);
    EXPECT_TRUE (component.hasKeyboardFocus (false));
}

TEST_F (AccessibleWindow, StatusRowsAndTheHardwareStateAreAnnouncedWhenTheyChangeOncePerBurst)
{
    component.hardwareDetected (false);
    EXPECT_EQ (announcements(), juce::StringArray()) << "the state it was built with is no news";

    for (int poll = 0; poll < 3; ++poll)
        component.hardwareDetected (true);
    EXPECT_EQ (announcements(), juce::StringArray ({ "Hardware Detected" }));
    component.hardwareDetected (true);
    EXPECT_EQ (announcements(), juce::StringArray());

    // The start of an update: three rows waiting, then started, in one burst; the latest of each.
    for (auto status : { 0, 1 })
        for (auto code : { 1, 3, 0 })
            component.imageStatusChanged (code, status);
    EXPECT_EQ (announcements(),
               juce::StringArray ({ "KX Audio: Audio Firmware Started. KX Graphics: Graphics Firmware Started. "
                                    "KX Control: Control Firmware Started" }));

    component.imageStatusChanged (0, 1);
    EXPECT_EQ (announcements(), juce::StringArray()) << "the same status again";

    // Readings the user looks up, not news: versions and progress are not said.
    component.currentFirmwareVersion (1, "0.0.2.4");
    component.availableFirmwareVersion (1, "0.0.2.6");
    component.updateProgress (0.25);
    component.updateRunning (true);
    EXPECT_EQ (announcements(), juce::StringArray());

    component.imageStatusChanged (3, 2);
    component.imageStatusChanged (4, 1);
    component.hardwareDetected (false);
    EXPECT_EQ (announcements(), juce::StringArray ({ "KX Graphics: Graphic Assets Started. Hardware Not Detected" }));
}

TEST_F (AccessibleWindow, ARealControllersReportsReachTheReader)
{
    controller.addListener (&component);
    pumpFor (300);
    EXPECT_TRUE (elements().contains ("label | Hardware Not Detected | Hardware Not Detected"));
    EXPECT_EQ (announcements(), juce::StringArray()) << "no device, as when the window was built";

    midi.addKxDevice();
    ASSERT_TRUE (
        pumpMessagesUntil ([this] { return elements().contains ("label | Hardware Detected | Hardware Detected"); }));
    EXPECT_EQ (announcements(), juce::StringArray ({ "Hardware Detected" }));

    for (auto* port : { "KX Control", "KX Audio", "KX Graphics" })
        midi.removePorts (port);
    ASSERT_TRUE (pumpMessagesUntil (
        [this] { return elements().contains ("label | Hardware Not Detected | Hardware Not Detected"); }));
    EXPECT_EQ (announcements(), juce::StringArray ({ "Hardware Not Detected" }));
}
