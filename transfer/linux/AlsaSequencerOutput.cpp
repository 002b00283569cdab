/*
 * Opens a sequencer output from a "client-port" address while keeping JUCE's output to that port
 * open, and sends each message as a raw SysEx event through the shared client instead; after the
 * first refused send, failed stays set and every later message is dropped.
 */
#include "transfer/linux/AlsaSequencerOutput.h"

#include "transfer/linux/AlsaSequencerClient.h"

std::unique_ptr<AlsaSequencerOutput> AlsaSequencerOutput::open (AlsaSequencerClient& sequencer,
                                                                const juce::String& identifier)
{
    int client = -1;
    int port = -1;

    // An identifier that is not two numbers joined by one dash, each from 0 to 255, is refused
    // before JUCE is asked; "24-0", for example, gives client 24 and port 0.
    if (! AlsaSequencerClient::parseAddress (identifier, client, port))
        return nullptr;

    auto output = juce::MidiOutput::openDevice (identifier);

    if (output == nullptr)
        return nullptr;

    return std::unique_ptr<AlsaSequencerOutput> (new AlsaSequencerOutput (sequencer, std::move (output), client, port));
}

AlsaSequencerOutput::AlsaSequencerOutput (AlsaSequencerClient& sequencerToUse,
                                          std::unique_ptr<juce::MidiOutput> outputToUse,
                                          int client,
                                          int port)
    : sequencer (sequencerToUse), output (std::move (outputToUse)), destClient (client), destPort (port)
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

    if (! sequencer.sendSysex (destClient, destPort, message.getRawData(), message.getRawDataSize()))
        failed = true;
}
