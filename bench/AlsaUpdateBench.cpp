// An update of the images carried by the shipped controller and senders over the real MIDI
// system, against a KX device (the virtual one, or the USB one in the test VM) that must
// already be there (bench/usb-update-in-vm.sh runs it against the USB one). Prints the message thread's CPU time per
// piece, the whole process's CPU time per second of transfer, and per port the transfer time against the floor. In the
// emulated VM the times are only indicative; the CPU costs compare runs of the same kind.
//
//   kx-alsa-update-bench [caspia|full]

#include "app/FirmwareCatalogue.h"
#include "bench/UpdateWatcher.h"
#include "control/Controller.h"
#include "tests/support/TransferDriver.h"
#include "transfer/PlatformMidiSystem.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <sys/resource.h>

namespace
{
double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

/** The calling thread's CPU time in user and kernel mode, and how often it went to sleep. */
struct ThreadUsage
{
    double userMs = 0.0, systemMs = 0.0;
    long sleeps = 0;

    static ThreadUsage now()
    {
        rusage usage {};
        getrusage (RUSAGE_THREAD, &usage);
        const auto ms = [] (const timeval& t) { return (double) t.tv_sec * 1000.0 + (double) t.tv_usec / 1000.0; };
        return { ms (usage.ru_utime), ms (usage.ru_stime), usage.ru_nvcsw };
    }
};

double processCpuMs()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto ms = [] (const timeval& t) { return (double) t.tv_sec * 1000.0 + (double) t.tv_usec / 1000.0; };
    return ms (usage.ru_utime) + ms (usage.ru_stime);
}

} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto caspiaMode = argc < 2 || juce::String (argv[1]) != "full";

    const auto system = createPlatformMidiSystem ("kx-alsa-update-bench");
    MidiManager manager (*system);
    juce::OwnedArray<FirmwareImage> images;
    buildFirmwareCatalogue (images);

    UpdateWatcher watcher;
    auto controller = std::make_unique<Controller> (manager, images);
    controller->addListener (&watcher);

    if (! pumpMessagesUntil ([&] { return watcher.detected; }, 30000))
    {
        std::printf ("no KX device within 30 s\n");
        return 2;
    }

    std::map<juce::String, double> floorMs;
    int pieces = 0;
    for (auto* image : images)
    {
        if (! caspiaMode || ! image->getName().contains ("Assets"))
        {
            floorMs[image->getPortName()] += (image->getNumChunks() + 1) * (double) image->getIntervalMs();
            pieces += image->getNumChunks();
        }
    }

    const auto messageThreadBefore = threadCpuMs();
    const auto usageBefore = ThreadUsage::now();
    const auto processBefore = processCpuMs();
    const auto start = juce::Time::getMillisecondCounterHiRes();

    if (caspiaMode)
        controller->startCaspiaModeUpdate();
    else
        controller->startUpdate();

    // The application's own message loop, which sleeps until there is something to do; a loop
    // that looked every few milliseconds would cost the message thread more than the update.
    watcher.onEnd = [] { juce::MessageManager::getInstance()->stopDispatchLoop(); };
    juce::Timer::callAfterDelay (3600000, [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });

    if (! watcher.finished && ! watcher.aborted)
        juce::MessageManager::getInstance()->runDispatchLoop();

    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;
    const auto messageThreadMs = threadCpuMs() - messageThreadBefore;
    const auto usageAfter = ThreadUsage::now();
    const auto processMs = processCpuMs() - processBefore;

    std::printf ("%s update over the system's MIDI: %s after %.1f s\n",
                 caspiaMode ? "Caspia Mode" : "full",
                 watcher.finished ? "finished" : (watcher.aborted ? "ABORTED" : "DID NOT FINISH"),
                 elapsedMs / 1000.0);
    std::printf ("message thread: %.1f ms of CPU for %d pieces, %.1f us per piece\n",
                 messageThreadMs,
                 pieces,
                 messageThreadMs * 1000.0 / pieces);
    std::printf ("message thread: %.1f ms in user mode, %.1f ms in the kernel; woken %ld times, %.2f per piece\n",
                 usageAfter.userMs - usageBefore.userMs,
                 usageAfter.systemMs - usageBefore.systemMs,
                 usageAfter.sleeps - usageBefore.sleeps,
                 (double) (usageAfter.sleeps - usageBefore.sleeps) / pieces);
    std::printf (
        "whole process: %.1f ms of CPU, %.2f CPU-seconds per second of transfer\n", processMs, processMs / elapsedMs);

    for (const auto& [port, floor] : floorMs)
    {
        if (watcher.completedAt.count (port) == 0)
        {
            std::printf ("%-12s did not complete\n", port.toRawUTF8());
            continue;
        }

        const auto timeMs = watcher.completedAt[port] - watcher.startedAt[port];
        std::printf (
            "%-12s time %9.1f ms  floor %9.1f ms  ratio %.4f\n", port.toRawUTF8(), timeMs, floor, timeMs / floor);
    }

    manager.closeAll();
    controller.reset();
    return watcher.finished ? 0 : 1;
}
