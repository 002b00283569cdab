// A stand-in for the KX unit on a real ALSA sequencer: three ports by the unit's names that
// answer the identity request and receive firmware, check every image and report how the
// pieces arrived. See usage() for the options.

#include "DeviceCommon.h"

#include <alsa/asoundlib.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <thread>

using namespace kxdevice;

namespace
{
std::atomic<bool> stopRequested { false };
std::atomic<bool> countsRequested { false };

void onSignal (int)
{
    stopRequested = true;
}

void onCountsSignal (int)
{
    countsRequested = true;
}

const char* ownOptionsHelp =
    "  --unplug PORT=N           remove PORT once it has received N firmware pieces\n"
    "  --piece-size N            size every piece but an image's last must have (default 256, 0: any)\n"
    "  --client-name NAME        sequencer client name (default \"KX Virtual Device\")\n"
    "Stops on SIGTERM or SIGINT too, and by itself once every expected image has arrived.\n"
    "On SIGUSR1 it prints the firmware pieces each port has received so far.\n"
    "Prints a report per port; exit status 0 when everything matched, 1 on any mismatch,\n"
    "2 on a usage or ALSA error, 3 when it stopped before the expected images arrived.\n";

void printUsage (std::ostream& out)
{
    out << "usage: virtual-kx-device [options]\n" << commonOptionsHelp << ownOptionsHelp;
}

[[noreturn]] void usageError (const std::string& message)
{
    std::cerr << "virtual-kx-device: " << message << "\n";
    printUsage (std::cerr);
    std::exit (2);
}

struct Options : CommonOptions
{
    int unplugPort = -1;
    int unplugAfter = 0;
    int pieceSize = 256;
    std::string clientName = "KX Virtual Device";
};

Options parseOptions (int argc, char** argv)
{
    Options options;

    parseCommandLine (argc,
                      argv,
                      options,
                      printUsage,
                      [&options] (const std::string& option, const std::string& argument)
                      {
                          std::string value;

                          if (option == "--unplug")
                          {
                              options.unplugPort = splitPortValue (argument, value, true).front();
                              options.unplugAfter = (int) parseNumber (value, 0, 100000000, "piece count");
                          }
                          else if (option == "--piece-size")
                              options.pieceSize = (int) parseNumber (argument, 0, 1000000, "piece size");
                          else if (option == "--client-name")
                              options.clientName = argument;
                          else
                              return false;

                          return true;
                      });

    return options;
}

[[noreturn]] void alsaError (const char* what, int error)
{
    std::cerr << "virtual-kx-device: " << what << ": " << snd_strerror (error) << "\n";
    std::exit (2);
}

/** What the reading thread took from the sequencer, for the checking thread. */
struct Taken
{
    enum class Kind
    {
        event,    // one sequencer event
        overflow, // the kernel discarded input before it could be read
        counts    // everything that had arrived when the counts were asked for is ahead of this
    };

    Kind kind = Kind::event;
    int type = 0;
    int port = -1;
    Bytes data;
    double timeMs = 0.0;
};

class TakenQueue
{
public:
    void push (Taken taken)
    {
        {
            const std::lock_guard<std::mutex> guard (mutex);
            queue.push_back (std::move (taken));
        }
        condition.notify_one();
    }

    /** Everything queued so far, waiting up to the time given for the first. */
    std::deque<Taken> takeAll (std::chrono::milliseconds wait)
    {
        std::unique_lock<std::mutex> lock (mutex);
        condition.wait_for (lock, wait, [this] { return ! queue.empty(); });
        std::deque<Taken> all;
        all.swap (queue);
        return all;
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    std::deque<Taken> queue;
};

class Device
{
public:
    explicit Device (const Options& optionsToUse)
        : options (optionsToUse), receivers (makeReceivers (options, options.pieceSize, PortReceiver::Arrival::pieces))
    {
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

        for (size_t i = 0; i < receivers.size(); ++i)
            ports[i] = createPort (getPorts()[i].name);

        std::cout << "virtual-kx-device: client " << snd_seq_client_id (seq) << ", ports";
        for (size_t i = 0; i < receivers.size(); ++i)
            std::cout << " \"" << getPorts()[i].name << "\"=" << snd_seq_client_id (seq) << ":" << ports[i];
        std::cout << std::endl;
    }

    ~Device() { snd_seq_close (seq); }

