/*
 * Drives DeliveryRules through scripted moments and checks each step it answers: when a piece may
 * go, when to wait for the clock or for the port, when the transfer completes and when it fails.
 * play builds fresh rules for each script and calls next at each moment's time with that moment's
 * port state. Whenever a piece is sent, play reports the hand-over at that same time, so later
 * steps are timed from it. Interval, bound and start are the same for every script, so each
 * expected time follows from them and from the times in the script.
 */
#include "transfer/DeliveryRules.h"

#include <gtest/gtest.h>
#include <vector>

namespace
{
using Kind = DeliveryRules::Step::Kind;
using Failure = DeliveryRules::Failure;
using Spacing = DeliveryRules::Spacing;
using Port = MidiManager::OutputState;

// What a port may say. A port that passes its messages to the driver one at a time (WinMM) is
// ready for the next while it still holds one; a buffering port (a kernel driver's) is not.
Port ready()
{
    // Going by how the cases below use them, the fields read as listed, vanished, open, bytes
    // pending and ready for the next piece; ready() is a listed, open port holding nothing.
    return { true, false, true, 0, true };
}

Port holding (int pending)
{
    // Not ready while it holds bytes, so next answers waitForPort, both before a piece and before
    // the end.
    return { true, false, true, pending, false };
}

Port passingOn (int pending)
{
    // Ready though it holds bytes: pieces still go, but the end waits until the count reaches
    // zero.
    return { true, false, true, pending, true };
}

Port gone()
{
    // Not listed, which failureOf reports as portGone.
    return { false, false, true, 0, true };
}

Port closed()
{
    // Listed but with no output open, which is reported as outputClosed.
    return { true, false, false, 0, true };
}

/** The step expected: its kind, and the piece, time or failure that goes with it. */
struct Expected
{
    // play checks only the member that matches kind: piece for sendPiece, untilMs for the two
    // waits and failure for fail; the others keep their defaults.
    Kind kind;
    int piece = -1;
    double untilMs = 0.0;
    Failure failure = Failure::none;
};

Expected send (int piece)
{
    return { Kind::sendPiece, piece };
}

Expected waitUntil (double untilMs)
{
    // untilMs is an absolute clock time, not a delay: asked at 102.9, the rules still answer
    // 103.0.
    return { Kind::waitUntil, -1, untilMs };
}

Expected waitForPortUntil (double untilMs)
{
    // The rules answer this with the question's time plus half a millisecond, so 106.0 gives
    // 106.5.
    return { Kind::waitForPort, -1, untilMs };
}

Expected complete()
{
    return { Kind::complete };
}

Expected fail (Failure why)
{
    return { Kind::fail, -1, 0.0, why };
}

/** The port as asked at a time, and the step the rules must answer. A piece they send is handed
    over at that time. */
struct Moment
{
    double nowMs;
    Port port;
    Expected step;
};

struct Script
{
    // Shown in the failure trace, so a failing moment can be told apart from the same time in
    // another script.
    const char* what;
    int numPieces;
    Spacing spacing;
    std::vector<Moment> moments;
};

// With start 100 and interval 3, the first piece may go at 103, and so may the end of an empty
// image; bound is how long, in milliseconds, the port may take nothing.
constexpr double interval = 3.0;
constexpr double bound = 100.0;
constexpr double start = 100.0;

void play (const Script& script)
{
    SCOPED_TRACE (script.what);
    // Fresh rules for each script, so no hand-over or wait timing carries over from one script to
    // the next.
    DeliveryRules rules (script.numPieces, interval, bound, script.spacing, start);

    for (const auto& moment : script.moments)
    {
        SCOPED_TRACE (testing::Message() << "at " << moment.nowMs << " ms");
        const auto step = rules.next (moment.port, moment.nowMs);

        // ASSERT rather than EXPECT: once a step has the wrong kind, the script's later moments no
        // longer match the rules' state, so the script stops here.
        ASSERT_EQ ((int) step.kind, (int) moment.step.kind);

        switch (step.kind)
        {
        case Kind::sendPiece:
            EXPECT_EQ (step.piece, moment.step.piece);
            // Without this report the rules would not know the piece left. The next piece and the
            // end are timed from this moment: a piece handed over at 113.5 puts the next at 116.5.
            rules.pieceHandedOver (moment.nowMs);
            break;
        case Kind::waitUntil:
        case Kind::waitForPort:
            EXPECT_DOUBLE_EQ (step.untilMs, moment.step.untilMs);
            break;
        case Kind::fail:
            EXPECT_EQ ((int) step.failure, (int) moment.step.failure);
            break;
        case Kind::complete:
            break;
        }
    }
}
} // namespace

