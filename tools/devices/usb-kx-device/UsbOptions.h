#pragma once

#include "DeviceCommon.h"
#include "UsbMidi.h"

namespace kxusb
{
constexpr int noPort = -1;

/** Not reading for a while once the port has received so many bytes. */
struct Stall
{
    int port = noPort;
    size_t afterBytes = 0;
    int milliseconds = 0;
};

/** The USB device's options: the common ones and its own (see usbOptionsHelp). */
struct UsbOptions : kxdevice::CommonOptions
{
    std::vector<Stall> stalls;
    int stopReadingPort = noPort;
    size_t stopReadingAfter = 0;
    int disconnectPort = noPort;
    size_t disconnectAfter = 0;
    std::vector<int> stopShortPorts;
    size_t stopShortBytes = 0;
    std::array<std::vector<std::array<std::uint8_t, 4>>, numCables> newVersions;
    double readRate = 0.0;
    std::string gadgetDirectory = "/dev/gadget";
};

extern const char* usbOptionsHelp;

/** Throws kxdevice::UsageError. */
UsbOptions parseUsbOptions (int argc, char** argv);

/** The bytes of the images expected on each port, all together. */
std::array<size_t, numCables> sumExpectedImageBytes (const UsbOptions& options);
} // namespace kxusb
