/*
 * Exercises FirmwareSysexSender against an in-memory MIDI system. The sender opens the image's
 * port, cuts the image into pieces and reports Started, one Chunk per piece, then Complete or
 * Error to its listener. Most tests use the message-thread timer pacing and call timerCallback by
 * hand, one step per call; others let the default pacing run while pumpMessagesUntil turns the
 * message loop. RecordingListener snapshots the sender's state and the count of sent messages at
 * every event, so a test can check what held when each word was reported. Port removal, refused
 * sends and opens, held-back bytes and delivery timeouts are set on the InMemoryMidiSystem before
 * or during a transfer.
 */
#include "transfer/FirmwareSysexSender.h"

#include "tests/support/InMemoryMidiSystem.h"
#include "tests/support/TransferDriver.h"

#include <gtest/gtest.h>
#include <utility>

namespace
{
struct Event
{
    // The event's word, then the sender's state as it stood inside the callback, not after the
    // callback returned.
    juce::String word;
    bool sending;
    bool completed;
    bool timerRunning;
    // Messages the system had received across all ports by the time of the event.
    size_t messagesSent;
    bool onMessageThread;
};

struct RecordingListener final : FirmwareSysexSender::Listener
{
    explicit RecordingListener (InMemoryMidiSystem& s) : system (s) {}

    void sysexSenderEvent (FirmwareSysexSender* sender, const juce::String& event) override
    {
        // Taken during the callback, so a Chunk can be checked against how many pieces had already
        // left.
        events.push_back ({ event,
                            sender->isSending(),
                            sender->isCompleted(),
                            sender->isRunning(),
                            system.getSentMessages().size(),
                            juce::MessageManager::getInstance()->isThisTheMessageThread() });
    }

    std::vector<juce::String> words() const
    {
        std::vector<juce::String> result;
        for (const auto& e : events)
            result.push_back (e.word);
        return result;
    }

    InMemoryMidiSystem& system;
    std::vector<Event> events;
};

std::vector<juce::uint8> makeSysex (int size)
{
    // Every middle byte is set to i % 0x80, which keeps it below 0x80 so none reads as a status
    // byte inside the sysex; for example, byte 130 becomes 2. The start and end markers are set
    // only when there is at least one byte, so size 0 gives an empty vector.
    std::vector<juce::uint8> bytes ((size_t) size, 0x41);
    if (size > 0)
    {
        bytes.front() = 0xF0;
        bytes.back() = 0xF7;
    }
    for (int i = 1; i < size - 1; ++i)
        bytes[(size_t) i] = (juce::uint8) (i % 0x80);
    return bytes;
}

struct SenderTest : ::testing::Test
{
    void useImage (int size)
    {
        bytes = makeSysex (size);
        // Going by the tests, 256 is the piece size and 3 is the interval in milliseconds: 513
        // bytes give pieces of 256, 256 and 1 bytes, and getTimerInterval returns 3. bytes is
        // replaced before the image is rebuilt over its data.
        image = std::make_unique<FirmwareImage> (bytes.data(), size, 256, 3, "KX Audio", "Audio Application Firmware");
    }

    // Closes whatever the sender opened before the manager and the system are destroyed.
    void TearDown() override { manager.closeAll(); }

    InMemoryMidiSystem system;
    // Declared after system, which it is built on, so it is constructed after the system and
    // destroyed before it.
    MidiManager manager { system };
    RecordingListener listener { system };
    std::vector<juce::uint8> bytes;
    std::unique_ptr<FirmwareImage> image;
};

using Words = std::vector<juce::String>;

// The message thread's timer, which the tests also call by hand.
constexpr auto byHand = FirmwareSysexSender::Pacing::messageThreadTimer;
} // namespace

