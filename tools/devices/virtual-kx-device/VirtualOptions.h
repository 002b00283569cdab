#pragma once

#include "DeviceCommon.h"

namespace kxdevice
{
/** The virtual device's options: the common ones and its own (see virtualOptionsHelp). */
struct VirtualOptions : CommonOptions
{
    int unplugPort = -1;
    int unplugAfter = 0;
    int pieceSize = 256;
    std::string clientName = "KX Virtual Device";
};

extern const char* virtualOptionsHelp;

/** Throws UsageError. */
VirtualOptions parseVirtualOptions (int argc, char** argv);
} // namespace kxdevice
