#pragma once

#include "DeviceMessages.h"

#include <array>

/**
    The KX as a USB MIDI 1.0 device: its descriptors, and the 4-byte event packets that carry
    each port's bytes on its cable (cable = port index: 0 Control, 1 Audio, 2 Graphics).
*/
namespace kxusb
{
using kxdevice::Bytes;

constexpr int numCables = 3;
constexpr size_t maxPacketSize = 64; // full-speed bulk
constexpr std::uint8_t outEndpointAddress = 0x02;
constexpr std::uint8_t inEndpointAddress = 0x81;

Bytes makeDeviceDescriptor();

/** The full-speed configuration with every interface, class-specific and endpoint descriptor under it. */
Bytes makeConfigurationDescriptor();

/** String descriptor by index (0: the language list); empty when there is no such string. */
Bytes makeStringDescriptor (std::uint8_t index);

/** The 7-byte form of an endpoint's descriptor, which gadgetfs takes for an endpoint file. */
Bytes makeEndpointDescriptor (std::uint8_t address);

/** MIDI bytes an event packet carries, by its code index number (low nibble of its first byte). */
int midiBytesInPacket (std::uint8_t header);

struct DecodedPackets
{
    std::array<Bytes, numCables> bytes; // per cable, in order
    int badPackets = 0;                 // reserved code index, unknown cable, or a packet cut short
    std::string firstProblem;
};

/** Splits what the OUT endpoint received into each cable's bytes. All-zero packets are padding. */
DecodedPackets decodePackets (const std::uint8_t* data, size_t size);

/** A SysEx message as event packets on a cable (for the IN endpoint). */
Bytes encodeSysex (int cable, const Bytes& message);
} // namespace kxusb
