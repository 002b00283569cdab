#pragma once

#include "UsbMidi.h"

#include <linux/usb/gadgetfs.h>
#include <stdexcept>

/**
    The device side of the kernel's gadgetfs: the controller file, which carries the descriptors
    and then the bus events and the control requests gadgetfs leaves to user space, and the
    endpoint files.
*/
namespace kxusb
{
/** A system call failed; the message says what was tried and why it failed. */
struct SystemError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** "what: strerror(errno)". */
std::string describeErrno (const std::string& what, int error);

class GadgetController
{
public:
    /**
        Opens the controller file in the gadgetfs directory and writes the descriptors: from then
        on the host sees the device plugged in. Closing it (the destructor) unplugs it.
    */
    explicit GadgetController (const std::string& directory);
    ~GadgetController();

    GadgetController (const GadgetController&) = delete;
    GadgetController& operator= (const GadgetController&) = delete;

    int getFd() const { return fd; }
    const std::string& getPath() const { return path; }

    /** The events waiting; call it when the file is readable. */
    std::vector<usb_gadgetfs_event> readEvents();

    /** Answers the control request just read with data (it must be an IN request). */
    void sendData (const Bytes& data);

    /** Completes an OUT request without data (SET_CONFIGURATION and the like). */
    void acknowledge();

    /** Refuses the control request just read; for an OUT request with data the data is read and ignored. */
    void refuse (const usb_ctrlrequest& request);

private:
    std::string path;
    int fd = -1;
};

/**
    One bulk endpoint file, configured for the current connection, with blocking reads and
    writes that a signal interrupts. Not gadgetfs's asynchronous I/O, which would let several
    reads be queued: on Debian 12's kernel with dummy_hcd it hangs the whole machine within
    seconds of streaming (and at once for a short IN write or an io_cancel).
*/
class Endpoint
{
public:
    Endpoint (const std::string& path, const Bytes& descriptor);
    ~Endpoint();

    Endpoint (const Endpoint&) = delete;
    Endpoint& operator= (const Endpoint&) = delete;

    /** One transfer of at most size bytes (OUT endpoint); bytes read or -errno (-EINTR on a signal). */
    long read (std::uint8_t* buffer, size_t size);

    /** Writes (IN endpoint) and waits until the host has taken it; bytes written or -errno. */
    long write (const std::uint8_t* data, size_t size);

private:
    std::string path;
    int fd = -1;
};
} // namespace kxusb
