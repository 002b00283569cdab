#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace kxdevice
{
/**
    What a thread that only reads hands over to the thread that checks it. The checking thread
    may wait for it in poll() beside other files: an eventfd says that something was handed over
    (or that the reader asks for something without data, signal()).
*/
template <typename Item> class HandOff
{
public:
    HandOff() : wakeUp (eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (wakeUp < 0)
            throw std::runtime_error (std::string ("cannot create an eventfd: ") + std::strerror (errno));
    }

    ~HandOff() { close (wakeUp); }

    HandOff (const HandOff&) = delete;
    HandOff& operator= (const HandOff&) = delete;

    int getFd() const { return wakeUp; }

    void push (Item item)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            items.push_back (std::move (item));
        }
        signal();
    }

    /** Wakes the checking thread without data. */
    void signal()
    {
        const std::uint64_t one = 1;
        (void) write (wakeUp, &one, sizeof (one));
    }

    /** Everything handed over so far, after waiting up to the time given for the first. */
    std::deque<Item> takeAll (std::chrono::milliseconds wait = std::chrono::milliseconds (0))
    {
        if (wait.count() > 0)
        {
            pollfd descriptor { wakeUp, POLLIN, 0 };
            (void) poll (&descriptor, 1, (int) wait.count());
        }

        std::uint64_t count = 0;
        (void) read (wakeUp, &count, sizeof (count));
        const std::lock_guard<std::mutex> lock (mutex);
        return std::exchange (items, {});
    }

private:
    const int wakeUp;
    std::mutex mutex;
    std::deque<Item> items;
};
} // namespace kxdevice
