/*
 * Sends each MIDI message as one raw SysEx event, through the shared sequencer client, to the
 * client and port parsed from the identifier, while the JUCE output opened for the same identifier
 * stays held beside it. open returns null unless the identifier parses as an address and JUCE
 * opens it. After the first failed send, every later message is ignored.
 */
#include "transfer/AlsaSequencerOutput.h"

#include "transfer/AlsaSequencerClient.h"

std::unique_ptr<AlsaSequencerOutput> AlsaSequencerOutput::open (const juce::String& identifier)
{
    int client = -1;
    int port = -1;

    // The address is parsed before JUCE opens anything, so an identifier that is not a sequencer
    // address never leaves a JUCE output open.
    if (! AlsaSequencerClient::parseAddress (identifier, client, port))
        return nullptr;

    auto output = juce::MidiOutput::openDevice (identifier);

    if (output == nullptr)
        return nullptr;

    return std::unique_ptr<AlsaSequencerOutput> (new AlsaSequencerOutput (std::move (output), client, port));
}

AlsaSequencerOutput::AlsaSequencerOutput (std::unique_ptr<juce::MidiOutput> outputToUse, int client, int port)
    : output (std::move (outputToUse)), destClient (client), destPort (port)
{
}

juce::String AlsaSequencerOutput::getName() const
{
    return output->getName();
}

void AlsaSequencerOutput::sendMessageNow (const juce::MidiMessage& message)
{
    if (failed || message.getRawDataSize() <= 0)
        return;

    if (! AlsaSequencerClient::getInstance().sendSysex (
            destClient, destPort, message.getRawData(), message.getRawDataSize()))
        failed = true;
}

void AlsaSequencerOutput::stopBackgroundThread()
{
    output->stopBackgroundThread();
}
