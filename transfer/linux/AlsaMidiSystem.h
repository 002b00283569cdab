#pragma once

#include "transfer/MidiSystem.h"
#include "transfer/linux/AlsaSequencerClient.h"

#include <mutex>

/**
    Linux's MIDI ports: listed through the updater's own sequencer client, a sound card's port
    written through its rawmidi substream (AlsaRawMidiOutput), a program's port with raw sequencer
    events (AlsaSequencerOutput), inputs read through JUCE.
*/
class AlsaMidiSystem final : public MidiSystem
{
public:
    /** The client takes the given name, which other sequencer programs show. */
    explicit AlsaMidiSystem (const juce::String& clientName);

    juce::Array<juce::MidiDeviceInfo> getInputs() override;
    juce::Array<juce::MidiDeviceInfo> getOutputs() override;
    std::unique_ptr<Input> openInput (const juce::String& identifier, InputCallback& callback) override;

    /** The outputs it opens use its client: they must be deleted before the system. */
    std::unique_ptr<Output> openOutput (const juce::String& identifier) override;

private:
    /**
        Listing every client and port of the system costs the message thread dearly on a slow
        machine while several senders check their ports on every tick. A listing is kept until
        the system announces that a port came, went or changed.
    */
    class CachedListing
    {
    public:
        juce::Array<juce::MidiDeviceInfo> get (AlsaSequencerClient& sequencer, bool sources);

    private:
        std::mutex mutex;
        juce::Array<juce::MidiDeviceInfo> devices;
        juce::int64 listedAt = 0;
        bool valid = false;
    };

    AlsaSequencerClient client;
    CachedListing inputListing, outputListing;

    JUCE_DECLARE_NON_COPYABLE (AlsaMidiSystem)
};
