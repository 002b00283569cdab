#pragma once

#include "StandinOptions.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kxwinmm
{
/**
    Where the bytes for one of the unit's ports leave the driver: it takes one message at a time
    at the driver's rate, and holds back as the faults say (a pause, a stop for good, the unit
    leaving). A message counts as received once the device has taken all of it; a caller blocks
    until then, as a synchronous driver call does.
*/
class PortIntake
{
public:
    struct Faults
    {
        std::vector<Stall> stalls; // this port's, in byte order
        std::optional<size_t> stopAfter;
        std::optional<size_t> unplugAfter;
    };

    struct Events
    {
        /** A whole message the device took, from startMs to endMs; tag is the caller's. */
        std::function<void (const std::uint8_t* data, size_t size, double startMs, double endMs, int tag)> received;
        /** Something the device did on its own (a pause, a stop), for the report. */
        std::function<void (const std::string& what)> log;
        /** This port's unplug fault has come: the unit is to leave now. */
        std::function<void()> unplugUnit;
    };

    PortIntake (std::string portName, double bytesPerSecond, Faults faults, Events events);

    enum class Result
    {
        taken,
        cancelled, // the cancel flag was set before the device began to take the message
        unplugged, // the unit left before it had the whole message
        refused    // the device has stopped taking for good (takeIfTaking only)
    };

    /**
        Blocks until the device has taken the whole message. The cancel flag, if given, is
        looked at while the message waits for its turn; once the device has begun, it finishes.
    */
    Result take (const std::uint8_t* data, size_t size, int tag, const std::atomic<bool>* cancel = nullptr);

    /** The same, but a device that has stopped for good refuses the message at once. */
    Result takeIfTaking (const std::uint8_t* data, size_t size, int tag);

    /** The unit has left: every waiting and later message gets Result::unplugged. */
    void unplug();

    /** A cancel flag given to take() has been set. */
    void wake();

    size_t getTakenBytes() const;
    bool hasStoppedForGood() const;

private:
    Result
    takeMessage (const std::uint8_t* data, size_t size, int tag, const std::atomic<bool>* cancel, bool waitIfStopped);
    bool waitUntil (std::unique_lock<std::mutex>& lock, double timeMs, const std::atomic<bool>* cancel);
    bool interrupted (const std::atomic<bool>* cancel) const;

    const std::string portName;
    const double bytesPerMs;
    Faults faults;
    const Events events;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool busy = false;
    bool unplugged = false;
    bool stoppedForGood = false;
    size_t nextStall = 0;
    double pausedUntilMs = 0.0; // a pause goes on even for a message cancelled while it waited
    size_t takenBytes = 0;
    double freeAtMs = 0.0;
};
} // namespace kxwinmm
