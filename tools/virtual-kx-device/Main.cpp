// A stand-in for the KX unit on a real ALSA sequencer: three ports by the unit's names that
// answer the identity request and receive firmware, check every image and report how the
// pieces arrived. See usage() for the options.

#include "DeviceMessages.h"
#include "PortReceiver.h"

#include <alsa/asoundlib.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <poll.h>
#include <thread>

using namespace kxdevice;

namespace
{
// Set only by the SIGTERM and SIGINT handler; run() checks it between batches, which takes at most
// about 50 ms, the wait of takeAll, and again to word its closing line.
std::atomic<bool> stopRequested { false };
// The reading thread clears this with exchange, so several SIGUSR1 signals that come before it
// looks again yield a single counts marker.
std::atomic<bool> countsRequested { false };

void onSignal (int)
{
    stopRequested = true;
}

void onCountsSignal (int)
{
    countsRequested = true;
}

const char* usageText =
    "usage: virtual-kx-device [options]\n"
    "  PORT is control, audio or graphics (or the full name, e.g. \"KX Audio\").\n"
    "  --version [PORT=]W.X.Y.Z  firmware version the identity reply reports (default 0.0.0.0)\n"
    "  --reply [PORT=]MODE       answer identity requests: normal, malformed (36 bytes) or none\n"
    "  --expect PORT=FILE        the next image PORT must receive is FILE, byte for byte (repeatable);\n"
    "                            without it images are checked by their structure\n"
    "  --unplug PORT=N           remove PORT once it has received N firmware pieces\n"
    "  --images N                stop once N images have arrived on all ports together\n"
    "  --keep-running            do not stop by itself once the expected images have arrived\n"
    "  --timeout SECONDS         stop after this long\n"
    "  --piece-size N            size every piece but an image's last must have (default 256, 0: any)\n"
    "  --client-name NAME        sequencer client name (default \"KX Virtual Device\")\n"
    "Stops on SIGTERM or SIGINT too, and by itself once every expected image has arrived.\n"
    "On SIGUSR1 it prints the firmware pieces each port has received so far.\n"
    "Prints a report per port; exit status 0 when everything matched, 1 on any mismatch,\n"
    "2 on a usage or ALSA error, 3 when it stopped before the expected images arrived.\n";

// Never returns: it prints the message and the whole usage text, then exits with status 2. The
// --reply parsing relies on this inside a conditional expression.
[[noreturn]] void usageError (const std::string& message)
{
    std::cerr << "virtual-kx-device: " << message << "\n" << usageText;
    std::exit (2);
}

// A zero or negative value switches a feature off: unplugPort -1 matches no port index,
// stopAfterImages 0 and timeoutSeconds 0 fail their "> 0" tests, and versions start as 0.0.0.0.
struct Options
{
    std::array<std::array<std::uint8_t, 4>, 3> versions {};
    std::array<ReplyMode, 3> replies { ReplyMode::normal, ReplyMode::normal, ReplyMode::normal };
    std::vector<std::pair<int, std::string>> expectations;
    int unplugPort = -1;
    int unplugAfter = 0;
    int stopAfterImages = 0;
    bool keepRunning = false;
    double timeoutSeconds = 0.0;
    int pieceSize = 256;
    std::string clientName = "KX Virtual Device";
};

/** "PORT=VALUE" or, where allowed, just "VALUE" for every port. */
std::vector<int> splitPortValue (const std::string& argument, std::string& value, bool portRequired)
{
    // Only the first '=' splits, so "audio=a=b.bin" gives the port audio and the value "a=b.bin".
    // Without any '=', the whole argument applies to all three ports, 0, 1 and 2, unless a port is
    // required.
    const auto equals = argument.find ('=');

    if (equals == std::string::npos)
    {
        if (portRequired)
            usageError ("expected PORT=VALUE, got \"" + argument + "\"");
        value = argument;
        return { 0, 1, 2 };
    }

    const auto port = findPort (argument.substr (0, equals));

    // findPort answers with a negative index for a name it does not know.
    if (port < 0)
        usageError ("unknown port \"" + argument.substr (0, equals) + "\"");

    value = argument.substr (equals + 1);
    return { port };
}

long parseNumber (const std::string& text, long low, long high, const char* what)
{
    char* end = nullptr;
    const auto value = std::strtol (text.c_str(), &end, 10);

    // This rejects empty text, trailing characters such as "12x" and values outside [low, high].
    // strtol still accepts leading spaces and a sign, so " +5" passes.
    if (text.empty() || *end != '\0' || value < low || value > high)
        usageError (std::string ("bad ") + what + " \"" + text + "\"");

    return value;
}

std::array<std::uint8_t, 4> parseVersion (const std::string& text)
{
    std::array<std::uint8_t, 4> version {};
    size_t start = 0;

    for (size_t i = 0; i < 4; ++i)
    {
        const auto dot = text.find ('.', start);

        // The first three fields must end in a dot and the fourth must not. For "1.2.3", i = 2
        // finds no dot and fails. For "1.2.3.4.5", i = 3 finds one and fails.
        if ((i < 3) != (dot != std::string::npos))
            usageError ("a version is four numbers W.X.Y.Z, got \"" + text + "\"");

        // For the last field dot is npos, and substr takes the rest of the text. Each field is
        // limited to 0..127.
        version[i] = (std::uint8_t) parseNumber (text.substr (start, dot - start), 0, 127, "version number");
        start = dot + 1;
    }

    return version;
}

// Every option except --help, -h and --keep-running takes the next argument. A later --version,
// --reply or --unplug overrides an earlier one for the same port. Each --expect is appended, so a
// port's expected images keep their command-line order.
Options parseOptions (int argc, char** argv)
{
    Options options;

    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];

