#include "control/Controller.h"

#include "control/MessageThreadLock.h"
#include "transfer/IdentityMessages.h"

namespace
{
constexpr int progressReportInterval = 20;

// The images whose status the controller reports as an update starts and aborts: the
// application images, in catalogue order. The asset images follow them and report only when
// they start.
template <typename Function> void forEachApplicationImage (Function&& function)
{
    for (const auto& image : DeviceTable::images)
        if (! DeviceTable::isAssetsName (image.name))
            function (image);
}

bool isApplicationImage (const juce::String& name)
{
    const auto* image = DeviceTable::findImageNamed (name.toRawUTF8());
    return image != nullptr && ! DeviceTable::isAssetsName (image->name);
}

// controlImageName() reads the table's control image, so the table must have one (following a
// null pointer is no constant expression, so a table without one does not compile).
static_assert (DeviceTable::findImageOfCode (Controller::controlFirmwareCode)->code == DeviceTable::controlFirmware);

const char* controlImageName()
{
    return DeviceTable::findImageOfCode (Controller::controlFirmwareCode)->name;
}
} // namespace

Controller::Controller (MidiManager& manager, juce::OwnedArray<FirmwareImage>& catalogue, SleepInhibitor* inhibitor)
    : images (catalogue), midiManager (manager), sleepInhibitor (inhibitor)
{
    if (checkHardware())
        connectAndQueryVersions();

    reset();
    startTimer (100);
}

Controller::~Controller()
{
    stopTimer();
    midiManager.removeListener (this);
    senders.clear();
    keepAwake (false);
}

void Controller::addListener (Listener* listener)
{
    if (listener == nullptr)
        return;

    listeners.add (listener);

    for (int port = 0; port < DeviceTable::numPorts; ++port)
    {
        const juce::String version (DeviceTable::ports[port].carriedVersion);
        listeners.call ([port, &version] (Listener& l) { l.availableFirmwareVersion (port, version); });
    }
}

void Controller::setVersionQueryPending (bool pending)
{
    versionQueryPending = pending;

    // Stopped while the user gets the unit into its update mode, which may mean switching it off
    // and on: its coming back then asks nothing.
    versionQueryHeld = ! pending;
}

void Controller::startUpdate()
{
    runUpdate (false);
}

void Controller::startCaspiaModeUpdate()
{
    runUpdate (true);
}

void Controller::reset()
{
    senders.clear();
    keepAwake (false);
    updating = false;
    versionQueryPending = true;
    versionQueryHeld = false;
    listeners.call ([] (Listener& l) { l.updateRunning (false); });
    listeners.call ([] (Listener& l) { l.updateProgress (0.0); });
}

bool Controller::isUpdating() const
{
    return updating;
}

void Controller::timerCallback()
{
    if (updating)
        return;

    const auto detected = checkHardware();

    // A unit that comes back after being away (reset after an update, say) may run other
    // firmware now: it is asked again.
    if (detected && deviceWasMissing && ! versionQueryHeld)
        versionQueryPending = true;

    deviceWasMissing = ! detected;

    if (detected && versionQueryPending)
    {
        // A device that went and came back while the poll was not looking (during an update
        // and its notice) has left dead ports open under its names: open them afresh, or the
        // questions would go nowhere.
        for (auto* image : images)
        {
            if (midiManager.hasVanishedOutput (image->getPortName()))
            {
                midiManager.closeInput (image->getPortName());
                midiManager.closeOutput (image->getPortName());
            }
        }

        connectAndQueryVersions();
    }

    if (! detected)
    {
        for (auto* image : images)
        {
            midiManager.closeInput (image->getPortName());
            midiManager.closeOutput (image->getPortName());
        }
    }
}

bool Controller::checkHardware()
{
    auto detected = true;

    for (auto* image : images)
        detected = midiManager.isInputPresent (image->getPortName()) && detected;

    listeners.call ([detected] (Listener& l) { l.hardwareDetected (detected); });
    return detected;
}

void Controller::connectAndQueryVersions()
{
    for (auto* image : images)
        midiManager.openOutput (image->getPortName());

    for (int port = 0; port < DeviceTable::numPorts; ++port)
        sendIdentityRequest (port);

    midiManager.addListener (this);

    for (auto* image : images)
        midiManager.openInput (image->getPortName());

    for (int port = 0; port < DeviceTable::numPorts; ++port)
        sendIdentityRequest (port);
}

void Controller::sendIdentityRequest (int port)
{
    if (const auto* facts = DeviceTable::findPort (port))
        midiManager.sendMessage (facts->name, identity::makeRequest());
}

bool Controller::isIdentityReply (const juce::uint8* data)
{
    return identity::isReplyData (data);
}

juce::String Controller::versionFromIdentityReply (const juce::uint8* data)
{
    const auto* numbers = data + DeviceTable::identityReplyVersionOffset;
    return juce::String (numbers[0]) + "." + juce::String (numbers[1]) + "." + juce::String (numbers[2]) + "." +
           juce::String (numbers[3]);
}

void Controller::midiMessageReceived (MidiSystem::Input*, const juce::MidiMessage& message)
{
    const auto* data = identity::findReplyData (message);

    if (data == nullptr)
        return;

    const MessageThreadLock mml (juce::Thread::getCurrentThread());

    if (! mml.lockWasGained())
        return;

    const auto version = versionFromIdentityReply (data);
    versionQueryPending = false;

    const auto port = DeviceTable::findPortOfProcessor (identity::getProcessor (data));

    if (port < 0)
        return;

    listeners.call ([port, &version] (Listener& l) { l.currentFirmwareVersion (port, version); });
}