TEST_F (SenderTest, SendsEachPieceOnItsOwnTickThenCompletesOnTheNext)
{
    system.addPort ("KX Audio");
    useImage (513);
    FirmwareSysexSender sender (image.get(), &manager, &listener, byHand);

    sender.start();
    ASSERT_EQ (listener.words(), Words ({ "Started" }));
    EXPECT_TRUE (listener.events[0].sending);
    EXPECT_TRUE (sender.isRunning());
    EXPECT_EQ (sender.getTimerInterval(), 3);
    EXPECT_TRUE (manager.isOutputOpen ("KX Audio"));

    // Three ticks, one piece each: 256 + 256 + 1 = 513 bytes.
    for (int tick = 0; tick < 3; ++tick)
        sender.timerCallback();

    const auto sent = system.getSentMessages ("KX Audio");
    ASSERT_EQ (sent.size(), 3u);
    EXPECT_EQ (sent[0].bytes.size(), 256u);
    EXPECT_EQ (sent[1].bytes.size(), 256u);
    EXPECT_EQ (sent[2].bytes.size(), 1u);
    EXPECT_EQ (system.getBytesSent ("KX Audio"), bytes);
    EXPECT_EQ (listener.words(), Words ({ "Started", "Chunk", "Chunk", "Chunk" }));
    EXPECT_FALSE (sender.isCompleted());

    // The fourth tick sends nothing and completes. The Complete event already sees the timer
    // stopped and the sender no longer sending.
    sender.timerCallback();
    ASSERT_EQ (listener.words(), Words ({ "Started", "Chunk", "Chunk", "Chunk", "Complete" }));
    const auto& complete = listener.events.back();
    EXPECT_FALSE (complete.sending);
    EXPECT_TRUE (complete.completed);
    EXPECT_FALSE (complete.timerRunning);
    EXPECT_EQ (system.getSentMessages().size(), 3u);
}

TEST_F (SenderTest, AnEmptyImageCompletesAtTheFirstTickWithoutSending)
{
    system.addPort ("KX Audio");
    useImage (0);
    FirmwareSysexSender sender (image.get(), &manager, &listener, byHand);

    sender.start();
    // With no pieces, the first tick goes straight to Complete.
    sender.timerCallback();

    EXPECT_EQ (listener.words(), Words ({ "Started", "Complete" }));
    EXPECT_TRUE (system.getSentMessages().empty());
}

TEST_F (SenderTest, AVanishedPortStopsTheTransferWithErrorAndNothingMoreIsSent)
{
    const auto port = system.addPort ("KX Audio");
    useImage (2000);
    FirmwareSysexSender sender (image.get(), &manager, &listener, byHand);

    sender.start();
    sender.timerCallback();
    sender.timerCallback();
    // 2000 bytes make eight pieces. Two have gone when the port is removed, just before the third
    // tick.
    system.removePort (port);
    sender.timerCallback();

    EXPECT_EQ (listener.words(), Words ({ "Started", "Chunk", "Chunk", "Error" }));
    const auto& error = listener.events.back();
    EXPECT_TRUE (error.sending);
    EXPECT_FALSE (error.completed);
    EXPECT_FALSE (error.timerRunning);
    EXPECT_EQ (system.getSentMessages().size(), 2u);
    // Nothing is lost: the sender found the port gone before it tried another send.
    EXPECT_EQ (system.getNumLostMessages(), 0);
}

TEST_F (SenderTest, APieceThatCouldNotBeDeliveredEndsTheTransferWithErrorNotComplete)
{
    // The first, a middle and the last of four pieces refused by the port.
    for (const int refused : { 0, 2, 3 })
    {
        // 1000 bytes make four pieces, the last of 232 bytes.
        SCOPED_TRACE (refused);
        // A fresh system, manager and listener for each case, so the sent and lost counts start at
        // zero; the fixture's image is rebuilt by useImage.
        InMemoryMidiSystem ownSystem;
        MidiManager ownManager { ownSystem };
        RecordingListener ownListener { ownSystem };
        ownSystem.addPort ("KX Audio");
        useImage (1000);
        FirmwareSysexSender sender (image.get(), &ownManager, &ownListener, byHand);

        sender.start();
        // At most six ticks, and the loop stops as soon as the sender stops. Only the tick equal
        // to refused makes the port refuse its send, so the earlier pieces arrive.
        for (int tick = 0; tick < 6 && sender.isRunning(); ++tick)
        {
            ownSystem.setSendFails ("KX Audio", tick == refused);
            sender.timerCallback();
        }

        Words expected { "Started" };
        // The refused piece still gets its Chunk before the Error: refused 2 gives Started, Chunk,
        // Chunk, Chunk, Error.
        expected.insert (expected.end(), (size_t) refused + 1, "Chunk");
        expected.push_back ("Error");
        EXPECT_EQ (ownListener.words(), expected);
        EXPECT_FALSE (image->isCompleted());
        EXPECT_FALSE (sender.isRunning());
        // Only the pieces before the refused one arrived; the refused one is the single lost
        // message.
        EXPECT_EQ (ownSystem.getSentMessages().size(), (size_t) refused) << "nothing after the refused piece";
        EXPECT_EQ (ownSystem.getNumLostMessages(), 1);
        // Closed here because TearDown closes only the fixture's manager.
        ownManager.closeAll();
    }
}

