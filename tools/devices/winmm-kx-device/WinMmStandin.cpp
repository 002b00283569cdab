/*
 * Plays WinMM's MIDI calls against one or two simulated units, as either the in-box driver or
 * Windows MIDI Services would answer them. The Windows-facing entry points land on Standin. Device
 * numbers come from listLocked, and open handles live in the outputs and inputs maps, all under
 * stateMutex. Outgoing bytes go to each jack's PortIntake, either directly (in-box) or through a
 * ServicePipe served by its own thread (services). The intake's events call onReceived and
 * unplugUnit. Identity replies wait in pendingInput until runDelivery writes them into input
 * buffers. Statistics and the report file are guarded by reportMutex, and finish writes the final
 * report once.
 */
#include "WinMmStandin.h"

#include "PortNames.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sstream>

#ifndef DRV_QUERYDEVICEINTERFACE
// Defined here only when the Windows headers do not already provide these driver messages, so that
// message can answer both of them.
#define DRV_QUERYDEVICEINTERFACE (DRV_RESERVED + 12)
#define DRV_QUERYDEVICEINTERFACESIZE (DRV_RESERVED + 13)
#endif

namespace kxwinmm
{
using kxdevice::getPorts;
using kxdevice::nowMs;

namespace
{
// Always output device 0. Its endpoint is unit -1, and messages sent to it are only counted.
const char* const synthName = "Microsoft GS Wavetable Synth"; // output 0 on every Windows PC

// What the in-box driver's caps say (Microsoft, WDM audio's MIDI ports), and the synthesizer's.
constexpr WORD microsoft = 1, wdmMidiOut = 102, wdmMidiIn = 103, synthProduct = 27;

// Reads timeMs as milliseconds since steady_clock's epoch and rounds it to the clock's own tick,
// so runDelivery can give a wake time to wait_until.
std::chrono::steady_clock::time_point toTimePoint (double timeMs)
{
    using namespace std::chrono;
    return steady_clock::time_point (duration_cast<steady_clock::duration> (duration<double, std::milli> (timeMs)));
}

void copyName (const std::string& name, WCHAR (&target)[MAXPNAMELEN])
{
    // A length of -1 converts the string up to and including its terminator, into at most
    // MAXPNAMELEN wide characters.
    MultiByteToWideChar (CP_UTF8, 0, name.c_str(), -1, target, MAXPNAMELEN);
    // The last element is forced to zero, so szPname ends with a terminator whatever the
    // conversion left.
    target[MAXPNAMELEN - 1] = 0;
}

/** The bytes of a short message: its length follows from the status, or the running status. */
Bytes shortMessageBytes (DWORD message, BYTE& runningStatus)
{
    // WinMM packs a short message low byte first. For example, 0x00403C90 is the bytes 90 3C 40.
    const auto first = (BYTE) (message & 0xFF);
    Bytes bytes;
    BYTE status = first;

    // If the first byte is a data byte, the message continues the last channel status. With
    // running status 0x90, the message 0x0000403C sends just 3C 40. With no running status, it
    // returns empty.
    if (first < 0x80)
    {
        if (runningStatus == 0)
            return bytes;
        status = runningStatus;
    }
    else if (first < 0xF0)
        runningStatus = first;
    else if (first < 0xF8)
        runningStatus = 0;

    // Three bytes by default. Program change, channel pressure, F1 and F3 take two bytes. F0, and
    // everything from F4 up, take one: for example, 0xF8 sends the single byte F8.
    size_t length = 3;
    if ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 || status == 0xF1 || status == 0xF3)
        length = 2;
    else if (status >= 0xF4 || status == 0xF0)
        length = 1;

    if (first < 0x80)
        --length; // the status byte is not sent again

    for (size_t i = 0; i < length; ++i)
        bytes.push_back ((std::uint8_t) ((message >> (8 * i)) & 0xFF));

    return bytes;
}

/** What midiOutReset sends, as its documentation says: a note-off for every note of every
    channel, and the sustain pedal off on each channel. */
Bytes resetMessages()
{
    // 16 channels times (128 note-offs of 3 bytes plus one 3-byte sustain-off) makes 6,192 bytes.
    Bytes bytes;
    for (std::uint8_t channel = 0; channel < 16; ++channel)
    {
        for (std::uint8_t note = 0; note < 128; ++note)
            bytes.insert (bytes.end(), { (std::uint8_t) (0x80 | channel), note, 0 });
        bytes.insert (bytes.end(), { (std::uint8_t) (0xB0 | channel), 0x40, 0 });
    }
    return bytes;
}

/** One of the callback kinds midiOutOpen and midiInOpen take. */
bool isCallbackType (DWORD flags)
{
    // Only the callback kind bits are checked; other flag bits pass.
    const auto type = flags & CALLBACK_TYPEMASK;
    return type == CALLBACK_NULL || type == CALLBACK_WINDOW || type == CALLBACK_THREAD || type == CALLBACK_FUNCTION ||
           type == CALLBACK_EVENT;
}

std::string format (const char* pattern, double value)
{
    char text[64];
    // Formats a single double with the given pattern into a 64-character buffer, which is enough
    // for the patterns used here.
    std::snprintf (text, sizeof (text), pattern, value);
    return text;
}

// Indexed by the call counters, so the order here must match the counters that count uses. finish
// prints them side by side.
const char* const callNames[] = { "midiOutGetNumDevs", "midiOutGetDevCaps", "midiOutOpen",  "midiOutClose",
                                  "midiOutLongMsg",    "midiOutShortMsg",   "midiOutReset", "midiOutMessage",
                                  "midiInGetNumDevs",  "midiInGetDevCaps",  "midiInOpen",   "midiInClose",
                                  "midiInAddBuffer",   "midiInStart",       "midiInStop",   "midiInReset",
                                  "midiInMessage" };
} // namespace

