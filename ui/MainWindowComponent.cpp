#include "ui/MainWindowComponent.h"

#include "resources/EmbeddedResources.h"
#include "transfer/DeviceTable.h"
#include "ui/ApplicationInfo.h"

namespace
{
juce::String joinLines (std::initializer_list<const char*> lines)
{
    juce::String text;

    for (auto* line : lines)
    {
        if (text.isNotEmpty())
            text << "\r\n";

        text << line;
    }

    return text;
}

juce::String completionMessage()
{
    return joinLines ({ "Firmware has been sent to the device. ",
                        "Reset the unit when both screens tells you to do so and the right play button is blinking.",
                        "Press the OK button after the unit has been reset" });
}

juce::Image picture (const char* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}

const juce::Colour noOverlay (0x00000000);
} // namespace

const juce::String instructionsText =
    joinLines ({ "This process will erase your current firmware and update with new firmware.",
                 "Read these instructions carefully before following them",
                 "1. Power Your device off. ",
                 "2. While holding the left Play and Cue buttons, power the device on",
                 "3. Press the blinking 'Play' button",
                 "4. Wait while both screens indicate they are erasing the firmware.",
                 "5. After both screens indicate they are ready for an update, press the OK Button" });

const juce::String caspiaInstructionsText =
    joinLines ({ "This process will erase your current firmware and update with new firmware.",
                 "Read these instructions carefully before following them",
                 "1. Power Your device off. ",
                 "2. While holding Play and Cue Buttons, power the device on",
                 "3. Press the FX B on CH 4 button",
                 "4. Wait while both screens indicate they are erasing the firmware.",
                 "5. After both screens indicate they are ready for an update, press the OK Button" });

