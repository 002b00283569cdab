// How evenly the pieces leave: an update of the images carried against the in-memory
// device, on the real message loop with the senders' real pacing. Per port it prints the
// transfer time (from its first image starting to its last completing) against the floor
// (every image's pieces plus its closing tick, one interval each, chained on the port), when
// the first piece left after the start, and the gaps between consecutive pieces. A bystander
// thread, which shares nothing with the update, sleeps 1 ms at a time beside it: a gap that
// falls in one of its stalls was the machine's (steal time on a shared host), not the updater's.
//
//   kx-pacing-bench [caspia|full] [thread|timer]

#include "app/FirmwareCatalogue.h"
#include "bench/UpdateWatcher.h"
#include "control/Controller.h"
#include "tests/support/InMemoryMidiSystem.h"
#include "tests/support/TransferDriver.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <thread>
#include <time.h>

namespace
{

/** Sleeps 1 ms at a time and notes every wake-up late by more than a pacing gap could hide. */
class Bystander
{
public:
    static constexpr double lateMs = 2.0;

    struct Stall
    {
        double fromMs, toMs;
    };

    Bystander()
        : thread (
              [this]
              {
                  while (! done.load())
                  {
                      const auto before = juce::Time::getMillisecondCounterHiRes();
                      const timespec oneMs { 0, 1000000 };
                      nanosleep (&oneMs, nullptr);
                      const auto after = juce::Time::getMillisecondCounterHiRes();

                      if (after - before > 1.0 + lateMs)
                          stalls.push_back ({ before, after });
                  }
              })
    {
    }

    /** The stalls seen; call once, at the end. */
    std::vector<Stall> finish()
    {
        done = true;
        thread.join();
        return stalls;
    }

private:
    std::atomic<bool> done { false };
    std::vector<Stall> stalls; // only its own thread writes, until finish() has joined it
    std::thread thread;
};

/** The machine's steal time so far, in ms (time its host gave to others): Linux only. */
double stealMs()
{
    const auto fields = juce::StringArray::fromTokens (
        juce::File ("/proc/stat").loadFileAsString().upToFirstOccurrenceOf ("\n", false, false), true);
    // "cpu user nice system idle iowait irq softirq steal ...", in clock ticks of 10 ms.
    return fields.size() > 8 ? fields[8].getDoubleValue() * 10.0 : 0.0;
}

double percentile (std::vector<double> sorted, double p)
{
    if (sorted.empty())
        return 0.0;
    const auto index = (size_t) std::min ((double) sorted.size() - 1, p * (double) (sorted.size() - 1) + 0.5);
    return sorted[index];
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto caspiaMode = argc > 1 && juce::String (argv[1]) == "caspia";
    const auto timerPacing = argc > 2 && juce::String (argv[2]) == "timer";

    InMemoryMidiSystem system;
    MidiManager manager (system);
    juce::OwnedArray<FirmwareImage> images;
    buildFirmwareCatalogue (images);
    system.addKxDevice();

    UpdateWatcher watcher;
    auto controller = std::make_unique<Controller> (manager, images);
    controller->addListener (&watcher);
    controller->setSenderPacing (timerPacing ? FirmwareSysexSender::Pacing::messageThreadTimer
                                             : FirmwareSysexSender::Pacing::pacingThread);
    system.clearSentMessages();

    std::map<juce::String, double> floorMs;
    for (auto* image : images)
        if (! caspiaMode || ! image->getName().contains ("Assets"))
            floorMs[image->getPortName()] += (image->getNumChunks() + 1) * (double) image->getIntervalMs();

    Bystander bystander;
    const auto stealAtStart = stealMs();

    if (caspiaMode)
        controller->startCaspiaModeUpdate();
    else
        controller->startUpdate();

    pumpMessagesUntil ([&] { return watcher.finished || watcher.aborted; }, 600000);
    const auto machineStalls = bystander.finish();

    std::printf ("%s update, %s pacing: %s\n",
                 caspiaMode ? "Caspia Mode" : "full",
                 timerPacing ? "message-thread timer" : "pacing thread",
                 watcher.finished ? "finished" : (watcher.aborted ? "ABORTED" : "DID NOT FINISH"));
    std::printf ("%-12s %7s %10s %10s %7s %9s | gaps ms: %6s %6s %6s %7s  %s  %s\n",
                 "port",
                 "pieces",
                 "time ms",
                 "floor ms",
                 "ratio",
                 "first ms",
                 "min",
                 "median",
                 "p99",
                 "max",
                 "below 3.0",
                 "over 10 (in a machine stall)");

    for (const auto& [port, floor] : floorMs)
    {
        const auto sent = system.getSentMessages (port);
        std::vector<double> gaps;
        for (size_t i = 1; i < sent.size(); ++i)
            gaps.push_back (sent[i].timeMs - sent[i - 1].timeMs);
        const auto below = std::count_if (gaps.begin(), gaps.end(), [] (double g) { return g < 3.0; });

        // Where one image ends and the next begins, the gap is two intervals: far more is a stall.
        constexpr double longGapMs = 10.0;
        long longGaps = 0, longGapsInMachineStalls = 0;
        for (size_t i = 1; i < sent.size(); ++i)
        {
            if (sent[i].timeMs - sent[i - 1].timeMs <= longGapMs)
                continue;

            ++longGaps;
            const auto overlaps = [&] (const Bystander::Stall& stall)
            { return stall.fromMs < sent[i].timeMs && stall.toMs > sent[i - 1].timeMs; };
            if (std::any_of (machineStalls.begin(), machineStalls.end(), overlaps))
                ++longGapsInMachineStalls;
        }

        std::sort (gaps.begin(), gaps.end());

        // From the port's first image starting to its last image completing.
        const auto timeMs = watcher.completedAt[port] - watcher.startedAt[port];
        std::printf ("%-12s %7zu %10.1f %10.1f %7.4f %9.2f | %15.3f %6.3f %6.3f %7.3f  %9ld  %ld (%ld)\n",
                     port.toRawUTF8(),
                     sent.size(),
                     timeMs,
                     floor,
                     timeMs / floor,
                     sent.empty() ? 0.0 : sent.front().timeMs - watcher.startedAt[port],
                     gaps.empty() ? 0.0 : gaps.front(),
                     percentile (gaps, 0.5),
                     percentile (gaps, 0.99),
                     gaps.empty() ? 0.0 : gaps.back(),
                     (long) below,
                     longGaps,
                     longGapsInMachineStalls);
    }

    auto longestStall = 0.0;
    for (const auto& stall : machineStalls)
        longestStall = std::max (longestStall, stall.toMs - stall.fromMs - 1.0);
    std::printf ("bystander thread: %zu wake-ups late by more than %.0f ms, the latest by %.1f ms; "
                 "the machine's steal time meanwhile: %.0f ms\n",
                 machineStalls.size(),
                 Bystander::lateMs,
                 longestStall,
                 stealMs() - stealAtStart);

    manager.closeAll();
    controller.reset();
    return watcher.finished ? 0 : 1;
}
