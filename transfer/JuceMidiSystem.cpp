#include "transfer/JuceMidiSystem.h"

#include "transfer/JuceMidiInput.h"
#include "transfer/PlatformMidiSystem.h"

#include <mutex>

#if JUCE_LINUX
#include "transfer/AlsaRawMidiOutput.h"
#include "transfer/AlsaSequencerClient.h"
#include "transfer/AlsaSequencerOutput.h"
#endif

#if JUCE_WINDOWS
#include "transfer/WinMmMidiSystem.h"
#include "transfer/WindowsPortResolver.h"
#endif

namespace
{
#if JUCE_LINUX
/**
    Listing every client and port of the system costs the message thread dearly on a slow
    machine while several senders check their ports on every tick. A listing is kept until the
    system announces that a port came, went or changed.
*/
class CachedListing
{
public:
    template <typename ListFunction> juce::Array<juce::MidiDeviceInfo> get (ListFunction&& list)
    {
        // Asked before listing: a change while the list is taken makes the next call list again.
        const auto generation = AlsaSequencerClient::getInstance().getPortsGeneration();
        const std::lock_guard<std::mutex> guard (mutex);

        if (! valid || generation != listedAt)
        {
            devices = list();
            listedAt = generation;
            valid = true;
        }

        return devices;
    }

private:
    std::mutex mutex;
    juce::Array<juce::MidiDeviceInfo> devices;
    juce::int64 listedAt = 0;
    bool valid = false;
};

CachedListing& inputListing()
{
    static CachedListing listing;
    return listing;
}

CachedListing& outputListing()
{
    static CachedListing listing;
    return listing;
}
#else
/** JUCE's own output, for systems that have no path of the updater's own yet. */
class JuceOutput final : public MidiSystem::Output
{
public:
    explicit JuceOutput (std::unique_ptr<juce::MidiOutput> outputToUse) : output (std::move (outputToUse)) {}

    juce::String getName() const override { return output->getName(); }
    void sendMessageNow (const juce::MidiMessage& message) override { output->sendMessageNow (message); }
    void stopBackgroundThread() override { output->stopBackgroundThread(); }

private:
    std::unique_ptr<juce::MidiOutput> output;
};
#endif
} // namespace

juce::Array<juce::MidiDeviceInfo> JuceMidiSystem::getInputs()
{
#if JUCE_LINUX
    // Through the updater's own long-lived client: JUCE's would start and end a client of the
    // sequencer for each listing whenever none of its ports is open.
    return inputListing().get ([] { return AlsaSequencerClient::getInstance().listPorts (true); });
#else
    return juce::MidiInput::getAvailableDevices();
#endif
}

juce::Array<juce::MidiDeviceInfo> JuceMidiSystem::getOutputs()
{
#if JUCE_LINUX
    return outputListing().get ([] { return AlsaSequencerClient::getInstance().listPorts (false); });
#else
    return juce::MidiOutput::getAvailableDevices();
#endif
}

std::unique_ptr<MidiSystem::Input> JuceMidiSystem::openInput (const juce::String& identifier, InputCallback& callback)
{
    return JuceMidiInput::open (identifier, callback);
}

std::unique_ptr<MidiSystem::Output> JuceMidiSystem::openOutput (const juce::String& identifier)
{
#if JUCE_LINUX
    int client = -1;
    int port = -1;

    AlsaSequencerClient::PortInfo info;

    if (AlsaSequencerClient::parseAddress (identifier, client, port) &&
        AlsaSequencerClient::getInstance().describePort (client, port, info) && info.card >= 0)
    {
        // A card's port is written only through its substream. When another program holds that
        // (it sends to the port), or the substream cannot be told apart, it is not opened at
        // all: the sequencer would drop what does not fit the port's buffer without a word, and
        // another program's messages could land in the middle of an image. The transfer then
        // fails before its first piece.
        const auto cardPort = AlsaCardPort::find (client, port);
        return cardPort.has_value() ? AlsaRawMidiOutput::open (*cardPort) : nullptr;
    }

    return AlsaSequencerOutput::open (identifier);
#else
    if (auto output = juce::MidiOutput::openDevice (identifier))
        return std::make_unique<JuceOutput> (std::move (output));

    return nullptr;
#endif
}

std::unique_ptr<MidiSystem> createPlatformMidiSystem()
{
#if JUCE_WINDOWS
    // Windows lists the device's ports under names of its own, which are resolved to the device's.
    return std::make_unique<WindowsPortResolver> (std::make_unique<WinMmMidiSystem>());
#else
    return std::make_unique<JuceMidiSystem>();
#endif
}
