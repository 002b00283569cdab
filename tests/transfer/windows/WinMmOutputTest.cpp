#include "transfer/windows/WinMmOutput.h"

#include "tests/support/TransferDriver.h"
#include "transfer/FirmwareSysexSender.h"
#include "transfer/MidiManager.h"

#include <array>
#include <cmath>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace
{
constexpr WinMmCalls::Result failure = 11; // MMSYSERR_INVALPARAM

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// The fake reads the clock as a call arrives, a moment after the output read it to space that
// call, and a thread interrupted in between stretches the moment (seen: 22 us on a busy host,
// 0.35 ms under ThreadSanitizer with both cores taken). A late start that shortens the next gap
// shortens it by the 2 ms it started late; half a millisecond is left for the reading.
constexpr double clockReadingLagMs = 0.5;

/**
    A stand-in WinMM driver, called from the output's writing thread. It outlives the output,
    so tests read afterwards what became of every header.

    By default it is done with a message when midiOutLongMsg returns, as drivers are that block
    until the device has the message. Held, midiOutLongMsg blocks until released; asynchronous,
    it returns at once and is done only when the test says so (or a reset gives the message back).
*/
struct FakeWinMm
{
    struct Header;

    /** What became of one header. Kept here, not in the header, which the output frees. */
    struct Record
    {
        std::vector<juce::uint8> bytes;
        size_t number = 0;
        bool prepared = false;
        bool done = false;
        bool freed = false;
        double sentAtMs = 0.0;
        Header* header = nullptr;
    };

    ~FakeWinMm();

    /** Whether the condition, asked with the driver's state locked, holds within the time. */
    template <typename Condition> bool waitFor (Condition condition, int timeoutMs = 5000)
    {
        const auto until = nowMs() + timeoutMs;
        std::unique_lock<std::mutex> lock (mutex);

        while (! condition())
        {
            if (nowMs() > until)
                return false;

            changed.wait_for (lock, std::chrono::milliseconds (2));
        }

        return true;
    }

    juce::StringArray getCalls()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return calls;
    }

    void finish (size_t headerIndex)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        headers[headerIndex]->done = true;
        changed.notify_all();
    }

    void setHeld (bool shouldHold)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        held = shouldHold;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;

    WinMmCalls::Result openResult = WinMmCalls::noError;
    WinMmCalls::Result prepareResult = WinMmCalls::noError;
    WinMmCalls::Result sendResult = WinMmCalls::noError;
    WinMmCalls::Result unprepareResult = WinMmCalls::noError;
    int stillPlayingAnswers = 0; // unprepare answers MIDIERR_STILLPLAYING this many times first
    bool throwOnCreate = false;
    bool asynchronous = false;
    bool held = false;
    bool resetReturnsEverything = true;
    std::atomic<double> prepareDelayMs { 0.0 };
    double readingTimeMs = 0.0; // how long midiOutLongMsg blocks for every message

    juce::StringArray calls;
    std::vector<std::unique_ptr<Record>> headers; // every header created, in order
    int pauses = 0;
};

struct FakeWinMm::Header final : WinMmCalls::Header
{
    Header (FakeWinMm& ownerToUse, const juce::uint8* data, int size) : owner (ownerToUse)
    {
        const std::lock_guard<std::mutex> guard (owner.mutex);
        record = owner.headers.emplace_back (std::make_unique<Record>()).get();
        record->bytes.assign (data, data + size);
        record->number = owner.headers.size();
        record->header = this;
    }

    ~Header() override
    {
        const std::lock_guard<std::mutex> guard (owner.mutex);
        record->freed = true;
        record->header = nullptr;
        owner.changed.notify_all();
    }

    FakeWinMm& owner;
    Record* record = nullptr;
};

FakeWinMm::~FakeWinMm()
{
    // Headers the output left to a driver that never gave them back.
    std::vector<Header*> leaked;
    {
        const std::lock_guard<std::mutex> guard (mutex);
        for (auto& record : headers)
            if (record->header != nullptr)
                leaked.push_back (record->header);
    }
    for (auto* header : leaked)
        delete header;
}

class FakeCalls final : public WinMmCalls
{
public:
    explicit FakeCalls (FakeWinMm& fakeToUse) : fake (fakeToUse) {}