        if (option == "--help" || option == "-h")
        {
            std::cout << usageText;
            std::exit (0);
        }

        if (option == "--keep-running")
        {
            options.keepRunning = true;
            continue;
        }

        // A flag given as the last argument cannot be told apart from an unknown one, hence the
        // combined message.
        if (i + 1 >= argc)
            usageError ("unknown option or missing value: " + option);

        const std::string argument = argv[++i];
        std::string value;

        if (option == "--version")
        {
            for (auto port : splitPortValue (argument, value, false))
                options.versions[(size_t) port] = parseVersion (value);
        }
        else if (option == "--reply")
        {
            const auto ports = splitPortValue (argument, value, false);
            // usageError exits, and the comma expression only gives that branch the type
            // ReplyMode.
            const auto mode = value == "normal"      ? ReplyMode::normal
                              : value == "malformed" ? ReplyMode::malformed
                              : value == "none"
                                  ? ReplyMode::none
                                  : (usageError ("unknown reply mode \"" + value + "\""), ReplyMode::none);
            for (auto port : ports)
                options.replies[(size_t) port] = mode;
        }
        else if (option == "--expect")
        {
            // With a port required, splitPortValue returns exactly one index, or it has already
            // exited.
            const auto port = splitPortValue (argument, value, true).front();
            options.expectations.emplace_back (port, value);
        }
        else if (option == "--unplug")
        {
            options.unplugPort = splitPortValue (argument, value, true).front();
            // A count of 0 still waits for one piece, because handle() compares the count only
            // when a firmware piece has just arrived.
            options.unplugAfter = (int) parseNumber (value, 0, 100000000, "piece count");
        }
        else if (option == "--images")
            options.stopAfterImages = (int) parseNumber (argument, 1, 1000000, "image count");
        else if (option == "--timeout")
            options.timeoutSeconds = (double) parseNumber (argument, 1, 86400, "timeout");
        else if (option == "--piece-size")
            options.pieceSize = (int) parseNumber (argument, 0, 1000000, "piece size");
        else if (option == "--client-name")
            options.clientName = argument;
        else
            usageError ("unknown option " + option);
    }

    return options;
}

Bytes readFile (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);

    if (! file)
        usageError ("cannot read " + path);

    // Reads the file in binary mode and byte for byte, so an expected image is compared exactly as
    // stored; an unreadable path exits with status 2.
    return Bytes (std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>());
}

