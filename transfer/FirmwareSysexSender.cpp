#include "transfer/FirmwareSysexSender.h"

#include <array>
#include <chrono>
#include <thread>

#if JUCE_LINUX || JUCE_BSD
#include <sys/prctl.h>
#include <time.h>
#endif

namespace
{
const juce::String startedEvent ("Started");
const juce::String chunkEvent ("Chunk");
const juce::String completeEvent ("Complete");
const juce::String errorEvent ("Error");

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

juce::MidiMessage pieceMessage (const FirmwareImage& image, int index)
{
    const auto chunk = image.getChunk (index);
    return juce::MidiMessage (chunk.getRawDataPointer(), chunk.size(), 0.0);
}

/** Sleeps until the monotonic clock reaches the time, in milliseconds of nowMs(). An
    absolute deadline, so that a late wake-up is never followed by a short sleep that adds
    to it. */
void sleepUntil (double deadlineMs)
{
#if JUCE_LINUX || JUCE_BSD
    // getMillisecondCounterHiRes is CLOCK_MONOTONIC here.
    const auto ns = (long long) (deadlineMs * 1.0e6);
    timespec until {};
    until.tv_sec = (time_t) (ns / 1000000000LL);
    until.tv_nsec = (long) (ns % 1000000000LL);

    while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR)
    {
    }
#else
    const auto remaining = deadlineMs - nowMs();

    if (remaining > 0.0)
        std::this_thread::sleep_for (std::chrono::microseconds ((long long) (remaining * 1000.0)));
#endif
}
} // namespace

/**
    Hands the pieces to the port on schedule: piece k at start + (k + 1) intervals, but never
    sooner than one interval after the piece before and never before the port has passed the
    piece before on to the device, then one more interval for the tick that ends the image,
    once the last piece has left too.

    It sleeps to just short of each deadline and spins the rest: the system's wake-ups are
    late by more than the one per cent the schedule allows, but by little at real-time
    priority, so the margin it spins is kept to what the wake-ups have needed.
*/
class FirmwareSysexSender::PacingThread final : public juce::Thread
{
public:
    explicit PacingThread (FirmwareSysexSender& ownerToUse)
        : juce::Thread ("firmware pacing " + ownerToUse.image->getPortName()), owner (ownerToUse)
    {
    }