    std::vector<Device> getOutputs() override { return {}; }

    Result open (int deviceNumber) override
    {
        const std::lock_guard<std::mutex> guard (fake.mutex);
        fake.calls.add ("open " + juce::String (deviceNumber));
        return fake.openResult;
    }

    std::unique_ptr<WinMmCalls::Header> createHeader (const juce::uint8* data, int size) override
    {
        if (fake.throwOnCreate)
            throw std::bad_alloc();

        return std::make_unique<FakeWinMm::Header> (fake, data, size);
    }

    Result prepare (WinMmCalls::Header& header) override
    {
        if (const auto delay = fake.prepareDelayMs.load(); delay > 0.0)
            juce::Thread::sleep ((int) delay);

        const std::lock_guard<std::mutex> guard (fake.mutex);
        auto& h = record (header, "prepare");
        h.prepared = fake.prepareResult == noError;
        return fake.prepareResult;
    }

    Result send (WinMmCalls::Header& header) override
    {
        // Read the clock as the call arrives: waiting for the lock, which the test's thread may
        // hold, is not the output's doing and would make the spacing look shorter than it was.
        const auto arrivedAtMs = nowMs();
        std::unique_lock<std::mutex> lock (fake.mutex);
        auto& h = record (header, "send");
        h.sentAtMs = arrivedAtMs;

        if (fake.sendResult != noError)
            return fake.sendResult;

        // A driver that blocks until the device has read the message.
        fake.changed.wait (lock, [this, &h] { return ! fake.held || h.done; });

        if (fake.readingTimeMs > 0.0)
        {
            lock.unlock();
            juce::Thread::sleep ((int) std::ceil (fake.readingTimeMs));
            lock.lock();
        }

        if (! fake.asynchronous)
            h.done = true;

        fake.changed.notify_all();
        return noError;
    }

    bool isDone (const WinMmCalls::Header& header) override
    {
        const std::lock_guard<std::mutex> guard (fake.mutex);
        return static_cast<const FakeWinMm::Header&> (header).record->done;
    }

    Result unprepare (WinMmCalls::Header& header) override
    {
        const std::lock_guard<std::mutex> guard (fake.mutex);
        auto& h = record (header, "unprepare");

        if (fake.stillPlayingAnswers > 0)
        {
            --fake.stillPlayingAnswers;
            return stillPlaying;
        }

        if (fake.unprepareResult == noError)
            h.prepared = false;

        return fake.unprepareResult;
    }

    Result reset() override
    {
        const std::lock_guard<std::mutex> guard (fake.mutex);
        fake.calls.add ("reset");

        if (fake.resetReturnsEverything)
            for (auto& header : fake.headers)
                header->done = true;

        fake.changed.notify_all();
        return noError;
    }

    Result close() override
    {
        const std::lock_guard<std::mutex> guard (fake.mutex);
        fake.calls.add ("close");
        fake.changed.notify_all();
        return noError;
    }

    void pause (int milliseconds) override
    {
        {
            const std::lock_guard<std::mutex> guard (fake.mutex);
            ++fake.pauses;
        }
        juce::Thread::sleep (milliseconds);
    }

private:
    FakeWinMm::Record& record (WinMmCalls::Header& header, const char* call)
    {
        auto& h = *static_cast<FakeWinMm::Header&> (header).record;
        fake.calls.add (juce::String (call) + " #" + juce::String ((int) h.number));
        fake.changed.notify_all();
        return h;
    }

    FakeWinMm& fake;
};

/** Whether the condition holds within the time; for conditions on the output, asked unlocked. */
template <typename Condition> bool eventually (Condition condition, int timeoutMs = 5000)
{
    const auto until = nowMs() + timeoutMs;

    while (! condition())
    {
        if (nowMs() > until)
            return false;

        juce::Thread::sleep (1);
    }

    return true;
}

juce::MidiMessage message (std::initializer_list<juce::uint8> bytes)
{
    const std::vector<juce::uint8> data (bytes);
    return juce::MidiMessage (data.data(), (int) data.size(), 0.0);
}

juce::MidiMessage piece (int size, juce::uint8 first)
{
    std::vector<juce::uint8> data ((size_t) size, 0x41);
    data[0] = first;
    return juce::MidiMessage (data.data(), size, 0.0);
}

