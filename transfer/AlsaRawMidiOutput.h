#pragma once

#include "transfer/AlsaCardPort.h"
#include "transfer/MidiSystem.h"

typedef struct _snd_rawmidi snd_rawmidi_t;

/**
    Writes to a sound card's own MIDI port (a USB MIDI device) through the card's rawmidi
    substream rather than the sequencer: the kernel then takes a message only when its buffer
    has room for all of it, and tells how much it still holds, so nothing is dropped and the
    sender can wait until each piece has gone on to the device.

    The substream can be written by one program at a time; while another one sends to the port
    (through the sequencer or directly) it cannot be opened here.
*/
class AlsaRawMidiOutput final : public MidiSystem::Output
{
public:
    /** Null when the substream is held by another program or cannot be opened. */
    static std::unique_ptr<AlsaRawMidiOutput> open (const AlsaCardPort& port);

    ~AlsaRawMidiOutput() override;

    juce::String getName() const override { return port.name; }
    void sendMessageNow (const juce::MidiMessage& message) override;
    void stopBackgroundThread() override {}
    bool hasFailed() const override { return failed; }
    int getPendingBytes() override;

private:
    AlsaRawMidiOutput (const AlsaCardPort& portToUse, snd_rawmidi_t* handleToUse, int bufferSizeToUse);

    const AlsaCardPort port;
    snd_rawmidi_t* handle;
    const int bufferSize;
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE (AlsaRawMidiOutput)
};
