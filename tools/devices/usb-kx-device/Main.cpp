// The KX unit at USB level, for the kernel's own USB MIDI driver: a USB MIDI 1.0 device on
// gadgetfs (in the test VM, on dummy_hcd) whose three cables the host names "KX Control",
// "KX Audio" and "KX Graphics". It answers identity requests, checks every image it receives
// exactly as virtual-kx-device does and can hold back the way a unit erasing its flash does.
// See usage text for the options.

#include "DeviceCommon.h"
#include "Gadget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace kxdevice;
using namespace kxusb;

namespace
{
std::atomic<bool> stopRequested { false };
std::atomic<bool> countsRequested { false };
std::atomic<bool> resetRequested { false };

void onSignal (int)
{
    stopRequested = true;
}

void onCountsSignal (int)
{
    countsRequested = true;
}

void onResetSignal (int)
{
    resetRequested = true;
}

const char* ownOptionsHelp =
    "  --stall PORT=B:MS[,...]   stop reading for MS ms once PORT has received B bytes (repeatable)\n"
    "  --stop-reading PORT=B     stop reading for good once PORT has received B bytes\n"
    "  --stop-reading-short [PORT=]N\n"
    "                            stop reading for good once the images expected on PORT (on all\n"
    "                            ports without PORT) are N bytes short of their end; needs --expect\n"
    "  --new-version [PORT=]W.X.Y.Z\n"
    "                            version the identity reply reports after a reset (see SIGHUP);\n"
    "                            repeated, the first after the first reset, the next after the\n"
    "                            next, the last after all later ones\n"
    "  --read-rate BPS           read no faster than BPS bytes per second (all ports together)\n"
    "  --disconnect PORT=B       leave the bus once PORT has received B bytes (as an unplug)\n"
    "  --gadget DIR              where gadgetfs is mounted (default /dev/gadget)\n"
    "The three ports share one OUT endpoint, so holding back stalls all of them. The device\n"
    "reads one USB packet (up to 48 port bytes) at a time and counts and acts between packets.\n"
    "Bytes are those the ports receive (the MIDI bytes in the USB-MIDI packets).\n"
    "USB keeps no piece boundaries: reports give bytes and the stream's timing per port (first\n"
    "to last byte, longest pause, longest run of bytes with no pause of 1 ms or more) instead\n"
    "of pieces, and there is no piece size check.\n"
    "Stops on SIGTERM or SIGINT too, and by itself once every expected image has arrived.\n"
    "On SIGUSR1 it prints the bytes each port has received so far. On SIGHUP it resets as a\n"
    "unit does: it leaves the bus, comes back 2 s later and reports the --new-version versions.\n"
    "Image bytes, for --stop-reading-short, are those of SysEx messages other than universal ones\n"
    "(F0 7E, F0 7F: identity requests).\n"
    "Prints a report per port; exit status 0 when everything matched, 1 on any mismatch,\n"
    "2 on a usage or system error, 3 when it stopped before the expected images arrived.\n";

void printUsage (std::ostream& out)
{
    out << "usage: usb-kx-device [options]\n" << commonOptionsHelp << ownOptionsHelp;
}

[[noreturn]] void usageError (const std::string& message)
{
    std::cerr << "usb-kx-device: " << message << "\n";
    printUsage (std::cerr);
    std::exit (2);
}

constexpr int noPort = -1;

struct Stall
{
    int port = noPort;
    size_t afterBytes = 0;
    int milliseconds = 0;
};

struct Options : CommonOptions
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

/** PORT=B, B a byte count. */
std::pair<int, size_t> parsePortBytes (const std::string& argument)
{
    std::string value;
    const auto port = splitPortValue (argument, value, true).front();
    return { port, (size_t) parseNumber (value, 0, 1000000000, "byte count") };
}

Options parseOptions (int argc, char** argv)
{
    Options options;

    parseCommandLine (
        argc,
        argv,
        options,
        printUsage,
        [&options] (const std::string& option, const std::string& argument)
        {
            if (option == "--stall")
            {
                for (size_t start = 0; start <= argument.size();)
                {
                    const auto comma = std::min (argument.find (',', start), argument.size());
                    const auto item = argument.substr (start, comma - start);
                    const auto colon = item.find (':');

                    if (colon == std::string::npos)
                        throw UsageError ("a stall is PORT=B:MS, got \"" + item + "\"");

                    const auto [port, bytes] = parsePortBytes (item.substr (0, colon));
                    options.stalls.push_back (
                        { port, bytes, (int) parseNumber (item.substr (colon + 1), 1, 3600000, "stall time") });
                    start = comma + 1;
                }
            }
            else if (option == "--stop-reading")
                std::tie (options.stopReadingPort, options.stopReadingAfter) = parsePortBytes (argument);
            else if (option == "--disconnect")
                std::tie (options.disconnectPort, options.disconnectAfter) = parsePortBytes (argument);
            else if (option == "--stop-reading-short")
            {
                std::string value;
                options.stopShortPorts = splitPortValue (argument, value, false);
                options.stopShortBytes = (size_t) parseNumber (value, 0, 1000000000, "byte count");
            }
            else if (option == "--new-version")
            {
                std::string value;
                for (auto port : splitPortValue (argument, value, false))
                    options.newVersions[(size_t) port].push_back (parseVersion (value));
            }
            else if (option == "--read-rate")
                options.readRate = (double) parseNumber (argument, 1, 100000000, "read rate");
            else if (option == "--gadget")
                options.gadgetDirectory = argument;
            else
                return false;

            return true;
        });

    for (auto port : options.stopShortPorts)
        if (std::none_of (options.expectations.begin(),
                          options.expectations.end(),
                          [port] (const auto& expectation) { return expectation.first == port; }))
            throw UsageError (std::string ("--stop-reading-short needs an --expect for ") +
                              getPorts()[(size_t) port].name);

    return options;
}

/** The bytes of the images expected on each port, all together. */
std::array<size_t, numCables> sumExpectedImageBytes (const Options& options)
{
    std::array<size_t, numCables> bytes {};

    for (const auto& [port, path] : options.expectations)
        bytes[(size_t) port] += readFile (path).size();

    return bytes;
}

/** One line on stdout, whole, from any thread. */
void say (const std::string& line)
{
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock (mutex);
    std::cout << "usb-kx-device: " << line << std::endl;
}

using ByteCounts = std::array<std::atomic<size_t>, numCables>;

std::string describeCounts (const ByteCounts& counts)
{
    std::string text;

    for (size_t i = 0; i < counts.size(); ++i)
        text += (i == 0 ? "" : ", ") + std::string (getPorts()[i].name) + " " + std::to_string (counts[i].load());

    return text;
}

/** Interrupts a thread's blocking write; it does nothing else. */
constexpr int interruptSignal = SIGUSR2;

void onInterruptSignal (int) {}

/**
    A thread that leaves the signals to the main thread, so that they always wake its poll;
    all but the one given, if any.
*/
template <typename Function> std::thread startThread (Function function, int allowedSignal = 0)
{
    sigset_t blocked, previous;
    sigfillset (&blocked);
    if (allowedSignal != 0)
        sigdelset (&blocked, allowedSignal);
    pthread_sigmask (SIG_SETMASK, &blocked, &previous);
    std::thread thread (std::move (function));
    pthread_sigmask (SIG_SETMASK, &previous, nullptr);
    return thread;
}

/** What the OUT endpoint delivered, as it came, for the main thread to check. */
struct Chunk
{
    double timeMs = 0.0;
    Bytes data;
};

class ChunkQueue
{
public:
    ChunkQueue() : wakeUp (eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (wakeUp < 0)
            throw SystemError (describeErrno ("cannot create an eventfd", errno));
    }