struct WinMmOutputTest : ::testing::Test
{
    std::unique_ptr<WinMmOutput> open (int deviceNumber = 0)
    {
        return WinMmOutput::open (std::make_unique<FakeCalls> (fake), deviceNumber, "KX Audio");
    }

    bool called (const juce::String& call)
    {
        return fake.waitFor ([&] { return fake.calls.contains (call); });
    }

    FakeWinMm fake;
};
} // namespace

TEST_F (WinMmOutputTest, OpensTheDeviceItIsGivenAndSaysWhyOneDoesNotOpen)
{
    auto output = open (3);
    ASSERT_NE (output, nullptr);
    EXPECT_EQ (output->getName(), "KX Audio");
    EXPECT_EQ (fake.getCalls(), juce::StringArray ("open 3"));
    output.reset();

    FakeWinMm held;
    held.openResult = WinMmCalls::allocated;
    auto result = WinMmCalls::noError;
    EXPECT_EQ (WinMmOutput::open (std::make_unique<FakeCalls> (held), 1, "KX Audio", &result), nullptr);
    EXPECT_EQ (result, WinMmCalls::allocated);
    EXPECT_EQ (held.getCalls(), juce::StringArray ("open 1")) << "nothing to close";

    EXPECT_EQ (WinMmOutput::open (nullptr, 0, "KX Audio"), nullptr);
}

// The resolver and JUCE's inputs see the same names and identifiers: JUCE's own scheme.
TEST_F (WinMmOutputTest, OutputsAreListedAsJuceListsWinMmPorts)
{
    const std::vector<WinMmCalls::Device> devices {
        { "KX", "\\\\?\\usb#kx#1" },
        { "MIDIOUT2 (KX)", "\\\\?\\usb#kx#1" },
        { "KX", "\\\\?\\usb#kx#2" },
        { "Synth", "" },
        { "Synth", "" },
    };

    const auto listed = WinMmOutput::listOutputs (devices);

    ASSERT_EQ (listed.size(), 5);
    const std::vector<std::pair<const char*, const char*>> expected {
        { "KX", "\\\\?\\usb#kx#1" },   { "MIDIOUT2 (KX)", "\\\\?\\usb#kx#1-2" },
        { "KX-2", "\\\\?\\usb#kx#2" }, { "Synth", "Synth" },
        { "Synth-2", "Synth-2" },
    };

    for (int i = 0; i < listed.size(); ++i)
    {
        EXPECT_EQ (listed[i].name, expected[(size_t) i].first) << i;
        EXPECT_EQ (listed[i].identifier, expected[(size_t) i].second) << i;
    }
}

// JUCE's own output would send the messages of up to 3 bytes as short messages, garbled.
TEST_F (WinMmOutputTest, EveryMessageGoesWholeAsOneLongMessageWithItsBytesUnchanged)
{
    const std::vector<juce::MidiMessage> messages { message ({ 0x41 }),
                                                    message ({ 0x41, 0x42 }),
                                                    message ({ 0x41, 0x42, 0xF7 }),
                                                    message ({ 0x90, 0x40, 0x7F }),
                                                    message ({ 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 }),
                                                    piece (256, 0xF0),
                                                    piece (256, 0x3A) };
    auto output = open();
    ASSERT_NE (output, nullptr);

    for (const auto& m : messages)
        output->sendMessageNow (m);

    ASSERT_TRUE (called ("unprepare #7"));
    // The count drops once the writer has the header back, just after the driver returns it.
    EXPECT_TRUE (eventually ([&] { return output->getPendingBytes() == 0; }));

    juce::StringArray expectedCalls ("open 0");

    for (size_t i = 0; i < messages.size(); ++i)
    {
        const auto* raw = messages[i].getRawData();
        EXPECT_EQ (fake.headers[i]->bytes, std::vector<juce::uint8> (raw, raw + messages[i].getRawDataSize()))
            << "message " << i;
        const auto number = juce::String ((int) i + 1);
        expectedCalls.addArray ({ "prepare #" + number, "send #" + number, "unprepare #" + number });
    }

    // Each header is given back and freed as soon as the driver is done with it.
    EXPECT_EQ (fake.getCalls(), expectedCalls);
    EXPECT_TRUE (fake.waitFor ([this] { return fake.headers.back()->freed; }));
    EXPECT_FALSE (output->hasFailed());
}