// Traces: in the first script piece 0 is due at 103, piece 1 at 106 and the end at 109. In the
// second, piece 0 goes late at 110, so piece 1 is due at 113; it goes at 113.5, so piece 2 is due
// at 116.5. In the third, piece 1 goes at 107 after the port wait, and the end follows at 110. In
// the fourth, the empty image's end is due at 103 but waits for the six pending bytes.
TEST (DeliveryRules, AStepNeverComesSoonerThanAnIntervalAfterThePieceBeforeOrTheStart)
{
    const Script scripts[] = {
        { "on time: each piece an interval after the one before, the end an interval after the last",
          2,
          Spacing::byClock,
          { { 100.0, ready(), waitUntil (103.0) },
            { 102.9, ready(), waitUntil (103.0) },
            { 103.0, ready(), send (0) },
            { 104.0, ready(), waitUntil (106.0) },
            { 106.0, ready(), send (1) },
            { 108.9, ready(), waitUntil (109.0) },
            { 109.0, ready(), complete() } } },
        { "a late piece moves the next one later: late pieces never bunch up to catch up",
          3,
          Spacing::byClock,
          { { 110.0, ready(), send (0) },
            { 112.0, ready(), waitUntil (113.0) },
            { 113.5, ready(), send (1) },
            { 116.4, ready(), waitUntil (116.5) },
            { 116.5, ready(), send (2) } } },
        { "a piece that waited for the port keeps its interval from the piece before, not from the wait",
          2,
          Spacing::byClock,
          { { 103.0, ready(), send (0) },
            { 106.0, holding (256), waitForPortUntil (106.5) },
            { 107.0, ready(), send (1) },
            { 109.0, ready(), waitUntil (110.0) },
            { 110.0, ready(), complete() } } },
        { "an empty image ends an interval after the start, once the port holds nothing",
          0,
          Spacing::byClock,
          { { 101.0, ready(), waitUntil (103.0) },
            { 103.0, passingOn (6), waitForPortUntil (103.5) },
            { 104.0, ready(), complete() } } },
        { "spaced by ticks, every tick takes the next step, whatever the clock",
          2,
          Spacing::byTicks,
          { { 100.0, ready(), send (0) }, { 100.0, ready(), send (1) }, { 100.0, ready(), complete() } } },
    };

    for (const auto& script : scripts)
        play (script);
}

TEST (DeliveryRules, APieceWaitsUntilThePortMayTakeTheNextAndTheEndUntilItHasPassedEverythingOn)
{
    // Both scripts are spaced by ticks, so only the port decides. A holding port gets waitForPort
    // at now + 0.5 each time. A passing-on port still takes piece 1 at 1.0, but the end waits
    // until 4.0, when nothing is pending.
    const Script scripts[] = {
        { "a buffering port: nothing while it holds anything",
          2,
          Spacing::byTicks,
          { { 0.0, holding (256), waitForPortUntil (0.5) },
            { 0.0, ready(), send (0) },
            { 1.0, holding (256), waitForPortUntil (1.5) },
            { 2.0, holding (100), waitForPortUntil (2.5) },
            { 3.0, ready(), send (1) },
            { 4.0, holding (1), waitForPortUntil (4.5) },
            { 5.0, ready(), complete() } } },
        { "a port that takes the next while the driver has one: the pieces go on, the end waits",
          2,
          Spacing::byTicks,
          { { 0.0, ready(), send (0) },
            { 1.0, passingOn (256), send (1) },
            { 2.0, passingOn (256), waitForPortUntil (2.5) },
            { 3.0, passingOn (12), waitForPortUntil (3.5) },
            { 4.0, ready(), complete() } } },
    };

    for (const auto& script : scripts)
        play (script);
}