TEST_F (SenderTest, APacedSenderWhoseLastPieceIsRefusedReportsErrorNotComplete)
{
    system.addPort ("KX Audio");
    system.setSendFails ("KX Audio", true);
    useImage (200);
    // No pacing argument, so the default pacing runs this sender, driven by the message loop
    // below.
    FirmwareSysexSender sender (image.get(), &manager, &listener);

    sender.start();
    // Pump until the sender stops, then a while longer, so that an event posted after it stopped,
    // such as a stray Complete, would still be recorded.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! sender.isRunning(); }));
    pumpMessagesUntil ([] { return false; }, 20);

    EXPECT_EQ (listener.words(), Words ({ "Started", "Chunk", "Error" }));
    EXPECT_FALSE (image->isCompleted());
    EXPECT_EQ (system.getNumLostMessages(), 1);
}

TEST_F (SenderTest, APortThatVanishesAfterTheLastPieceGivesErrorNotComplete)
{
    const auto port = system.addPort ("KX Audio");
    // 256 bytes make exactly one piece, so the second tick can only end the transfer.
    useImage (256);
    FirmwareSysexSender sender (image.get(), &manager, &listener, byHand);

    sender.start();
    sender.timerCallback();
    system.removePort (port);
    sender.timerCallback();

    EXPECT_EQ (listener.words(), Words ({ "Started", "Chunk", "Error" }));
    EXPECT_FALSE (image->isCompleted());
}

TEST_F (SenderTest, AListedPortWhoseOutputCouldNotBeOpenedIsAnErrorNotASilentSuccess)
{
    system.addPort ("KX Audio");
    system.setOpenFails ("KX Audio", true);
    useImage (600);
    FirmwareSysexSender sender (image.get(), &manager, &listener, byHand);

    sender.start();
    // Started is reported although the output did not open; the failure shows up on the first tick
    // as Error.
    sender.timerCallback();

    EXPECT_EQ (listener.words(), Words ({ "Started", "Error" }));
    EXPECT_FALSE (sender.isRunning());
    EXPECT_FALSE (image->isCompleted());
}

TEST_F (SenderTest, StartClosesThePortsInputSoNothingIsReadDuringTheTransfer)
{
    system.addPort ("KX Audio");
    manager.openInput ("KX Audio");
    useImage (10);
    FirmwareSysexSender sender (image.get(), &manager, &listener, byHand);

    sender.start();

    EXPECT_FALSE (manager.isInputOpen ("KX Audio"));
    EXPECT_EQ (system.getNumOpenInputs ("KX Audio"), 0);
}

TEST_F (SenderTest, StopIsSilentAndALaterStartSendsFromTheFirstPieceAgain)
{
    system.addPort ("KX Audio");
    useImage (1000);
    FirmwareSysexSender sender (image.get(), &manager, &listener, byHand);

    sender.start();
    sender.timerCallback();
    sender.timerCallback();
    sender.stop();

    EXPECT_EQ (listener.words(), Words ({ "Started", "Chunk", "Chunk" }));
    EXPECT_FALSE (image->isSending());
    EXPECT_FALSE (sender.isRunning());

    // Cleared so the checks below see only what the restarted transfer sends.
    system.clearSentMessages();
    sender.start();
    sender.timerCallback();
    EXPECT_EQ (listener.words(), Words ({ "Started", "Chunk", "Chunk", "Started", "Chunk" }));
    const auto sent = system.getSentMessages();
    ASSERT_EQ (sent.size(), 1u);
    // The image's first byte, so the restart began at piece 0 and not at the third piece.
    EXPECT_EQ (sent[0].bytes.front(), 0xF0);
}

TEST_F (SenderTest, WorksWithoutAListenerAndWithoutAnImage)
{
    system.addPort ("KX Audio");
    useImage (300);
    // 300 bytes make two pieces, so the third tick completes, with no listener to tell.
    FirmwareSysexSender quiet (image.get(), &manager, nullptr, byHand);
    quiet.start();
    quiet.timerCallback();
    quiet.timerCallback();
    quiet.timerCallback();
    EXPECT_EQ (system.getBytesSent ("KX Audio"), bytes);
    EXPECT_TRUE (quiet.isCompleted());

    // With no image, start and the tick report nothing to the listener.
    FirmwareSysexSender empty (nullptr, &manager, &listener, byHand);
    EXPECT_EQ (empty.getFirmwareName(), juce::String());
    EXPECT_FALSE (empty.isCompleted());
    EXPECT_FALSE (empty.isSending());
    empty.start();
    empty.timerCallback();
    EXPECT_TRUE (listener.events.empty());
}

