#include "transfer/WinMmOutput.h"

#include "transfer/MidiManager.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <new>
#include <vector>

namespace
{
// Set into one of the fake's result fields to make that call report an error.
constexpr WinMmCalls::Result failure = 11; // MMSYSERR_INVALPARAM

/** What a stand-in WinMM saw and holds; it outlives the output, so tests read it afterwards. */
struct FakeWinMm
{
    // Declared ahead because Record points back at the live Header before Header is defined.
    struct Header;

    /** What became of one header. Kept here, not in the header, which the output frees. */
    struct Record
    {
        // A copy taken when the header is made, so it can still be compared after the header is
        // freed.
        std::vector<juce::uint8> bytes;
        // One-based creation order, the "#n" in the call log: the first header is 1, because it is
        // set after emplace_back.
        size_t number = 0;
        bool prepared = false;
        // Set by tests to act as the driver finishing the header, or set by reset when
        // resetReturnsEverything is true.
        bool done = false;
        bool freed = false;
        // Null once the header is destroyed, so the FakeWinMm destructor deletes only headers that
        // were never freed.
        Header* header = nullptr;
    };

    // Defined after Header, whose destructor it needs.
    ~FakeWinMm();

    // One matching name by default, so open() finds the port at device 0.
    juce::StringArray outputNames { "KX Audio" };
    WinMmCalls::Result openResult = WinMmCalls::noError;
    WinMmCalls::Result prepareResult = WinMmCalls::noError;
    WinMmCalls::Result sendResult = WinMmCalls::noError;
    WinMmCalls::Result unprepareResult = WinMmCalls::noError;
    bool throwOnCreate = false;
    // When false, reset leaves every header unfinished, like a driver that keeps a buffer.
    bool resetReturnsEverything = true;

    // Entries such as "open 0" or "send #2", in call order; isDone and pause are not logged.
    juce::StringArray calls;
    std::vector<std::unique_ptr<Record>> headers; // every header created, in order
    // pause only counts here and does not sleep, so the bounded wait finishes at once.
    int pauses = 0;
};

struct FakeWinMm::Header final : WinMmCalls::Header
{
    // Registers its Record first, then points it back here. The Record lives behind a unique_ptr,
    // so the reference stays valid when the vector grows.
    Header (FakeWinMm& owner, const juce::uint8* data, int size)
        : record (*owner.headers.emplace_back (std::make_unique<Record>()))
    {
        record.bytes.assign (data, data + size);
        record.number = owner.headers.size();
        record.header = this;
    }

    // Marks the Record, which outlives this header, so tests can see that the output freed it.
    ~Header() override
    {
        record.freed = true;
        record.header = nullptr;
    }

    Record& record;
};

// delete on a null pointer does nothing, so headers the output already freed are skipped.
FakeWinMm::~FakeWinMm()
{
    // Headers the output leaked on purpose (a driver that never gave them back).
    for (auto& record : headers)
        delete record->header;
}

class FakeCalls final : public WinMmCalls
{
public:
    explicit FakeCalls (FakeWinMm& fakeToUse) : fake (fakeToUse) {}

    juce::StringArray getOutputNames() override { return fake.outputNames; }

    Result open (int deviceNumber) override
    {
        fake.calls.add ("open " + juce::String (deviceNumber));
        return fake.openResult;
    }

    std::unique_ptr<WinMmCalls::Header> createHeader (const juce::uint8* data, int size) override
    {
        // Acts as a failed allocation, which the output must not let escape sendMessageNow.
        if (fake.throwOnCreate)
            throw std::bad_alloc();

        return std::make_unique<FakeWinMm::Header> (fake, data, size);
    }

    Result prepare (WinMmCalls::Header& header) override
    {
        auto& h = get (header, "prepare");
        // prepared is true only after a successful prepare, so a failed prepare leaves the header
        // unprepared.
        h.prepared = fake.prepareResult == noError;
        return fake.prepareResult;
    }

    Result send (WinMmCalls::Header& header) override
    {
        get (header, "send");
        return fake.sendResult;
    }

