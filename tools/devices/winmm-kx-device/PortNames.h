#pragma once

#include "StandinOptions.h"

#include <string>

/**
    The names and device-interface identifiers WinMM gives the ports of a class-compliant USB
    MIDI unit, as Windows makes them:
    - classic names: the first port of each direction takes the unit's name, the n-th after it
      "MIDIOUTn (<name>)" or "MIDIINn (<name>)"; the jack names are ignored;
    - new-style names (an opt-in of Windows MIDI Services): "<name> <jack>", or the jack name alone
      when that would not fit;
    - every name cut to 31 characters (MAXPNAMELEN less the terminator);
    - a second unit of the same kind is "2- <name>" on the in-box driver, "2 - <name>" on
      Windows MIDI Services;
    - the identifier (DRV_QUERYDEVICEINTERFACE) is the unit's kernel-streaming filter, one for all
      of its jacks in both directions, in lower case.
*/
namespace kxwinmm
{
enum class Direction
{
    output,
    input
};

/** Characters a WinMM port name can hold, MAXPNAMELEN (32) less the terminator. */
constexpr size_t maxNameLength = 31;

/** The unit's own name as Windows lists it: the product string, numbered for a second unit. */
std::string unitName (const StandinOptions& options, int unit);

/** The name of jack (0 control, 1 audio, 2 graphics) of a unit in one direction. */
std::string portName (const StandinOptions& options, int unit, Direction direction, int jack);

/** The device-interface name WinMM reports for every port of the unit. */
std::wstring deviceInterface (int unit);
} // namespace kxwinmm