TEST_F (SenderTest, RunsOnTheMessageLoopWithARealTimer)
{
    system.addPort ("KX Audio");
    // 21 pieces: 20 full ones and one of 7 bytes, so 23 words once Started and Complete are
    // counted.
    useImage (256 * 20 + 7);
    FirmwareSysexSender sender (image.get(), &manager, &listener, byHand);

    sender.start();
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    // Runs the message loop in 5 ms slices so the sender's real timer fires, and gives up after
    // ten seconds.
    while (! image->isCompleted() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    ASSERT_TRUE (image->isCompleted());
    EXPECT_EQ (system.getBytesSent ("KX Audio"), bytes);
    EXPECT_EQ (listener.words().size(), 1u + 21u + 1u);
    EXPECT_EQ (listener.words().back(), "Complete");
}

TEST_F (SenderTest, APacingThreadKeepsTheIntervalAndReportsEachPieceAfterItLeft)
{
    system.addPort ("KX Audio");
    // 60 pieces: 59 of 256 bytes and one of 100.
    useImage (256 * 59 + 100);
    FirmwareSysexSender sender (image.get(), &manager, &listener);

    sender.start();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return image->isCompleted(); }));

    EXPECT_EQ (system.getBytesSent ("KX Audio"), bytes);
    Words expected { "Started" };
    expected.insert (expected.end(), 60, "Chunk");
    expected.push_back ("Complete");
    EXPECT_EQ (listener.words(), expected);
    EXPECT_FALSE (sender.isRunning());

    // Every event arrives on the message thread. The Chunk at index i is the i-th piece, since
    // index 0 is Started, so at least i messages must have been sent by the time it is reported.
    for (size_t i = 0; i < listener.events.size(); ++i)
    {
        EXPECT_TRUE (listener.events[i].onMessageThread);
        if (listener.words()[i] == "Chunk")
        {
            EXPECT_GE (listener.events[i].messagesSent, i);
        }
    }

    const auto sent = system.getSentMessages ("KX Audio");
    // Hand-over times stay at least the 3 ms interval apart.
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_GE (sent[i].timeMs - sent[i - 1].timeMs, 3.0) << "piece " << i;
}

TEST_F (SenderTest, OnceAPacedSenderIsStoppedNoPieceLeavesAndNothingIsReported)
{
    system.addPort ("KX Audio");
    useImage (256 * 200);
    FirmwareSysexSender sender (image.get(), &manager, &listener);

    sender.start();
    // Stopped midway: 200 pieces take far longer than the five waited for here.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return system.getSentMessages().size() >= 5; }));
    sender.stop();
    const auto sentAtStop = system.getSentMessages().size();
    const auto eventsAtStop = listener.events.size();

    // Pump another stretch; nothing may be sent or reported after stop returned.
    pumpMessagesUntil ([] { return false; }, 50);
    EXPECT_EQ (system.getSentMessages().size(), sentAtStop);
    EXPECT_EQ (listener.events.size(), eventsAtStop);
    EXPECT_FALSE (image->isSending());
    EXPECT_FALSE (sender.isRunning());
}

TEST_F (SenderTest, APacedSenderReportsAVanishedPortAsAnErrorAndNeverAsComplete)
{
    const auto port = system.addPort ("KX Audio");
    useImage (256 * 200);
    FirmwareSysexSender sender (image.get(), &manager, &listener);

    sender.start();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return system.getSentMessages().size() >= 5; }));
    system.removePort (port);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! sender.isRunning(); }));
    pumpMessagesUntil ([] { return false; }, 20);

    EXPECT_EQ (listener.words().back(), "Error");
    EXPECT_FALSE (image->isCompleted());
    // The image still reports sending after the error, as in the by-hand vanished-port test.
    EXPECT_TRUE (image->isSending());
}