    bool isDone (const WinMmCalls::Header& header) override
    {
        // Not logged, because the output may poll it many times.
        return static_cast<const FakeWinMm::Header&> (header).record.done;
    }

    Result unprepare (WinMmCalls::Header& header) override
    {
        auto& h = get (header, "unprepare");

        // A failed unprepare leaves prepared set.
        if (fake.unprepareResult == noError)
            h.prepared = false;

        return fake.unprepareResult;
    }

    Result reset() override
    {
        fake.calls.add ("reset");

        // Marks every header ever created as done, including ones already freed, whose Records
        // still exist.
        if (fake.resetReturnsEverything)
            for (auto& header : fake.headers)
                header->done = true;

        return noError;
    }

    Result close() override
    {
        fake.calls.add ("close");
        return noError;
    }

    void pause (int) override { ++fake.pauses; }

private:
    // Requires a header made by createHeader on this fake, since it downcasts to
    // FakeWinMm::Header.
    FakeWinMm::Record& get (WinMmCalls::Header& header, const char* call)
    {
        auto& h = static_cast<FakeWinMm::Header&> (header).record;
        fake.calls.add (juce::String (call) + " #" + juce::String ((int) h.number));
        return h;
    }

    FakeWinMm& fake;
};

juce::MidiMessage message (std::initializer_list<juce::uint8> bytes)
{
    const std::vector<juce::uint8> data (bytes);
    return juce::MidiMessage (data.data(), (int) data.size(), 0.0);
}

// size bytes of 0x41 with the first byte replaced by first; size must be at least 1.
juce::MidiMessage piece (int size, juce::uint8 first)
{
    std::vector<juce::uint8> data ((size_t) size, 0x41);
    data[0] = first;
    return juce::MidiMessage (data.data(), size, 0.0);
}

struct WinMmOutputTest : ::testing::Test
{
    std::unique_ptr<WinMmOutput> open (const juce::String& name = "KX Audio")
    {
        return WinMmOutput::open (std::make_unique<FakeCalls> (fake), name);
    }

    FakeWinMm fake;
};
} // namespace

TEST_F (WinMmOutputTest, OpensTheFirstOutputOfExactlyThePortsName)
{
    // Case, length and empty entries all differ from the port name. Index 3 is the first exact
    // match, and the duplicate at index 4 is never tried.
    fake.outputNames = { "kx audio", "KX Audio 2", "", "KX Audio", "KX Audio" };

    auto output = open();

    ASSERT_NE (output, nullptr);
    EXPECT_EQ (output->getName(), "KX Audio");
    EXPECT_EQ (fake.calls, juce::StringArray ("open 3"));
}

TEST_F (WinMmOutputTest, GivesNoOutputWhenThePortIsNotListedOrDoesNotOpen)
{
    // With no exact name there is no open call at all.
    fake.outputNames = { "KX Graphics", "kx audio" };
    EXPECT_EQ (open(), nullptr);
    EXPECT_TRUE (fake.calls.isEmpty());

    fake.outputNames = { "KX Audio" };
    fake.openResult = 4; // MMSYSERR_ALLOCATED
    EXPECT_EQ (open(), nullptr);
    EXPECT_EQ (fake.calls, juce::StringArray ("open 0"));

    // Without a calls object there is no output.
    EXPECT_EQ (WinMmOutput::open (nullptr, "KX Audio"), nullptr);
}

// JUCE's own output would send the messages of up to 3 bytes as short messages, garbled.
TEST_F (WinMmOutputTest, EveryMessageGoesWholeAsOneLongMessageWithItsBytesUnchanged)
{
    // Lengths from 1 to 6 and 256 bytes, including status and non-status first bytes and a lone
    // 0xF7, cover every size a short message could take.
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

    ASSERT_EQ (fake.headers.size(), messages.size());

    juce::StringArray expectedCalls ("open 0");

    // Header i+1 belongs to message i. No unprepare is expected, because no header is marked done.
    for (size_t i = 0; i < messages.size(); ++i)
    {
        const auto* raw = messages[i].getRawData();
        EXPECT_EQ (fake.headers[i]->bytes, std::vector<juce::uint8> (raw, raw + messages[i].getRawDataSize()))
            << "message " << i;
        expectedCalls.add ("prepare #" + juce::String ((int) i + 1));
        expectedCalls.add ("send #" + juce::String ((int) i + 1));
    }

    EXPECT_EQ (fake.calls, expectedCalls);
    EXPECT_FALSE (output->hasFailed());
}

