/*
 * Acts as the receiving end of one port. A mutex and a busy flag let the takers go one message at
 * a time. Each message occupies the port for its size divided by the rate, starting when the
 * previous one finishes. Before each start, the loop checks in turn for an unplug, a cancel, a
 * pause, a stop for good, a due stall or stop, an unplug fault and a busy port. Callbacks run with
 * the lock released, while busy still holds other takers back. unplug and wake notify the
 * condition variable so that waiters look again.
 */
#include "PortIntake.h"

#include <chrono>
#include <thread>

namespace kxwinmm
{
namespace
{
// The last 1.5 ms before a message's end is spent yielding rather than in a timed wait.
constexpr double spinMs = 1.5;

std::chrono::steady_clock::time_point toTimePoint (double timeMs)
{
    using namespace std::chrono;
    // Reads timeMs as milliseconds since steady_clock's epoch.
    return steady_clock::time_point (duration_cast<steady_clock::duration> (duration<double, std::milli> (timeMs)));
}
} // namespace

// For example, 3125 bytes/s gives 3.125 bytes/ms, so a 256-byte message occupies the port for
// 81.92 ms.
PortIntake::PortIntake (std::string name, double bytesPerSecond, Faults faultsToUse, Events eventsToUse)
    : portName (std::move (name)), bytesPerMs (bytesPerSecond / 1000.0), faults (std::move (faultsToUse)),
      events (std::move (eventsToUse))
{
}

PortIntake::Result PortIntake::take (const std::uint8_t* data, size_t size, int tag, const std::atomic<bool>* cancel)
{
    return takeMessage (data, size, tag, cancel, true);
}

PortIntake::Result PortIntake::takeIfTaking (const std::uint8_t* data, size_t size, int tag)
{
    return takeMessage (data, size, tag, nullptr, false);
}

bool PortIntake::interrupted (const std::atomic<bool>* cancel) const
{
    return unplugged || (cancel != nullptr && cancel->load());
}

bool PortIntake::waitUntil (std::unique_lock<std::mutex>& lock, double timeMs, const std::atomic<bool>* cancel)
{
    // The return value is true when woken by an unplug or cancel, and false on timeout. Callers
    // loop again and recheck everything either way.
    return changed.wait_until (lock, toTimePoint (timeMs), [&] { return interrupted (cancel); });
}

PortIntake::Result PortIntake::takeMessage (
    const std::uint8_t* data, size_t size, int tag, const std::atomic<bool>* cancel, bool waitIfStopped)
{
    std::unique_lock<std::mutex> lock (mutex);

    // One message at a time, in the order they come.
    changed.wait (lock, [&] { return ! busy || interrupted (cancel); });

    // Unplug is checked before cancel, so an unplugged port reports unplugged even when the cancel
    // flag is also set.
    if (unplugged)
        return Result::unplugged;
    if (cancel != nullptr && cancel->load())
        return Result::cancelled;

    busy = true;
    // The destructor clears busy on every return path and wakes the next taker. turn is built
    // after lock, so it is destroyed while the lock is still held.
    struct Turn
    {
        PortIntake& intake;
        ~Turn()
        {
            intake.busy = false;
            intake.changed.notify_all();
        }
    } turn { *this };

    // Events go out without the lock: whoever hears them may look at this port again.
    const auto tell = [&] (const std::string& what)
    {
        // busy stays true while unlocked, so other messages keep waiting.
        lock.unlock();
        if (events.log)
            events.log (portName + ": " + what);
        lock.lock();
    };

    for (;;)
    {
        if (unplugged)
            return Result::unplugged;
        if (cancel != nullptr && cancel->load())
            return Result::cancelled;

        const auto now = kxdevice::nowMs();

        if (pausedUntilMs > now)
        {
            waitUntil (lock, pausedUntilMs, cancel);
            // Logs only when the pause has really ended, not when an unplug or cancel woke the
            // wait.
            if (pausedUntilMs <= kxdevice::nowMs())
                tell ("taking again");
            continue;
        }

        if (stoppedForGood)
        {
            // take waits here until an unplug or cancel; takeIfTaking refuses at once.
            if (! waitIfStopped)
                return Result::refused;
            changed.wait (lock, [&] { return interrupted (cancel); });
            continue;
        }

        // Stalls fire in order, one per pass, and nextStall makes each fire once. For example, a
        // stall set after 1024 bytes, with 1280 bytes taken, pauses before the next message.
        if (nextStall < faults.stalls.size() && takenBytes >= faults.stalls[nextStall].afterBytes)
        {
            const auto milliseconds = faults.stalls[nextStall++].milliseconds;
            pausedUntilMs = now + milliseconds;
            tell ("stalling for " + std::to_string (milliseconds) + " ms after " + std::to_string (takenBytes) +
                  " bytes");
            continue;
        }

        if (faults.stopAfter && takenBytes >= *faults.stopAfter)
        {
            stoppedForGood = true;
            tell ("stopped taking for good after " + std::to_string (takenBytes) + " bytes");
            continue;
        }

        if (faults.unplugAfter && takenBytes >= *faults.unplugAfter)
        {
            // Resetting first makes the fault fire once. The callback runs unlocked because
            // unplug() takes this mutex, and the next pass then sees unplugged.
            faults.unplugAfter.reset();
            lock.unlock();
            if (events.unplugUnit)
                events.unplugUnit();
            lock.lock();
            continue;
        }

        // The message starts at the later of now and the moment the previous one finished.
        const auto start = std::max (now, freeAtMs);

        if (start > now)
        {
            waitUntil (lock, start, cancel);
            continue;
        }

        // The device takes the message now; it is no longer the program's to take back. A
        // driver's blocked caller wakes as the device finishes; the system's timed waits end a
        // millisecond or more late (under Wine several), so the last stretch is spun.
        freeAtMs = start + (double) size / bytesPerMs;
        // From here only an unplug ends the wait early; a cancel no longer applies.
        changed.wait_until (lock, toTimePoint (freeAtMs - spinMs), [this] { return unplugged; });

        while (! unplugged && kxdevice::nowMs() < freeAtMs)
        {
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        }

        if (unplugged)
        {
            tell ("a message of " + std::to_string (size) + " bytes was cut short by the unplug");
            return Result::unplugged;
        }

        // Bytes count only once the whole message is taken, and the fault thresholds compare
        // against this total.
        takenBytes += size;
        const auto end = freeAtMs;
        lock.unlock();
        if (events.received)
            events.received (data, size, start, end, tag);
        lock.lock();
        return Result::taken;
    }
}

void PortIntake::unplug()
{
    {
        const std::lock_guard<std::mutex> guard (mutex);
        unplugged = true;
    }
    changed.notify_all();
}

void PortIntake::wake()
{
    {
        // Taking the lock orders the flag's change before the waiter's next look at it.
        const std::lock_guard<std::mutex> guard (mutex);
    }
    changed.notify_all();
}

size_t PortIntake::getTakenBytes() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return takenBytes;
}

bool PortIntake::hasStoppedForGood() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return stoppedForGood;
}
} // namespace kxwinmm