// A driver that blocks in midiOutLongMsg holds up neither the caller nor another port.
TEST_F (WinMmOutputTest, ADriverThatBlocksHoldsUpNeitherTheSenderNorAnotherPort)
{
    FakeWinMm other;
    auto blocked = open();
    auto free = WinMmOutput::open (std::make_unique<FakeCalls> (other), 1, "KX Graphics");
    ASSERT_NE (blocked, nullptr);
    ASSERT_NE (free, nullptr);
    fake.setHeld (true);

    const auto before = nowMs();
    blocked->sendMessageNow (piece (256, 0xF0));
    blocked->sendMessageNow (piece (256, 0x3A));
    ASSERT_TRUE (called ("send #1"));
    EXPECT_LT (nowMs() - before, 1000.0) << "handing over does not wait for the driver";

    for (int i = 0; i < 3; ++i)
        free->sendMessageNow (piece (256, 0x3A));
    EXPECT_TRUE (other.waitFor ([&] { return other.calls.contains ("unprepare #3"); }));

    // Still held: what was handed over counts as pending, and the second waits its turn.
    EXPECT_EQ (blocked->getPendingBytes(), 512);
    EXPECT_FALSE (fake.getCalls().contains ("prepare #2"));

    fake.setHeld (false);
    EXPECT_TRUE (called ("unprepare #2"));
    EXPECT_TRUE (eventually ([&] { return blocked->getPendingBytes() == 0; }));
}

TEST_F (WinMmOutputTest, TheNextMessageMayBeHandedOverWhileTheDriverHoldsOne)
{
    auto output = open();
    ASSERT_NE (output, nullptr);
    fake.setHeld (true);
    EXPECT_TRUE (output->isReadyForNextMessage());

    output->sendMessageNow (piece (256, 0xF0));
    ASSERT_TRUE (called ("send #1"));
    EXPECT_TRUE (output->isReadyForNextMessage()) << "only the driver holds one";
    EXPECT_EQ (output->getPendingBytes(), 256);

    output->sendMessageNow (piece (256, 0x3A));
    EXPECT_FALSE (output->isReadyForNextMessage()) << "one is waiting for the driver";

    fake.setHeld (false);
    EXPECT_TRUE (called ("unprepare #2"));
    EXPECT_TRUE (output->isReadyForNextMessage());
}

// The sender spaces its pieces by when it hands them over; a late start of one must not let the
// next follow it sooner.
TEST_F (WinMmOutputTest, AMessageNeverFollowsTheOneBeforeSoonerThanTheSenderSpacesThem)
{
    auto output = open();
    ASSERT_NE (output, nullptr);
    constexpr double gapMs = 3.0;

    for (int i = 0; i < 20; ++i)
    {
        // Every other message starts late: the driver takes a while to prepare it.
        fake.prepareDelayMs = i % 2 == 0 ? 2.0 : 0.0;
        output->sendMessageNow (piece (256, 0x3A));
        juce::Thread::sleep ((int) gapMs);
    }

    ASSERT_TRUE (called ("unprepare #20"));

    for (size_t i = 1; i < fake.headers.size(); ++i)
        EXPECT_GE (fake.headers[i]->sentAtMs - fake.headers[i - 1]->sentAtMs, gapMs - clockReadingLagMs)
            << "message " << i + 1;
}

