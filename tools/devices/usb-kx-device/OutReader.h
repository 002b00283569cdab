#pragma once

#include "Gadget.h"
#include "HandOff.h"
#include "IoThread.h"
#include "UsbOptions.h"

namespace kxusb
{
/** What the OUT endpoint delivered, as it came, for the main thread to check. */
struct Chunk
{
    double timeMs = 0.0;
    Bytes data;
};

using ByteCounts = std::array<std::atomic<size_t>, numCables>;

/** "KX Control 12, KX Audio 1000, KX Graphics 998": bytes received per port. */
std::string describeCounts (const ByteCounts& counts);

/**
    Reads the OUT endpoint on its own thread and does nothing else but queue what came, count
    it per port and hold back where the options say: checking the images on the main thread can
    then never delay reading. Holding back means not reading: the host's packets then wait.
*/
class OutReader
{
public:
    OutReader (const UsbOptions& options,
               const std::string& path,
               kxdevice::HandOff<Chunk>& queue,
               ByteCounts& counts,
               const std::array<size_t, numCables>& expectedImageBytes);
    ~OutReader();

    /** The options say to leave the bus now (the queue has been signalled). */
    bool wantsDisconnect() const { return disconnectWanted; }

private:
    void run();
    size_t take (const std::uint8_t* data, size_t size);
    void checkFaults();

    static constexpr double forever = 1e300;

    const UsbOptions& options;
    Endpoint endpoint;
    kxdevice::HandOff<Chunk>& queue;
    ByteCounts& counts;
    const std::array<size_t, numCables> expectedImageBytes;
    std::array<size_t, numCables> imageBytes {};
    std::array<bool, numCables> inUniversal {};
    std::vector<bool> stallDone;
    bool stoppedReading = false;
    bool stoppedShort = false;
    double holdUntil = 0.0;
    std::atomic<bool> disconnectWanted { false };
    IoThread io;
};
} // namespace kxusb
