// The KX unit at USB level, for the kernel's own USB MIDI driver: a USB MIDI 1.0 device on
// gadgetfs (in the test VM, on dummy_hcd) whose three cables the host names "KX Control",
// "KX Audio" and "KX Graphics". It answers identity requests, checks every image it receives
// exactly as virtual-kx-device does and can hold back the way a unit erasing its flash does.
// See --help for the options.

#include "DeviceProgram.h"
#include "UsbDevice.h"

int main (int argc, char** argv)
{
    using namespace kxusb;
    static const kxdevice::Program program { "usb-kx-device", usbOptionsHelp, true };

    return kxdevice::runProgram (program,
                                 [&]
                                 {
                                     const auto options = parseUsbOptions (argc, argv);
                                     installInterruptSignal();
                                     UsbDevice device (options);
                                     return device.run();
                                 });
}