MainWindowComponent::MainWindowComponent (Controller* controllerToUse) : controller (controllerToUse)
{
    setLookAndFeel (&customLook);

    const auto backgroundPicture = picture (EmbeddedResources::backgroundImage, EmbeddedResources::backgroundImageSize);
    background.setImage (backgroundPicture);
    background.setBounds (0, 0, backgroundPicture.getWidth(), backgroundPicture.getHeight());
    addAndMakeVisible (background);

    updateButton.setImages (
        true,
        false,
        true,
        picture (EmbeddedResources::updateButtonNormalImage, EmbeddedResources::updateButtonNormalImageSize),
        1.0f,
        noOverlay,
        picture (EmbeddedResources::updateButtonOverImage, EmbeddedResources::updateButtonOverImageSize),
        1.0f,
        noOverlay,
        picture (EmbeddedResources::updateButtonDownImage, EmbeddedResources::updateButtonDownImageSize),
        1.0f,
        noOverlay,
        0.0f);

    setSize (backgroundPicture.getWidth(), backgroundPicture.getHeight());

    updateButton.setTopLeftPosition (330, getHeight() - 20 - updateButton.getHeight());
    addAndMakeVisible (updateButton);

    // The lamp has no size yet: it takes its picture's size in hardwareDetected.
    hardwareLamp.setTopLeftPosition (10, updateButton.getY() + updateButton.getHeight() / 2);
    addAndMakeVisible (hardwareLamp);

    hardwareLabel.setBounds (hardwareLamp.getX() + hardwareLamp.getWidth() + 7, hardwareLamp.getY(), 200, 14);
    addAndMakeVisible (hardwareLabel);

    availableFirmwareHeading.setText ("Available Firmware", juce::dontSendNotification);
    currentFirmwareHeading.setText ("Current Firmware", juce::dontSendNotification);

    const juce::Font headingFont (18.0f, juce::Font::plain);
    const juce::Font versionFont (20.0f, juce::Font::plain);
    const juce::Colour headingColour (0xFF808080);
    const juce::Colour versionColour (0xFF555555);

    availableFirmwareHeading.setBounds (getWidth() / 2, 195, 150, 18);
    currentFirmwareHeading.setBounds (10, 195, 150, 18);

    for (auto* heading : { &availableFirmwareHeading, &currentFirmwareHeading })
    {
        heading->setFont (headingFont);
        heading->setColour (juce::Label::textColourId, headingColour);
    }

    const auto stackUnder = [&] (juce::Label& heading, std::initializer_list<juce::Label*> versions)
    {
        juce::Component* above = &heading;

        for (auto* version : versions)
        {
            version->setFont (versionFont);
            version->setColour (juce::Label::textColourId, versionColour);
            version->setBounds (heading.getX(), above->getBottom() + 2, 200, 20);
            above = version;
        }
    };

    stackUnder (availableFirmwareHeading,
                { &availableControlVersion, &availableAudioVersion, &availableGraphicsVersion });
    stackUnder (currentFirmwareHeading, { &currentControlVersion, &currentAudioVersion, &currentGraphicsVersion });

    productLabel.setText ("Product: Tavrek KX", juce::dontSendNotification);
    productLabel.setBounds (10, 160, 200, 16);
    productLabel.setFont (versionFont);

    for (auto* label : std::initializer_list<juce::Label*> { &productLabel,
                                                             &availableControlVersion,
                                                             &availableAudioVersion,
                                                             &availableGraphicsVersion,
                                                             &availableFirmwareHeading,
                                                             &currentControlVersion,
                                                             &currentAudioVersion,
                                                             &currentGraphicsVersion,
                                                             &currentFirmwareHeading })
        addAndMakeVisible (label);

    hardwareDetected (false);

    progressBar.setColour (juce::ProgressBar::backgroundColourId, juce::Colours::transparentBlack);
    progressBar.setColour (juce::ProgressBar::foregroundColourId, juce::Colours::red);
    progressBar.setBounds (21, 316, 457, 24);
    addAndMakeVisible (progressBar);

    // One status row per port, in port order.
    for (int port = 0; port < DeviceTable::numPorts; ++port)
        statusLabels.add (new TitledLabel ({}, readingTitle ("Update Status", port), readingPrefix (port)));

    softwareVersionLabel.setText (juce::String ("Software Version: ") + ApplicationInfo::version,
                                  juce::dontSendNotification);
    softwareVersionLabel.setSize (150, 12);
    softwareVersionLabel.setTopLeftPosition (updateButton.getX(), updateButton.getBottom() + 3);
    addAndMakeVisible (softwareVersionLabel);

    for (int i = 0; i < statusLabels.size(); ++i)
    {
        auto* row = statusLabels[i];
        row->setBounds (13, progressBar.getBottom() + 19 * i, 400, 19);
        row->setFont (juce::Font (16.0f, juce::Font::plain));
        addAndMakeVisible (row);
    }

    addKeyListener (this);
    updateButton.addListener (this);

    // Key presses reach the key listener only while this component, or a child of it,
    // holds the keyboard focus; a click anywhere in the window gives it the focus.
    setWantsKeyboardFocus (true);

    // Tab reaches "Update"; a click on it leaves the focus where it was, so that its focus ring
    // shows only to those who use the keyboard. The lamp is no control: Tab passes it by.
    updateButton.setMouseClickGrabsKeyboardFocus (false);
    hardwareLamp.setWantsKeyboardFocus (false);

    // What a screen reader finds: this group with the window's elements in it. The caption of
    // "Update" is part of its picture; the background only decorates, and the lamp says no more
    // than the label beside it.
    setTitle ("KX Firmware Update");
    setFocusContainerType (FocusContainerType::focusContainer);
    updateButton.setTitle ("Update Firmware");
    background.setAccessible (false);
    hardwareLamp.setAccessible (false);
}

MainWindowComponent::~MainWindowComponent()
{
    // customLook goes before the Component base: let go of it first.
    setLookAndFeel (nullptr);
}

void MainWindowComponent::availableFirmwareVersion (int port, const juce::String& version)
{
    TitledLabel* const labels[] = { &availableControlVersion, &availableAudioVersion, &availableGraphicsVersion };

    if (port >= 0 && port < (int) std::size (labels))
        setVersionText (*labels[port], readingPrefix (port) + version);
}