    ~ChunkQueue() { close (wakeUp); }

    int getFd() const { return wakeUp; }

    void push (Chunk chunk)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            chunks.push_back (std::move (chunk));
        }
        signal();
    }

    /** Wakes the main thread without data (the reader asks for something). */
    void signal()
    {
        const std::uint64_t one = 1;
        (void) write (wakeUp, &one, sizeof (one));
    }

    std::deque<Chunk> takeAll()
    {
        std::uint64_t count = 0;
        (void) read (wakeUp, &count, sizeof (count));
        const std::lock_guard<std::mutex> lock (mutex);
        return std::exchange (chunks, {});
    }

private:
    const int wakeUp;
    std::mutex mutex;
    std::deque<Chunk> chunks;
};

/**
    A thread doing blocking endpoint I/O: ending it means a signal to interrupt the read or
    write it may be waiting in, until it has seen that it is to stop.
*/
class IoThread
{
public:
    template <typename Function> void start (Function function)
    {
        thread = startThread (
            [this, function]
            {
                function();
                finished = true;
            },
            interruptSignal);
    }

    void stop()
    {
        stopping = true;

        while (thread.joinable() && ! finished)
        {
            pthread_kill (thread.native_handle(), interruptSignal);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        if (thread.joinable())
            thread.join();
    }

    bool isStopping() const { return stopping; }

private:
    std::atomic<bool> stopping { false }, finished { false };
    std::thread thread;
};

/**
    Reads the OUT endpoint on its own thread and does nothing else but queue what came, count
    it per port and hold back where the options say: checking the images on the main thread can
    then never delay reading. Holding back means not reading: the host's packets then wait.
*/
class OutReader
{
public:
    OutReader (const Options& optionsToUse,
               const std::string& path,
               ChunkQueue& queueToUse,
               ByteCounts& countsToUse,
               const std::array<size_t, numCables>& expectedImageBytesToUse)
        : options (optionsToUse), endpoint (path, makeEndpointDescriptor (outEndpointAddress)), queue (queueToUse),
          counts (countsToUse), expectedImageBytes (expectedImageBytesToUse), stallDone (options.stalls.size(), false)
    {
        io.start ([this] { run(); });
    }

