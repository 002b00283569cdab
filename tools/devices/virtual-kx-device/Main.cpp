// A stand-in for the KX unit on a real ALSA sequencer: three ports by the unit's names that
// answer the identity request and receive firmware, check every image and report how the
// pieces arrived. See --help for the options.

#include "DeviceProgram.h"
#include "SequencerDevice.h"

int main (int argc, char** argv)
{
    using namespace kxdevice;
    static const Program program { "virtual-kx-device", virtualOptionsHelp };

    return runProgram (program,
                       [&]
                       {
                           const auto options = parseVirtualOptions (argc, argv);
                           SequencerDevice device (options);
                           return device.run();
                       });
}