TEST_F (WinMmOutputTest, BytesArePendingUntilTheDriverIsDoneThenTheHeaderIsUnpreparedAndFreed)
{
    auto output = open();
    ASSERT_NE (output, nullptr);
    EXPECT_EQ (output->getPendingBytes(), 0);

    output->sendMessageNow (piece (256, 0xF0));
    output->sendMessageNow (piece (256, 0x3A));
    output->sendMessageNow (message ({ 0x41, 0xF7 }));
    // 256 + 256 + 2 = 514 bytes are out with the driver.
    EXPECT_EQ (output->getPendingBytes(), 514);

    // The driver may finish them in any order; each is given back on its own.
    fake.headers[1]->done = true;
    // Polling frees only header #2: 514 - 256 = 258.
    EXPECT_EQ (output->getPendingBytes(), 258);
    EXPECT_TRUE (fake.headers[1]->freed);
    EXPECT_FALSE (fake.headers[0]->freed);

    fake.headers[0]->done = true;
    fake.headers[2]->done = true;
    EXPECT_EQ (output->getPendingBytes(), 0);
    // A second poll must not unprepare or free anything again.
    EXPECT_EQ (output->getPendingBytes(), 0);

    for (const auto& header : fake.headers)
    {
        EXPECT_TRUE (header->freed);
        EXPECT_EQ (
            std::count (fake.calls.begin(), fake.calls.end(), "unprepare #" + juce::String ((int) header->number)), 1);
    }

    EXPECT_FALSE (output->hasFailed());
}

TEST_F (WinMmOutputTest, AnErrorOfPrepareOrSendFailsTheOutputAndNothingMoreIsSent)
{
    struct Case
    {
        const char* name;
        // A pointer to the FakeWinMm result field that this case makes fail.
        WinMmCalls::Result FakeWinMm::*failingCall;
        // A failed prepare leaves nothing to unprepare. A failed send leaves a prepared header
        // that must be unprepared before it is freed.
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
        auto output = WinMmOutput::open (std::make_unique<FakeCalls> (local), "KX Audio");
        ASSERT_NE (output, nullptr);

        output->sendMessageNow (piece (256, 0xF0));
        local.*c.failingCall = failure;
        output->sendMessageNow (piece (256, 0x3A));
        EXPECT_TRUE (output->hasFailed());

        local.*c.failingCall = WinMmCalls::noError;
        // After the failure nothing more is tried: no third header is created and no call is
        // logged.
        output->sendMessageNow (piece (3, 0x3A));

        juce::StringArray expected { "open 0", "prepare #1", "send #1" };
        expected.addArray (c.callsOfFailedPiece);
        EXPECT_EQ (local.calls, expected);
        EXPECT_EQ (local.headers.size(), 2u);
        EXPECT_TRUE (local.headers[1]->freed);
        EXPECT_FALSE (local.headers[1]->prepared);

        // The piece handed over before the failure still counts until the driver is done.
        EXPECT_EQ (output->getPendingBytes(), 256);
        EXPECT_TRUE (output->hasFailed());
    }
}

TEST_F (WinMmOutputTest, AnErrorOfUnprepareFailsTheOutput)
{
    auto output = open();
    ASSERT_NE (output, nullptr);
    output->sendMessageNow (piece (256, 0xF0));

    fake.unprepareResult = failure;
    // The unprepare runs at the next poll, and the header is freed even though it fails.
    fake.headers[0]->done = true;

    EXPECT_EQ (output->getPendingBytes(), 0);
    EXPECT_TRUE (output->hasFailed());
    EXPECT_TRUE (fake.headers[0]->freed);
}