    ~OutReader() { io.stop(); }

    bool wantsDisconnect() const { return disconnectWanted; }

private:
    void run()
    {
        double rateStart = -1.0;
        size_t rateBytes = 0;
        bool holding = false;
        std::uint8_t packet[maxPacketSize];

        while (! io.isStopping())
        {
            checkFaults();

            const auto now = nowMs();

            if (holding && now >= holdUntil)
                say ("reading again; bytes so far: " + describeCounts (counts));

            holding = now < holdUntil;
            const auto allowedAt = options.readRate > 0 && rateStart >= 0
                                       ? rateStart + 1000.0 * (double) rateBytes / options.readRate
                                       : now;

            if (holding || now < allowedAt)
            {
                const auto until = holding ? holdUntil : allowedAt;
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
                return;
            }

            const auto bytes = take (packet, (size_t) result);

            if (rateStart < 0 && bytes > 0)
                rateStart = nowMs();
            rateBytes += bytes;
        }
    }

    /** Queues one packet's worth; returns the port bytes it carried. */
    size_t take (const std::uint8_t* data, size_t size)
    {
        if (size == 0)
            return 0;

        const auto timeMs = nowMs();
        size_t total = 0;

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
                if (codeIndex >= 4 && codeIndex <= 7 && data[offset + 1] == 0xF0)
                    inUniversal[(size_t) cable] = bytes >= 2 && (data[offset + 2] == 0x7E || data[offset + 2] == 0x7F);

                if (! inUniversal[(size_t) cable])
                    imageBytes[(size_t) cable] += bytes;
            }
        }

