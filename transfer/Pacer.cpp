/*
 * Gives a pacing thread its clock and its waits. waitUntil sleeps through sleepUntil to a margin
 * before the deadline, then yields in a loop until the deadline passes. Each sleep's lateness goes
 * to learnFromWakeUp, which resizes that margin for later waits from the last 32 readings.
 */
#include "transfer/Pacer.h"

#include <chrono>
#include <thread>

#if JUCE_LINUX || JUCE_BSD
#include <cerrno>
#include <time.h>
#endif

#if JUCE_LINUX
#include <sys/prctl.h>
#endif

double Pacer::nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

void Pacer::makeWakeUpsPrecise()
{
#if JUCE_LINUX
    // Ordinary threads' sleeps end up to 50 us late on purpose; real-time ones' do not.
    prctl (PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

void Pacer::sleepUntil (double deadlineMs)
{
#if JUCE_LINUX || JUCE_BSD
    // getMillisecondCounterHiRes is CLOCK_MONOTONIC here.
    const auto ns = (long long) (deadlineMs * 1.0e6);
    timespec until {};
    until.tv_sec = (time_t) (ns / 1000000000LL);
    until.tv_nsec = (long) (ns % 1000000000LL);

    // clock_nanosleep returns its error rather than setting errno; after a signal the same
    // absolute deadline is slept to again.
    while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR)
    {
    }
#else
    const auto remaining = deadlineMs - nowMs();

    if (remaining > 0.0)
        std::this_thread::sleep_for (std::chrono::microseconds ((long long) (remaining * 1000.0)));
#endif
}

bool Pacer::waitUntil (double deadlineMs, const juce::Thread& thread)
{
    for (;;)
    {
        if (thread.threadShouldExit())
            return false;

        const auto remaining = deadlineMs - nowMs();

        if (remaining <= 0.0)
            return true;

        if (remaining > spinMs)
        {
            const auto wakeAt = deadlineMs - spinMs;
            sleepUntil (wakeAt);
            learnFromWakeUp (nowMs() - wakeAt);
        }
        else
        {
            std::this_thread::yield();
        }
    }
}

void Pacer::learnFromWakeUp (double lateMs)
{
    recentLateness[nextLateness] = juce::jmax (0.0, lateMs);
    nextLateness = (nextLateness + 1) % recentLateness.size();

    auto worst = 0.0;
    for (auto late : recentLateness)
        if (late < ignoredLatenessMs)
            worst = juce::jmax (worst, late);

    // Worst lateness 0.1 ms gives 0.145 ms; 0.4 ms gives 0.52, held to 0.4; readings all 1 ms or
    // more give 0.02.
    spinMs = juce::jlimit (minSpinMs, maxSpinMs, worst * 1.25 + minSpinMs);
}
