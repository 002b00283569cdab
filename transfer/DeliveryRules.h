#pragma once

#include "transfer/MidiManager.h"

/**
    When the pieces of one image go to its port and when the image is through, decided from what
    the port says and the clock: send piece k now, wait, complete, or fail. The rules hold no
    thread, lock or port of their own; the sender asks the port, asks the rules and does what they
    say, from its pacing thread or on the message thread's timer.

    - A port that is no longer listed, or that lost one of the outputs it was opened on, fails the
      transfer; so does a closed output (never opened, or taken out of use after it lost a piece).
    - Spaced by the clock, a piece goes no sooner than an interval after the piece before, the
      first an interval after the start, and the end an interval after the last piece. Spaced by
      ticks, the caller's ticks of one interval keep that time.
    - A piece goes only once the port may be handed the next one, the end only once the port has
      passed everything on. A port that holds bytes and takes none of them for longer than the
      bound fails the transfer: the device has stopped reading.
*/
class DeliveryRules
{
public:
    enum class Spacing
    {
        byClock,
        byTicks
    };

    enum class Failure
    {
        none,
        portGone,     // not listed, or one of its outputs vanished
        outputClosed, // no output open
        noProgress    // the port took nothing for longer than the bound
    };

    struct Step
    {
        enum class Kind
        {
            sendPiece,   // piece now
            waitUntil,   // nothing before untilMs
            waitForPort, // the port is not ready: ask it again at untilMs
            complete,
            fail // failure says why
        };

        Kind kind = Kind::waitUntil;
        int piece = -1;
        double untilMs = 0.0;
        Failure failure = Failure::none;
    };

    /** How often a thread asks a port that is not yet ready. */
    static constexpr double portPollMs = 0.5;

    DeliveryRules (int numPieces, double intervalMs, double noProgressBoundMs, Spacing spacing, double startMs);

    /** The next step, given what the port says now. */
    Step next (const MidiManager::OutputState& port, double nowMs);

    /** Call once the piece of a sendPiece step has been handed over, with the time the hand-over
        ended: wherever in it the piece really left, the next one leaves an interval later. */
    void pieceHandedOver (double nowMs);

    int getPiecesHandedOver() const { return piecesHandedOver; }

    /** Before this time every step is a wait on the clock, whatever the port says. */
    double getNotBeforeMs() const;

    /** What the port's state alone says about the transfer. */
    static Failure failureOf (const MidiManager::OutputState& port);

private:
    const int numPieces;
    const double intervalMs;
    const double noProgressBoundMs;
    const Spacing spacing;

    int piecesHandedOver = 0;
    double lastHandOverMs; // or the start

    // What the port held when it was last found not ready, and since when; -1 while it is ready.
    int pendingSeen = -1;
    double pendingSeenSinceMs = 0.0;
};