        queue.push ({ timeMs, Bytes (data, data + size) });
        return total;
    }

    /** Starts holding back where a fault option says so now. */
    void checkFaults()
    {
        const auto reached = [this] (int port, size_t bytes)
        { return port != noPort && counts[(size_t) port].load() >= bytes; };

        for (size_t i = 0; i < options.stalls.size(); ++i)
        {
            const auto& stall = options.stalls[i];

            if (! stallDone[i] && reached (stall.port, stall.afterBytes))
            {
                stallDone[i] = true;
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

        if (! disconnectWanted && reached (options.disconnectPort, options.disconnectAfter))
        {
            holdUntil = forever;
            disconnectWanted = true;
            queue.signal();
        }
    }

    static constexpr double forever = 1e300;

    const Options& options;
    Endpoint endpoint;
    ChunkQueue& queue;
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

/** Writes the IN endpoint on its own thread: a write waits until the host reads it. */
class InWriter
{
public:
    explicit InWriter (const std::string& path) : endpoint (path, makeEndpointDescriptor (inEndpointAddress))
    {
        io.start ([this] { run(); });
    }

    ~InWriter()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stop = true;
        }
        wakeUp.notify_all();
        io.stop();
    }

    void send (Bytes packets)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            pending.push_back (std::move (packets));
        }
        wakeUp.notify_all();
    }

private:
    void run()
    {
        for (;;)
        {
            Bytes packets;
            {
                std::unique_lock<std::mutex> lock (mutex);
                wakeUp.wait (lock, [this] { return stop || ! pending.empty(); });

                if (stop)
                    return;

                packets = std::move (pending.front());
                pending.pop_front();
            }

            for (size_t offset = 0; offset < packets.size();)
            {
                const auto result =
                    endpoint.write (packets.data() + offset, std::min (maxPacketSize, packets.size() - offset));

                if (result == -EINTR && io.isStopping())
                    return;

                if (result == -EINTR)
                    continue;

                if (result < 0)
                {
                    say (describeErrno ("writing the IN endpoint failed", (int) -result));
                    break;
                }

                offset += (size_t) result;
            }
        }
    }

    Endpoint endpoint;
    std::mutex mutex;
    std::condition_variable wakeUp;
    std::deque<Bytes> pending;
    bool stop = false;
    IoThread io;
};

class UsbDevice
{
public:
    explicit UsbDevice (const Options& optionsToUse)
        : options (optionsToUse), receivers (makeReceivers (options, 0, PortReceiver::Arrival::stream)),
          expectedImageBytes (sumExpectedImageBytes (options)), versions (options.versions)
    {
        for (auto& count : counts)
            count = 0;
    }

    int run()
    {
        const auto start = nowMs();
        bool timedOut = false;

        try
        {
            controller = std::make_unique<GadgetController> (options.gadgetDirectory);
            say ("on the bus through " + controller->getPath() + ", waiting for the host");

            while (! stopRequested && ! isRunComplete (options, receivers, unplugged))
            {
                if (options.timeoutSeconds > 0 && nowMs() - start > options.timeoutSeconds * 1000.0)
                {
                    timedOut = true;
                    break;
                }

                pollOnce();

                if (countsRequested.exchange (false))
                    say ("bytes so far: " + describeCounts (counts));

                if (resetRequested.exchange (false))
                    resetUnit();
            }
        }
        catch (const SystemError& error)
        {
            say (error.what());
            stopTransfers();
            return 2;
        }

        stopTransfers();
        controller.reset();
        checkArrived();

        const auto status = finishAndReport (receivers, unplugged, std::cout);
        say (timedOut ? "timed out" : stopRequested ? "stopped" : "done");
        return status;
    }

private:
    void pollOnce()
    {
        pollfd descriptors[2] = { { queue.getFd(), POLLIN, 0 }, { -1, POLLIN, 0 } };

        if (controller)
            descriptors[1].fd = controller->getFd();

        if (poll (descriptors, 2, 50) <= 0)
            return;

        checkArrived();

        if (reader && reader->wantsDisconnect())
            disconnect();

        if (controller && (descriptors[1].revents & (POLLIN | POLLHUP)) != 0)
            for (const auto& event : controller->readEvents())
                handle (event);
    }

