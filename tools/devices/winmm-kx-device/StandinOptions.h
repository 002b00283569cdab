#pragma once

#include "DeviceCommon.h"

#include <optional>
#include <string>
#include <vector>

/**
    What the stand-in WinMM is told through the environment: which Windows it plays (the in-box
    USB MIDI driver or Windows MIDI Services), how the unit's ports are named, how fast the
    driver lets a port's bytes go, and the faults. Plain C++, so that it is tested on every
    platform; the DLL itself exists only for Windows.
*/
namespace kxwinmm
{
using kxdevice::Bytes;

/** Who carries the bytes between a program and the unit. */
enum class DriverMode
{
    inBox,   // the class driver behind WinMM: single client, midiOutLongMsg blocks, reset sends note-offs
    services // Windows MIDI Services behind WinMM: shared ports, 1 s send timeout, reset does nothing
};

/** How WinMM names the ports of a class-compliant unit. */
enum class NameStyle
{
    classic, // "KX", "MIDIOUT2 (KX)", "MIDIOUT3 (KX)": the default on every Windows so far
    newStyle // "KX Control", "KX Audio", "KX Graphics": Windows MIDI Services' opt-in names
};

struct Stall
{
    int port = -1;
    size_t afterBytes = 0;
    int milliseconds = 0;
};

struct PortThreshold
{
    int port = -1;
    size_t afterBytes = 0;
};

struct StandinOptions : kxdevice::CommonOptions
{
    DriverMode mode = DriverMode::inBox;
    NameStyle names = NameStyle::classic;
    std::string productName = "KX"; // the USB product string the names are made from
    int units = 1;
    double bytesPerSecond = 75.0 * 1024.0; // what one port's driver lets through
    std::vector<Stall> stalls;
    std::optional<PortThreshold> stopTaking;
    std::optional<PortThreshold> unplug;
    std::vector<int> heldPorts; // outputs another program has open
    int sendTimeoutMs = 1000;   // Windows MIDI Services' wait for a send to be taken
    int replyDelayMs = 2;       // from taking an identity request to its reply
};

/** The usage text of the options. */
std::string describeOptions();

/**
    Reads the options from one line of text, split at white space; double quotes keep a value
    with spaces together. Throws kxdevice::UsageError with what is wrong.
*/
StandinOptions parseOptions (const std::string& text);

/** The firmware images each of the unit's ports must receive, read from the files named. */
std::vector<kxdevice::PortReceiver> makeUnitReceivers (const StandinOptions& options, bool firstUnit);
} // namespace kxwinmm