// The sender hands a piece over an interval after the one before, once the port is ready. Held up
// once (its thread kept from running) while the driver is slow, it must not leave the port at
// that pace for the rest of the transfer.
TEST_F (WinMmOutputTest, ASenderHeldUpOnceKeepsItsIntervalForTheMessagesAfter)
{
    auto output = open();
    ASSERT_NE (output, nullptr);
    constexpr double intervalMs = 3.0, heldUpMs = 200.0;
    constexpr int count = 12;

    fake.setHeld (true);
    output->sendMessageNow (piece (256, 0x3A));
    ASSERT_TRUE (called ("send #1"));
    juce::Thread::sleep ((int) heldUpMs);
    output->sendMessageNow (piece (256, 0x3A));
    juce::Thread::sleep ((int) heldUpMs);
    fake.setHeld (false);
    auto lastHandOverMs = nowMs();

    for (int i = 2; i < count; ++i)
    {
        ASSERT_TRUE (
            eventually ([&] { return nowMs() >= lastHandOverMs + intervalMs && output->isReadyForNextMessage(); }))
            << "message " << i + 1;
        output->sendMessageNow (piece (256, 0x3A));
        lastHandOverMs = nowMs();
    }

    ASSERT_TRUE (called ("unprepare #" + juce::String (count)));

    // Nine intervals after the third message, not nine hold-ups.
    const auto afterMs = fake.headers[count - 1]->sentAtMs - fake.headers[2]->sentAtMs;
    EXPECT_LT (afterMs, (count - 3) * heldUpMs / 4) << "the nine messages after the third took " << afterMs << " ms";
}