    int run()
    {
        const auto start = nowMs();
        std::thread reader ([this] { readUntilStopped(); });
        bool timedOut = false;

        // Checking a whole image takes long on a slow (emulated) processor; the reader goes on
        // taking the sequencer's input meanwhile.
        while (! stopRequested && ! isDone())
        {
            if (options.timeoutSeconds > 0 && nowMs() - start > options.timeoutSeconds * 1000.0)
            {
                timedOut = true;
                break;
            }

            for (auto& taken : takenQueue.takeAll (std::chrono::milliseconds (50)))
                handle (taken);
        }

        readerShouldStop = true;
        reader.join();

        for (auto& taken : takenQueue.takeAll (std::chrono::milliseconds (0)))
            handle (taken);

        const auto status = finishAndReport (receivers, unplugged, std::cout);

        std::cout << "virtual-kx-device: "
                  << (timedOut        ? "timed out"
                      : stopRequested ? "stopped"
                                      : "done")
                  << std::endl;

        return status;
    }

private:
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

    bool isDone() const { return isRunComplete (options, receivers, unplugged); }

    /** The reading thread: takes every event as soon as the kernel has it, and nothing else. */
    void readUntilStopped()
    {
        const auto numDescriptors = snd_seq_poll_descriptors_count (seq, POLLIN);
        std::vector<pollfd> descriptors ((size_t) numDescriptors);
        snd_seq_poll_descriptors (seq, descriptors.data(), (unsigned int) numDescriptors, POLLIN);

        while (! readerShouldStop)
        {
            if (poll (descriptors.data(), descriptors.size(), 50) > 0)
                readPending();

            if (countsRequested.exchange (false))
            {
                readPending();
                Taken marker;
                marker.kind = Taken::Kind::counts;
                takenQueue.push (std::move (marker));
            }
        }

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

            if (result == -ENOSPC)
            {
                Taken overflow;
                overflow.kind = Taken::Kind::overflow;
                takenQueue.push (std::move (overflow));
                continue;
            }

            if (result < 0 || event == nullptr)
                return;

            Taken taken;
            taken.type = event->type;
            taken.port = event->dest.port;
            // The time of reading, not a kernel queue stamp: those can run backwards in an
            // emulated VM, and this thread does nothing but read, so it is the time of arrival.
            taken.timeMs = nowMs();

            if (event->type == SND_SEQ_EVENT_SYSEX)
            {
                const auto* data = static_cast<const std::uint8_t*> (event->data.ext.ptr);
                taken.data.assign (data, data + event->data.ext.len);
            }

            takenQueue.push (std::move (taken));
        }
    }

    void handle (const Taken& taken)
    {
        if (taken.kind == Taken::Kind::counts)
        {
            std::cout << "virtual-kx-device: pieces so far: " << describeCounts() << std::endl;
            return;
        }

        if (taken.kind == Taken::Kind::overflow)
        {
            // The kernel has thrown away what was waiting for us: data is lost.
            for (auto& receiver : receivers)
                receiver.addProblem ("the input pool overflowed and the kernel discarded pending pieces");
            return;
        }

        size_t index = 0;
        while (index < receivers.size() && ports[index] != taken.port)
            ++index;

        if (index == receivers.size() || unplugged[index])
            return;

        auto& receiver = receivers[index];

        if (taken.type != SND_SEQ_EVENT_SYSEX)
        {
            // Subscription and client notices are the system's business, not the updater's.
            if (taken.type < SND_SEQ_EVENT_CLIENT_START || taken.type > SND_SEQ_EVENT_PORT_UNSUBSCRIBED)
                receiver.addProblem ("a sequencer event of type " + std::to_string (taken.type) +
                                     " where only SysEx is expected");
            return;
        }

        const auto outcome = receiver.receive (taken.data.data(), taken.data.size(), taken.timeMs);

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
        const auto mode = options.replies[index];

        if (mode == ReplyMode::none)
            return;

        auto bytes = makeIdentityReply (getPorts()[index].processor, options.versions[index], mode);
        snd_seq_event_t event;
        snd_seq_ev_clear (&event);
        snd_seq_ev_set_source (&event, (unsigned char) ports[index]);
        snd_seq_ev_set_subs (&event);
        snd_seq_ev_set_direct (&event);
        snd_seq_ev_set_sysex (&event, (unsigned int) bytes.size(), bytes.data());

        if (auto error = snd_seq_event_output_direct (seq, &event); error < 0)
            std::cerr << "virtual-kx-device: the identity reply on " << getPorts()[index].name
                      << " could not be sent: " << snd_strerror (error) << "\n";
    }

    const Options& options;
    std::vector<PortReceiver> receivers;
    std::array<int, 3> ports { -1, -1, -1 };
    std::array<bool, 3> unplugged { false, false, false };
    snd_seq_t* seq = nullptr;
    TakenQueue takenQueue;
    std::atomic<bool> readerShouldStop { false };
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

        Device device (options);
        return device.run();
    }
    catch (const UsageError& error)
    {
        usageError (error.what());
    }
}
