#include "app/ZT61FirmwareUpdaterApplication.h"

#include "app/FirmwareCatalogue.h"
#include "app/WineRepaints.h"
#include "transfer/PlatformMidiSystem.h"
#include "ui/ApplicationInfo.h"

ZT61FirmwareUpdaterApplication::ZT61FirmwareUpdaterApplication()
    : platformMidiSystem (createPlatformMidiSystem (ApplicationInfo::name)), midiManager (*platformMidiSystem)
{
}

ZT61FirmwareUpdaterApplication::ZT61FirmwareUpdaterApplication (MidiSystem& midiSystem) : midiManager (midiSystem) {}

ZT61FirmwareUpdaterApplication::~ZT61FirmwareUpdaterApplication()
{
    // No MIDI input may reach the controller while it and the window are torn down.
    midiManager.closeAll();

    // The controller goes before the images: a transfer still running when the user quits
    // reads its image on the senders' own pacing threads until the controller stops them.
    controller.reset();
    sleepInhibitor.reset();
    firmwareImages.clear();
    mainWindow.reset();
    mainComponent.reset();

    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &defaultLook)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

const juce::String ZT61FirmwareUpdaterApplication::getApplicationName()
{
    return ApplicationInfo::name;
}

const juce::String ZT61FirmwareUpdaterApplication::getApplicationVersion()
{
    return ApplicationInfo::version;
}

bool ZT61FirmwareUpdaterApplication::moreThanOneInstanceAllowed()
{
    return false;
}

void ZT61FirmwareUpdaterApplication::initialise (const juce::String&)
{
    // Before any window or box exists, so that none of them is ever drawn in another look.
    juce::LookAndFeel::setDefaultLookAndFeel (&defaultLook);
    juce::LookAndFeel::getDefaultLookAndFeel().setUsingNativeAlertWindows (true);
    startRepaintsUnderWine();

    buildFirmwareCatalogue (firmwareImages);
    sleepInhibitor = createSystemSleepInhibitor (getApplicationName(), "Updating the firmware of the KX");
    controller = std::make_unique<Controller> (midiManager, firmwareImages, sleepInhibitor.get());
    mainComponent = std::make_unique<MainWindowComponent> (controller.get());
    controller->addListener (mainComponent.get());
    mainWindow = std::make_unique<MainWindow> (mainComponent.get());
}

void ZT61FirmwareUpdaterApplication::shutdown() {}

void ZT61FirmwareUpdaterApplication::anotherInstanceStarted (const juce::String&) {}

void ZT61FirmwareUpdaterApplication::systemRequestedQuit()
{
    // JUCE passes the window system's close request on whatever is modal (on X11 at least):
    // while the question is up, closing again must not stack a second one on it.
    if (quitQuestionShowing)
        return;

    if (controller == nullptr || ! controller->isUpdating())
    {
        quit();
        return;
    }

    const juce::ScopedValueSetter<bool> showing (quitQuestionShowing, true);
    const auto confirmed = juce::AlertWindow::showOkCancelBox (
        juce::AlertWindow::WarningIcon,
        "Update In Progress",
        "Do you really want to quit ? Pressing OK will leave the device in an unusable state until a firmware "
        "update is sucessfully performed.",
        "Yes",
        "Cancel",
        nullptr,
        nullptr);

    if (confirmed)
        quit();
}
