#include "transfer/DeliveryRules.h"

#include <limits>

DeliveryRules::DeliveryRules (
    int numPiecesToSend, double interval, double noProgressBound, Spacing spacingToUse, double startMs)
    : numPieces (juce::jmax (0, numPiecesToSend)), intervalMs (juce::jmax (0.0, interval)),
      noProgressBoundMs (noProgressBound), spacing (spacingToUse), lastHandOverMs (startMs)
{
}

DeliveryRules::Failure DeliveryRules::failureOf (const MidiManager::OutputState& port)
{
    // With two devices of the same names, one that goes away leaves the name listed by the
    // other; its pieces would reach nothing while the transfer went on to "Complete".
    if (! port.listed || port.vanished)
        return Failure::portGone;

    // A listed port without an open output would swallow the next piece; an output closed
    // because it refused a piece (or failed while asked) takes nothing more, the last one's
    // end included.
    if (! port.open)
        return Failure::outputClosed;

    return Failure::none;
}

double DeliveryRules::getNotBeforeMs() const
{
    return spacing == Spacing::byClock ? lastHandOverMs + intervalMs : -std::numeric_limits<double>::infinity();
}

DeliveryRules::Step DeliveryRules::next (const MidiManager::OutputState& port, double nowMs)
{
    Step step;

    if (const auto failure = failureOf (port); failure != Failure::none)
    {
        step.kind = Step::Kind::fail;
        step.failure = failure;
        return step;
    }

    if (nowMs < getNotBeforeMs())
    {
        step.kind = Step::Kind::waitUntil;
        step.untilMs = getNotBeforeMs();
        return step;
    }

    const auto finished = piecesHandedOver >= numPieces;
    const auto ready = finished ? port.pendingBytes == 0 : port.readyForNext;

    if (! ready)
    {
        // Only a count that stops changing is a stall: a device that reads slowly still reads.
        if (port.pendingBytes != pendingSeen)
        {
            pendingSeen = port.pendingBytes;
            pendingSeenSinceMs = nowMs;
        }
        else if (nowMs - pendingSeenSinceMs > noProgressBoundMs)
        {
            step.kind = Step::Kind::fail;
            step.failure = Failure::noProgress;
            return step;
        }

        step.kind = Step::Kind::waitForPort;
        step.untilMs = nowMs + portPollMs;
        return step;
    }

    pendingSeen = -1;

    if (finished)
    {
        step.kind = Step::Kind::complete;
        return step;
    }

    step.kind = Step::Kind::sendPiece;
    step.piece = piecesHandedOver;
    return step;
}

void DeliveryRules::pieceHandedOver (double nowMs)
{
    ++piecesHandedOver;
    lastHandOverMs = nowMs;
}
