#pragma once

#include <array>
#include <juce_core/juce_core.h>

/**
    The clock a pacing thread keeps its schedule by, and its waits.

    The system's wake-ups are late by more than the one per cent a schedule of 3 ms allows, but
    by little at real-time priority. So a wait on time sleeps to just short of its deadline and
    spins the rest, and the margin it spins is kept to what the latest wake-ups have needed.
*/
class Pacer
{
public:
    /** Milliseconds on the monotonic clock. */
    static double nowMs();

    /** Asks the system to wake the calling thread as close to its deadlines as it can. */
    static void makeWakeUpsPrecise();

    /** Sleeps until the clock reaches the time, without spinning: for waits that need no
        precision. An absolute deadline, so that a late wake-up is never followed by a short sleep
        that adds to it. */
    static void sleepUntil (double deadlineMs);

    /** Waits, sleeping then spinning, until the clock reaches the deadline. False as soon as the
        thread is asked to exit, which is checked first, also when the deadline has passed. */
    bool waitUntil (double deadlineMs, const juce::Thread& thread);

private:
    /** A margin that the latest wake-ups all fitted in, with room to spare: the deadline is then
        nearly always met by spinning, and the spinning stays as short as the system allows. A
        wake-up late by far (a busy host) is left out: no margin short of the whole interval
        would catch it. */
    void learnFromWakeUp (double lateMs);

    static constexpr double minSpinMs = 0.02;
    static constexpr double maxSpinMs = 0.4;
    static constexpr double ignoredLatenessMs = 1.0;

    double spinMs = maxSpinMs;
    std::array<double, 32> recentLateness {};
    size_t nextLateness = 0;
};