TEST_F (WinMmOutputTest, AHeaderThatCannotBeMadeFailsTheOutputWithoutAnException)
{
    auto output = open();
    ASSERT_NE (output, nullptr);
    fake.throwOnCreate = true;

    EXPECT_NO_THROW (output->sendMessageNow (piece (256, 0xF0)));
    EXPECT_TRUE (output->hasFailed());
    // No prepare is logged, since no header was made.
    EXPECT_EQ (fake.calls, juce::StringArray ("open 0"));
}

TEST_F (WinMmOutputTest, ClosingGivesBackEveryPieceInFlightBeforeTheHandleCloses)
{
    auto output = open();
    ASSERT_NE (output, nullptr);
    output->sendMessageNow (piece (256, 0xF0));
    output->sendMessageNow (piece (256, 0x3A));
    fake.headers[0]->done = true;
    // Polling unprepares #1; #2 stays out with 256 bytes.
    EXPECT_EQ (output->getPendingBytes(), 256);

    output.reset();

    // reset comes only after finished headers are given back. It makes the driver return #2, which
    // is unprepared before close.
    EXPECT_EQ (fake.calls,
               juce::StringArray ({ "open 0",
                                    "prepare #1",
                                    "send #1",
                                    "prepare #2",
                                    "send #2",
                                    "unprepare #1",
                                    "reset",
                                    "unprepare #2",
                                    "close" }));

    for (const auto& header : fake.headers)
    {
        EXPECT_FALSE (header->prepared);
        EXPECT_TRUE (header->freed);
    }
}

TEST_F (WinMmOutputTest, ClosingWithNothingInFlightOnlyClosesTheHandle)
{
    auto output = open();
    ASSERT_NE (output, nullptr);
    output->sendMessageNow (piece (256, 0xF0));
    fake.headers[0]->done = true;
    EXPECT_EQ (output->getPendingBytes(), 0);

    output.reset();

    // Since nothing was out, destruction neither resets nor unprepares.
    EXPECT_EQ (fake.calls.strings.getLast(), "close");
    EXPECT_FALSE (fake.calls.contains ("reset"));
}

TEST_F (WinMmOutputTest, APieceTheDriverNeverGivesBackIsWaitedForABoundedTimeAndNotFreed)
{
    fake.resetReturnsEverything = false;
    auto output = open();
    ASSERT_NE (output, nullptr);
    output->sendMessageNow (piece (256, 0xF0));

    output.reset();

    // Between 1 and 1000 pauses bounds the wait without tying it to an exact count.
    EXPECT_GT (fake.pauses, 0);
    EXPECT_LE (fake.pauses, 1000);
    EXPECT_FALSE (fake.calls.contains ("unprepare #1"));
    EXPECT_FALSE (fake.headers[0]->freed) << "the driver may still write to it";
    EXPECT_EQ (fake.calls.strings.getLast(), "close");
}

namespace
{
/** One port, "KX Audio", whose output is a WinMmOutput on the stand-in WinMM. */
class WinMmBackedSystem final : public MidiSystem
{
public:
    explicit WinMmBackedSystem (FakeWinMm& fakeToUse) : fake (fakeToUse) {}

    juce::Array<juce::MidiDeviceInfo> getInputs() override { return {}; }
    // A single port, whose name openOutput ignores.
    juce::Array<juce::MidiDeviceInfo> getOutputs() override { return { juce::MidiDeviceInfo ("KX Audio", "0") }; }

    std::unique_ptr<Input> openInput (const juce::String&, InputCallback&) override { return nullptr; }

    std::unique_ptr<Output> openOutput (const juce::String&) override
    {
        return WinMmOutput::open (std::make_unique<FakeCalls> (fake), "KX Audio");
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

    // A successful send leaves the port open.
    manager.sendMessage ("KX Audio", piece (256, 0xF0));
    EXPECT_TRUE (manager.isOutputOpen ("KX Audio"));

    fake.sendResult = failure;
    manager.sendMessage ("KX Audio", piece (256, 0x3A));
    EXPECT_FALSE (manager.isOutputOpen ("KX Audio"));
    // The failed output was destroyed, so its handle was closed.
    EXPECT_EQ (fake.calls.strings.getLast(), "close");
}