// If the options fail to parse, the constructor keeps no units and starts no threads. Every later
// call then sees only the synthesizer as an output and no inputs. It also writes the error to
// stderr, and finish reports it with status 2.
Standin::Standin (const std::string& optionsText, std::string path) : reportPath (std::move (path))
{
    try
    {
        options = parseOptions (optionsText);

        for (int u = 0; u < options.units; ++u)
        {
            auto unit = std::make_unique<Unit>();
            // Each unit gets its own receivers and three intakes, one per jack (0, 1 and 2). The
            // intakes' events carry the unit and jack back into onReceived and unplugUnit.
            unit->receivers = makeUnitReceivers (options, u == 0);

            for (int jack = 0; jack < 3; ++jack)
            {
                // Faults are the first unit's; a second one only shows that the two are kept apart.
                PortIntake::Faults faults;
                if (u == 0)
                {
                    for (const auto& stall : options.stalls)
                        if (stall.port == jack)
                            faults.stalls.push_back (stall);
                    if (options.stopTaking && options.stopTaking->port == jack)
                        faults.stopAfter = options.stopTaking->afterBytes;
                    if (options.unplug && options.unplug->port == jack)
                        faults.unplugAfter = options.unplug->afterBytes;
                }

                PortIntake::Events events;
                events.received =
                    [this, u, jack] (const std::uint8_t* data, size_t size, double start, double end, int tag)
                { onReceived (u, jack, data, size, start, end, tag); };
                events.log = [this] (const std::string& what) { log (what); };
                events.unplugUnit = [this, u, jack] { unplugUnit (u, jack); };

                // A second unit's labels start with "unit 2 ", so the log tells its ports from the
                // first unit's ports of the same name.
                const auto label =
                    (u == 0 ? "" : "unit " + std::to_string (u + 1) + " ") + getPorts()[(size_t) jack].name;
                unit->intakes[(size_t) jack] = std::make_unique<PortIntake> (
                    label, options.bytesPerSecond, std::move (faults), std::move (events));
            }

            units.push_back (std::move (unit));
        }
    }
    catch (const kxdevice::UsageError& error)
    {
        configurationError = error.what();
        units.clear();
        log ("configuration error: " + configurationError);
        // Also where whoever started the program sees it: the report may be what was misnamed.
        std::fprintf (stderr, "winmm-kx-device: configuration error: %s\n", configurationError.c_str());
        return;
    }

    // The header line lists the device names a program will see at start, so a report shows the
    // exact names that were on offer.
    std::string header = std::string (inBox() ? "in-box driver" : "Windows MIDI Services") + ", " +
                         (options.names == NameStyle::classic ? "classic" : "new-style") + " names, " +
                         std::to_string (options.units) + (options.units == 1 ? " unit" : " units") + ", " +
                         format ("%.0f", options.bytesPerSecond) + " bytes/s per port; outputs:";
    {
        const std::lock_guard<std::mutex> guard (stateMutex);
        for (const auto& endpoint : listLocked (Direction::output))
            header += " \"" + endpointName (endpoint, Direction::output) + "\"";
        header += "; inputs:";
        for (const auto& endpoint : listLocked (Direction::input))
            header += " \"" + endpointName (endpoint, Direction::input) + "\"";
    }
    log (header);

    // runDelivery is always started. With Windows MIDI Services, each held port also gets a thread
    // that plays another program's notes into the first unit's intake for that jack.
    threads.emplace_back ([this] { runDelivery(); });

    if (! inBox())
        for (auto jack : options.heldPorts)
            threads.emplace_back ([this, jack] { sendAsOtherProgram (jack); });
}

// Sets stopping and closes every pipe under the lock, then wakes the waiting threads. Unplugging
// the intakes before the join lets the threads that feed them see unplugged results and end, so
// the join can finish.
Standin::~Standin()
{
    {
        const std::lock_guard<std::mutex> guard (stateMutex);
        stopping = true;
        for (auto& [id, handle] : outputs)
            if (handle->pipe)
                handle->pipe->close();
    }
    stateChanged.notify_all();

    for (auto& unit : units)
        for (auto& intake : unit->intakes)
            intake->unplug();

    for (auto& thread : threads)
        thread.join();
}

//==============================================================================
std::vector<Standin::Endpoint> Standin::listLocked (Direction direction) const
{
    // Output device 0 is the synthesizer, and each plugged unit then adds its three jacks. With
    // one unit there are 4 outputs and 3 inputs. Unplugging a unit drops its entries, so later
    // device numbers shift down.
    std::vector<Endpoint> list;

    if (direction == Direction::output)
        list.push_back ({ -1, -1 });

    for (int u = 0; u < (int) units.size(); ++u)
        if (units[(size_t) u]->plugged)
            for (int jack = 0; jack < 3; ++jack)
                list.push_back ({ u, jack });

    return list;
}

std::string Standin::endpointName (const Endpoint& endpoint, Direction direction) const
{
    return endpoint.unit < 0 ? synthName : portName (options, endpoint.unit, direction, endpoint.jack);
}

std::string Standin::describeEndpoint (const Endpoint& endpoint) const
{
    if (endpoint.unit < 0)
        return synthName;
    return (endpoint.unit == 0 ? "" : "unit " + std::to_string (endpoint.unit + 1) + " ") +
           getPorts()[(size_t) endpoint.jack].name;
}

// Caps calls may pass an open handle instead of a device number, so the handle maps are tried
// first. A handle on an unplugged unit is found but still reported as missing.
bool Standin::findDevice (Direction direction, UINT_PTR device, Endpoint& endpoint)
{
    if (direction == Direction::output && outputs.count (device) > 0)
        endpoint = outputs[device]->endpoint;
    else if (direction == Direction::input && inputs.count (device) > 0)
        endpoint = inputs[device]->endpoint;
    else
    {
        const auto list = listLocked (direction);
        if (device >= list.size())
            return false;
        endpoint = list[device];
    }

    return endpoint.unit < 0 || units[(size_t) endpoint.unit]->plugged;
}

std::shared_ptr<Standin::OutHandle> Standin::findOut (HMIDIOUT handle)
{
    const auto found = outputs.find ((UINT_PTR) handle);
    return found == outputs.end() ? nullptr : found->second;
}

std::shared_ptr<Standin::InHandle> Standin::findIn (HMIDIIN handle)
{
    const auto found = inputs.find ((UINT_PTR) handle);
    return found == inputs.end() ? nullptr : found->second;
}

// The handle value is the map key, so the same number is looked up in the map for the given
// direction.
std::shared_ptr<Standin::PortHandle> Standin::findHandle (Direction direction, UINT_PTR handle)
{
    if (direction == Direction::output)
        return findOut ((HMIDIOUT) handle);
    return findIn ((HMIDIIN) handle);
}