TEST_F (WinMmOutputTest, AnErrorOfPrepareOrSendFailsTheOutputAndNothingMoreIsSent)
{
    struct Case
    {
        const char* name;
        WinMmCalls::Result FakeWinMm::*failingCall;
        juce::StringArray callsOfFailedPiece;
    };

    const Case cases[] = {
        { "prepare", &FakeWinMm::prepareResult, { "prepare #2" } },
        { "send", &FakeWinMm::sendResult, { "prepare #2", "send #2", "unprepare #2" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeWinMm local;
        auto output = WinMmOutput::open (std::make_unique<FakeCalls> (local), 0, "KX Audio");
        ASSERT_NE (output, nullptr);

        output->sendMessageNow (piece (256, 0xF0));
        ASSERT_TRUE (local.waitFor ([&] { return local.calls.contains ("unprepare #1"); }));

        local.*c.failingCall = failure;
        output->sendMessageNow (piece (256, 0x3A));
        output->sendMessageNow (piece (3, 0x3A)); // queued behind the one that fails: never goes
        ASSERT_TRUE (local.waitFor ([&] { return local.calls.contains (c.callsOfFailedPiece.strings.getLast()); }));
        EXPECT_TRUE (eventually ([&] { return output->hasFailed(); }));

        local.*c.failingCall = WinMmCalls::noError;
        output->sendMessageNow (piece (3, 0x3A));
        output.reset();

        juce::StringArray expected { "open 0", "prepare #1", "send #1", "unprepare #1" };
        expected.addArray (c.callsOfFailedPiece);
        expected.add ("close");
        EXPECT_EQ (local.getCalls(), expected);
        EXPECT_EQ (local.headers.size(), 2u);
        EXPECT_TRUE (local.headers[1]->freed);
        EXPECT_FALSE (local.headers[1]->prepared);
    }
}

TEST_F (WinMmOutputTest, UnprepareIsRetriedWhileTheDriverIsStillPlayingAndAnyOtherErrorFailsTheOutput)
{
    {
        SCOPED_TRACE ("still playing for a moment");
        fake.stillPlayingAnswers = 3;
        auto output = open();
        output->sendMessageNow (piece (256, 0xF0));
        ASSERT_TRUE (fake.waitFor ([this] { return ! fake.headers.empty() && fake.headers[0]->freed; }));
        EXPECT_FALSE (output->hasFailed());
        EXPECT_EQ (fake.getCalls().strings.getLast(), "unprepare #1");
    }

    struct Case
    {
        const char* what;
        int stillPlayingAnswers;
        WinMmCalls::Result unprepareResult;
        bool headerFreed;
    };

    const Case cases[] = {
        { "still playing for good: the header stays the driver's", 1000000, WinMmCalls::noError, false },
        { "another error", 0, failure, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeWinMm local;
        local.stillPlayingAnswers = c.stillPlayingAnswers;
        local.unprepareResult = c.unprepareResult;
        auto output = WinMmOutput::open (std::make_unique<FakeCalls> (local), 0, "KX Audio");
        output->sendMessageNow (piece (256, 0xF0));

        EXPECT_TRUE (eventually ([&] { return output->hasFailed(); }, 10000));
        EXPECT_EQ (output->getPendingBytes(), 0);
        EXPECT_LE (local.pauses, 1000) << "retried for a bounded time";
        output.reset();
        EXPECT_EQ (local.headers[0]->freed, c.headerFreed);
    }
}

TEST_F (WinMmOutputTest, AHeaderThatCannotBeMadeFailsTheOutputWithoutAnException)
{
    auto output = open();
    ASSERT_NE (output, nullptr);
    fake.throwOnCreate = true;

    EXPECT_NO_THROW (output->sendMessageNow (piece (256, 0xF0)));
    EXPECT_TRUE (eventually ([&] { return output->hasFailed(); }));
    EXPECT_EQ (fake.getCalls(), juce::StringArray ("open 0"));
}

TEST_F (WinMmOutputTest, ClosingDropsWhatIsQueuedAndNeverResetsWhenTheDriverHoldsNothing)
{
    auto output = open();
    ASSERT_NE (output, nullptr);
    fake.setHeld (true);
    output->sendMessageNow (piece (256, 0xF0));
    output->sendMessageNow (piece (256, 0x3A));
    output->sendMessageNow (piece (256, 0x3A));
    ASSERT_TRUE (called ("send #1"));

    // The driver finishes the message it holds while the port closes.
    std::thread driver (
        [this]
        {
            juce::Thread::sleep (20);
            fake.setHeld (false);
        });
    output.reset();
    driver.join();

    EXPECT_EQ (fake.getCalls(), juce::StringArray ({ "open 0", "prepare #1", "send #1", "unprepare #1", "close" }));
    EXPECT_EQ (fake.headers.size(), 1u) << "the queued messages never went";
    EXPECT_TRUE (fake.headers[0]->freed);
}

TEST_F (WinMmOutputTest, AMessageTheDriverKeepsIsTakenBackWithAResetAndTheCloseWaitsForNobody)
{
    struct Case
    {
        const char* what;
        bool asynchronous; // the driver returned from midiOutLongMsg, or still blocks in it
        bool resetReturnsEverything;
        bool headerFreed;
    };

    const Case cases[] = {
        { "a driver that returned but keeps the message", true, true, true },
        { "a driver blocked in the call", false, true, true },
        { "a driver that gives nothing back even after the reset", true, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeWinMm local;
        local.asynchronous = c.asynchronous;
        local.held = ! c.asynchronous;
        local.resetReturnsEverything = c.resetReturnsEverything;
        auto output = WinMmOutput::open (std::make_unique<FakeCalls> (local), 0, "KX Audio");
        output->sendMessageNow (piece (256, 0xF0));
        ASSERT_TRUE (local.waitFor ([&] { return local.calls.contains ("send #1"); }));

        const auto closing = nowMs();
        output.reset();
        EXPECT_LT (nowMs() - closing, WinMmOutput::closeWaitMs + 1000.0) << "closing does not wait for the driver";
        EXPECT_TRUE (local.getCalls().contains ("reset"));

        // The writing thread closes the port once the driver lets go, or leaves the header to it.
        EXPECT_TRUE (local.waitFor ([&] { return local.calls.contains ("close"); }, 10000));
        EXPECT_EQ (local.headers[0]->freed, c.headerFreed);
        EXPECT_EQ (local.getCalls().contains ("unprepare #1"), c.headerFreed);
    }
}

namespace
{
/** One port, "KX Audio", whose output is a WinMmOutput on the stand-in WinMM. */
class WinMmBackedSystem final : public MidiSystem
{
public:
    explicit WinMmBackedSystem (FakeWinMm& fakeToUse) : fake (fakeToUse) {}

    juce::Array<juce::MidiDeviceInfo> getInputs() override { return {}; }
    juce::Array<juce::MidiDeviceInfo> getOutputs() override { return { juce::MidiDeviceInfo ("KX Audio", "0") }; }

    std::unique_ptr<Input> openInput (const juce::String&, InputCallback&) override { return nullptr; }

    std::unique_ptr<Output> openOutput (const juce::String&) override
    {
        return WinMmOutput::open (std::make_unique<FakeCalls> (fake), 0, "KX Audio");
    }

private:
    FakeWinMm& fake;
};
} // namespace

// A closed output is what makes the sender report "Error" at its next step.
TEST_F (WinMmOutputTest, ThePortManagerClosesAnOutputWhoseSendFailed)
{
    WinMmBackedSystem system (fake);
    MidiManager manager (system);
    manager.openOutput ("KX Audio");
    ASSERT_TRUE (manager.isOutputOpen ("KX Audio"));

    manager.sendMessage ("KX Audio", piece (256, 0xF0));
    ASSERT_TRUE (called ("unprepare #1"));
    EXPECT_TRUE (eventually ([&] { return manager.getPendingBytes ("KX Audio") == 0; }));
    EXPECT_TRUE (manager.isOutputOpen ("KX Audio"));

    fake.sendResult = failure;
    manager.sendMessage ("KX Audio", piece (256, 0x3A));
    ASSERT_TRUE (called ("send #2"));

    // The failure shows on the port's next question.
    EXPECT_TRUE (
        eventually ([&] { return manager.getPendingBytes ("KX Audio") == 0 && ! manager.isOutputOpen ("KX Audio"); }));
    EXPECT_EQ (fake.getCalls().strings.getLast(), "close");
}

namespace
{
/** Three ports, each a WinMmOutput on a stand-in driver of its own. */
class ThreePortSystem final : public MidiSystem
{
public:
    juce::Array<juce::MidiDeviceInfo> getInputs() override { return {}; }

    juce::Array<juce::MidiDeviceInfo> getOutputs() override
    {
        return { juce::MidiDeviceInfo ("KX Control", "0"),
                 juce::MidiDeviceInfo ("KX Audio", "1"),
                 juce::MidiDeviceInfo ("KX Graphics", "2") };
    }

    std::unique_ptr<Input> openInput (const juce::String&, InputCallback&) override { return nullptr; }

    std::unique_ptr<Output> openOutput (const juce::String& identifier) override
    {
        const auto index = identifier.getIntValue();
        return WinMmOutput::open (
            std::make_unique<FakeCalls> (drivers[(size_t) index]), index, getOutputs()[index].name);
    }

    std::array<FakeWinMm, 3> drivers;
};

struct CompletionCounter final : FirmwareSysexSender::Listener
{
    void sysexSenderEvent (FirmwareSysexSender*, const juce::String& event) override
    {
        completed += event == "Complete" ? 1 : 0;
        failed += event == "Error" ? 1 : 0;
    }

    int completed = 0, failed = 0;
};
} // namespace

// Each driver blocks longer than the interval for every piece: the ports run side by side, each
// at its driver's pace, never two pieces sooner than the interval apart.
TEST (WinMmOutputSenders, ThreePortsWhoseDriversBlockRunSideBySideEachAtItsOwnPace)
{
    ThreePortSystem system;
    for (auto& driver : system.drivers)
        driver.readingTimeMs = 4.0;

    MidiManager manager (system);
    CompletionCounter listener;
    std::vector<std::vector<juce::uint8>> bytes;
    juce::OwnedArray<FirmwareImage> images;
    juce::OwnedArray<FirmwareSysexSender> senders;

    for (const auto* port : { "KX Control", "KX Audio", "KX Graphics" })
    {
        auto& image = bytes.emplace_back (256 * 40 + 17, (juce::uint8) 0x41);
        image.front() = 0xF0;
        image.back() = 0xF7;
        images.add (new FirmwareImage (image.data(), (int) image.size(), 256, 3, port, port));
        senders.add (new FirmwareSysexSender (images.getLast(), &manager, &listener));
    }

    for (auto* sender : senders)
        sender->start();

    ASSERT_TRUE (pumpMessagesUntil ([&] { return listener.completed + listener.failed == 3; }, 30000));
    EXPECT_EQ (listener.completed, 3);

    for (size_t port = 0; port < 3; ++port)
    {
        auto& driver = system.drivers[port];
        std::vector<juce::uint8> received;
        const std::lock_guard<std::mutex> guard (driver.mutex);

        for (size_t i = 0; i < driver.headers.size(); ++i)
        {
            received.insert (received.end(), driver.headers[i]->bytes.begin(), driver.headers[i]->bytes.end());

            if (i > 0)
            {
                EXPECT_GE (driver.headers[i]->sentAtMs - driver.headers[i - 1]->sentAtMs, 3.0 - clockReadingLagMs)
                    << port << " " << i;
            }
        }

        EXPECT_EQ (received, bytes[port]) << port;
    }

    manager.closeAll();
}