    ~PacingThread() override { stopThread (10000); }

private:
    void run() override
    {
#if JUCE_LINUX
        // Ordinary threads' sleeps end up to 50 us late on purpose; real-time ones' do not.
        prctl (PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
        auto& firmware = *owner.image; // not "image": clang warns that it hides the sender's
        const auto portName = firmware.getPortName();
        const auto interval = (double) juce::jmax (0, firmware.getIntervalMs());
        const auto numChunks = firmware.getNumChunks();
        const auto startTime = nowMs();
        auto lastHandedOver = startTime;

        for (int index = 0; index < numChunks; ++index)
        {
            if (! waitUntil (juce::jmax (startTime + interval * (index + 1), lastHandedOver + interval)))
                return;

            if (! waitForDelivery (portName, Await::readyForNext))
                return;

            // An output closed because it lost a message takes nothing more; the message
            // thread sees it closed and reports the error.
            if (! owner.midiManager->isOutputOpen (portName))
            {
                owner.triggerAsyncUpdate();
                return;
            }

            owner.midiManager->sendMessage (portName, pieceMessage (firmware, index));

            // Timed from the end of the hand-over, so that wherever in it the piece really
            // leaves, the next one leaves at least an interval later.
            lastHandedOver = nowMs();
            owner.piecesHandedOver.store (index + 1);

            // The message thread hears of the pieces in batches: waking it for every piece costs
            // it far more than reporting them. The end and every failure are told at once.
            if (lastHandedOver - lastToldMs >= reportIntervalMs)
            {
                lastToldMs = lastHandedOver;
                owner.triggerAsyncUpdate();
            }
        }

        if (! waitUntil (juce::jmax (startTime + interval * (numChunks + 1), lastHandedOver + interval)))
            return;

        // The image is complete only once its end has left the computer too.
        if (! waitForDelivery (portName, Await::everythingLeft))
            return;

        owner.lastTickDone.store (true);
        owner.triggerAsyncUpdate();
    }

    bool waitUntil (double deadline)
    {
        for (;;)
        {
            if (threadShouldExit())
                return false;

            const auto remaining = deadline - nowMs();

            if (remaining <= 0.0)
                return true;

            if (remaining > spinMs)
            {
                const auto wakeAt = deadline - spinMs;
                sleepUntil (wakeAt);
                learnFromWakeUp (nowMs() - wakeAt);
            }
            else
            {
                std::this_thread::yield();
            }
        }
    }

    /** A margin that the latest wake-ups all fitted in, with room to spare: the deadline is
        then nearly always met by spinning, and the spinning stays as short as the system
        allows. A wake-up late by far (a busy host) is left out: no margin short of the whole
        interval would catch it. */
    void learnFromWakeUp (double lateMs)
    {
        recentLateness[nextLateness] = juce::jmax (0.0, lateMs);
        nextLateness = (nextLateness + 1) % recentLateness.size();

        auto worst = 0.0;
        for (auto late : recentLateness)
            if (late < ignoredLatenessMs)
                worst = juce::jmax (worst, late);

        spinMs = juce::jlimit (minSpinMs, maxSpinMs, worst * 1.25 + minSpinMs);
    }

    enum class Await
    {
        readyForNext,  // the port may be handed the next piece
        everythingLeft // the port has passed on everything it was given
    };

    /** Until the port is as awaited. False when the transfer ends: stopped, the port's output
        failed, or the device has taken nothing for longer than the sender allows, which counts
        as a failed output. The message thread reports it. */
    bool waitForDelivery (const juce::String& portName, Await await)
    {
        constexpr double pollMs = 0.5;
        auto lastPending = -1;
        auto lastChange = nowMs();

        for (;;)
        {
            if (threadShouldExit())
                return false;

            const auto backlog = owner.midiManager->getBacklog (portName);
            const auto pending = backlog.pendingBytes;

            if (! owner.midiManager->isOutputOpen (portName))
            {
                owner.triggerAsyncUpdate();
                return false;
            }

            if (await == Await::readyForNext ? backlog.readyForNext : pending == 0)
                return true;

            const auto now = nowMs();

            if (pending != lastPending)
            {
                lastPending = pending;
                lastChange = now;
            }
            else if (now - lastChange > (double) owner.deliveryTimeoutMs.load())
            {
                owner.midiManager->markOutputsFailed (portName);
                owner.triggerAsyncUpdate();
                return false;
            }

            sleepUntil (now + pollMs);
        }
    }

    static constexpr double reportIntervalMs = 100.0;
    static constexpr double minSpinMs = 0.02;
    static constexpr double maxSpinMs = 0.4;
    static constexpr double ignoredLatenessMs = 1.0;

    FirmwareSysexSender& owner;
    double lastToldMs = 0.0;
    double spinMs = maxSpinMs;
    std::array<double, 32> recentLateness {};
    size_t nextLateness = 0;
};

FirmwareSysexSender::FirmwareSysexSender (FirmwareImage* imageToSend,
                                          MidiManager* manager,
                                          Listener* listener,
                                          Pacing pacingToUse)
    : image (imageToSend), midiManager (manager), pacing (pacingToUse)
{
    if (listener != nullptr)
        listeners.add (listener);
}

FirmwareSysexSender::~FirmwareSysexSender()
{
    stopTimer();
    stopPacingThread();
}

void FirmwareSysexSender::start()
{
    if (image == nullptr || midiManager == nullptr)
        return;

    stopTimer();
    stopPacingThread();

    const auto portName = image->getPortName();

    // Nothing the device says on this port is read while its firmware is being written.
    midiManager->closeInput (portName);
    midiManager->openOutput (portName);

    chunkIndex = 0;
    pendingAtLastTick = -1;
    keepIntervalByClock = false;
    image->setSending (true);
    fire (startedEvent);

    // A listener may have stopped or restarted this sender from inside "Started".
    if (! image->isSending() || isRunning())
        return;

    if (pacing == Pacing::messageThreadTimer)
    {
        startTimer (image->getIntervalMs());
    }
    else
    {
        pacingThread = std::make_unique<PacingThread> (*this);

        // A system that cannot start another thread must not leave the transfer hanging: the
        // message thread's timer keeps the same rules, less evenly.
        if (! launchPacingThread (*pacingThread))
        {
            pacingThread.reset();
            keepIntervalByClock = true;
            lastPieceSentMs = nowMs(); // the first piece comes an interval after the start
            startTimer (image->getIntervalMs());
        }
    }
}

bool FirmwareSysexSender::launchPacingThread (juce::Thread& thread)
{
    // A real-time thread keeps its schedule on a busy machine; where the system does not
    // allow one, the highest ordinary priority still keeps every interval, only later.
    juce::Thread::RealtimeOptions realtime;
    realtime.priority = 8;

    return thread.startRealtimeThread (realtime) || thread.startThread (juce::Thread::Priority::highest);
}

void FirmwareSysexSender::stop()
{
    stopTimer();
    stopPacingThread();

    if (image != nullptr)
        image->setSending (false);
}

bool FirmwareSysexSender::isRunning() const
{
    return isTimerRunning() || pacingThread != nullptr;
}

void FirmwareSysexSender::stopPacingThread()
{
    // Joining the thread first means no piece leaves after this returns; what it handed over
    // but the message thread has not yet heard of is forgotten along with the transfer.
    pacingThread.reset();
    cancelPendingUpdate();
    piecesHandedOver = 0;
    lastTickDone = false;
    ++transferNumber;
}

void FirmwareSysexSender::timerCallback()
{
    if (image == nullptr || midiManager == nullptr)
    {
        stopTimer();
        return;
    }

    const auto portName = image->getPortName();

    // With two devices of the same names, one that goes away leaves the name listed by the
    // other; its pieces would reach nothing while the transfer went on to "Complete".
    if (! midiManager->isOutputPresent (portName) || midiManager->hasVanishedOutput (portName))
    {
        fireError();
        return;
    }

    // The port must be ready before the next piece goes, and have passed on everything it
    // holds before the end is reported.
    const auto backlog = midiManager->getBacklog (portName);
    const auto pending = backlog.pendingBytes;
    const auto finished = chunkIndex >= image->getNumChunks();

    // A port that is listed but has no open output would swallow the next piece, or its
    // output was closed because it refused one already (or failed while asked), the last
    // piece too: either way the transfer failed.
    if (! midiManager->isOutputOpen (portName))
    {
        fireError();
        return;
    }

    if (finished ? pending > 0 : ! backlog.readyForNext)
    {
        if (isDeliveryStalled (pending, nowMs()))
        {
            midiManager->markOutputsFailed (portName);
            fireError();
        }

        return;
    }

    pendingAtLastTick = -1;

    // The timer catches up after a late tick, and fires a timer just started at once when its
    // thread's clock had run on meanwhile: a piece, and the end, must still come an interval
    // after the piece before (or the start), as on the pacing thread. The image after this one
    // on the port then starts an interval after its last piece, and sends an interval later.
    if (keepIntervalByClock && nowMs() - lastPieceSentMs < image->getIntervalMs())
        return;

    if (! finished)
    {
        midiManager->sendMessage (portName, pieceMessage (*image, chunkIndex));
        lastPieceSentMs = nowMs();
        ++chunkIndex;
        fire (chunkEvent);
        return;
    }

    fireComplete();
}

void FirmwareSysexSender::handleAsyncUpdate()
{
    if (pacingThread == nullptr)
        return;

    // Every piece the pacing thread handed over is reported, as a tick reports the piece it
    // sent; then come the checks a tick makes before the next piece or the end.
    if (! reportPiecesHandedOver())
        return;

    const auto portName = image->getPortName();

    if (! midiManager->isOutputPresent (portName) || midiManager->hasVanishedOutput (portName) ||
        ! midiManager->isOutputOpen (portName))
    {
        // Stop the thread first, so that the count of pieces reported is the count that left.
        pacingThread->stopThread (10000);

        if (reportPiecesHandedOver())
            fireError();

        return;
    }

    if (lastTickDone.load() && chunkIndex == image->getNumChunks())
        fireComplete();
}

bool FirmwareSysexSender::isDeliveryStalled (int pending, double now)
{
    if (pending != pendingAtLastTick)
    {
        pendingAtLastTick = pending;
        pendingChangedAtMs = now;
        return false;
    }

    return now - pendingChangedAtMs > (double) deliveryTimeoutMs.load();
}

bool FirmwareSysexSender::reportPiecesHandedOver()
{
    const auto handedOver = piecesHandedOver.load();
    const auto transfer = transferNumber;

    while (chunkIndex < handedOver)
    {
        ++chunkIndex;
        fire (chunkEvent);

        // The listener may have stopped or restarted this sender from inside the event.
        if (transferNumber != transfer)
            return false;
    }

    return true;
}

void FirmwareSysexSender::fireError()
{
    stopTimer();
    stopPacingThread();
    fire (errorEvent);
}

void FirmwareSysexSender::fireComplete()
{
    stopTimer();
    stopPacingThread();
    image->setSending (false);
    image->setCompleted (true);
    fire (completeEvent);
}

void FirmwareSysexSender::fire (const juce::String& event)
{
    listeners.call ([this, &event] (Listener& l) { l.sysexSenderEvent (this, event); });
}

juce::String FirmwareSysexSender::getFirmwareName() const
{
    return image != nullptr ? image->getName() : juce::String();
}

bool FirmwareSysexSender::isCompleted() const
{
    return image != nullptr && image->isCompleted();
}

bool FirmwareSysexSender::isSending() const
{
    return image != nullptr && image->isSending();
}
