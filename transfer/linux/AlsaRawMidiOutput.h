#pragma once

#include "transfer/MidiSystem.h"
#include "transfer/linux/AlsaCardPort.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

/**
    The calls an output makes on one rawmidi substream: ALSA's own (open), or a stand-in in the
    tests. Results are those of ALSA: a count, or a negative errno.
*/
class RawMidiCalls
{
public:
    virtual ~RawMidiCalls() = default;

    /** The size of the kernel's buffer for the substream. */
    virtual int getBufferSize() = 0;

    /** How many bytes of the buffer are free (snd_rawmidi_status); an error once the device has gone. */
    virtual long getAvail() = 0;

    virtual long write (const juce::uint8* data, size_t size) = 0; // snd_rawmidi_write, never blocks

    /** Blocks until the buffer is empty, then as long as the driver's own drain waits
        (snd_rawmidi_drain); the kernel empties the buffer afterwards. */
    virtual int drain() = 0;

    virtual int drop() = 0;   // snd_rawmidi_drop: forgets what the buffer holds
    virtual void close() = 0; // snd_rawmidi_close: may wait seconds for a device that has gone
};

/**
    Writes to a sound card's own MIDI port (a USB MIDI device) through the card's rawmidi
    substream rather than the sequencer: the kernel then tells how much it still holds, so
    nothing is dropped and the sender can wait until each piece has gone on to the device.

    The substream is opened for this program alone: while another program sends to the port
    (through the sequencer or directly) it cannot be opened here, and while it is open here
    nobody else can open it, not even to append, so no foreign byte lands between two pieces.

    A message is written only when it fits the buffer whole. It counts as gone on only once the
    driver has handed all of it on to the device, which the buffer alone does not show:
    snd-usb-midi moves what the buffer holds into its USB requests (URBs) at once, and those
    wait until the device reads them. Its drain waits for them at most 50 ms and returns
    without an error either way; only a drain that returns well before that has seen them
    complete. So the bytes count as pending until a drain has returned that early, and a
    device that never takes them keeps them pending for good. Drains block, so a thread of
    the output's own makes them, when getPendingBytes finds the buffer empty; nothing is
    written while one runs, since the kernel empties the buffer after each.
*/
class AlsaRawMidiOutput final : public MidiSystem::Output
{
public:
    /** Null when the substream is held by another program or cannot be opened. */
    static std::unique_ptr<AlsaRawMidiOutput> open (const AlsaCardPort& port);

    /** An output over the given calls (a test's stand-in); null if the buffer is too small. */
    static std::unique_ptr<AlsaRawMidiOutput> create (std::unique_ptr<RawMidiCalls> calls, const juce::String& name);

    /** A drain under way is waited for (at most one of the driver's waits). */
    ~AlsaRawMidiOutput() override;

    juce::String getName() const override { return name; }
    void sendMessageNow (const juce::MidiMessage& message) override;
    bool hasFailed() const override { return failed.load(); }

    /** What the buffer holds, or 1 while it is empty but the driver is not yet known to have
        handed everything on. */
    int getPendingBytes() override;

    /** A drain shorter than this saw the driver's requests complete: one that ran out its 50 ms
        takes at least 40 ms whatever the kernel's tick rate (HZ 100 to 1000). */
    static constexpr double provenDrainMs = 35.0;

private:
    class Drainer;

    AlsaRawMidiOutput (std::unique_ptr<RawMidiCalls> calls, const juce::String& name, int bufferSize);

    /** On the drain thread: waits until asked, drains once; false when the output is closing. */
    bool drainWhenAsked();

    std::unique_ptr<RawMidiCalls> calls;
    const juce::String name;
    const int bufferSize;
    std::atomic<bool> failed { false };

    std::mutex mutex;
    std::condition_variable changed;
    juce::uint64 messagesWritten = 0;  // with mutex
    juce::uint64 messagesHandedOn = 0; // with mutex: all of these have reached the device
    bool drainWanted = false;          // with mutex
    bool draining = false;             // with mutex
    bool drainerFailed = false;        // with mutex
    bool stopping = false;             // with mutex
    std::unique_ptr<Drainer> drainer;

    JUCE_DECLARE_NON_COPYABLE (AlsaRawMidiOutput)
};
