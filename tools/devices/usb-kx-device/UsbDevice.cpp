/*
 * Plays the KX unit on the USB bus through gadgetfs. run opens the controller and repeats pollOnce
 * until the run is over, and each pass waits up to 50 ms on both the reader's queue and the
 * controller's events. A SET_CONFIGURATION request starts an OutReader and an InWriter on the
 * endpoint files, and a host reset, an unplug or a unit reset destroys them again. checkArrived
 * runs on the main thread: it takes what the reader queued, splits it per cable, feeds each port's
 * receiver and answers identity requests through the writer.
 */
#include "UsbDevice.h"

#include "DeviceProgram.h"

#include <algorithm>
#include <cstdio>

namespace kxusb
{
using namespace kxdevice;

UsbDevice::UsbDevice (const UsbOptions& optionsToUse)
    : options (optionsToUse), receivers (makeReceivers (options, 0, PortReceiver::Arrival::stream)),
      expectedImageBytes (sumExpectedImageBytes (options)), versions (options.versions)
{
    // The counters are atomics the reader thread adds to, so each is set to zero explicitly before
    // any reader exists.
    for (auto& count : counts)
        count = 0;
}

int UsbDevice::run()
{
    auto ending = Ending::done;

    try
    {
        controller = std::make_unique<GadgetController> (options.gadgetDirectory);
        say ("on the bus through " + controller->getPath() + ", waiting for the host");

        ending = runUntilOver (
            options,
            [this] { return isRunComplete (options, receivers, unplugged); },
            [this]
            {
                pollOnce();

                // Exchanging with false clears each request flag as it is read, so one signal
                // prints or resets exactly once.
                if (requests().counts.exchange (false))
                    say ("bytes so far: " + describeCounts (counts));

                if (requests().reset.exchange (false))
                    resetUnit();
            });
    }
    catch (const SystemError& error)
    {
        say (error.what());
        stopTransfers();
        return 2;
    }

    // Stopping the reader first means nothing more is queued. Closing the controller then leaves
    // the bus, and checkArrived still checks what was queued before the report is made.
    stopTransfers();
    controller.reset();
    checkArrived();
    return reportAndEnd (receivers, unplugged, ending);
}

void UsbDevice::pollOnce()
{
    pollfd descriptors[2] = { { queue.getFd(), POLLIN, 0 }, { -1, POLLIN, 0 } };

    if (controller)
        descriptors[1].fd = controller->getFd();

    // A timeout or an error returns without draining the queue; the 50 ms bound lets run re-check
    // whether the run is over at least that often.
    if (poll (descriptors, 2, 50) <= 0)
        return;

    checkArrived();

    // The reader only raises this flag; the bus is left here on the main thread, after the queued
    // bytes have been checked.
    if (reader && reader->wantsDisconnect())
        disconnect();

    // POLLHUP is read too, so the events that remain are still handled.
    if (controller && (descriptors[1].revents & (POLLIN | POLLHUP)) != 0)
        for (const auto& event : controller->readEvents())
            handle (event);
}

void UsbDevice::handle (const usb_gadgetfs_event& event)
{
    switch (event.type)
    {
    case GADGETFS_CONNECT:
        // Only the first CONNECT after start or after a reset sets the time that startTransfers
        // reports from.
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
void UsbDevice::handle (const usb_ctrlrequest& request)
{
    const auto value = request.wValue;

    // wValue holds the descriptor type in its high byte and the index in its low byte; for example
    // 0x0302 asks for string 2.
    if (request.bRequestType == USB_DIR_IN && request.bRequest == USB_REQ_GET_DESCRIPTOR &&
        (value >> 8) == USB_DT_STRING)
    {
        const auto descriptor = makeStringDescriptor ((std::uint8_t) (value & 0xFF));

        // The reply is cut to wLength, so a host asking for 2 bytes gets only the length and type
        // bytes.
        if (descriptor.empty())
            controller->refuse (request);
        else
            controller->sendData (
                Bytes (descriptor.begin(), descriptor.begin() + std::min<size_t> (descriptor.size(), request.wLength)));
    }
    else if (request.bRequestType == USB_DIR_OUT && request.bRequest == USB_REQ_SET_CONFIGURATION)
    {
        // Endpoints first: the host may send as soon as the request completes.
        stopTransfers();
        // Configuration value 0 means unconfigured: the transfers stay stopped.
        if ((value & 0xFF) != 0)
            startTransfers();
        controller->acknowledge();
    }
    else if (request.bRequestType == (USB_DIR_OUT | USB_RECIP_INTERFACE) && request.bRequest == USB_REQ_SET_INTERFACE &&
             value == 0 && request.wIndex < 2)
    {
        controller->acknowledge();
    }
    else if (request.bRequestType == (USB_DIR_IN | USB_RECIP_INTERFACE) && request.bRequest == USB_REQ_GET_INTERFACE &&
             request.wIndex < 2)
    {
        // Both interfaces have only alternate setting 0.
        controller->sendData ({ 0 });
    }
    else
    {
        controller->refuse (request);
    }
}

void UsbDevice::startTransfers()
{
    const auto directory = options.gadgetDirectory;
    // The file names match endpoint addresses 0x02 (OUT) and 0x81 (IN) of the configuration
    // descriptor.
    reader = std::make_unique<OutReader> (options, directory + "/ep2out-bulk", queue, counts, expectedImageBytes);
    writer = std::make_unique<InWriter> (directory + "/ep1in-bulk");

    char elapsed[32];
    std::snprintf (elapsed, sizeof (elapsed), "%.3f", (nowMs() - connectedAt) / 1000.0);
    say (std::string ("configured ") + elapsed +
         " s after connecting; KX Control, KX Audio, KX Graphics on cables 0, 1, 2");
}

void UsbDevice::stopTransfers()
{
    reader.reset();
    writer.reset();
}

/** Leaves the bus for good, as an unplugged unit does. */
void UsbDevice::disconnect()
{
    stopTransfers();
    controller.reset();
    // The queue is drained before the cables are marked unplugged, because checkArrived skips
    // unplugged cables and would otherwise drop those bytes.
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
void UsbDevice::resetUnit()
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
        // The reset count picks the version, stopping at the last one: with two versions given,
        // reset 1 takes the first, and resets 2, 3 and later take the second.
        if (const auto& given = options.newVersions[i]; ! given.empty())
            versions[i] = given[std::min ((size_t) resets, given.size()) - 1];

        const auto& v = versions[i];
        reported += (i == 0 ? "" : ", ") + std::string (getPorts()[i].name) + " " + std::to_string (v[0]) + "." +
                    std::to_string (v[1]) + "." + std::to_string (v[2]) + "." + std::to_string (v[3]);
    }

    // A new controller puts the unit back on the bus; clearing connectedAt lets the next CONNECT
    // set a fresh time.
    controller = std::make_unique<GadgetController> (options.gadgetDirectory);
    connectedAt = -1.0;
    say ("reset: back on the bus, reporting " + reported);
}

/** Checks what the reader has queued, port by port, and answers identity requests. */
void UsbDevice::checkArrived()
{
    for (const auto& chunk : queue.takeAll())
    {
        const auto decoded = decodePackets (chunk.data.data(), chunk.data.size());

        // Bad packets are reported only once per run, to every receiver, with the first problem of
        // the first chunk that had any.
        if (decoded.badPackets > 0 && ! reportedBadPackets)
        {
            reportedBadPackets = true;
            for (auto& receiver : receivers)
                receiver.addProblem (decoded.firstProblem);
        }

        for (size_t cable = 0; cable < receivers.size(); ++cable)
        {
            const auto& bytes = decoded.bytes[cable];

            // A cable left empty by this chunk, or one already unplugged, is not fed.
            if (bytes.empty() || unplugged[cable])
                continue;

            const auto outcome = receivers[cable].receive (bytes.data(), bytes.size(), chunk.timeMs);

            // One reply is sent for each identity request the receiver counted in these bytes.
            for (int i = 0; i < outcome.identityRequests; ++i)
                reply (cable);
        }
    }
}

void UsbDevice::reply (size_t cable)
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
} // namespace kxusb
