// Checks one firmware file before the build embeds it; a failure stops the build.
//
// Usage: kx_check_firmware_image <file> <resource name>
//   <resource name> is the name it is embedded under ("controlFirmware"); the device table says
//   which port that image is sent to, and the file must address that port's processor.

#include "tools/FirmwareImageCheck.h"
#include "transfer/DeviceTable.h"

#include <cstdio>
#include <fstream>
#include <vector>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s <file> <resource name>\n", argv[0]);
        return 2;
    }

    const char* path = argv[1];
    const auto* image = DeviceTable::findImageOfResource (argv[2]);
    if (image == nullptr)
    {
        std::fprintf (stderr, "error: no image of the device table is made of \"%s\"\n", argv[2]);
        return 2;
    }

    const auto* portName = DeviceTable::ports[image->port].name;
    const auto processor = FirmwareImageCheck::processorForPort (portName);
    if (! processor)
    {
        std::fprintf (stderr, "error: %s goes to \"%s\", a port this check knows no header for\n", argv[2], portName);
        return 2;
    }

    std::ifstream file (path, std::ios::binary | std::ios::ate);
    if (! file)
    {
        std::fprintf (stderr, "error: %s: cannot be read\n", path);
        return 1;
    }

    // The updater holds each image's size in an int.
    const auto size = static_cast<long long> (file.tellg());
    if (size < 0 || size > 0x7FFFFFFF)
    {
        std::fprintf (stderr, "error: %s: not a readable file of a firmware image's size\n", path);
        return 1;
    }

    std::vector<std::uint8_t> bytes (static_cast<std::size_t> (size));
    file.seekg (0);
    if (! file.read (reinterpret_cast<char*> (bytes.data()), static_cast<std::streamsize> (size)))
    {
        std::fprintf (stderr, "error: %s: reading failed\n", path);
        return 1;
    }

    if (const auto problem = FirmwareImageCheck::check (bytes.data(), bytes.size(), *processor))
    {
        std::fprintf (stderr,
                      "error: %s: byte offset %zu (0x%zX): %s\n",
                      path,
                      problem->offset,
                      problem->offset,
                      problem->reason.c_str());
        return 1;
    }
    return 0;
}