    void handle (const usb_gadgetfs_event& event)
    {
        switch (event.type)
        {
        case GADGETFS_CONNECT:
            if (connectedAt < 0)
                connectedAt = nowMs();
            say (std::string ("connected at ") + (event.u.speed == USB_SPEED_FULL   ? "full speed"
                                                  : event.u.speed == USB_SPEED_HIGH ? "high speed"
                                                                                    : "another speed"));
            break;
        case GADGETFS_DISCONNECT:
            // A bus reset or the host going away: the endpoints are gone until it configures again.
            if (reader)
                say ("reset by the host; bytes so far: " + describeCounts (counts));
            stopTransfers();
            break;
        case GADGETFS_SUSPEND:
            say ("suspended by the host");
            break;
        case GADGETFS_SETUP:
            handle (event.u.setup);
            break;
        case GADGETFS_NOP:
            break;
        default:
            say ("ignoring gadgetfs event of type " + std::to_string ((int) event.type));
        }
    }

    /** The control requests gadgetfs leaves to user space. */
    void handle (const usb_ctrlrequest& request)
    {
        const auto value = request.wValue;

        if (request.bRequestType == USB_DIR_IN && request.bRequest == USB_REQ_GET_DESCRIPTOR &&
            (value >> 8) == USB_DT_STRING)
        {
            const auto descriptor = makeStringDescriptor ((std::uint8_t) (value & 0xFF));

            if (descriptor.empty())
                controller->refuse (request);
            else
                controller->sendData (Bytes (
                    descriptor.begin(), descriptor.begin() + std::min<size_t> (descriptor.size(), request.wLength)));
        }
        else if (request.bRequestType == USB_DIR_OUT && request.bRequest == USB_REQ_SET_CONFIGURATION)
        {
            // Endpoints first: the host may send as soon as the request completes.
            stopTransfers();
            if ((value & 0xFF) != 0)
                startTransfers();
            controller->acknowledge();
        }
        else if (request.bRequestType == (USB_DIR_OUT | USB_RECIP_INTERFACE) &&
                 request.bRequest == USB_REQ_SET_INTERFACE && value == 0 && request.wIndex < 2)
        {
            controller->acknowledge();
        }
        else if (request.bRequestType == (USB_DIR_IN | USB_RECIP_INTERFACE) &&
                 request.bRequest == USB_REQ_GET_INTERFACE && request.wIndex < 2)
        {
            controller->sendData ({ 0 });
        }
        else
        {
            controller->refuse (request);
        }
    }

    void startTransfers()
    {
        const auto directory = options.gadgetDirectory;
        reader = std::make_unique<OutReader> (options, directory + "/ep2out-bulk", queue, counts, expectedImageBytes);
        writer = std::make_unique<InWriter> (directory + "/ep1in-bulk");

        char elapsed[32];
        std::snprintf (elapsed, sizeof (elapsed), "%.3f", (nowMs() - connectedAt) / 1000.0);
        say (std::string ("configured ") + elapsed +
             " s after connecting; KX Control, KX Audio, KX Graphics on cables 0, 1, 2");
    }

    void stopTransfers()
    {
        reader.reset();
        writer.reset();
    }

    /** Leaves the bus for good, as an unplugged unit does. */
    void disconnect()
    {
        stopTransfers();
        controller.reset();
        checkArrived();

        for (size_t i = 0; i < receivers.size(); ++i)
        {
            unplugged[i] = true;
            receivers[i].markUnplugged();
        }

        say ("disconnected from the bus; bytes so far: " + describeCounts (counts));
    }