void MainWindowComponent::currentFirmwareVersion (int port, const juce::String& version)
{
    TitledLabel* const labels[] = { &currentControlVersion, &currentAudioVersion, &currentGraphicsVersion };

    if (port < 0 || port >= (int) std::size (labels))
        return;

    // A version of the control port shows its row whatever the hardware state; the others leave
    // their rows as the hardware state has them.
    if (port == Controller::controlPort)
        labels[port]->setVisible (false);

    setVersionText (*labels[port], readingPrefix (port) + version);

    if (port == Controller::controlPort)
        labels[port]->setVisible (true);
}

void MainWindowComponent::hardwareDetected (bool detected)
{
    const juce::MessageManagerLock mmLock (juce::Thread::getCurrentThread());

    if (! mmLock.lockWasGained())
        return;

    const juce::String text (detected ? "Hardware Detected" : "Hardware Not Detected");
    const auto lamp =
        detected
            ? picture (EmbeddedResources::hardwareDetectedImage, EmbeddedResources::hardwareDetectedImageSize)
            : picture (EmbeddedResources::hardwareNotDetectedImage, EmbeddedResources::hardwareNotDetectedImageSize);

    // The poll repeats the same state every 100 ms: only a change is news. The first state,
    // set while the window is built, is not.
    if (hardwareLabel.getText() != text && hardwareLabel.getText().isNotEmpty())
        screenReaderNotices.changed (hardwareLabel, ScreenReaderNotices::Change::titleAndValue, text);

    hardwareLabel.setText (text, juce::dontSendNotification);

    currentAudioVersion.setVisible (detected);
    currentControlVersion.setVisible (detected);
    currentGraphicsVersion.setVisible (detected);

    hardwareLamp.setImages (
        true, false, true, lamp, 1.0f, noOverlay, lamp, 1.0f, noOverlay, lamp, 1.0f, noOverlay, 0.0f);
    hardwareLamp.setToggleState (false, juce::dontSendNotification);
    hardwareLamp.setClickingTogglesState (false);
}

void MainWindowComponent::updateProgress (double value)
{
    const juce::MessageManagerLock mmLock (juce::Thread::getCurrentThread());

    if (! mmLock.lockWasGained())
        return;

    progress = value;

    // Every report of completion raises its own notice.
    if (value == 1.0)
        juce::AlertWindow::showMessageBoxAsync (juce::AlertWindow::WarningIcon,
                                                "Firmware Update Complete",
                                                completionMessage(),
                                                "OK",
                                                nullptr,
                                                new AlertWindowCallback (this));
}

void MainWindowComponent::updateRunning (bool running)
{
    updateButton.setEnabled (! running);
}

void MainWindowComponent::imageStatusChanged (int imageCode, int status)
{
    juce::String word;

    switch (status)
    {
    case Controller::waiting:
        word = "Waiting";
        break;
    case Controller::started:
        word = "Started";
        break;
    case Controller::completed:
        word = "Completed";
        break;
    case Controller::sending:
        word = "Sending";
        break;
    case Controller::aborted:
        showAbortAlert();
        word = "Aborted";
        break;
    default:
        break;
    }

    if (const auto* image = DeviceTable::findImageOfCode (imageCode))
        setStatusRowText (image->port, readingPrefix (image->port) + image->statusText + word);
}

void MainWindowComponent::buttonClicked (juce::Button* button)
{
    if (button != &updateButton)
        return;

    controller->setVersionQueryPending (false);

    const auto caspiaMode = caspiaModeRequested;
    const auto title =
        caspiaMode ? "Important Firmware Update Information (Caspia Mode)" : "Important Firmware Update Information";
    const auto& message = caspiaMode ? caspiaInstructionsText : instructionsText;

    const auto confirmed = juce::AlertWindow::showOkCancelBox (
        juce::AlertWindow::WarningIcon, title, message, "OK", "Cancel", nullptr, nullptr);

    if (confirmed)
    {
        if (caspiaMode)
            controller->startCaspiaModeUpdate();
        else
            controller->startUpdate();
    }
    else
    {
        controller->reset();
    }

    caspiaModeRequested = false;

    // Once the box has gone no component holds the focus, and the next key would be lost.
    takeFocusBackUnlessBlocked();
}

