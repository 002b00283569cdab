#pragma once

#include "transfer/AlsaCardPort.h"
#include "transfer/MidiSystem.h"

#include <optional>

/**
    Writes to an ALSA sequencer port with raw SysEx events, each carrying its bytes unchanged.
    JUCE's own ALSA output runs every message through ALSA's MIDI byte encoder and resets it
    after each one, so a firmware piece that does not start with F0 or does not end with F7
    never leaves the process, and nothing says so. JUCE's output stays open beside it: its
    connection to the port is what makes a card's driver open the port for writing.

    Events go directly to the destination port: the kernel copies the event into the receiver
    during the write, or the write fails. A failure is final: a program's port whose input pool
    ran full (EAGAIN) drops everything it has pending at its next read, and a vanished port
    (ENOENT) takes nothing more. So a failed write is never retried; it marks the output failed.

    A card's port drops, without failing the write, whatever does not fit its kernel buffer.
    For one (used only while another program holds it, so that it cannot be written directly)
    the buffer is watched through /proc, and the sender waits for it to empty before each piece.
*/
class AlsaSequencerOutput final : public MidiSystem::Output
{
public:
    /** Null when JUCE cannot open the port or the identifier is not a sequencer address. */
    static std::unique_ptr<AlsaSequencerOutput> open (const juce::String& identifier,
                                                      std::optional<AlsaCardPort> watchedCardPort);

    juce::String getName() const override;
    void sendMessageNow (const juce::MidiMessage& message) override;
    void stopBackgroundThread() override;
    bool hasFailed() const override { return failed; }
    int getPendingBytes() override;

private:
    AlsaSequencerOutput (std::unique_ptr<juce::MidiOutput> outputToUse,
                         int client,
                         int port,
                         std::optional<AlsaCardPort> watchedCardPort);

    std::unique_ptr<juce::MidiOutput> output;
    const int destClient;
    const int destPort;
    const std::optional<AlsaCardPort> cardPort;
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE (AlsaSequencerOutput)
};
