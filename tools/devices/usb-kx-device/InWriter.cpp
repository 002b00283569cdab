/*
 * Passes buffers of event packets from any thread to one writer thread, which writes each to the
 * IN endpoint in writes of at most maxPacketSize bytes and blocks until the host takes them. The
 * destructor sets stop under the mutex and wakes the thread, then io.stop interrupts a write in
 * progress.
 */
#include "InWriter.h"

#include "DeviceProgram.h"

#include <algorithm>

namespace kxusb
{
InWriter::InWriter (const std::string& path) : endpoint (path, makeEndpointDescriptor (inEndpointAddress))
{
    io.start ([this] { run(); });
}

InWriter::~InWriter()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stop = true;
    }
    wakeUp.notify_all();
    io.stop();
}

void InWriter::send (Bytes packets)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        pending.push_back (std::move (packets));
    }
    wakeUp.notify_all();
}

void InWriter::run()
{
    for (;;)
    {
        Bytes packets;
        {
            std::unique_lock<std::mutex> lock (mutex);
            wakeUp.wait (lock, [this] { return stop || ! pending.empty(); });

            // Stop is checked before pending, so buffers still queued at shutdown are never
            // written.
            if (stop)
                return;

            packets = std::move (pending.front());
            pending.pop_front();
        }

        for (size_t offset = 0; offset < packets.size();)
        {
            const auto result =
                endpoint.write (packets.data() + offset, std::min (maxPacketSize, packets.size() - offset));

            // An interrupt during shutdown ends the thread; any other interrupt retries from the
            // same offset.
            if (result == -EINTR && io.isStopping())
                return;

            if (result == -EINTR)
                continue;

            if (result < 0)
            {
                kxdevice::say (describeErrno ("writing the IN endpoint failed", (int) -result));
                // After a failed write the rest of this buffer is dropped and the next one is
                // taken.
                break;
            }

            offset += (size_t) result;
        }
    }
}
} // namespace kxusb