MMRESULT Standin::checkHeader (const MIDIHDR* header, UINT size) const
{
    // The size of the old header, without dwOffset and dwReserved, is still accepted.
    if (header == nullptr || size < offsetof (MIDIHDR, dwOffset) || header->lpData == nullptr)
        return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

//==============================================================================
UINT Standin::getNumDevs (Direction direction)
{
    // Counted before taking stateMutex, so count must not need that lock.
    count (direction == Direction::output ? callOutGetNumDevs : callInGetNumDevs);
    const std::lock_guard<std::mutex> guard (stateMutex);
    return (UINT) listLocked (direction).size();
}

MMRESULT Standin::prepareHeader (Direction direction, UINT_PTR handle, MIDIHDR* header, UINT size)
{
    const std::lock_guard<std::mutex> guard (stateMutex);

    if (findHandle (direction, handle) == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (const auto error = checkHeader (header, size); error != MMSYSERR_NOERROR)
        return error;

    // Preparing a prepared header changes nothing.
    if ((header->dwFlags & MHDR_PREPARED) == 0)
    {
        header->dwFlags |= MHDR_PREPARED;
        header->dwFlags &= ~(DWORD) (MHDR_DONE | MHDR_INQUEUE);
    }

    return MMSYSERR_NOERROR;
}

MMRESULT Standin::unprepareHeader (Direction direction, UINT_PTR handle, MIDIHDR* header, UINT size)
{
    const std::lock_guard<std::mutex> guard (stateMutex);

    if (findHandle (direction, handle) == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (const auto error = checkHeader (header, size); error != MMSYSERR_NOERROR)
        return error;
    if ((header->dwFlags & MHDR_PREPARED) == 0)
        return MMSYSERR_NOERROR;
    // A buffer the driver still holds, as marked by outLongMsg or inAddBuffer, cannot be
    // unprepared.
    if ((header->dwFlags & MHDR_INQUEUE) != 0)
        return MIDIERR_STILLPLAYING;

    header->dwFlags &= ~(DWORD) MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT
Standin::message (Direction direction, UINT_PTR device, UINT message, DWORD_PTR parameter1, DWORD_PTR parameter2)
{
    count (direction == Direction::output ? callOutMessage : callInMessage);

    // Of all driver messages, only the two device-interface queries are answered.
    if (message != DRV_QUERYDEVICEINTERFACESIZE && message != DRV_QUERYDEVICEINTERFACE)
        return MMSYSERR_NOTSUPPORTED;

    const std::lock_guard<std::mutex> guard (stateMutex);

    // These messages take a device number; a handle instead fails.
    if (findHandle (direction, device) != nullptr)
        return MMSYSERR_NOTSUPPORTED;

    const auto list = listLocked (direction);
    if (device >= list.size())
        return MMSYSERR_BADDEVICEID;

    const auto endpoint = list[device];
    // The synthesizer has no device interface: it reports an empty string, which still takes 2
    // bytes for its terminator. A unit's name takes (length + 1) times 2 bytes.
    const auto name = endpoint.unit < 0 ? std::wstring() : deviceInterface (endpoint.unit);
    const auto bytes = (name.size() + 1) * sizeof (WCHAR);

    if (parameter1 == 0)
        return MMSYSERR_INVALPARAM;

    if (message == DRV_QUERYDEVICEINTERFACESIZE)
    {
        *reinterpret_cast<ULONG*> (parameter1) = (ULONG) bytes;
        return MMSYSERR_NOERROR;
    }

    // parameter2 is the buffer's size in bytes. A buffer one WCHAR too small gets
    // MMSYSERR_MOREDATA and nothing is copied.
    if (parameter2 < bytes)
        return MMSYSERR_MOREDATA;

    std::memcpy (reinterpret_cast<void*> (parameter1), name.c_str(), bytes);
    return MMSYSERR_NOERROR;
}

MMRESULT Standin::getId (Direction direction, UINT_PTR handle, UINT* device)
{
    const std::lock_guard<std::mutex> guard (stateMutex);
    const auto port = findHandle (direction, handle);

    if (port == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (device == nullptr)
        return MMSYSERR_INVALPARAM;
    // A handle whose unit left answers with goneError and leaves device unchanged.
    if (port->dead)
        return goneError();

    // The number returned is the handle's current position in the list, which may differ from the
    // number it was opened with if a unit left meanwhile.
    const auto list = listLocked (direction);
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].unit == port->endpoint.unit && list[i].jack == port->endpoint.jack)
            *device = (UINT) i;

    return MMSYSERR_NOERROR;
}

MMRESULT Standin::close (Direction direction, UINT_PTR handle)
{
    const bool output = direction == Direction::output;
    count (output ? callOutClose : callInClose);
    std::shared_ptr<PortHandle> closing;
    {
        const std::lock_guard<std::mutex> guard (stateMutex);
        closing = findHandle (direction, handle);

        if (closing == nullptr)
            return MMSYSERR_INVALHANDLE;
        // A handle that still has buffers queued cannot be closed, and stays in its map.
        if (closing->holdsBuffers())
            return MIDIERR_STILLPLAYING;

        if (output)
            outputs.erase (closing->id);
        else
            inputs.erase (closing->id);
    }

    // The pipe is closed and the close is announced after stateMutex is released, because notify
    // can run the program's own callback, which may call back into Standin and take stateMutex
    // again.
    if (output)
        if (const auto& pipe = static_cast<const OutHandle&> (*closing).pipe)
            pipe->close();

    notify ({ closing->callback, (HANDLE) closing->id, UINT (output ? MOM_CLOSE : MIM_CLOSE), 0, 0 });
    log (std::string (output ? "closed output " : "closed input ") + describeEndpoint (closing->endpoint));
    return MMSYSERR_NOERROR;
}

void Standin::announceOpen (Direction direction, const PortHandle& opened)
{
    const bool output = direction == Direction::output;
    // MOM_OPEN or MIM_OPEN goes to the callback after the handle is in its map, so the program may
    // use the handle from inside the callback.
    notify ({ opened.callback, (HANDLE) opened.id, UINT (output ? MOM_OPEN : MIM_OPEN), 0, 0 });
    log (std::string ("opened ") + (output ? "output" : "input") + " \"" + endpointName (opened.endpoint, direction) +
         "\" (" + describeEndpoint (opened.endpoint) + ")");
}

//==============================================================================
MMRESULT Standin::outGetDevCaps (UINT_PTR device, MIDIOUTCAPSW* caps, UINT size)
{
    count (callOutGetDevCaps);

    if (caps == nullptr)
        return MMSYSERR_INVALPARAM;

    const std::lock_guard<std::mutex> guard (stateMutex);
    Endpoint endpoint;

    if (! findDevice (Direction::output, device, endpoint))
        return MMSYSERR_BADDEVICEID;

    MIDIOUTCAPSW result {};
    result.wMid = microsoft;
    result.vDriverVersion = 0x0A00;
    copyName (endpointName (endpoint, Direction::output), result.szPname);
    result.wChannelMask = 0xFFFF;

    // The synthesizer gets software-synth caps. A unit's jack gets a plain MIDI port with no
    // voices and no volume support.
    if (endpoint.unit < 0)
    {
        result.wPid = synthProduct;
        result.wTechnology = MOD_SWSYNTH;
        result.wVoices = result.wNotes = 32;
        result.dwSupport = MIDICAPS_VOLUME | MIDICAPS_LRVOLUME;
    }
    else
    {
        result.wPid = wdmMidiOut;
        result.wTechnology = MOD_MIDIPORT;
    }

    // Copies only as much as the caller's size allows, so a caller with a shorter structure gets
    // its first part.
    std::memcpy (caps, &result, std::min<size_t> (size, sizeof (result)));
    return MMSYSERR_NOERROR;
}

MMRESULT Standin::outOpen (HMIDIOUT* handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    count (callOutOpen);

    if (handle == nullptr)
        return MMSYSERR_INVALPARAM;

    if (! isCallbackType (flags))
        return MMSYSERR_INVALFLAG;

    std::shared_ptr<OutHandle> opened;
    std::string refusal;
    {
        const std::lock_guard<std::mutex> guard (stateMutex);
        Endpoint endpoint;

        if (device != MIDI_MAPPER)
        {
            const auto list = listLocked (Direction::output);
            if (device >= list.size())
                return MMSYSERR_BADDEVICEID;
            endpoint = list[device];
        }

        // The in-box driver lets one program at a time have a port.
        if (endpoint.unit >= 0 && inBox())
        {
            // Held ports only apply to the first unit. The handle's own check counts only live
            // handles: a handle left open on a port whose unit left does not block a new open.
            const bool held =
                endpoint.unit == 0 && std::find (options.heldPorts.begin(), options.heldPorts.end(), endpoint.jack) !=
                                          options.heldPorts.end();
            bool ours = false;
            for (const auto& [id, other] : outputs)
                ours = ours || (! other->dead && other->endpoint.unit == endpoint.unit &&
                                other->endpoint.jack == endpoint.jack);

            if (held || ours)
                refusal = "midiOutOpen of " + describeEndpoint (endpoint) + " refused with MMSYSERR_ALLOCATED: " +
                          (held ? "another program has it open" : "this program has it open already");
        }

        if (refusal.empty())
        {
            opened = openLocked (outputs, endpoint, { callback, instance, flags });

            // Each open of a unit's port under Windows MIDI Services gets its own pipe and serving
            // thread. The thread is added under stateMutex and joined in the destructor.
            if (! inBox() && endpoint.unit >= 0)
            {
                // Windows MIDI Services gives every open port a pipe of its own to the service.
                auto pipe = std::make_shared<ServicePipe> (options.sendTimeoutMs);
                opened->pipe = pipe;
                threads.emplace_back ([this, pipe, endpoint] { serveOutput (pipe, endpoint); });
            }

            *handle = (HMIDIOUT) opened->id;
        }
    }

    // The refusal is logged after the lock is released, and no handle is made for it.
    if (! refusal.empty())
    {
        log (refusal);
        return MMSYSERR_ALLOCATED;
    }

    announceOpen (Direction::output, *opened);
    return MMSYSERR_NOERROR;
}

MMRESULT Standin::outShortMsg (HMIDIOUT handle, DWORD message)
{
    count (callOutShortMsg);
    std::shared_ptr<OutHandle> port;
    Bytes bytes;
    {
        const std::lock_guard<std::mutex> guard (stateMutex);
        port = findOut (handle);

        if (port == nullptr)
            return MMSYSERR_INVALHANDLE;
        if (port->dead)
            return goneError();

        // Running status belongs to the handle and is worked out under stateMutex, so two threads
        // on one handle each read and update it in turn.
        bytes = shortMessageBytes (message, port->runningStatus);
    }

    if (bytes.empty())
        return MMSYSERR_NOERROR; // a data byte with no status to run on: nothing to send

    if (port->endpoint.unit < 0)
    {
        ++synthMessages;
        return MMSYSERR_NOERROR;
    }

    // sendTurn keeps one handle's messages whole and in order. A short message cannot land between
    // the pieces of a long one.
    const std::lock_guard<std::mutex> turn (port->sendTurn);

    if (! inBox())
        return sendToService (*port, bytes.data(), bytes.size());

    // In-box: the message goes straight to the jack's intake. Only an unplugged result is an
    // error; any other result counts as sent.
    return intakeOf (port->endpoint).take (bytes.data(), bytes.size(), shortMessage) == PortIntake::Result::unplugged
               ? MMSYSERR_NODRIVER
               : MMSYSERR_NOERROR;
}

MMRESULT Standin::outLongMsg (HMIDIOUT handle, MIDIHDR* header, UINT size)
{
    count (callOutLongMsg);
    const auto calledMs = nowMs();
    std::shared_ptr<OutHandle> port;
    {
        const std::lock_guard<std::mutex> guard (stateMutex);
        port = findOut (handle);

        if (port == nullptr)
            return MMSYSERR_INVALHANDLE;
        if (const auto error = checkHeader (header, size); error != MMSYSERR_NOERROR)
            return error;
        if ((header->dwFlags & MHDR_PREPARED) == 0)
            return MIDIERR_UNPREPARED;
        if ((header->dwFlags & MHDR_INQUEUE) != 0)
            return MIDIERR_STILLPLAYING;
        if (port->dead)
            return goneError();
        if (header->dwBufferLength == 0)
            return MMSYSERR_INVALPARAM;

        // Only in-box sends to a unit are queued in inFlight. outReset waits for inFlight to
        // empty, and close refuses while the port still holds buffers.
        if (inBox() && port->endpoint.unit >= 0)
        {
            // The driver has the buffer until the device has taken all of it.
            header->dwFlags &= ~(DWORD) MHDR_DONE;
            header->dwFlags |= MHDR_INQUEUE;
            port->inFlight.push_back (header);
        }
    }

    const auto* data = reinterpret_cast<const std::uint8_t*> (header->lpData);
    const auto length = (size_t) header->dwBufferLength;
    MMRESULT result = MMSYSERR_NOERROR;

    if (port->endpoint.unit < 0)
    {
        ++synthMessages;
    }
    else if (inBox())
    {
        PortIntake::Result taken;
        {
            const std::lock_guard<std::mutex> turn (port->sendTurn);
            // resetting is passed by address, so a midiOutReset on another thread can change it
            // while take is running.
            taken = intakeOf (port->endpoint).take (data, length, longMessage, &port->resetting);
        }

        {
            const std::lock_guard<std::mutex> guard (stateMutex);
            // The header is removed and INQUEUE cleared under stateMutex, and the wait is then
            // woken, so a waiting outReset sees inFlight empty.
            port->inFlight.erase (std::find (port->inFlight.begin(), port->inFlight.end(), header));
            header->dwFlags &= ~(DWORD) MHDR_INQUEUE;
        }
        stateChanged.notify_all();

        // A buffer returned by midiOutReset is done as well; one the unit left with is not sent.
        if (taken == PortIntake::Result::unplugged)
            result = MMSYSERR_NODRIVER;
    }
    else
    {
        // Windows MIDI Services writes the buffer to the service in pieces of at most 2 KiB,
        // waiting for each to be read.
        const std::lock_guard<std::mutex> turn (port->sendTurn);
        // For example, 5,000 bytes go as 2,048, 2,048 and 904. The first failed piece stops the
        // rest, and that failure is returned.
        for (size_t offset = 0; offset < length && result == MMSYSERR_NOERROR; offset += ServicePipe::maximumMessage)
            result = sendToService (*port, data + offset, std::min (ServicePipe::maximumMessage, length - offset));
    }

    // blockedMs adds up the time the program spent in this call, from entry to return, including
    // the waits for the device or the service.
    if (port->endpoint.unit >= 0)
    {
        const auto blocked = nowMs() - calledMs;
        const std::lock_guard<std::timed_mutex> report (reportMutex);
        auto& stats = units[(size_t) port->endpoint.unit]->stats[(size_t) port->endpoint.jack];
        stats.blockedMs += blocked;
        stats.longestBlockMs = std::max (stats.longestBlockMs, blocked);
    }

    // A failed service send (MMSYSERR_ERROR) returns without setting DONE and without MOM_DONE. A
    // success or a departed unit gets both.
    if (result == MMSYSERR_NOERROR || result == MMSYSERR_NODRIVER)
    {
        header->dwFlags |= MHDR_DONE;
        notify ({ port->callback, (HANDLE) port->id, MOM_DONE, (DWORD_PTR) header, 0 });
    }

    return result;
}

MMRESULT Standin::sendToService (OutHandle& port, const std::uint8_t* data, size_t size)
{
    const auto sentMs = nowMs();

    if (port.pipe->send (data, size))
        return MMSYSERR_NOERROR;

    // The service gave up on the send (E_ABORT), which WinMM hands on as MMSYSERR_ERROR.
    bool tell = false;
    {
        const std::lock_guard<std::timed_mutex> report (reportMutex);
        ++units[(size_t) port.endpoint.unit]->stats[(size_t) port.endpoint.jack].failedSends;
        // The first ten failures are logged; the tenth adds the note that no more will be. Every
        // failure is still counted in failedSends.
        tell = failedSendLines++ < 10;
    }

    if (tell)
        log ("a send of " + std::to_string (size) + " bytes to " + describeEndpoint (port.endpoint) + " failed after " +
             format ("%.0f", nowMs() - sentMs) + " ms: the service did not take it (MMSYSERR_ERROR)" +
             (failedSendLines == 10 ? "; no more of these" : ""));

    return MMSYSERR_ERROR;
}

MMRESULT Standin::outReset (HMIDIOUT handle)
{
    count (callOutReset);
    std::shared_ptr<OutHandle> port;
    {
        std::unique_lock<std::mutex> lock (stateMutex);
        port = findOut (handle);

        if (port == nullptr)
            return MMSYSERR_INVALHANDLE;

        // Windows MIDI Services leaves an output's reset without effect.
        if (! inBox() || port->endpoint.unit < 0)
            return MMSYSERR_NOERROR;

        // In-box only: a reset on a handle whose unit left gives MMSYSERR_NODRIVER without
        // touching the intake.
        if (port->dead)
            return MMSYSERR_NODRIVER;

        // Buffers the driver still has come back done, whether the device took them or not.
        port->resetting = true;
        // stateMutex is released while wake runs and is taken back to wait. outLongMsg needs the
        // same lock to take its header out of inFlight, which is what ends this wait.
        lock.unlock();
        intakeOf (port->endpoint).wake();
        lock.lock();
        stateChanged.wait (lock, [&] { return port->inFlight.empty(); });
        port->resetting = false;
    }

    // Built once and shared by all resets.
    static const Bytes noteOffs = resetMessages();
    PortIntake::Result sent;
    {
        const std::lock_guard<std::mutex> turn (port->sendTurn);
        // takeIfTaking hands the note-offs over only when the intake is taking. Anything other
        // than taken adds all 6,192 bytes to resetBytesRefused.
        sent = intakeOf (port->endpoint).takeIfTaking (noteOffs.data(), noteOffs.size(), resetMessage);
    }

    {
        const std::lock_guard<std::timed_mutex> report (reportMutex);
        auto& stats = units[(size_t) port->endpoint.unit]->stats[(size_t) port->endpoint.jack];
        ++stats.resets;
        if (sent != PortIntake::Result::taken)
            stats.resetBytesRefused += noteOffs.size();
    }

    log ("midiOutReset on " + describeEndpoint (port->endpoint) + ": " + std::to_string (noteOffs.size()) +
         " bytes of note-off and sustain-off " +
         (sent == PortIntake::Result::taken ? "went to the device" : "were not taken"));

    // Bytes the intake did not take still count as a successful reset. Only a departed unit is an
    // error.
    return sent == PortIntake::Result::unplugged ? MMSYSERR_NODRIVER : MMSYSERR_NOERROR;
}

//==============================================================================
MMRESULT Standin::inGetDevCaps (UINT_PTR device, MIDIINCAPSW* caps, UINT size)
{
    count (callInGetDevCaps);

    if (caps == nullptr)
        return MMSYSERR_INVALPARAM;

    const std::lock_guard<std::mutex> guard (stateMutex);
    Endpoint endpoint;

    if (! findDevice (Direction::input, device, endpoint))
        return MMSYSERR_BADDEVICEID;

    MIDIINCAPSW result {};
    result.wMid = microsoft;
    // Every input reports the same manufacturer and product; only the name tells the inputs apart.
    result.wPid = wdmMidiIn;
    result.vDriverVersion = 0x0A00;
    copyName (endpointName (endpoint, Direction::input), result.szPname);
    std::memcpy (caps, &result, std::min<size_t> (size, sizeof (result)));
    return MMSYSERR_NOERROR;
}

MMRESULT Standin::inOpen (HMIDIIN* handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    count (callInOpen);

    if (handle == nullptr)
        return MMSYSERR_INVALPARAM;

    if (! isCallbackType (flags))
        return MMSYSERR_INVALFLAG;

    std::shared_ptr<InHandle> opened;
    {
        const std::lock_guard<std::mutex> guard (stateMutex);
        const auto list = listLocked (Direction::input);

        if (device >= list.size())
            return MMSYSERR_BADDEVICEID;

        const auto endpoint = list[device];

        // The in-box driver lets each input be opened only once at a time. Windows MIDI Services
        // lets any number of handles share an input, and deliverInputLocked then copies each reply
        // to all of them.
        if (inBox())
            for (const auto& [id, other] : inputs)
                if (! other->dead && other->endpoint.unit == endpoint.unit && other->endpoint.jack == endpoint.jack)
                    return MMSYSERR_ALLOCATED;

        opened = openLocked (inputs, endpoint, { callback, instance, flags });
        *handle = (HMIDIIN) opened->id;
    }

    announceOpen (Direction::input, *opened);
    return MMSYSERR_NOERROR;
}

MMRESULT Standin::inAddBuffer (HMIDIIN handle, MIDIHDR* header, UINT size)
{
    count (callInAddBuffer);
    const std::lock_guard<std::mutex> guard (stateMutex);
    const auto port = findIn (handle);

    if (port == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (const auto error = checkHeader (header, size); error != MMSYSERR_NOERROR)
        return error;
    if ((header->dwFlags & MHDR_PREPARED) == 0)
        return MIDIERR_UNPREPARED;
    if ((header->dwFlags & MHDR_INQUEUE) != 0)
        return MIDIERR_STILLPLAYING;
    if (port->dead)
        return goneError();

    // Buffers queue in the order they are added, and deliverInputLocked always fills the front
    // one. Clearing dwBytesRecorded makes a reused buffer start empty.
    header->dwFlags &= ~(DWORD) MHDR_DONE;
    header->dwFlags |= MHDR_INQUEUE;
    header->dwBytesRecorded = 0;
    port->buffers.push_back (header);
    return MMSYSERR_NOERROR;
}

MMRESULT Standin::inStart (HMIDIIN handle)
{
    count (callInStart);
    const std::lock_guard<std::mutex> guard (stateMutex);
    const auto port = findIn (handle);

    if (port == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (port->dead)
        return goneError();

    // A second start keeps the first start time, so time stamps count from the first start after
    // the last stop or reset.
    if (! port->started)
    {
        port->started = true;
        port->startMs = nowMs();
    }

    return MMSYSERR_NOERROR;
}

// Takes the header out of the queue, marks it done and queues MIM_LONGDATA with the milliseconds
// since start, or 0 if the input is not started. The caller sends the queued completions after
// releasing stateMutex.
void Standin::completeInputLocked (InHandle& port, MIDIHDR* header, std::vector<Completion>& completions)
{
    port.buffers.erase (std::find (port.buffers.begin(), port.buffers.end(), header));
    header->dwFlags &= ~(DWORD) MHDR_INQUEUE;
    header->dwFlags |= MHDR_DONE;
    const auto time = port.started ? (DWORD_PTR) (nowMs() - port.startMs) : 0;
    completions.push_back ({ port.callback, (HANDLE) port.id, MIM_LONGDATA, (DWORD_PTR) header, time });
}

MMRESULT Standin::inStop (HMIDIIN handle)
{
    count (callInStop);
    std::vector<Completion> completions;
    {
        const std::lock_guard<std::mutex> guard (stateMutex);
        const auto port = findIn (handle);

        if (port == nullptr)
            return MMSYSERR_INVALHANDLE;
        if (port->dead)
            return goneError();

        // The buffer being filled comes back; empty ones stay queued.
        if (! port->buffers.empty() && port->buffers.front()->dwBytesRecorded > 0)
            completeInputLocked (*port, port->buffers.front(), completions);

        port->started = false;
    }

    notifyAll (completions);
    return MMSYSERR_NOERROR;
}

MMRESULT Standin::inReset (HMIDIIN handle)
{
    count (callInReset);
    std::vector<Completion> completions;
    {
        const std::lock_guard<std::mutex> guard (stateMutex);
        const auto port = findIn (handle);

        if (port == nullptr)
            return MMSYSERR_INVALHANDLE;
        if (port->dead)
            return goneError();

        // Every queued buffer comes back done, filled or not.
        while (! port->buffers.empty())
            completeInputLocked (*port, port->buffers.front(), completions);

        // A reset also stops the input, so replies that arrive after it are lost until the next
        // midiInStart.
        port->started = false;
    }

    notifyAll (completions);
    return MMSYSERR_NOERROR;
}

//==============================================================================
void Standin::serveOutput (std::shared_ptr<ServicePipe> pipe, Endpoint endpoint)
{
    Bytes message;

    // A pipe refuses to send an empty message, so each message received here has at least one
    // byte, and message[0] can be read.
    while (pipe->receive (message))
    {
        // Three bytes or fewer that begin with a status byte other than F0 count as a short
        // message. For example, 90 3C 40 is short, while F0 7E F7 counts as long.
        const bool isShort = message.size() <= 3 && message[0] >= 0x80 && message[0] != 0xF0;
        if (intakeOf (endpoint).take (message.data(), message.size(), isShort ? shortMessage : longMessage) ==
            PortIntake::Result::unplugged)
        {
            // A departed unit ends the thread and closes the pipe, so the program's waiting send
            // fails.
            pipe->close();
            return;
        }
    }
}

void Standin::sendAsOtherProgram (int jack)
{
    // Another program with the port open on Windows MIDI Services plays a note now and then;
    // the service passes its messages on between ours.
    const std::uint8_t noteOn[] = { 0x90, 0x3C, 0x40 }, noteOff[] = { 0x80, 0x3C, 0x00 };
    auto& intake = *units[0]->intakes[(size_t) jack];

    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock (stateMutex);
            // Waits 250 ms between notes, or returns at once when the destructor sets stopping.
            if (stateChanged.wait_for (lock, std::chrono::milliseconds (250), [this] { return stopping; }))
                return;
        }

        // Each note goes to the first unit's intake tagged as another program's. The thread ends
        // when that unit has left.
        if (intake.take (noteOn, sizeof (noteOn), otherProgram) == PortIntake::Result::unplugged ||
            intake.take (noteOff, sizeof (noteOff), otherProgram) == PortIntake::Result::unplugged)
            return;
    }
}

void Standin::onReceived (int unit, int jack, const std::uint8_t* data, size_t size, double start, double end, int tag)
{
    int requests = 0;
    {
        const std::lock_guard<std::timed_mutex> report (reportMutex);
        auto& target = *units[(size_t) unit];
        // The receiver's outcome is read under reportMutex, and that lock is released before
        // stateMutex is taken for the replies. So no thread holds both locks at once here.
        const auto outcome = target.receivers[(size_t) jack].receive (data, size, start);
        auto& stats = target.stats[(size_t) jack];
        requests = outcome.identityRequests;

        if (tag == longMessage)
        {
            ++stats.longMessages;
            stats.longBytes += size;

            if (outcome.firmwarePiece)
            {
                ++stats.pieces;
                // The first piece's start time is set only while firstPieceMs is still negative.
                // The end time is updated on every piece, so the span runs from the first piece's
                // start to the last piece's end.
                if (stats.firstPieceMs < 0)
                    stats.firstPieceMs = start;
                stats.lastPieceEndMs = end;
            }
        }
        else if (tag == shortMessage)
            ++stats.shortMessages;
        else if (tag == resetMessage)
            stats.resetBytesTaken += size;
        else
            ++stats.otherProgramMessages;
    }

    const auto mode = options.replies[(size_t) jack];

    // Each identity request becomes one reply, due replyDelayMs after the message ended. With the
    // default 2 ms, a request whose message ended at 1,000.0 ms is answered at 1,002.0 ms.
    if (requests > 0 && mode != kxdevice::ReplyMode::none)
    {
        const std::lock_guard<std::mutex> guard (stateMutex);
        for (int i = 0; i < requests; ++i)
            pendingInput.push_back ({ end + options.replyDelayMs,
                                      unit,
                                      jack,
                                      kxdevice::makeIdentityReply (getPorts()[(size_t) jack].processor,
                                                                   options.versions[(size_t) jack],
                                                                   mode) });
        // A stable sort keeps replies that fall due at the same time in the order they were asked
        // for, and runDelivery takes them from the front.
        std::stable_sort (pendingInput.begin(),
                          pendingInput.end(),
                          [] (const PendingInput& a, const PendingInput& b) { return a.dueMs < b.dueMs; });
        stateChanged.notify_all();
    }
}

void Standin::unplugUnit (int unit, int jack)
{
    std::vector<Completion> completions;
    std::vector<std::shared_ptr<ServicePipe>> pipes;
    {
        const std::lock_guard<std::mutex> guard (stateMutex);

        // Only the first call for a unit does anything. The intakes of all three jacks can report
        // that the unit left, but it leaves once.
        if (! units[(size_t) unit]->plugged)
            return;

        units[(size_t) unit]->plugged = false;

        for (auto& [id, port] : outputs)
        {
            if (port->endpoint.unit == unit)
            {
                // Handles stay in their maps but are marked dead. Their calls then answer
                // goneError, and they must still be closed.
                port->dead = true;
                if (port->pipe)
                    pipes.push_back (port->pipe);
            }
        }

        // The driver hands back the buffers it had for the unit's inputs.
        for (auto& [id, port] : inputs)
        {
            if (port->endpoint.unit == unit)
            {
                port->dead = true;
                while (! port->buffers.empty())
                    completeInputLocked (*port, port->buffers.front(), completions);
            }
        }

        // Replies still waiting for the departed unit are dropped. deliverInputLocked also skips a
        // unit that is not plugged.
        pendingInput.erase (std::remove_if (pendingInput.begin(),
                                            pendingInput.end(),
                                            [unit] (const PendingInput& input) { return input.unit == unit; }),
                            pendingInput.end());
    }
    stateChanged.notify_all();

    // The intakes are unplugged and the pipes closed outside stateMutex, so threads blocked in
    // take or send can return while this thread finishes.
    for (auto& intake : units[(size_t) unit]->intakes)
        intake->unplug();
    for (auto& pipe : pipes)
        pipe->close();

    notifyAll (completions);

    size_t taken = 0;
    {
        const std::lock_guard<std::timed_mutex> report (reportMutex);
        for (auto& receiver : units[(size_t) unit]->receivers)
            receiver.markUnplugged();
        // The count of bytes is that of the jack whose threshold made the unit leave.
        taken = units[(size_t) unit]->receivers[(size_t) jack].getNumBytes();
    }

    log ("unplugged: " + unitName (options, unit) + " left once " + describeEndpoint ({ unit, jack }) + " had taken " +
         std::to_string (taken) + " bytes; " + describeCounts());
}

void Standin::deliverInputLocked (const PendingInput& input,
                                  std::vector<Completion>& completions,
                                  std::vector<std::string>& lost)
{
    const auto where = describeEndpoint ({ input.unit, input.jack });

    if (! units[(size_t) input.unit]->plugged)
        return;

    // Every live open handle on the jack gets its own copy of the reply, and each handle loses the
    // reply for its own reason.
    std::vector<std::shared_ptr<InHandle>> open;
    for (auto& [id, port] : inputs)
        if (! port->dead && port->endpoint.unit == input.unit && port->endpoint.jack == input.jack)
            open.push_back (port);

    if (open.empty())
        lost.push_back ("the identity reply on " + where + " was lost: its input is not open");

    for (auto& port : open)
    {
        if (! port->started)
        {
            lost.push_back ("the identity reply on " + where + " was lost: its input is not started");
            continue;
        }

        for (const auto byte : input.bytes)
        {
            // When the buffers run out partway through a reply, the rest of it is lost. Bytes
            // already written stay in the buffer that was being filled.
            if (port->buffers.empty())
            {
                lost.push_back ("the identity reply on " + where + " was lost: the program gave no buffer for it");
                break;
            }

            auto* header = port->buffers.front();
            header->lpData[header->dwBytesRecorded++] = (char) byte;

            // A buffer comes back at the end of a SysEx or when it is full. For example, a 15-byte
            // reply given 8-byte buffers fills and returns the first buffer, then ends in the
            // second buffer after 7 bytes.
            if (byte == 0xF7 || header->dwBytesRecorded >= header->dwBufferLength)
                completeInputLocked (*port, header, completions);
        }
    }
}

void Standin::runDelivery()
{
    std::unique_lock<std::mutex> lock (stateMutex);

    while (! stopping)
    {
        // Wakes at the earliest reply due, and at least every 50 ms. An early wake from
        // stateChanged only works out the time again.
        auto wakeMs = nowMs() + 50.0; // also to look for a request for the counts now and then
        if (! pendingInput.empty())
            wakeMs = std::min (wakeMs, pendingInput.front().dueMs);

        stateChanged.wait_until (lock, toTimePoint (wakeMs));

        if (stopping)
            break;

        std::vector<Completion> completions;
        std::vector<std::string> lost;

        // Delivers each reply that is due, front first; the list is sorted by due time.
        while (! pendingInput.empty() && pendingInput.front().dueMs <= nowMs())
        {
            deliverInputLocked (pendingInput.front(), completions, lost);
            pendingInput.pop_front();
        }

        // The completions and the log lines are handled without stateMutex, because callbacks may
        // call back into Standin.
        lock.unlock();
        notifyAll (completions);

        for (const auto& line : lost)
            log (line);

        if (! reportPath.empty())
        {
            // Another process asks for the counts by creating a file named after the report with
            // .request added. The counts are logged and the file deleted, so each request is
            // answered once.
            const auto request = reportPath + ".request";
            if (GetFileAttributesA (request.c_str()) != INVALID_FILE_ATTRIBUTES)
            {
                log (describeCounts());
                DeleteFileA (request.c_str());
            }
        }

        lock.lock();
    }
}

void Standin::notify (const Completion& completion)
{
    const auto& callback = completion.callback;

    switch (callback.flags & CALLBACK_TYPEMASK)
    {
    case CALLBACK_FUNCTION:
        // A function callback is called on the calling thread, with the instance given at open and
        // both parameters.
        if (callback.function != 0)
            reinterpret_cast<void (CALLBACK*) (HANDLE, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR)> (callback.function) (
                completion.handle, completion.message, callback.instance, completion.parameter1, completion.parameter2);
        break;
    case CALLBACK_WINDOW:
        // Window and thread callbacks get the handle as wParam and the first parameter as lParam.
        // The instance and the second parameter, such as an input time stamp, are not passed.
        PostMessageW (
            (HWND) callback.function, completion.message, (WPARAM) completion.handle, (LPARAM) completion.parameter1);
        break;
    case CALLBACK_THREAD:
        PostThreadMessageW (
            (DWORD) callback.function, completion.message, (WPARAM) completion.handle, (LPARAM) completion.parameter1);
        break;
    case CALLBACK_EVENT:
        // An event callback only gets its event set; which message it was is not passed on.
        SetEvent ((HANDLE) callback.function);
        break;
    default:
        break;
    }
}

void Standin::notifyAll (const std::vector<Completion>& completions)
{
    for (const auto& completion : completions)
        notify (completion);
}

//==============================================================================
void Standin::log (const std::string& line)
{
    // Each line is written under reportMutex, so lines from different threads are never mixed
    // together.
    const std::lock_guard<std::timed_mutex> report (reportMutex);
    appendToReport ("winmm-kx-device: " + line + "\n");
}

void Standin::appendToReport (const std::string& text)
{
    if (reportPath.empty())
        return;

    // Plain Windows file calls: this also runs while the process ends, after the C runtime's own
    // threads are gone.
    const auto file = CreateFileA (reportPath.c_str(),
                                   FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr,
                                   OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL,
                                   nullptr);
    // If the report cannot be opened, the text is dropped without an error.
    if (file == INVALID_HANDLE_VALUE)
        return;

    DWORD written = 0;
    // The file is opened, appended to and closed for every write, so it is complete whenever
    // another process reads it, and the sharing flags let that process open it meanwhile.
    WriteFile (file, text.data(), (DWORD) text.size(), &written, nullptr);
    CloseHandle (file);
}

std::string Standin::describeCounts()
{
    const std::lock_guard<std::timed_mutex> report (reportMutex);
    std::string pieces = "pieces so far: ", bytes = "bytes so far: ";

    for (size_t u = 0; u < units.size(); ++u)
    {
        for (const auto& receiver : units[u]->receivers)
        {
            const auto name = (u == 0 ? "" : "unit " + std::to_string (u + 1) + " ") + receiver.getPort().name;
            // first marks the first unit's first receiver, so commas come only between names.
            const bool first = u == 0 && &receiver == &units[u]->receivers.front();
            pieces += (first ? "" : ", ") + name + " " + std::to_string (receiver.getNumPieces());
            bytes += (first ? "" : ", ") + name + " " + std::to_string (receiver.getNumBytes());
        }
    }

    return pieces + "; " + bytes;
}

std::string Standin::describeDriver (int unit, int jack)
{
    const auto& stats = units[(size_t) unit]->stats[(size_t) jack];
    std::string line =
        describeEndpoint ({ unit, jack }) + " driver: " + std::to_string (stats.longMessages) + " long messages (" +
        std::to_string (stats.longBytes) + " bytes), " + format ("%.3f", stats.blockedMs / 1000.0) +
        " s in midiOutLongMsg (longest " + format ("%.2f", stats.longestBlockMs) + " ms), " +
        std::to_string (stats.shortMessages) + " short messages, " + std::to_string (stats.resets) + " midiOutReset (" +
        std::to_string (stats.resetBytesTaken) + " bytes of note-off and sustain-off taken, " +
        std::to_string (stats.resetBytesRefused) + " not), " + std::to_string (stats.failedSends) + " failed sends, " +
        std::to_string (stats.otherProgramMessages) + " messages from another program";

    if (stats.pieces > 0)
    {
        // The floor: every piece as soon as both the 3 ms pace and the driver allow.
        const auto pieceMs = std::max (3.0, 256.0 * 1000.0 / options.bytesPerSecond);
        const auto floorMs = (double) stats.pieces * pieceMs;
        const auto spanMs = stats.lastPieceEndMs - stats.firstPieceMs;
        line += "; firmware pieces " + std::to_string (stats.pieces) + " in " + format ("%.3f", spanMs / 1000.0) +
                " s from the first to the end of the last, floor " + std::to_string (stats.pieces) + " x " +
                format ("%.3f", pieceMs) + " ms = " + format ("%.3f", floorMs / 1000.0) + " s, " +
                format ("%.3f", spanMs / floorMs) + " x floor";
    }

    return line;
}

std::string Standin::finish()
{
    std::unique_lock<std::timed_mutex> report (reportMutex, std::defer_lock);

    // At process exit a thread may have been cut off holding the lock; then say so.
    if (! report.try_lock_for (std::chrono::seconds (2)))
    {
        const std::string text = "winmm-kx-device: the report is missing: a thread ended holding its lock\n";
        appendToReport (text);
        return text;
    }

    // The report is written only once; later calls return an empty string.
    if (finished)
        return {};
    finished = true;

    std::ostringstream out;
    int status = 0;

    if (! configurationError.empty())
    {
        out << "winmm-kx-device: configuration error: " << configurationError << "\n";
        status = 2;
    }

    for (size_t u = 0; u < units.size(); ++u)
    {
        const bool gone = ! units[u]->plugged;
        std::ostringstream lines;
        // The status is the highest of all units' statuses, or 2 for a configuration error. A
        // departed unit passes gone for each of its three ports.
        status = std::max (status, kxdevice::finishAndReport (units[u]->receivers, { gone, gone, gone }, lines));

        std::istringstream split (lines.str());
        for (std::string line; std::getline (split, line);)
            out << (u == 0 || line.rfind ("  ", 0) == 0 ? "" : "unit " + std::to_string (u + 1) + " ") << line << "\n";
    }

    for (size_t u = 0; u < units.size(); ++u)
        for (int jack = 0; jack < 3; ++jack)
            out << describeDriver ((int) u, jack) << "\n";

    out << "calls:";
    for (int call = 0; call < numCalls; ++call)
        out << (call == 0 ? " " : ", ") << callNames[call] << " " << calls[(size_t) call].load();
    // The synthesizer count includes both short and long messages sent to device 0.
    out << "; " << synthMessages.load() << " messages to " << synthName << "\n";
    out << "winmm-kx-device: done, status " << status << "\n";

    appendToReport (out.str());
    return out.str();
}
} // namespace kxwinmm
