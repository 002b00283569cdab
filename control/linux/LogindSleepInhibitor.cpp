#include "control/linux/LogindSleepInhibitor.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <system_error>
#include <systemd/sd-bus.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace
{
struct BusCloser
{
    void operator() (sd_bus* bus) const { sd_bus_close_unref (bus); }
};

struct SlotUnref
{
    void operator() (sd_bus_slot* slot) const { sd_bus_slot_unref (slot); }
};

using Bus = std::unique_ptr<sd_bus, BusCloser>;
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

/** poll's timeout until a time on the monotonic clock, as sd-bus gives its deadlines. */
int millisecondsUntil (uint64_t monotonicMicroseconds)
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    const auto nowMicroseconds = (uint64_t) now.tv_sec * 1000000u + (uint64_t) now.tv_nsec / 1000u;

    if (monotonicMicroseconds <= nowMicroseconds)
        return 0;

    return (int) std::min<uint64_t> ((monotonicMicroseconds - nowMicroseconds + 999u) / 1000u, INT_MAX);
}
} // namespace

/**
    The thread that speaks to the bus. The message thread only says whether the lock is wanted;
    everything of sd-bus lives on this thread, as an sd-bus connection belongs to one thread.
*/
class LogindSleepInhibitor::Worker
{
public:
    Worker (std::string whoToShow, std::string whyToShow) : who (std::move (whoToShow)), why (std::move (whyToShow))
    {
        wakeFd = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);

        if (wakeFd < 0)
            return;

        try
        {
            thread = std::thread ([this] { run(); });
        }
        catch (const std::system_error&)
        {
            close (wakeFd);
            wakeFd = -1;
        }
    }

    ~Worker()
    {
        if (! thread.joinable())
            return;

        {
            const std::lock_guard<std::mutex> guard (mutex);
            stopping = true;
        }

        wake();
        thread.join();
        close (wakeFd);
    }

    void setWanted (bool shouldHold)
    {
        if (! thread.joinable())
            return;

        {
            const std::lock_guard<std::mutex> guard (mutex);

            if (wanted == shouldHold)
                return;

            wanted = shouldHold;
            holds += shouldHold ? 1u : 0u;
        }

        wake();
    }

private:
    void wake()
    {
        const uint64_t one = 1;

        // An eventfd write fails only when its counter is full, and then the thread is woken anyway.
        [[maybe_unused]] const auto written = write (wakeFd, &one, sizeof (one));
    }

    void run()
    {
        unsigned holdsSeen = 0;

        for (;;)
        {
            auto shouldHold = false;
            auto holdsNow = 0u;

            {
                const std::lock_guard<std::mutex> guard (mutex);

                if (stopping)
                    break;

                shouldHold = wanted;
                holdsNow = holds;
            }

            // One question per hold: a system that refused or did not answer is not asked again
            // until the next update. A release and hold missed in between keep what there is.
            if (! shouldHold)
                letGo();
            else if (holdsNow != holdsSeen && lockFd < 0 && call == nullptr)
                ask();

            holdsSeen = holdsNow;
            waitForWork();
            processBus();
        }

        letGo();
    }

    void ask()
    {
        sd_bus* opened = nullptr;

        if (sd_bus_open_system (&opened) < 0)
            return;

        bus.reset (opened);
        sd_bus_slot* pending = nullptr;

        if (sd_bus_call_method_async (bus.get(),
                                      &pending,
                                      "org.freedesktop.login1",
                                      "/org/freedesktop/login1",
                                      "org.freedesktop.login1.Manager",
                                      "Inhibit",
                                      onReply,
                                      this,
                                      "ssss",
                                      "sleep:idle",
                                      who.c_str(),
                                      why.c_str(),
                                      "block") < 0)
        {
            bus.reset();
            return;
        }

        call.reset (pending);
    }

    static int onReply (sd_bus_message* reply, void* userData, sd_bus_error*)
    {
        auto& self = *static_cast<Worker*> (userData);
        self.answered = true;
        int fd = -1;

        // The descriptor belongs to the message, which goes when this returns: keep a copy.
        if (! sd_bus_message_is_method_error (reply, nullptr) && sd_bus_message_read (reply, "h", &fd) > 0 && fd >= 0)
            self.lockFd = fcntl (fd, F_DUPFD_CLOEXEC, 3);

        return 0;
    }

    void waitForWork()
    {
        pollfd fds[2] {};
        fds[0].fd = wakeFd;
        fds[0].events = POLLIN;
        nfds_t count = 1;
        auto timeoutMs = -1;

        if (bus != nullptr)
        {
            const auto busFd = sd_bus_get_fd (bus.get());
            const auto events = sd_bus_get_events (bus.get());
            uint64_t deadline = 0;

            if (busFd >= 0 && events >= 0)
            {
                fds[1].fd = busFd;
                fds[1].events = (short) events;
                count = 2;
            }
            else
            {
                timeoutMs = 0; // a broken connection: processBus finds out at once
            }

            if (timeoutMs != 0 && sd_bus_get_timeout (bus.get(), &deadline) >= 0 && deadline != UINT64_MAX)
                timeoutMs = millisecondsUntil (deadline);
        }

        if (poll (fds, count, timeoutMs) > 0 && (fds[0].revents & POLLIN) != 0)
        {
            uint64_t wakes = 0;
            [[maybe_unused]] const auto readBytes = read (wakeFd, &wakes, sizeof (wakes));
        }
    }

    void processBus()
    {
        if (bus == nullptr)
            return;

        auto result = 0;

        do
            result = sd_bus_process (bus.get(), nullptr);
        while (result > 0 && ! answered);

        // The answer is all this connection is for, and a broken one will never give it.
        if (result < 0 || answered)
        {
            call.reset();
            bus.reset();
            answered = false;
        }
    }

    void letGo()
    {
        // An answer still due is dropped unread, and the lock it may carry with it.
        call.reset();
        bus.reset();
        answered = false;

        if (lockFd >= 0)
        {
            close (lockFd);
            lockFd = -1;
        }
    }

    const std::string who, why;

    std::mutex mutex;
    bool wanted = false;
    unsigned holds = 0;
    bool stopping = false;
    int wakeFd = -1;

    // Only the thread touches these.
    Bus bus;
    Slot call;
    bool answered = false;
    int lockFd = -1;

    std::thread thread;
};

LogindSleepInhibitor::LogindSleepInhibitor (const juce::String& who, const juce::String& why)
    : worker (std::make_unique<Worker> (who.toStdString(), why.toStdString()))
{
}

LogindSleepInhibitor::~LogindSleepInhibitor() = default;

void LogindSleepInhibitor::hold()
{
    worker->setWanted (true);
}

void LogindSleepInhibitor::release()
{
    worker->setWanted (false);
}

std::unique_ptr<SleepInhibitor> createSystemSleepInhibitor (const juce::String& who, const juce::String& why)
{
    return std::make_unique<LogindSleepInhibitor> (who, why);
}
