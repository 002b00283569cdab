#pragma once

#include "control/Controller.h"
#include "ui/AccessibleProgressBar.h"
#include "ui/CustomLook.h"
#include "ui/KeyboardImageButton.h"
#include "ui/ScreenReaderNotices.h"
#include "ui/TitledLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** How to put the device into its update mode, shown before a normal update. */
extern const juce::String instructionsText;

/** The same for an update in Caspia Mode. */
extern const juce::String caspiaInstructionsText;

/**
    The whole content of the updater's window: device state, firmware versions, progress,
    one status row per port and the "Update" button, laid out once at fixed coordinates and
    driven entirely by the controller's reports. It raises the update dialogs.

    Pressing the mode key (modeKey) right before clicking "Update" selects the Caspia Mode
    update. The component takes keyboard focus, when clicked and after each dialog, so that
    the key reaches it.

    From the keyboard alone: Tab and Shift-Tab move the focus between this component and
    "Update", and Space or Return press "Update" as a click does (KeyboardImageButton); the
    mode key, pressed while either has the focus, counts for that press too.

    For screen readers every element has a role, a title and, where it shows a reading, a value
    (juce::AccessibilityHandler); the pictures that only decorate are left out, and the lamp's
    meaning is its label's. Status rows and the hardware state are announced as they change.
*/
class MainWindowComponent : public juce::Component,
                            public Controller::Listener,
                            public juce::KeyListener,
                            public juce::Button::Listener
{
public:
    /** The mode key, compared with the key press's text character. */
    static constexpr juce::juce_wchar modeKey = 'c';

    /** The controller is not owned and must outlive every call into it. */
    explicit MainWindowComponent (Controller* controllerToUse);
    ~MainWindowComponent() override;

    void availableFirmwareVersion (int port, const juce::String& version) override;
    void currentFirmwareVersion (int port, const juce::String& version) override;
    void hardwareDetected (bool detected) override;
    void updateProgress (double value) override;
    void updateRunning (bool running) override;
    void imageStatusChanged (int imageCode, int status) override;

    void buttonClicked (juce::Button* button) override;

    /**
        Consumes every key and remembers whether it was the mode key, still held down; but Tab
        goes on to move the focus. (Space and Return on the focused "Update" stay there.)
    */
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;
    using juce::Component::keyPressed; // the component's own, which clang warns the one above hides

    /** A group, under which the screen reader finds every element of the window. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** Where the announcements of status changes go instead of the screen reader (for tests). */
    void setAnnouncementSpeaker (ScreenReaderNotices::Speaker speaker);

private:
    /** Carries the dismissal of a completion or abort notice back to its owner. */
    class AlertWindowCallback : public juce::ModalComponentManager::Callback
    {
    public:
        explicit AlertWindowCallback (MainWindowComponent* ownerToUse) : owner (ownerToUse) {}
        ~AlertWindowCallback() override = default;

        void modalStateFinished (int result) override;

    private:
        MainWindowComponent* owner;
    };

    /**
        Passes the keyboard focus on to the component, or to "Update" if that had it last,
        whenever their window itself takes it.
    */
    class FocusKeeper : public juce::FocusChangeListener
    {
    public:
        explicit FocusKeeper (MainWindowComponent& ownerToUse);
        ~FocusKeeper() override;

        void globalFocusChanged (juce::Component* focusedComponent) override;

    private:
        MainWindowComponent& owner;
    };

    /** What a port's version and status rows begin with ("KX Audio: "), and how a screen reader
        titles such a row under its heading ("Current Firmware, KX Audio"). */
    static juce::String readingPrefix (int port);
    static juce::String readingTitle (const char* heading, int port);

    void setStatusRowText (int row, const juce::String& text);
    void setVersionText (TitledLabel& label, const juce::String& text);
    void showAbortAlert();
    void takeFocusBackUnlessBlocked();

    Controller* controller;

    // Declared ahead of progressBar, which reads it while being constructed.
    double progress = 0.0;

    KeyboardImageButton updateButton { "Update" };
    juce::ImageButton hardwareLamp;
    AccessibleProgressBar progressBar { progress, "Update Progress" };
    juce::ImageComponent background;
    juce::Label hardwareLabel;
    juce::Label currentFirmwareHeading;
    TitledLabel currentControlVersion { "Control Firmware Version",
                                        readingTitle ("Current Firmware", Controller::controlPort),
                                        readingPrefix (Controller::controlPort) };
    TitledLabel currentAudioVersion { "Audio Firmware Version",
                                      readingTitle ("Current Firmware", Controller::audioPort),
                                      readingPrefix (Controller::audioPort) };
    TitledLabel currentGraphicsVersion { "Graphics Firmware Version",
                                         readingTitle ("Current Firmware", Controller::graphicsPort),
                                         readingPrefix (Controller::graphicsPort) };
    juce::Label availableFirmwareHeading;
    TitledLabel availableControlVersion { {},
                                          readingTitle ("Available Firmware", Controller::controlPort),
                                          readingPrefix (Controller::controlPort) };
    TitledLabel availableAudioVersion { {},
                                        readingTitle ("Available Firmware", Controller::audioPort),
                                        readingPrefix (Controller::audioPort) };
    TitledLabel availableGraphicsVersion { {},
                                           readingTitle ("Available Firmware", Controller::graphicsPort),
                                           readingPrefix (Controller::graphicsPort) };
    juce::Label softwareVersionLabel { "Software Version" };
    juce::OwnedArray<juce::Label> statusLabels;
    juce::Label productLabel;
    CustomLook customLook;
    bool caspiaModeRequested = false;
    bool abortAlertShowing = false;
    juce::Component* focusHome = this; // this component or updateButton, whichever had the focus last
    FocusKeeper focusKeeper { *this };
    ScreenReaderNotices screenReaderNotices;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindowComponent)
};