TEST (DeliveryRules, APortThatTakesNothingForLongerThanTheBoundFailsTheTransfer)
{
    // With bound 100: in the first script the wait starts at 10, so 110 still waits and 110.5
    // fails. In the second, the count falls from 256 to 200 at 100, which restarts the bound, so
    // 199 waits and 201 fails. In the third, piece 1 is sent at 100 and its wait starts at 150, so
    // 249 waits and 251 fails, although the count equals the earlier 256. In the fourth, the end's
    // wait starts at 106 and 206.5 fails.
    const Script scripts[] = {
        { "a count that stays put fails once the bound has passed, not before",
          2,
          Spacing::byTicks,
          { { 0.0, ready(), send (0) },
            { 10.0, holding (256), waitForPortUntil (10.5) },
            { 110.0, holding (256), waitForPortUntil (110.5) },
            { 110.5, holding (256), fail (Failure::noProgress) } } },
        { "a count that goes down is a slow device, and starts the bound again",
          2,
          Spacing::byTicks,
          { { 0.0, ready(), send (0) },
            { 10.0, holding (256), waitForPortUntil (10.5) },
            { 100.0, holding (200), waitForPortUntil (100.5) },
            { 199.0, holding (200), waitForPortUntil (199.5) },
            { 201.0, holding (200), fail (Failure::noProgress) } } },
        { "each piece's wait is timed afresh, also when the port holds the same count as before",
          3,
          Spacing::byTicks,
          { { 0.0, ready(), send (0) },
            { 10.0, holding (256), waitForPortUntil (10.5) },
            { 100.0, ready(), send (1) },
            { 150.0, holding (256), waitForPortUntil (150.5) },
            { 249.0, holding (256), waitForPortUntil (249.5) },
            { 251.0, holding (256), fail (Failure::noProgress) } } },
        { "the last bytes of an image are held to the same bound",
          1,
          Spacing::byClock,
          { { 103.0, ready(), send (0) },
            { 106.0, passingOn (100), waitForPortUntil (106.5) },
            { 206.5, passingOn (100), fail (Failure::noProgress) } } },
    };

    for (const auto& script : scripts)
        play (script);
}

TEST (DeliveryRules, APortGoneOrClosedFailsTheTransferAtOnceWhateverElseItSays)
{
    struct Case
    {
        const char* what;
        Port port;
        Failure failure;
    };

    // A port that is not listed is portGone even when it is also closed or holds bytes. A vanished
    // output also counts as gone. Only a listed port with no output open gives outputClosed.
    const Case cases[] = {
        { "listed, open", ready(), Failure::none },
        { "no longer listed", gone(), Failure::portGone },
        { "listed by another port of its name, one of its own outputs gone",
          { true, true, true, 0, true },
          Failure::portGone },
        { "listed, but no output open", closed(), Failure::outputClosed },
        { "neither listed nor open", { false, false, false, 0, true }, Failure::portGone },
        { "holding bytes, no longer listed", { false, false, true, 256, false }, Failure::portGone },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // failureOf judges the port state alone, with no clock and no piece count.
        EXPECT_EQ ((int) DeliveryRules::failureOf (c.port), (int) c.failure);

        // For each failing port, a one-moment script at 101, before the first piece is due at 103,
        // checks that next fails at once: for zero, one and four pieces, and for both spacings.
        if (c.failure == Failure::none)
            continue;

        // Also before the clock allows a step, and before the first piece or after the last.
        for (const int numPieces : { 0, 1, 4 })
            for (const auto spacing : { Spacing::byClock, Spacing::byTicks })
                play ({ c.what, numPieces, spacing, { { start + 1.0, c.port, fail (c.failure) } } });
    }
}
