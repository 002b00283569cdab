#pragma once

#include "transfer/MidiSystem.h"

class AlsaSequencerClient;

/**
    Writes to an ALSA sequencer port with raw SysEx events, each carrying its bytes unchanged.
    JUCE's own ALSA output runs every message through ALSA's MIDI byte encoder and resets it
    after each one, so a firmware piece that does not start with F0 or does not end with F7
    never leaves the process, and nothing says so. JUCE's output stays open beside it, as the
    port's connection that other MIDI programs see.

    Events go directly to the destination port: the kernel copies the event into the receiver
    during the write, or the write fails. A failure is final: a program's port whose input pool
    ran full (EAGAIN) drops everything it has pending at its next read, and a vanished port
    (ENOENT) takes nothing more. So a failed write is never retried; it marks the output failed.

    A card's port, by contrast, drops without failing the write whatever does not fit its
    kernel buffer: those are written through their rawmidi substreams instead.
*/
class AlsaSequencerOutput final : public MidiSystem::Output
{
public:
    /** Sends through the given client, which must outlive the output. Null when JUCE cannot
        open the port or the identifier is not a sequencer address. */
    static std::unique_ptr<AlsaSequencerOutput> open (AlsaSequencerClient& client, const juce::String& identifier);

    juce::String getName() const override;
    void sendMessageNow (const juce::MidiMessage& message) override;
    bool hasFailed() const override { return failed; }

private:
    AlsaSequencerOutput (AlsaSequencerClient& clientToUse,
                         std::unique_ptr<juce::MidiOutput> outputToUse,
                         int client,
                         int port);

    AlsaSequencerClient& sequencer;
    std::unique_ptr<juce::MidiOutput> output;
    const int destClient;
    const int destPort;
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE (AlsaSequencerOutput)
};
