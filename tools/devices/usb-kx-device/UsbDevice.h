#pragma once

#include "InWriter.h"
#include "OutReader.h"

#include <memory>

namespace kxusb
{
/**
    The KX unit on the bus: gadgetfs's controller file (plugged in while it is open), the control
    requests gadgetfs leaves to user space, an endpoint reader and writer for each configuration
    the host sets, and the unit's resets and unplugs. The main thread checks what the reader
    queued and answers identity requests through the writer.
*/
class UsbDevice
{
public:
    explicit UsbDevice (const UsbOptions& options);

    /** Until the run is over; prints the report and returns the exit status. */
    int run();

private:
    void pollOnce();
    void handle (const usb_gadgetfs_event& event);
    void handle (const usb_ctrlrequest& request);
    void startTransfers();
    void stopTransfers();
    void disconnect();
    void resetUnit();
    void checkArrived();
    void reply (size_t cable);

    const UsbOptions& options;
    std::vector<kxdevice::PortReceiver> receivers;
    const std::array<size_t, numCables> expectedImageBytes;
    std::array<std::array<std::uint8_t, 4>, 3> versions;
    std::array<bool, 3> unplugged { false, false, false };
    ByteCounts counts;
    kxdevice::HandOff<Chunk> queue;
    std::unique_ptr<GadgetController> controller;
    std::unique_ptr<OutReader> reader;
    std::unique_ptr<InWriter> writer;
    double connectedAt = -1.0;
    int resets = 0;
    bool reportedBadPackets = false;
};
} // namespace kxusb