bool MainWindowComponent::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Tab is another key, but the window moves the focus with it once no one has used it.
    // Space and Return on a focused "Update" never come here: they are its click, not keys
    // between the mode key and the click, and the flag stays for buttonClicked to read.
    if (key.isKeyCode (juce::KeyPress::tabKey))
    {
        caspiaModeRequested = false;
        return false;
    }

    caspiaModeRequested = key.isCurrentlyDown() && key.getTextCharacter() == modeKey;
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> MainWindowComponent::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group);
}

void MainWindowComponent::setAnnouncementSpeaker (ScreenReaderNotices::Speaker speaker)
{
    screenReaderNotices.setSpeaker (std::move (speaker));
}

void MainWindowComponent::setStatusRowText (int row, const juce::String& text)
{
    const juce::MessageManagerLock mmLock (juce::Thread::getCurrentThread());

    if (! mmLock.lockWasGained() || row >= statusLabels.size())
        return;

    auto& label = *statusLabels[row];

    if (label.getText() == text)
        return;

    label.setText (text, juce::dontSendNotification);
    screenReaderNotices.changed (label, ScreenReaderNotices::Change::value, text);
}

juce::String MainWindowComponent::readingPrefix (int port)
{
    const auto* facts = DeviceTable::findPort (port);
    return facts != nullptr ? juce::String (facts->name) + ": " : juce::String();
}

juce::String MainWindowComponent::readingTitle (const char* heading, int port)
{
    const auto* facts = DeviceTable::findPort (port);
    return juce::String (heading) + ", " + (facts != nullptr ? facts->name : "");
}

void MainWindowComponent::setVersionText (TitledLabel& label, const juce::String& text)
{
    if (label.getText() == text)
        return;

    label.setText (text, juce::dontSendNotification);
    screenReaderNotices.changed (label, ScreenReaderNotices::Change::value);
}

void MainWindowComponent::showAbortAlert()
{
    if (abortAlertShowing)
        return;

    abortAlertShowing = true;
    juce::AlertWindow::showMessageBoxAsync (juce::AlertWindow::WarningIcon,
                                            "Firmware Update Aborted",
                                            "Firmware update has been aborted due to Midi Error",
                                            "OK",
                                            nullptr,
                                            new AlertWindowCallback (this));
}

void MainWindowComponent::takeFocusBackUnlessBlocked()
{
    // A notice raised meanwhile (an abort at the start, say) keeps the focus it took. The
    // focus goes back where the keyboard or a click had put it: to "Update" after the box it
    // opened from the keyboard, as with a native button, unless an update now disables it.
    if (! isShowing() || isCurrentlyBlockedByAnotherModalComponent())
        return;

    if (focusHome == &updateButton && updateButton.isEnabled())
        updateButton.grabKeyboardFocus();
    else
        grabKeyboardFocus();
}

MainWindowComponent::FocusKeeper::FocusKeeper (MainWindowComponent& ownerToUse) : owner (ownerToUse)
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

MainWindowComponent::FocusKeeper::~FocusKeeper()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void MainWindowComponent::FocusKeeper::globalFocusChanged (juce::Component* focusedComponent)
{
    if (focusedComponent == &owner || focusedComponent == &owner.updateButton)
    {
        owner.focusHome = focusedComponent;
        return;
    }

    // A window that gets the focus back from the system gives it to itself, not to its
    // content, and the key listener would then hear nothing.
    if (focusedComponent != nullptr && focusedComponent != &owner && focusedComponent == owner.getTopLevelComponent())
        owner.takeFocusBackUnlessBlocked();
}

void MainWindowComponent::AlertWindowCallback::modalStateFinished (int)
{
    owner->controller->reset();
    owner->abortAlertShowing = false;
    owner->takeFocusBackUnlessBlocked();
}