    /** Starts again as a unit does after its reset, perhaps with new firmware: it leaves the bus,
        and comes back as a new connection two seconds later. */
    void resetUnit()
    {
        stopTransfers();
        controller.reset();
        checkArrived();
        say ("reset: left the bus; bytes so far: " + describeCounts (counts));

        std::this_thread::sleep_for (std::chrono::seconds (2));

        ++resets;
        std::string reported;
        for (size_t i = 0; i < versions.size(); ++i)
        {
            if (const auto& given = options.newVersions[i]; ! given.empty())
                versions[i] = given[std::min ((size_t) resets, given.size()) - 1];

            const auto& v = versions[i];
            reported += (i == 0 ? "" : ", ") + std::string (getPorts()[i].name) + " " + std::to_string (v[0]) + "." +
                        std::to_string (v[1]) + "." + std::to_string (v[2]) + "." + std::to_string (v[3]);
        }

        controller = std::make_unique<GadgetController> (options.gadgetDirectory);
        connectedAt = -1.0;
        say ("reset: back on the bus, reporting " + reported);
    }

    /** Checks what the reader has queued, port by port, and answers identity requests. */
    void checkArrived()
    {
        for (const auto& chunk : queue.takeAll())
        {
            const auto decoded = decodePackets (chunk.data.data(), chunk.data.size());

            if (decoded.badPackets > 0 && ! reportedBadPackets)
            {
                reportedBadPackets = true;
                for (auto& receiver : receivers)
                    receiver.addProblem (decoded.firstProblem);
            }

            for (size_t cable = 0; cable < receivers.size(); ++cable)
            {
                const auto& bytes = decoded.bytes[cable];

                if (bytes.empty() || unplugged[cable])
                    continue;

                const auto outcome = receivers[cable].receive (bytes.data(), bytes.size(), chunk.timeMs);

                for (int i = 0; i < outcome.identityRequests; ++i)
                    reply (cable);
            }
        }
    }

    void reply (size_t cable)
    {
        const auto mode = options.replies[cable];

        if (mode == ReplyMode::none)
            return;

        if (! writer)
        {
            say (std::string ("no IN endpoint for the identity reply on ") + getPorts()[cable].name);
            return;
        }

        const auto message = makeIdentityReply (getPorts()[cable].processor, versions[cable], mode);
        writer->send (encodeSysex ((int) cable, message));
    }

    const Options& options;
    std::vector<PortReceiver> receivers;
    const std::array<size_t, numCables> expectedImageBytes;
    std::array<std::array<std::uint8_t, 4>, 3> versions;
    std::array<bool, 3> unplugged { false, false, false };
    ByteCounts counts;
    ChunkQueue queue;
    std::unique_ptr<GadgetController> controller;
    std::unique_ptr<OutReader> reader;
    std::unique_ptr<InWriter> writer;
    double connectedAt = -1.0;
    int resets = 0;
    bool reportedBadPackets = false;
};
} // namespace

int main (int argc, char** argv)
{
    try
    {
        const auto options = parseOptions (argc, argv);

        std::signal (SIGTERM, onSignal);
        std::signal (SIGINT, onSignal);
        std::signal (SIGUSR1, onCountsSignal);
        std::signal (SIGHUP, onResetSignal);

        // Without SA_RESTART, so that the write it interrupts returns.
        struct sigaction interrupt = {};
        interrupt.sa_handler = onInterruptSignal;
        sigaction (interruptSignal, &interrupt, nullptr);

        // The main thread leaves it to the writer.
        sigset_t own;
        sigemptyset (&own);
        sigaddset (&own, interruptSignal);
        pthread_sigmask (SIG_BLOCK, &own, nullptr);

        UsbDevice device (options);
        return device.run();
    }
    catch (const UsageError& error)
    {
        usageError (error.what());
    }
    catch (const SystemError& error)
    {
        std::cerr << "usb-kx-device: " << error.what() << "\n";
        return 2;
    }
}
