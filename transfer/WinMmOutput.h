#pragma once

#include "transfer/MidiSystem.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

/**
    The WinMM calls a Windows MIDI output makes, one object per port: the real ones on Windows
    (createSystemWinMmCalls), a stand-in in the tests. Results are WinMM's MMRESULT codes.
*/
class WinMmCalls
{
public:
    using Result = unsigned int;
    static constexpr Result noError = 0; // MMSYSERR_NOERROR

    /** A MIDIHDR with its own copy of one message's bytes, as long as the driver may use them. */
    class Header
    {
    public:
        virtual ~Header() = default;
    };

    virtual ~WinMmCalls() = default;

    /** The names of the MIDI outputs, in device-number order (midiOutGetDevCaps). */
    virtual juce::StringArray getOutputNames() = 0;

    /** midiOutOpen for the given device number; this object keeps the handle. */
    virtual Result open (int deviceNumber) = 0;

    virtual std::unique_ptr<Header> createHeader (const juce::uint8* data, int size) = 0;
    virtual Result prepare (Header&) = 0;      // midiOutPrepareHeader
    virtual Result send (Header&) = 0;         // midiOutLongMsg
    virtual bool isDone (const Header&) = 0;   // MHDR_DONE in dwFlags
    virtual Result unprepare (Header&) = 0;    // midiOutUnprepareHeader
    virtual Result reset() = 0;                // midiOutReset
    virtual Result close() = 0;                // midiOutClose
    virtual void pause (int milliseconds) = 0; // Sleep
};

/** The WinMM calls of this system; only on Windows. */
std::unique_ptr<WinMmCalls> createSystemWinMmCalls();

/**
    An output on a WinMM port that sends every message whole, with its bytes unchanged, as one
    long message (midiOutLongMsg), whatever its length. JUCE's Windows output sends messages of
    up to 3 bytes with midiOutShortMsg, which reads 4 bytes and drops the SysEx framing, and it
    ignores errors: a firmware image whose last piece is short would end in garbage.

    Sending does not wait for the driver: a piece is prepared and handed over, and stays in a
    list of pieces in flight until the driver marks it done, which getPendingBytes notices.
    Any error of prepare, send or unprepare makes the output failed for good.
*/
class WinMmOutput final : public MidiSystem::Output
{
public:
    /** Opens the first WinMM output whose name is exactly portName; null if none opens. */
    static std::unique_ptr<WinMmOutput> open (std::unique_ptr<WinMmCalls> calls, const juce::String& portName);

    /** Gives back every piece still in flight (midiOutReset), waiting a bounded time for the driver. */
    ~WinMmOutput() override;

    juce::String getName() const override { return name; }
    void sendMessageNow (const juce::MidiMessage& message) override;
    void stopBackgroundThread() override {}
    bool hasFailed() const override { return failed.load(); }
    int getPendingBytes() override;

private:
    struct InFlight
    {
        std::unique_ptr<WinMmCalls::Header> header;
        int size = 0;
    };

    WinMmOutput (std::unique_ptr<WinMmCalls> calls, const juce::String& portName);

    void finish (InFlight& piece);

    std::unique_ptr<WinMmCalls> calls;
    juce::String name;
    std::atomic<bool> failed { false };
    std::mutex mutex;
    std::vector<InFlight> inFlight;
};