void Controller::runUpdate (bool skipAssets)
{
    // A second start before the last update was reset would run two transfers into one port.
    if (updating)
        return;

    versionQueryPending = false;
    totalChunks = 0;

    for (auto* image : images)
    {
        if (skipAssets && DeviceTable::isAssetsName (image->getName().toRawUTF8()))
            continue;

        midiManager.closeInput (image->getPortName());
        midiManager.closeOutput (image->getPortName());
        image->setSending (false);
        image->setCompleted (false);
        addSender (*image);
        totalChunks += image->getNumChunks();
    }

    chunksSent = 0;
    updating = true;

    forEachApplicationImage (
        [this] (const DeviceTable::Image& image)
        { listeners.call ([&image] (Listener& l) { l.imageStatusChanged (image.code, waiting); }); });

    auto anyPortMissing = false;

    for (auto* image : images)
    {
        const auto portName = image->getPortName();

        // A port that is listed but cannot be opened for writing (another program holds it)
        // would fail at its first piece, after the other ports had begun: find it before
        // anything is sent anywhere.
        if (midiManager.isOutputPresent (portName))
            midiManager.openOutput (portName);

        if (! midiManager.isOutputPresent (portName) || ! midiManager.isOutputOpen (portName))
        {
            anyPortMissing = true;
            abortUpdate();
        }
    }

    if (! anyPortMissing)
    {
        // Only a transfer needs the computer awake: a start that found a port missing sent nothing.
        keepAwake (true);

        // An asset image waits for the application image of its port.
        for (auto* sender : senders)
            if (skipAssets || isApplicationImage (sender->getFirmwareName()))
                sender->start();
    }

    listeners.call ([] (Listener& l) { l.updateRunning (true); });
}

void Controller::addSender (FirmwareImage& image)
{
    senders.add (new FirmwareSysexSender (&image, &midiManager, this, senderPacing));
}

void Controller::abortUpdate()
{
    for (auto* sender : senders)
        sender->stop();

    keepAwake (false);

    forEachApplicationImage (
        [this] (const DeviceTable::Image& image)
        { listeners.call ([&image] (Listener& l) { l.imageStatusChanged (image.code, aborted); }); });
}

void Controller::sysexSenderEvent (FirmwareSysexSender* sender, const juce::String& event)
{
    const juce::ScopedLock sl (lock);

    if (event == "Started")
    {
        notifyImageStatus (sender->getFirmwareName(), started);
    }
    else if (event == "Chunk")
    {
        ++chunksSent;

        // The last piece is not yet the end: the port must still be there at the sender's next
        // tick, and 1.0 tells the user the update has completed. That comes with "Complete".
        if (chunksSent % progressReportInterval == 0 && chunksSent < totalChunks)
        {
            const auto progress = (double) chunksSent / (double) totalChunks;
            listeners.call ([progress] (Listener& l) { l.updateProgress (progress); });
        }
    }
    else if (event == "Complete")
    {
        const auto name = sender->getFirmwareName();
        notifyImageStatus (name, completed);

        // Every piece sent is not enough while another image has still to complete: its port
        // may yet be found gone, and then the update is aborted, not finished.
        if (chunksSent == totalChunks && allSendersCompleted())
        {
            for (auto* image : images)
            {
                midiManager.closeInput (image->getPortName());
                midiManager.closeOutput (image->getPortName());
            }

            listeners.call ([] (Listener& l) { l.updateProgress (1.0); });
        }
        else if (name != controlImageName())
        {
            // Two images on one port at once would interleave into garbage, so the next image
            // must also find its port free; with the images carried that is always the case.
            for (auto* next : senders)
            {
                if (! next->isSending() && ! next->isCompleted() && ! isPortBusy (portNameOf (*next)))
                {
                    next->start();
                    break;
                }
            }
        }
    }
    else if (event == "Error")
    {
        abortUpdate();
    }
}

void Controller::keepAwake (bool shouldKeepAwake)
{
    if (sleepInhibitor == nullptr || keepingAwake == shouldKeepAwake)
        return;

    keepingAwake = shouldKeepAwake;

    if (shouldKeepAwake)
        sleepInhibitor->hold();
    else
        sleepInhibitor->release();
}

bool Controller::allSendersCompleted() const
{
    for (auto* sender : senders)
        if (! sender->isCompleted())
            return false;

    return true;
}

juce::String Controller::portNameOf (const FirmwareSysexSender& sender) const
{
    for (auto* image : images)
        if (image->getName() == sender.getFirmwareName())
            return image->getPortName();

    return {};
}

bool Controller::isPortBusy (const juce::String& portName) const
{
    for (auto* sender : senders)
        if (sender->isSending() && portNameOf (*sender) == portName)
            return true;

    return false;
}

void Controller::notifyImageStatus (const juce::String& imageName, int status)
{
    const auto* image = DeviceTable::findImageNamed (imageName.toRawUTF8());

    // The control image is also known by a longer name that contains its own.
    if (image == nullptr && imageName.contains (controlImageName()))
        image = DeviceTable::findImageOfCode (controlFirmwareCode);

    if (image == nullptr)
        return;

    const auto code = image->code;
    listeners.call ([code, status] (Listener& l) { l.imageStatusChanged (code, status); });
}
