#pragma once

#include <juce_core/juce_core.h>
#include <memory>
#include <vector>

/**
    The WinMM calls a Windows MIDI output makes, one object per port: the real ones on Windows
    (createSystemWinMmCalls), a stand-in in the tests. Results are WinMM's MMRESULT codes.
*/
class WinMmCalls
{
public:
    using Result = unsigned int;
    static constexpr Result noError = 0;       // MMSYSERR_NOERROR
    static constexpr Result allocated = 4;     // MMSYSERR_ALLOCATED: another program holds the port
    static constexpr Result stillPlaying = 65; // MIDIERR_STILLPLAYING: the driver still holds the header

    /** A MIDIHDR with its own copy of one message's bytes, as long as the driver may use them. */
    class Header
    {
    public:
        virtual ~Header() = default;
    };

    /** A MIDI output as WinMM lists it. */
    struct Device
    {
        juce::String name;          // szPname of midiOutGetDevCaps
        juce::String interfacePath; // DRV_QUERYDEVICEINTERFACE; empty when the driver gives none
    };

    virtual ~WinMmCalls() = default;

    /** The MIDI outputs, in device-number order. */
    virtual std::vector<Device> getOutputs() = 0;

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