TEST_F (SenderTest, ByHandAPieceGoesOnlyOnceThePortHasPassedTheOneBeforeOnAndTheEndOnceTheLastHas)
{
    system.addPort ("KX Audio");
    // Holding back keeps each handed-over piece in the port, so the port is not ready for the next
    // one.
    system.setHoldingBack ("KX Audio", true);
    useImage (600);
    FirmwareSysexSender sender (image.get(), &manager, &listener, byHand);

    sender.start();
    // 600 bytes make three pieces, but only the first is handed over in these four ticks.
    for (int tick = 0; tick < 4; ++tick)
        sender.timerCallback();

    EXPECT_EQ (system.getSentMessages().size(), 1u) << "the port still holds the first piece";
    EXPECT_EQ (listener.words(), Words ({ "Started", "Chunk" }));

    system.setHoldingBack ("KX Audio", false);
    // Once the port lets go, the next tick hands over the second piece.
    sender.timerCallback();
    EXPECT_EQ (system.getSentMessages().size(), 2u);

    // The last piece stays in the port: not yet the end.
    system.setHoldingBack ("KX Audio", true);
    // The third and last piece goes, because the second already left. It then stays held, so the
    // three ticks after it do not complete.
    sender.timerCallback();
    EXPECT_EQ (system.getSentMessages().size(), 3u);
    for (int tick = 0; tick < 3; ++tick)
        sender.timerCallback();
    EXPECT_FALSE (image->isCompleted());
    EXPECT_EQ (listener.words(), Words ({ "Started", "Chunk", "Chunk", "Chunk" }));

    system.setHoldingBack ("KX Audio", false);
    sender.timerCallback();
    EXPECT_EQ (listener.words().back(), "Complete");
    EXPECT_EQ (system.getBytesSent ("KX Audio"), bytes);
}

TEST_F (SenderTest, APacedSenderHandsOverNothingWhileThePortHoldsAPieceAndCompletesOnlyOnceTheEndHasLeft)
{
    system.addPort ("KX Audio");
    system.setHoldingBack ("KX Audio", true);
    useImage (256 * 9 + 30);
    FirmwareSysexSender sender (image.get(), &manager, &listener);

    sender.start();
    // The first piece is handed over. Then 60 more of pumping bring no second one, because the
    // port holds the first.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return system.getSentMessages().size() == 1; }));
    pumpMessagesUntil ([] { return false; }, 60);
    EXPECT_EQ (system.getSentMessages().size(), 1u);

    // Let each piece go a while after it was handed over, as a slow device would.
    while (system.getSentMessages().size() < 10 && sender.isRunning())
    {
        // Each round lets the held piece sit for about 8 ms, releases it, then waits for the
        // sender to hand over the next; 2334 bytes make 10 pieces.
        const auto handedOver = system.getSentMessages().size();
        pumpMessagesUntil ([] { return false; }, 8);
        system.releaseHeldBack ("KX Audio");
        ASSERT_TRUE (pumpMessagesUntil ([&] { return system.getSentMessages().size() > handedOver; }));
    }

    // All ten pieces are handed over, but the port holds the last, so the transfer must not
    // complete yet.
    pumpMessagesUntil ([] { return false; }, 60);
    EXPECT_FALSE (image->isCompleted()) << "the last piece has not left yet";

    system.setHoldingBack ("KX Audio", false);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return image->isCompleted(); }));

    EXPECT_EQ (system.getBytesSent ("KX Audio"), bytes);
    const auto sent = system.getSentMessages ("KX Audio");
    for (size_t i = 1; i < sent.size(); ++i)
    {
        // deliveredMs is when the port let a piece go. Each piece must be handed over after the
        // one before left, and still at least 3 ms after that one was handed over.
        EXPECT_GE (sent[i].timeMs, sent[i - 1].deliveredMs) << "piece " << i << " went before the one before had left";
        EXPECT_GE (sent[i].timeMs - sent[i - 1].timeMs, 3.0) << "piece " << i;
    }
}

