#include "Gadget.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace kxusb
{
namespace
{
/** The controller file is named after the controller (dummy_udc, say); the endpoint files come later. */
std::string findControllerFile (const std::string& directory)
{
    DIR* dir = opendir (directory.c_str());

    if (dir == nullptr)
        throw SystemError (describeErrno ("cannot open the gadgetfs directory " + directory, errno) +
                           " (is gadgetfs mounted there? mount -t gadgetfs gadgetfs " + directory + ")");

    std::string name;

    while (const auto* entry = readdir (dir))
    {
        const std::string candidate = entry->d_name;

        if (candidate != "." && candidate != ".." && candidate.rfind ("ep", 0) != 0)
            name = candidate;
    }

    closedir (dir);

    if (name.empty())
        throw SystemError ("no controller file in " + directory +
                           " (is gadgetfs mounted there, and a USB device controller such as dummy_hcd loaded?)");

    return directory + "/" + name;
}
} // namespace

std::string describeErrno (const std::string& what, int error)
{
    return what + ": " + std::strerror (error);
}

GadgetController::GadgetController (const std::string& directory) : path (findControllerFile (directory))
{
    fd = open (path.c_str(), O_RDWR | O_CLOEXEC);

    if (fd < 0)
        throw SystemError (describeErrno ("cannot open " + path, errno) +
                           (errno == EBUSY ? " (is another device using it?)" : ""));

    // Tag 0, the full-speed configuration, the device descriptor. With no high-speed
    // configuration gadgetfs connects at full speed, as the unit does.
    Bytes message { 0, 0, 0, 0 };
    const auto configuration = makeConfigurationDescriptor();
    const auto device = makeDeviceDescriptor();
    message.insert (message.end(), configuration.begin(), configuration.end());
    message.insert (message.end(), device.begin(), device.end());

    if (write (fd, message.data(), message.size()) != (ssize_t) message.size())
    {
        const auto error = errno;
        close (fd);
        throw SystemError (describeErrno ("gadgetfs refused the descriptors written to " + path, error));
    }
}

GadgetController::~GadgetController()
{
    close (fd);
}

std::vector<usb_gadgetfs_event> GadgetController::readEvents()
{
    usb_gadgetfs_event events[8];
    const auto size = read (fd, events, sizeof (events));

    if (size < 0)
    {
        // EIDRM: the host gave up on a control request; the next read goes on normally.
        if (errno == EINTR || errno == EAGAIN || errno == EIDRM)
            return {};

        throw SystemError (describeErrno ("cannot read events from " + path, errno));
    }

    return std::vector<usb_gadgetfs_event> (events, events + (size_t) size / sizeof (events[0]));
}

void GadgetController::sendData (const Bytes& data)
{
    // A failure is the host's doing (it reset the bus or gave up); the next event tells.
    if (write (fd, data.data(), data.size()) < 0 && errno != EIDRM)
        std::fprintf (stderr, "usb-kx-device: %s\n", describeErrno ("a control reply failed", errno).c_str());
}

void GadgetController::acknowledge()
{
    std::uint8_t none = 0;

    if (read (fd, &none, 0) < 0 && errno != EIDRM)
        std::fprintf (stderr, "usb-kx-device: %s\n", describeErrno ("a control status stage failed", errno).c_str());
}

void GadgetController::refuse (const usb_ctrlrequest& request)
{
    // gadgetfs stalls on an access "in the wrong direction": a read for an IN request, a write
    // for an OUT request. It cannot stall an OUT request whose data it has already taken.
    std::uint8_t buffer[256];
    const auto length = std::min<size_t> (sizeof (buffer), request.wLength);

    if ((request.bRequestType & USB_DIR_IN) != 0)
        (void) read (fd, buffer, 0);
    else if (length > 0)
        (void) read (fd, buffer, length);
    else
        (void) write (fd, buffer, 0);
}

Endpoint::Endpoint (const std::string& pathToUse, const Bytes& descriptor) : path (pathToUse)
{
    fd = open (path.c_str(), O_RDWR | O_CLOEXEC);

    if (fd < 0)
        throw SystemError (describeErrno ("cannot open the endpoint file " + path, errno));

    Bytes message { 1, 0, 0, 0 }; // tag 1, then the endpoint's descriptor
    message.insert (message.end(), descriptor.begin(), descriptor.end());

    if (::write (fd, message.data(), message.size()) != (ssize_t) message.size())
    {
        const auto error = errno;
        close (fd);
        throw SystemError (describeErrno ("gadgetfs refused the endpoint descriptor for " + path, error));
    }
}

Endpoint::~Endpoint()
{
    close (fd);
}

long Endpoint::read (std::uint8_t* buffer, size_t size)
{
    const auto received = ::read (fd, buffer, size);
    return received < 0 ? -errno : (long) received;
}

long Endpoint::write (const std::uint8_t* data, size_t size)
{
    const auto written = ::write (fd, data, size);
    return written < 0 ? -errno : (long) written;
}
} // namespace kxusb
