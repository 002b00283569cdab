#include "transfer/linux/AlsaMidiSystem.h"

#include "transfer/JuceMidiInput.h"
#include "transfer/linux/AlsaRawMidiOutput.h"
#include "transfer/linux/AlsaSequencerOutput.h"

juce::Array<juce::MidiDeviceInfo> AlsaMidiSystem::CachedListing::get (AlsaSequencerClient& sequencer, bool sources)
{
    // Asked before listing: a change while the list is taken makes the next call list again.
    const auto generation = sequencer.getPortsGeneration();
    const std::lock_guard<std::mutex> guard (mutex);

    if (! valid || generation != listedAt)
    {
        devices = sequencer.listPorts (sources);
        listedAt = generation;
        valid = true;
    }

    return devices;
}

AlsaMidiSystem::AlsaMidiSystem (const juce::String& clientName) : client (clientName) {}

juce::Array<juce::MidiDeviceInfo> AlsaMidiSystem::getInputs()
{
    // Through the updater's own long-lived client: JUCE's would start and end a client of the
    // sequencer for each listing whenever none of its ports is open.
    return inputListing.get (client, true);
}

juce::Array<juce::MidiDeviceInfo> AlsaMidiSystem::getOutputs()
{
    return outputListing.get (client, false);
}

std::unique_ptr<MidiSystem::Input> AlsaMidiSystem::openInput (const juce::String& identifier, InputCallback& callback)
{
    return JuceMidiInput::open (identifier, callback);
}

std::unique_ptr<MidiSystem::Output> AlsaMidiSystem::openOutput (const juce::String& identifier)
{
    int clientNumber = -1;
    int port = -1;

    AlsaSequencerClient::PortInfo info;

    if (AlsaSequencerClient::parseAddress (identifier, clientNumber, port) &&
        client.describePort (clientNumber, port, info) && info.card >= 0)
    {
        // A card's port is written only through its substream. When another program holds that
        // (it sends to the port), or the substream cannot be told apart, it is not opened at
        // all: the sequencer would drop what does not fit the port's buffer without a word, and
        // another program's messages could land in the middle of an image. The transfer then
        // fails before its first piece.
        const auto cardPort = AlsaCardPort::find (client, clientNumber, port);
        return cardPort.has_value() ? AlsaRawMidiOutput::open (*cardPort) : nullptr;
    }

    return AlsaSequencerOutput::open (client, identifier);
}