TEST_F (SenderTest, APortThatTakesNothingForTooLongEndsTheTransferInErrorNeverComplete)
{
    struct Case
    {
        const char* what;
        int size;
        FirmwareSysexSender::Pacing pacing;
    };

    // 1024 bytes make four pieces and 100 bytes make one. With the port holding back, the first
    // piece never leaves, so in every case one piece is sent and the timeout ends the transfer.
    const Case cases[] = {
        { "a middle piece, by hand", 256 * 4, byHand },
        { "the last piece, by hand", 100, byHand },
        { "a middle piece, paced", 256 * 4, FirmwareSysexSender::Pacing::pacingThread },
        { "the last piece, paced", 100, FirmwareSysexSender::Pacing::pacingThread },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        InMemoryMidiSystem ownSystem;
        MidiManager ownManager { ownSystem };
        RecordingListener ownListener { ownSystem };
        ownSystem.addPort ("KX Audio");
        ownSystem.setHoldingBack ("KX Audio", true);
        useImage (c.size);
        FirmwareSysexSender sender (image.get(), &ownManager, &ownListener, c.pacing);
        // A short timeout of 100, so each case fails well within the pump's wait.
        sender.setDeliveryTimeout (100);

        sender.start();
        ASSERT_TRUE (pumpMessagesUntil (
            [&]
            {
                // By hand, each pump step also ticks the sender; the paced cases only pump.
                if (c.pacing == byHand && sender.isRunning())
                    sender.timerCallback();
                return ! sender.isRunning();
            }));
        pumpMessagesUntil ([] { return false; }, 20);

        EXPECT_EQ (ownListener.words(), Words ({ "Started", "Chunk", "Error" }));
        EXPECT_FALSE (image->isCompleted());
        EXPECT_EQ (ownSystem.getSentMessages().size(), 1u);
        EXPECT_FALSE (ownManager.isOutputOpen ("KX Audio")) << "nothing more may go to a port that lost its data";
        ownManager.closeAll();
    }
}

namespace
{
struct SenderWithoutThreads final : FirmwareSysexSender
{
    using FirmwareSysexSender::FirmwareSysexSender;
    // Always refuses, so these senders run without a pacing thread; the tests below show they
    // still finish, with the interval kept.
    bool launchPacingThread (juce::Thread&) override { return false; }
};
} // namespace

TEST_F (SenderTest, ASenderWhosePacingThreadCannotStartStillRunsTheTransferToItsEnd)
{
    system.addPort ("KX Audio");
    // 1281 bytes make six pieces.
    useImage (256 * 5 + 1);
    SenderWithoutThreads sender (image.get(), &manager, &listener);

    sender.start();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! sender.isRunning(); }));

    EXPECT_EQ (listener.words().back(), "Complete");
    EXPECT_EQ (system.getBytesSent ("KX Audio"), bytes);
    const auto sent = system.getSentMessages ("KX Audio");
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_GE (sent[i].timeMs - sent[i - 1].timeMs, 3.0) << "piece " << i;
}

TEST_F (SenderTest, WithoutAPacingThreadTheEndAndTheNextImagesFirstPieceOnThePortStillKeepTheInterval)
{
    system.addPort ("KX Graphics");
    const auto applicationBytes = makeSysex (256 * 4 + 10);
    const auto assetBytes = makeSysex (256 * 3);
    FirmwareImage application (
        applicationBytes.data(), (int) applicationBytes.size(), 256, 3, "KX Graphics", "Graphics Application Firmware");
    FirmwareImage assets (assetBytes.data(), (int) assetBytes.size(), 256, 3, "KX Graphics", "Graphics Assets");

    // As the controller does: the completion of the application image starts the assets.
    struct StartNextOnComplete final : FirmwareSysexSender::Listener
    {
        void sysexSenderEvent (FirmwareSysexSender*, const juce::String& event) override
        {
            // Acts only on Complete, and only once: std::exchange clears next before starting it.
            if (event != "Complete" || next == nullptr)
                return;

            completedMs = juce::Time::getMillisecondCounterHiRes();
            std::exchange (next, nullptr)->start();
        }

        FirmwareSysexSender* next = nullptr;
        double completedMs = 0.0;
    } chain;

    // Both images go to KX Graphics. The first has five pieces (1034 bytes), the second three (768
    // bytes).
    SenderWithoutThreads first (&application, &manager, &chain);
    SenderWithoutThreads second (&assets, &manager, &listener);
    chain.next = &second;

    first.start();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return assets.isCompleted(); }));

    const auto sent = system.getSentMessages ("KX Graphics");
    // sent[4] is the application's last piece and sent[5] is the assets' first, so the checks
    // below time the end and the next start around completedMs.
    ASSERT_EQ (sent.size(), 5u + 3u);
    EXPECT_GE (chain.completedMs - sent[4].timeMs, 3.0) << "the end of the first image, after its last piece";
    EXPECT_GE (sent[5].timeMs - chain.completedMs, 3.0) << "the next image's first piece, after its start";
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_GE (sent[i].timeMs - sent[i - 1].timeMs, 3.0) << "piece " << i;
}
