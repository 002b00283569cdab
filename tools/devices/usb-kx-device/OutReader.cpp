/*
 * Reads the OUT endpoint one packet at a time on its own thread, adds the MIDI bytes of each cable
 * to the shared counts, and hands each packet with its arrival time to the HandOff queue for the
 * checking thread. Before each read, checkFaults applies the fault options by moving holdUntil
 * forward. While a hold lasts, or while an optional read rate is ahead of schedule, run sleeps in
 * steps of at most 20 ms. A disconnect only wakes the queue; acting on it is left to the thread
 * that takes the queue.
 */
#include "OutReader.h"

#include "DeviceProgram.h"

#include <algorithm>

namespace kxusb
{
using kxdevice::nowMs;
using kxdevice::say;

std::string describeCounts (const ByteCounts& counts)
{
    std::string text;

    for (size_t i = 0; i < counts.size(); ++i)
        text +=
            (i == 0 ? "" : ", ") + std::string (kxdevice::getPorts()[i].name) + " " + std::to_string (counts[i].load());

    return text;
}

OutReader::OutReader (const UsbOptions& optionsToUse,
                      const std::string& path,
                      kxdevice::HandOff<Chunk>& queueToUse,
                      ByteCounts& countsToUse,
                      const std::array<size_t, numCables>& expectedImageBytesToUse)
    : options (optionsToUse), endpoint (path, makeEndpointDescriptor (outEndpointAddress)), queue (queueToUse),
      counts (countsToUse), expectedImageBytes (expectedImageBytesToUse), stallDone (options.stalls.size(), false)
{
    io.start ([this] { run(); });
}

OutReader::~OutReader()
{
    io.stop();
}

void OutReader::run()
{
    // Rate pacing: the next read is allowed at rateStart + 1000 * rateBytes / readRate. At 3000
    // bytes/s, with 1500 bytes taken, that is 500 ms after the first bytes. Pacing starts only
    // once bytes have come.
    double rateStart = -1.0;
    size_t rateBytes = 0;
    bool holding = false;
    std::uint8_t packet[maxPacketSize];

    while (! io.isStopping())
    {
        checkFaults();

        const auto now = nowMs();

        // The "reading again" line is said once, as a hold ends, because holding still holds the
        // value from the previous pass.
        if (holding && now >= holdUntil)
            say ("reading again; bytes so far: " + describeCounts (counts));

        holding = now < holdUntil;
        const auto allowedAt =
            options.readRate > 0 && rateStart >= 0 ? rateStart + 1000.0 * (double) rateBytes / options.readRate : now;

        if (holding || now < allowedAt)
        {
            const auto until = holding ? holdUntil : allowedAt;
            // The sleep is held within 0.1 to 20 ms, so a stop request or a new fault is seen
            // within 20 ms, even when the hold lasts forever.
            std::this_thread::sleep_for (
                std::chrono::duration<double, std::milli> (std::clamp (until - now, 0.1, 20.0)));
            continue;
        }

        // One packet per read: a longer read would wait for more after a full packet.
        const auto result = endpoint.read (packet, sizeof (packet));

        if (result == -EINTR)
            continue;

        if (result < 0)
        {
            // The endpoint went away with a reset or unplug: the main thread hears of that
            // from the controller file and sets up new endpoints when the host configures again.
            if (result != -ESHUTDOWN && result != -ENODEV)
                say (describeErrno ("reading the OUT endpoint failed", (int) -result));
            // The thread ends here, and the endpoint is not read again.
            return;
        }

        const auto bytes = take (packet, (size_t) result);

        if (rateStart < 0 && bytes > 0)
            rateStart = nowMs();
        rateBytes += bytes;
    }
}

/** Queues one packet's worth; returns the port bytes it carried. */
size_t OutReader::take (const std::uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const auto timeMs = nowMs();
    size_t total = 0;

    // USB MIDI event packets are 4 bytes each. A trailing partial packet is left out of the
    // counts, though the whole packet is queued. A header byte of zero is skipped as padding.
    for (size_t offset = 0; offset + 4 <= size; offset += 4)
    {
        const auto cable = data[offset] >> 4;
        const auto bytes = (size_t) midiBytesInPacket (data[offset]);

        if (cable < numCables && data[offset] != 0)
        {
            counts[(size_t) cable] += bytes;
            total += bytes;

            // A SysEx message begins: is it a universal one (an identity request), or an image?
            const auto codeIndex = data[offset] & 0x0F;
            // Only a packet that starts a SysEx (code index 4 to 7 with F0 first) sets the flag.
            // Its later packets keep that flag, so a whole message counts either as universal (ID
            // 7E or 7F) or as image bytes. The test of bytes >= 2 comes first, so a packet holding
            // only F0 never decides on its third byte.
            if (codeIndex >= 4 && codeIndex <= 7 && data[offset + 1] == 0xF0)
                inUniversal[(size_t) cable] = bytes >= 2 && (data[offset + 2] == 0x7E || data[offset + 2] == 0x7F);

            // The image bytes per cable feed the stop-short check.
            if (! inUniversal[(size_t) cable])
                imageBytes[(size_t) cable] += bytes;
        }
    }

    queue.push ({ timeMs, Bytes (data, data + size) });
    return total;
}

/** Starts holding back where a fault option says so now. */
void OutReader::checkFaults()
{
    // A port of noPort turns that fault off.
    const auto reached = [this] (int port, size_t bytes)
    { return port != noPort && counts[(size_t) port].load() >= bytes; };

    for (size_t i = 0; i < options.stalls.size(); ++i)
    {
        const auto& stall = options.stalls[i];

        if (! stallDone[i] && reached (stall.port, stall.afterBytes))
        {
            stallDone[i] = true;
            // Each stall fires once. Taking the maximum keeps a shorter stall from cutting short a
            // hold already in place.
            holdUntil = std::max (holdUntil, nowMs() + stall.milliseconds);
            say ("stalling for " + std::to_string (stall.milliseconds) +
                 " ms; bytes so far: " + describeCounts (counts));
        }
    }

    if (! stoppedReading && reached (options.stopReadingPort, options.stopReadingAfter))
    {
        stoppedReading = true;
        holdUntil = forever;
        say ("stopped reading; bytes so far: " + describeCounts (counts));
    }

    if (! stoppedShort && ! options.stopShortPorts.empty())
    {
        // Missing is the sum over the listed ports of expected minus received image bytes, never
        // below zero per port. With 1000 expected and 950 read it is 50, so a limit of 64 stops
        // reading there.
        size_t missing = 0;
        for (auto port : options.stopShortPorts)
            missing += expectedImageBytes[(size_t) port] -
                       std::min (imageBytes[(size_t) port], expectedImageBytes[(size_t) port]);

        if (missing <= options.stopShortBytes)
        {
            stoppedShort = true;
            holdUntil = forever;
            say ("stopped reading " + std::to_string (missing) +
                 " image bytes short of the end; bytes so far: " + describeCounts (counts));
        }
    }

    // A disconnect holds reading forever and wakes the checking thread through signal, with no
    // data.
    if (! disconnectWanted && reached (options.disconnectPort, options.disconnectAfter))
    {
        holdUntil = forever;
        disconnectWanted = true;
        queue.signal();
    }
}
} // namespace kxusb