double nowMs()
{
    using namespace std::chrono;
    // Uses the steady clock, so only differences between readings are meaningful, and changes to
    // the wall clock do not affect the timeout or the arrival times.
    return duration<double, std::milli> (steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void alsaError (const char* what, int error)
{
    std::cerr << "virtual-kx-device: " << what << ": " << snd_strerror (error) << "\n";
    std::exit (2);
}

/** What the reading thread took from the sequencer, for the checking thread. */
struct Arrival
{
    enum class Kind
    {
        event,    // one sequencer event
        overflow, // the kernel discarded input before it could be read
        counts    // everything that had arrived when the counts were asked for is ahead of this
    };

    // type, port and timeMs are filled only for events, and data only for SysEx events; markers
    // carry just their kind.
    Kind kind = Kind::event;
    int type = 0;
    int port = -1;
    Bytes data;
    double timeMs = 0.0;
};

// This is the only state the reading and checking threads share besides the flags: the reader
// pushes, and run() drains.
class ArrivalQueue
{
public:
    void push (Arrival arrival)
    {
        {
            const std::lock_guard<std::mutex> guard (mutex);
            arrivals.push_back (std::move (arrival));
        }
        // Notifies after the lock is released, so the woken thread does not block at once on the
        // mutex still held here.
        condition.notify_one();
    }

    /** Everything queued so far, waiting up to the time given for the first. */
    std::deque<Arrival> takeAll (std::chrono::milliseconds wait)
    {
        std::unique_lock<std::mutex> lock (mutex);
        // After the wait it may return an empty deque. Swapping out the whole backlog holds the
        // lock only briefly, so a long check never keeps the reader from pushing.
        condition.wait_for (lock, wait, [this] { return ! arrivals.empty(); });
        std::deque<Arrival> taken;
        taken.swap (arrivals);
        return taken;
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    std::deque<Arrival> arrivals;
};

class Device
{
public:
    // Receivers are built and given their expected files before any sequencer client exists, so an
    // unreadable file exits without a client. They follow getPorts() order, so a port index from
    // the options indexes them directly.
    explicit Device (const Options& optionsToUse) : options (optionsToUse)
    {
        for (const auto& info : getPorts())
            receivers.emplace_back (info, options.pieceSize);

        for (const auto& [port, path] : options.expectations)
            receivers[(size_t) port].expect (readFile (path), path);

        // Non-blocking, so snd_seq_event_input answers -EAGAIN once nothing is waiting, which is
        // how readPending knows to stop.
        if (auto error = snd_seq_open (&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK); error < 0)
            alsaError ("cannot open the ALSA sequencer", error);

        snd_seq_set_client_name (seq, options.clientName.c_str());

        // The kernel refuses what the updater sends once this client's input pool is full, so
        // the pool is as large as the kernel allows (2000 cells, some 180 pieces of 256 bytes)
        // and one read can take all of it. A thread that does nothing else keeps it drained.
        if (auto error = snd_seq_set_client_pool_input (seq, 2000); error < 0)
            alsaError ("cannot enlarge the input pool", error);
        if (auto error = snd_seq_set_input_buffer_size (seq, 1024 * 1024); error < 0)
            alsaError ("cannot enlarge the input buffer", error);

        // ports[i] holds the number the kernel assigned. handle() maps incoming events back to
        // receivers by it, and reply() sends from it.
        for (size_t i = 0; i < receivers.size(); ++i)
            ports[i] = createPort (getPorts()[i].name);

        // Prints the client:port addresses, which other programs need to connect to these ports.
        std::cout << "virtual-kx-device: client " << snd_seq_client_id (seq) << ", ports";
        for (size_t i = 0; i < receivers.size(); ++i)
            std::cout << " \"" << getPorts()[i].name << "\"=" << snd_seq_client_id (seq) << ":" << ports[i];
        std::cout << std::endl;
    }

    ~Device() { snd_seq_close (seq); }

    // run() checks on the calling thread while a second thread only reads. It returns 3 when an
    // expected image is missing on a port still plugged in, even if something also mismatched;
    // otherwise 0 when every receiver is sound, else 1.
    int run()
    {
        const auto start = nowMs();
        std::thread reader ([this] { readUntilStopped(); });
        bool timedOut = false;

        // Checking a whole image takes long on a slow (emulated) processor; the reader goes on
        // taking the sequencer's input meanwhile.
        while (! stopRequested && ! isDone())
        {
            // The timeout counts from the start of run(), not from the first arrival.
            if (options.timeoutSeconds > 0 && nowMs() - start > options.timeoutSeconds * 1000.0)
            {
                timedOut = true;
                break;
            }

            for (auto& arrival : arrivals.takeAll (std::chrono::milliseconds (50)))
                handle (arrival);
        }

        // The reader is stopped and joined before the last drain, so the pieces it read before
        // stopping are still checked and counted in the report.
        readerShouldStop = true;
        reader.join();

        for (auto& arrival : arrivals.takeAll (std::chrono::milliseconds (0)))
            handle (arrival);

        bool sound = true;
        bool missing = false;

        for (size_t i = 0; i < receivers.size(); ++i)
        {
            auto& receiver = receivers[i];
            // expectsMore is read before finish(), which settles the receiver.
            missing = missing || (receiver.expectsMore() && ! unplugged[i]);
            receiver.finish();
            sound = sound && receiver.isSound();

            for (const auto& line : receiver.getReport())
                std::cout << line << "\n";
        }

        std::cout << "virtual-kx-device: "
                  << (timedOut        ? "timed out"
                      : stopRequested ? "stopped"
                                      : "done")
                  << std::endl;

        return missing ? 3 : sound ? 0 : 1;
    }

private:
    // Readable and writable with subscription, so other clients can connect in both directions. It
    // returns the number the kernel chose.
    int createPort (const char* name)
    {
        snd_seq_port_info_t* info = nullptr;
        snd_seq_port_info_alloca (&info);
        snd_seq_port_info_set_name (info, name);
        snd_seq_port_info_set_capability (info,
                                          SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE |
                                              SND_SEQ_PORT_CAP_SUBS_WRITE | SND_SEQ_PORT_CAP_DUPLEX);
        snd_seq_port_info_set_type (info, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE);

        if (auto error = snd_seq_create_port (seq, info); error < 0)
            alsaError ("cannot create a port", error);

        return snd_seq_port_info_get_port (info);
    }

    /** "KX Control 12, KX Audio 1000, KX Graphics 998": firmware pieces received per port. */
    std::string describeCounts() const
    {
        std::string text;

        for (const auto& receiver : receivers)
            text += (text.empty() ? "" : ", ") + std::string (receiver.getPort().name) + " " +
                    std::to_string (receiver.getNumPieces());

        return text;
    }

    // keepRunning takes precedence, and --images counts images across all ports. Otherwise the run
    // is done only when some port was given --expect and no plugged port still expects more;
    // without any --expect it runs until a signal or the timeout.
    bool isDone() const
    {
        if (options.keepRunning)
            return false;

        if (options.stopAfterImages > 0)
        {
            int images = 0;
            for (const auto& receiver : receivers)
                images += receiver.getNumImages();
            return images >= options.stopAfterImages;
        }

        bool anyExpectations = false;

        for (size_t i = 0; i < receivers.size(); ++i)
        {
            anyExpectations = anyExpectations || receivers[i].hasExpectations();
            if (receivers[i].expectsMore() && ! unplugged[i])
                return false;
        }

        return anyExpectations;
    }

    /** The reading thread: takes every event as soon as the kernel has it, and nothing else. */
    void readUntilStopped()
    {
        // The descriptors are fetched once; poll waits at most 50 ms, so readerShouldStop and
        // countsRequested are seen at least that often.
        const auto numDescriptors = snd_seq_poll_descriptors_count (seq, POLLIN);
        std::vector<pollfd> descriptors ((size_t) numDescriptors);
        snd_seq_poll_descriptors (seq, descriptors.data(), (unsigned int) numDescriptors, POLLIN);

        while (! readerShouldStop)
        {
            if (poll (descriptors.data(), descriptors.size(), 50) > 0)
                readPending();

            if (countsRequested.exchange (false))
            {
                // Reading everything pending before pushing the marker puts the marker behind
                // every event that had arrived.
                readPending();
                Arrival marker;
                marker.kind = Arrival::Kind::counts;
                arrivals.push (std::move (marker));
            }
        }

        // One last read after the stop, so nothing the kernel already holds is left out of the
        // final drain.
        readPending();
    }

    void readPending()
    {
        for (;;)
        {
            snd_seq_event_t* event = nullptr;
            const auto result = snd_seq_event_input (seq, &event);

            if (result == -EAGAIN)
                return;

            // The library reports the overflow once, and reading goes on with whatever follows.
            if (result == -ENOSPC)
            {
                Arrival overflow;
                overflow.kind = Arrival::Kind::overflow;
                arrivals.push (std::move (overflow));
                continue;
            }

            if (result < 0 || event == nullptr)
                return;

            Arrival arrival;
            arrival.type = event->type;
            // The destination port is what handle() uses to find the receiver.
            arrival.port = event->dest.port;
            // The time of reading, not a kernel queue stamp: those can run backwards in an
            // emulated VM, and this thread does nothing but read, so it is the time of arrival.
            arrival.timeMs = nowMs();

            if (event->type == SND_SEQ_EVENT_SYSEX)
            {
                const auto* data = static_cast<const std::uint8_t*> (event->data.ext.ptr);
                // The event points into the library's input buffer, which the next read reuses, so
                // the SysEx bytes are copied out.
                arrival.data.assign (data, data + event->data.ext.len);
            }

            arrivals.push (std::move (arrival));
        }
    }

    void handle (const Arrival& arrival)
    {
        if (arrival.kind == Arrival::Kind::counts)
        {
            std::cout << "virtual-kx-device: pieces so far: " << describeCounts() << std::endl;
            return;
        }

        if (arrival.kind == Arrival::Kind::overflow)
        {
            // The kernel has thrown away what was waiting for us: data is lost.
            for (auto& receiver : receivers)
                receiver.addProblem ("the input pool overflowed and the kernel discarded pending pieces");
            return;
        }

        size_t index = 0;
        while (index < receivers.size() && ports[index] != arrival.port)
            ++index;

        // Events for a port deleted by --unplug can still be queued; they are dropped here and not
        // counted.
        if (index == receivers.size() || unplugged[index])
            return;

        auto& receiver = receivers[index];

        if (arrival.type != SND_SEQ_EVENT_SYSEX)
        {
            // Subscription and client notices are the system's business, not the updater's.
            if (arrival.type < SND_SEQ_EVENT_CLIENT_START || arrival.type > SND_SEQ_EVENT_PORT_UNSUBSCRIBED)
                receiver.addProblem ("a sequencer event of type " + std::to_string (arrival.type) +
                                     " where only SysEx is expected");
            return;
        }

        // The receiver is given the time of reading, taken on the reader thread.
        const auto outcome = receiver.receive (arrival.data.data(), arrival.data.size(), arrival.timeMs);

        // One reply is sent for each identity request the receiver found in the message.
        for (int i = 0; i < outcome.identityRequests; ++i)
            reply (index);

        if (outcome.firmwarePiece && (int) index == options.unplugPort &&
            receiver.getNumPieces() >= options.unplugAfter)
        {
            snd_seq_delete_simple_port (seq, ports[index]);
            unplugged[index] = true;
            receiver.markUnplugged();
            std::cout << "virtual-kx-device: unplugged " << getPorts()[index].name
                      << "; pieces so far: " << describeCounts() << std::endl;
        }
    }

    void reply (size_t index)
    {
        // Under none, the request is answered with silence, and nothing else changes.
        const auto mode = options.replies[index];

        if (mode == ReplyMode::none)
            return;

        auto bytes = makeIdentityReply (getPorts()[index].processor, options.versions[index], mode);
        snd_seq_event_t event;
        snd_seq_ev_clear (&event);
        snd_seq_ev_set_source (&event, (unsigned char) ports[index]);
        // The reply goes directly to every subscriber of the port, with no queue, so it leaves
        // during this call.
        snd_seq_ev_set_subs (&event);
        snd_seq_ev_set_direct (&event);
        snd_seq_ev_set_sysex (&event, (unsigned int) bytes.size(), bytes.data());

        // A failed reply is only printed; it does not change the exit status.
        if (auto error = snd_seq_event_output_direct (seq, &event); error < 0)
            std::cerr << "virtual-kx-device: the identity reply on " << getPorts()[index].name
                      << " could not be sent: " << snd_strerror (error) << "\n";
    }

    // A reference: main's options must outlive the device, which they do in main.
    const Options& options;
    std::vector<PortReceiver> receivers;
    std::array<int, 3> ports { -1, -1, -1 };
    std::array<bool, 3> unplugged { false, false, false };
    snd_seq_t* seq = nullptr;
    ArrivalQueue arrivals;
    std::atomic<bool> readerShouldStop { false };
};
} // namespace

int main (int argc, char** argv)
{
    // Usage errors exit with status 2 inside parseOptions, before any handler or sequencer client
    // exists.
    const auto options = parseOptions (argc, argv);

    std::signal (SIGTERM, onSignal);
    std::signal (SIGINT, onSignal);
    std::signal (SIGUSR1, onCountsSignal);

    // The handlers are installed before the sequencer is opened, so a signal during the run ends
    // it through run() and prints the report.
    Device device (options);
    return device.run();
}
