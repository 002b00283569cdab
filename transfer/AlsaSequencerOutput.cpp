#include "transfer/AlsaSequencerOutput.h"

#include "transfer/AlsaSequencerClient.h"

std::unique_ptr<AlsaSequencerOutput> AlsaSequencerOutput::open (const juce::String& identifier,
                                                                std::optional<AlsaCardPort> watchedCardPort)
{
    int client = -1;
    int port = -1;

    if (! AlsaSequencerClient::parseAddress (identifier, client, port))
        return nullptr;

    auto output = juce::MidiOutput::openDevice (identifier);

    if (output == nullptr)
        return nullptr;

    return std::unique_ptr<AlsaSequencerOutput> (
        new AlsaSequencerOutput (std::move (output), client, port, std::move (watchedCardPort)));
}

AlsaSequencerOutput::AlsaSequencerOutput (std::unique_ptr<juce::MidiOutput> outputToUse,
                                          int client,
                                          int port,
                                          std::optional<AlsaCardPort> watchedCardPort)
    : output (std::move (outputToUse)), destClient (client), destPort (port), cardPort (std::move (watchedCardPort))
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

    // A card's port must have room for the whole message, or part of it would be dropped.
    if (cardPort.has_value())
    {
        const auto buffer = cardPort->readBufferFromProc();

        if (! buffer.has_value() || buffer->size - buffer->pending < message.getRawDataSize())
            failed = true;
    }

    if (failed || ! AlsaSequencerClient::getInstance().sendSysex (
                      destClient, destPort, message.getRawData(), message.getRawDataSize()))
        failed = true;
}

void AlsaSequencerOutput::stopBackgroundThread()
{
    output->stopBackgroundThread();
}

int AlsaSequencerOutput::getPendingBytes()
{
    if (failed || ! cardPort.has_value())
        return 0;

    const auto buffer = cardPort->readBufferFromProc();

    // Without sight of the buffer nothing sent can be known to arrive.
    if (! buffer.has_value())
    {
        failed = true;
        return 0;
    }

    return buffer->pending;
}
