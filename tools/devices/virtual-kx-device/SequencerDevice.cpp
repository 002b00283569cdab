/*
 * Runs a virtual device on the ALSA sequencer. The constructor opens a nonblocking duplex client,
 * enlarges its input pool and buffer, and creates one port for each receiver. run starts a reader
 * thread that copies every sequencer event into the `taken` hand-off, stamped with the time it was
 * read. Meanwhile the main thread's loop passes those items to handle. handle routes each SysEx to
 * the receiver whose port it reached, sends identity replies, and can delete a port to act out an
 * unplug. Overflow and count requests travel as markers in the same queue, so they keep their
 * order among the events.
 */
#include "SequencerDevice.h"

#include "DeviceProgram.h"

#include <cstdlib>
#include <poll.h>
#include <thread>

namespace kxdevice
{
namespace
{
// Prints ALSA's text for the error code and exits with status 2, the status the help gives for an
// ALSA error.
[[noreturn]] void alsaError (const char* what, int error)
{
    complain (std::string (what) + ": " + snd_strerror (error));
    std::exit (2);
}
} // namespace

SequencerDevice::SequencerDevice (const VirtualOptions& optionsToUse)
    : options (optionsToUse), receivers (makeReceivers (options, options.pieceSize, PortReceiver::Arrival::pieces))
{
    // SND_SEQ_NONBLOCK makes snd_seq_event_input return -EAGAIN when nothing waits, which is how
    // readPending knows to return. Without it, the reader could block and never see
    // readerShouldStop.
    if (auto error = snd_seq_open (&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK); error < 0)
        alsaError ("cannot open the ALSA sequencer", error);

    snd_seq_set_client_name (seq, options.clientName.c_str());

    // The kernel refuses what the updater sends once this client's input pool is full, so
    // the pool is as large as the kernel allows (2000 cells, some 180 pieces of 256 bytes)
    // and one read can take all of it. A thread that does nothing else keeps it drained.
    if (auto error = snd_seq_set_client_pool_input (seq, 2000); error < 0)
        alsaError ("cannot enlarge the input pool", error);
    // This is the user-space buffer of 1 MiB that one read draws from, on top of the kernel pool.
    if (auto error = snd_seq_set_input_buffer_size (seq, 1024 * 1024); error < 0)
        alsaError ("cannot enlarge the input buffer", error);

    // Builds one line of the form client C, ports "name"=C:P for each port, giving the addresses a
    // user connects to.
    std::string line = "client " + std::to_string (snd_seq_client_id (seq)) + ", ports";
    for (size_t i = 0; i < receivers.size(); ++i)
    {
        // The index ties together the receiver, ALSA's port number and the getPorts entry; handle
        // relies on this to find a receiver from an event's destination port.
        ports[i] = createPort (getPorts()[i].name);
        line += std::string (" \"") + getPorts()[i].name + "\"=" + std::to_string (snd_seq_client_id (seq)) + ":" +
                std::to_string (ports[i]);
    }
    say (line);
}

SequencerDevice::~SequencerDevice()
{
    snd_seq_close (seq);
}

int SequencerDevice::run()
{
    // The reader starts before the loop, so the kernel pool is drained while the main thread is
    // still checking pieces.
    std::thread reader ([this] { readUntilStopped(); });

    // Each pass handles whatever the reader has queued, passing 50 ms to takeAll. The completion
    // test is given the unplugged flags as well as the receivers.
    const auto ending = runUntilOver (
        options,
        [this] { return isRunComplete (options, receivers, unplugged); },
        [this]
        {
            for (auto& each : taken.takeAll (std::chrono::milliseconds (50)))
                handle (each);
        });

    // The reader looks at this flag after each poll, which times out after 50 ms, so join waits at
    // most about that long plus a final read.
    readerShouldStop = true;
    reader.join();

    // Once the reader has joined, nothing else is pushed, so this drain leaves no item unhandled
    // before the report.
    for (auto& each : taken.takeAll())
        handle (each);

    return reportAndEnd (receivers, unplugged, ending);
}

int SequencerDevice::createPort (const char* name)
{
    // The info lives on the stack and is released when the function returns.
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca (&info);
    snd_seq_port_info_set_name (info, name);
    // Reading, writing and subscription in both directions let the updater connect to the port and
    // receive replies from it.
    snd_seq_port_info_set_capability (info,
                                      SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE |
                                          SND_SEQ_PORT_CAP_SUBS_WRITE | SND_SEQ_PORT_CAP_DUPLEX);
    snd_seq_port_info_set_type (info, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE);

    if (auto error = snd_seq_create_port (seq, info); error < 0)
        alsaError ("cannot create a port", error);

    // ALSA chooses the port number, so it is read back from the info that snd_seq_create_port
    // filled in.
    return snd_seq_port_info_get_port (info);
}

/** "KX Control 12, KX Audio 1000, KX Graphics 998": firmware pieces received per port. */
std::string SequencerDevice::describeCounts() const
{
    // Separators go only between entries; with no receivers the text stays empty.
    std::string text;

    for (const auto& receiver : receivers)
        text += (text.empty() ? "" : ", ") + std::string (receiver.getPort().name) + " " +
                std::to_string (receiver.getNumPieces());

    return text;
}

/** The reading thread: takes every event as soon as the kernel has it, and nothing else. */
void SequencerDevice::readUntilStopped()
{
    const auto numDescriptors = snd_seq_poll_descriptors_count (seq, POLLIN);
    std::vector<pollfd> descriptors ((size_t) numDescriptors);
    snd_seq_poll_descriptors (seq, descriptors.data(), (unsigned int) numDescriptors, POLLIN);

    while (! readerShouldStop)
    {
        // The 50 ms timeout bounds how long a stop or a counts request can go unnoticed while no
        // events arrive.
        if (poll (descriptors.data(), descriptors.size(), 50) > 0)
            readPending();

        // exchange clears the request, so each request yields one marker. Reading first puts the
        // marker behind everything already waiting.
        if (requests().counts.exchange (false))
        {
            readPending();
            Taken marker;
            marker.kind = Taken::Kind::counts;
            taken.push (std::move (marker));
        }
    }

    // Catches events that arrived between the last poll and the stop.
    readPending();
}

void SequencerDevice::readPending()
{
    for (;;)
    {
        snd_seq_event_t* event = nullptr;
        const auto result = snd_seq_event_input (seq, &event);

        if (result == -EAGAIN)
            return;

        // -ENOSPC reports input the kernel discarded; a marker is queued and reading goes on,
        // because later events are still valid.
        if (result == -ENOSPC)
        {
            Taken overflow;
            overflow.kind = Taken::Kind::overflow;
            taken.push (std::move (overflow));
            continue;
        }

        // Any other error ends this round; the next poll starts another.
        if (result < 0 || event == nullptr)
            return;

        Taken one;
        one.type = event->type;
        one.port = event->dest.port;
        // The time of reading, not a kernel queue stamp: those can run backwards in an
        // emulated VM, and this thread does nothing but read, so it is the time of arrival.
        one.timeMs = nowMs();

        // Only SysEx carries bytes. They are copied because the event points into the library's
        // input buffer, which the next read reuses.
        if (event->type == SND_SEQ_EVENT_SYSEX)
        {
            const auto* data = static_cast<const std::uint8_t*> (event->data.ext.ptr);
            one.data.assign (data, data + event->data.ext.len);
        }

        taken.push (std::move (one));
    }
}

void SequencerDevice::handle (const Taken& one)
{
    if (one.kind == Taken::Kind::counts)
    {
        say ("pieces so far: " + describeCounts());
        return;
    }

    // The kernel does not say which port lost data, so every receiver records the problem.
    if (one.kind == Taken::Kind::overflow)
    {
        // The kernel has thrown away what was waiting for us: data is lost.
        for (auto& receiver : receivers)
            receiver.addProblem ("the input pool overflowed and the kernel discarded pending pieces");
        return;
    }

    // Finds the receiver whose port matches the event's destination. Events for an unknown or
    // deleted port are dropped below.
    size_t index = 0;
    while (index < receivers.size() && ports[index] != one.port)
        ++index;

    if (index == receivers.size() || unplugged[index])
        return;

    auto& receiver = receivers[index];

    // Notices in the range from SND_SEQ_EVENT_CLIENT_START to SND_SEQ_EVENT_PORT_UNSUBSCRIBED pass
    // silently; any other non-SysEx type is recorded as a problem.
    if (one.type != SND_SEQ_EVENT_SYSEX)
    {
        // Subscription and client notices are the system's business, not the updater's.
        if (one.type < SND_SEQ_EVENT_CLIENT_START || one.type > SND_SEQ_EVENT_PORT_UNSUBSCRIBED)
            receiver.addProblem ("a sequencer event of type " + std::to_string (one.type) +
                                 " where only SysEx is expected");
        return;
    }

    const auto outcome = receiver.receive (one.data.data(), one.data.size(), one.timeMs);

    // Sends one reply for each identity request found in the data.
    for (int i = 0; i < outcome.identityRequests; ++i)
        reply (index);

    // Fires only on a firmware piece at the chosen port. For example, with --unplug PORT=5 it
    // fires at that port's fifth piece. The default unplugPort of -1 never matches, and the
    // unplugged check above keeps this from running twice.
    if (outcome.firmwarePiece && (int) index == options.unplugPort && receiver.getNumPieces() >= options.unplugAfter)
    {
        snd_seq_delete_simple_port (seq, ports[index]);
        unplugged[index] = true;
        receiver.markUnplugged();
        say (std::string ("unplugged ") + getPorts()[index].name + "; pieces so far: " + describeCounts());
    }
}

void SequencerDevice::reply (size_t index)
{
    const auto mode = options.replies[index];

    // With ReplyMode::none, requests are counted but go unanswered.
    if (mode == ReplyMode::none)
        return;

    auto bytes = makeIdentityReply (getPorts()[index].processor, options.versions[index], mode);
    snd_seq_event_t event;
    snd_seq_ev_clear (&event);
    // The reply leaves from the port that received the request, goes to that port's subscribers,
    // and is delivered directly without a queue.
    snd_seq_ev_set_source (&event, (unsigned char) ports[index]);
    snd_seq_ev_set_subs (&event);
    snd_seq_ev_set_direct (&event);
    snd_seq_ev_set_sysex (&event, (unsigned int) bytes.size(), bytes.data());

    // A failed reply is reported but does not stop the run.
    if (auto error = snd_seq_event_output_direct (seq, &event); error < 0)
        complain (std::string ("the identity reply on ") + getPorts()[index].name +
                  " could not be sent: " + snd_strerror (error));
}
} // namespace kxdevice
