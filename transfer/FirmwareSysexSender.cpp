#include "transfer/FirmwareSysexSender.h"

#include "transfer/Pacer.h"

namespace
{
const juce::String startedEvent ("Started");
const juce::String chunkEvent ("Chunk");
const juce::String completeEvent ("Complete");
const juce::String errorEvent ("Error");

juce::MidiMessage pieceMessage (const FirmwareImage& image, int index)
{
    const auto chunk = image.getChunk (index);
    return juce::MidiMessage (chunk.getRawDataPointer(), chunk.size(), 0.0);
}
} // namespace

/**
    Takes the steps of the transfer's rules on time, asking the port once before each. The
    message thread hears of the pieces afterwards, and finds out for itself whether the port is
    still listed.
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
        Pacer::makeWakeUpsPrecise();

        auto& transferRules = *owner.rules;
        auto& manager = *owner.midiManager;
        const auto portName = owner.image->getPortName();

        for (;;)
        {
            // Nothing to ask the port before the clock allows the next step.
            if (! pacer.waitUntil (transferRules.getNotBeforeMs(), *this))
                return;

            const auto step =
                transferRules.next (manager.getOutputState (portName, MidiManager::Listing::notAsked), Pacer::nowMs());

            switch (step.kind)
            {
            case DeliveryRules::Step::Kind::sendPiece:
                manager.sendMessage (portName, pieceMessage (*owner.image, step.piece));
                transferRules.pieceHandedOver (Pacer::nowMs());
                owner.piecesHandedOver.store (transferRules.getPiecesHandedOver());
                tellInBatches();
                break;

            case DeliveryRules::Step::Kind::waitUntil:
                break;

            case DeliveryRules::Step::Kind::waitForPort:
                Pacer::sleepUntil (step.untilMs);
                break;

            case DeliveryRules::Step::Kind::complete:
                owner.lastTickDone.store (true);
                owner.triggerAsyncUpdate();
                return;

            case DeliveryRules::Step::Kind::fail:
                // The message thread finds the output closed and reports the error: one that
                // took nothing for too long is closed here, as one that lost a piece is.
                if (step.failure == DeliveryRules::Failure::noProgress)
                    manager.markOutputsFailed (portName);

                owner.triggerAsyncUpdate();
                return;
            }
        }
    }

    /** Waking the message thread for every piece costs it far more than reporting them, so it
        hears of the pieces in batches; the end and every failure are told at once. */
    void tellInBatches()
    {
        const auto now = Pacer::nowMs();

        if (now - lastToldMs >= reportIntervalMs)
        {
            lastToldMs = now;
            owner.triggerAsyncUpdate();
        }
    }

    static constexpr double reportIntervalMs = 100.0;

    FirmwareSysexSender& owner;
    Pacer pacer;
    double lastToldMs = 0.0;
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
    image->setSending (true);
    fire (startedEvent);

    // A listener may have stopped or restarted this sender from inside "Started".
    if (! image->isSending() || isRunning())
        return;

    if (pacing == Pacing::messageThreadTimer)
    {
        startRules (DeliveryRules::Spacing::byTicks);
        startTimer (image->getIntervalMs());
        return;
    }

    startRules (DeliveryRules::Spacing::byClock);
    pacingThread = std::make_unique<PacingThread> (*this);

    // A system that cannot start another thread must not leave the transfer hanging: the
    // message thread's timer keeps the same rules, less evenly. Its ticks come late, or bunch
    // up after a late one, so the clock still spaces the pieces.
    if (! launchPacingThread (*pacingThread))
    {
        pacingThread.reset();
        startRules (DeliveryRules::Spacing::byClock);
        startTimer (image->getIntervalMs());
    }
}

void FirmwareSysexSender::startRules (DeliveryRules::Spacing spacing)
{
    rules.emplace (
        image->getNumChunks(), (double) image->getIntervalMs(), (double) deliveryTimeoutMs, spacing, Pacer::nowMs());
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
    rules.reset();
    piecesHandedOver = 0;
    lastTickDone = false;
    ++transferNumber;
}

void FirmwareSysexSender::timerCallback()
{
    // Without a transfer of the timer's own (none started, or a pacing thread's) a tick does nothing.
    if (image == nullptr || midiManager == nullptr || ! rules.has_value() || pacingThread != nullptr)
    {
        stopTimer();
        return;
    }

    const auto portName = image->getPortName();
    const auto step = rules->next (midiManager->getOutputState (portName), Pacer::nowMs());

    switch (step.kind)
    {
    case DeliveryRules::Step::Kind::sendPiece:
        midiManager->sendMessage (portName, pieceMessage (*image, step.piece));
        rules->pieceHandedOver (Pacer::nowMs());
        ++chunkIndex;
        fire (chunkEvent);
        return;

    case DeliveryRules::Step::Kind::waitUntil:
    case DeliveryRules::Step::Kind::waitForPort:
        return;

    case DeliveryRules::Step::Kind::complete:
        fireComplete();
        return;

    case DeliveryRules::Step::Kind::fail:
        // What the port holds did not arrive whole: nothing more may go there.
        if (step.failure == DeliveryRules::Failure::noProgress)
            midiManager->markOutputsFailed (portName);

        fireError();
        return;
    }
}

void FirmwareSysexSender::handleAsyncUpdate()
{
    if (pacingThread == nullptr)
        return;

    // Every piece the pacing thread handed over is reported, as a tick reports the piece it
    // sent; then come the checks of the port that the thread leaves to the message thread.
    if (! reportPiecesHandedOver())
        return;

    if (DeliveryRules::failureOf (midiManager->getOutputState (image->getPortName())) != DeliveryRules::Failure::none)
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
