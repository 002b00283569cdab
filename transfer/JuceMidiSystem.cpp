#include "transfer/JuceMidiSystem.h"

#include <deque>
#include <mutex>

#if JUCE_LINUX
#include "transfer/AlsaRawMidiOutput.h"
#include "transfer/AlsaSequencerClient.h"
#include "transfer/AlsaSequencerOutput.h"
#endif

#if JUCE_WINDOWS
#include "transfer/WinMmOutput.h"
#endif

namespace
{
/**
    JUCE calls its input callback while holding a lock that closing any input also takes. A
    listener that waits for the message thread there (the controller does) would deadlock
    with a message thread that is closing an input. So JUCE's thread only queues each message,
    and a delivery thread of this input's own hands it on; closing the input asks that thread
    to exit, which also lets a listener waiting for the message thread give up.
*/
class JuceInput final : public MidiSystem::Input, private juce::MidiInputCallback, private juce::Thread
{
public:
    explicit JuceInput (MidiSystem::InputCallback& callbackToUse)
        : juce::Thread ("MIDI input delivery"), callback (callbackToUse)
    {
    }

    ~JuceInput() override
    {
        signalThreadShouldExit();
        wakeUp.signal();
        input.reset();
        stopThread (10000);
    }

    bool open (const juce::String& identifier)
    {
        input = juce::MidiInput::openDevice (identifier, this);

        if (input == nullptr)
            return false;

        name = input->getName();
        startThread (juce::Thread::Priority::high);
        return true;
    }

    juce::String getName() const override { return name; }
    void start() override { input->start(); }
    void stop() override { input->stop(); }

private:
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
    {
        {
            const std::lock_guard<std::mutex> guard (queueMutex);
            queue.push_back (message);
        }
        wakeUp.signal();
    }

    // Partial SysEx is not used.
    void handlePartialSysexMessage (juce::MidiInput*, const juce::uint8*, int, double) override {}

    void run() override
    {
        while (! threadShouldExit())
        {
            wakeUp.wait (100);

            for (;;)
            {
                juce::MidiMessage message;
                {
                    const std::lock_guard<std::mutex> guard (queueMutex);

                    if (queue.empty() || threadShouldExit())
                        break;

                    message = std::move (queue.front());
                    queue.pop_front();
                }

                callback.handleIncomingMidiMessage (this, message);
            }
        }
    }

    MidiSystem::InputCallback& callback;
    std::unique_ptr<juce::MidiInput> input;
    juce::String name;
    std::mutex queueMutex;
    std::deque<juce::MidiMessage> queue;
    juce::WaitableEvent wakeUp;
};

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
    auto input = std::make_unique<JuceInput> (callback);

    if (! input->open (identifier))
        return nullptr;

    return input;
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
#elif JUCE_WINDOWS
    // JUCE's own Windows output would send short pieces as short messages.
    for (const auto& device : getOutputs())
        if (device.identifier == identifier)
            return WinMmOutput::open (createSystemWinMmCalls(), device.name);

    return nullptr;
#else
    if (auto output = juce::MidiOutput::openDevice (identifier))
        return std::make_unique<JuceOutput> (std::move (output));

    return nullptr;
#endif
}

MidiSystem& MidiSystem::getPlatformSystem()
{
    static JuceMidiSystem system;
    return system;
}
