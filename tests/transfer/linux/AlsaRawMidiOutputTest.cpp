#include "transfer/linux/AlsaRawMidiOutput.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

/**
    A rawmidi output substream of snd-usb-midi at full speed, as sound/core/rawmidi.c and
    sound/usb/midi.c have it: what is written goes into the kernel's buffer and from there at
    once into up to 7 USB requests (URBs) of 48 MIDI bytes each, which complete only when the
    device reads them. A drain waits for the buffer to empty, then for the URBs active at that
    moment for at most 50 ms, returning 0 either way, and then empties the buffer. An unplug
    cancels the URBs, which ends a drain at once, and every later call fails with ENODEV. It
    outlives the output, so tests read it afterwards.
*/
struct UsbMidiSubstream
{
    static constexpr int bufferSize = 4096;
    static constexpr size_t urbBytes = 48;
    static constexpr int numUrbs = 7;

    std::mutex mutex;
    std::condition_variable urbsChanged;
    std::vector<juce::uint8> buffer;
    std::vector<std::vector<juce::uint8>> urbs; // active, oldest first
    std::vector<juce::uint8> delivered;         // what the device has read
    bool deviceReads = true;
    bool unplugged = false;
    bool draining = false;
    int drainResultWhenQuick = 0; // what a drain that found no URB to wait for returns
    int drains = 0;
    int writesDuringDrain = 0;
    int drainsWithBufferInUse = 0;
    int drops = 0;
    bool closed = false;

    /** Reads or changes the state under its lock, as the driver's calls do. */
    template <typename Function> auto with (Function function)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return function (*this);
    }

    void setDeviceReads (bool reads)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            deviceReads = reads;
            moveBytes();
        }
        urbsChanged.notify_all();
    }

    void unplug()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            unplugged = true;
            urbs.clear();
        }
        urbsChanged.notify_all();
    }

    // With mutex: the driver fills free URBs from the buffer; a reading device completes them.
    void moveBytes()
    {
        for (;;)
        {
            if (deviceReads)
                for (auto& urb : urbs)
                    delivered.insert (delivered.end(), urb.begin(), urb.end());
            if (deviceReads)
                urbs.clear();

            if (buffer.empty() || urbs.size() >= (size_t) numUrbs)
                return;

            const auto n = std::min (urbBytes, buffer.size());
            urbs.emplace_back (buffer.begin(), buffer.begin() + (long) n);
            buffer.erase (buffer.begin(), buffer.begin() + (long) n);
        }
    }
};

class StandInCalls final : public RawMidiCalls
{
public:
    explicit StandInCalls (std::shared_ptr<UsbMidiSubstream> s) : substream (std::move (s)) {}

    int getBufferSize() override { return UsbMidiSubstream::bufferSize; }

    long getAvail() override
    {
        const std::lock_guard<std::mutex> lock (substream->mutex);
        return substream->unplugged ? -ENODEV : UsbMidiSubstream::bufferSize - (long) substream->buffer.size();
    }

    long write (const juce::uint8* data, size_t size) override
    {
        const std::lock_guard<std::mutex> lock (substream->mutex);

        if (substream->unplugged)
            return -ENODEV;

        if (substream->draining)
            ++substream->writesDuringDrain;

        // Not opened to append: the kernel takes what fits.
        const auto n = std::min (size, (size_t) UsbMidiSubstream::bufferSize - substream->buffer.size());
        substream->buffer.insert (substream->buffer.end(), data, data + n);
        substream->moveBytes();
        return (long) n;
    }

    int drain() override
    {
        std::unique_lock<std::mutex> lock (substream->mutex);

        if (substream->unplugged)
            return -ENODEV;

        ++substream->drains;
        substream->draining = true;

        if (! substream->buffer.empty())
            ++substream->drainsWithBufferInUse;

        // snd_usbmidi_output_drain: the URBs active now, for at most 50 ms.
        const auto waitedFor = substream->urbs.size();
        const auto completed = substream->urbsChanged.wait_for (
            lock, std::chrono::milliseconds (50), [&] { return substream->urbs.size() < waitedFor || waitedFor == 0; });

        // snd_rawmidi_drop_output: the buffer is emptied whatever it holds.
        substream->buffer.clear();
        substream->draining = false;
        return completed && waitedFor == 0 ? substream->drainResultWhenQuick : 0;
    }

    int drop() override
    {
        const std::lock_guard<std::mutex> lock (substream->mutex);
        ++substream->drops;
        substream->buffer.clear();
        return substream->unplugged ? -ENODEV : 0;
    }

    void close() override
    {
        const std::lock_guard<std::mutex> lock (substream->mutex);
        substream->closed = true;
    }

private:
    std::shared_ptr<UsbMidiSubstream> substream;
};

juce::MidiMessage piece (int size, juce::uint8 fill)
{
    std::vector<juce::uint8> bytes ((size_t) size, fill);
    return juce::MidiMessage (bytes.data(), size, 0.0);
}

/** Asks for the pending bytes until the answer is 0 or the time is up; the last answer. */
int pendingAfterAsking (AlsaRawMidiOutput& output, int milliseconds)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (milliseconds);
    auto pending = output.getPendingBytes();

    while (pending != 0 && Clock::now() < deadline)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        pending = output.getPendingBytes();
    }

    return pending;
}

struct AlsaRawMidiOutputTest : ::testing::Test
{
    std::shared_ptr<UsbMidiSubstream> substream = std::make_shared<UsbMidiSubstream>();
    std::unique_ptr<AlsaRawMidiOutput> output =
        AlsaRawMidiOutput::create (std::make_unique<StandInCalls> (substream), "KX Audio");
};
} // namespace

TEST_F (AlsaRawMidiOutputTest, APieceCountsAsGoneOnlyOnceTheDriverHasHandedItOnNotWhenTheBufferIsEmpty)
{
    ASSERT_NE (output, nullptr);
    substream->setDeviceReads (false);
    output->sendMessageNow (piece (256, 0x41));

    {
        const std::lock_guard<std::mutex> lock (substream->mutex);
        ASSERT_TRUE (substream->buffer.empty()) << "the whole piece sits in the driver's URBs";
    }

    // Every drain runs out its 50 ms: the piece stays pending, however often it is asked.
    EXPECT_EQ (pendingAfterAsking (*output, 300), 1);
    EXPECT_GE (substream->with ([] (auto& s) { return s.drains; }), 2);

    substream->setDeviceReads (true);
    EXPECT_EQ (pendingAfterAsking (*output, 2000), 0);
    EXPECT_EQ (substream->with ([] (auto& s) { return s.delivered.size(); }), 256u);
    EXPECT_FALSE (output->hasFailed());
    EXPECT_EQ (substream->with ([] (auto& s) { return s.drainsWithBufferInUse; }), 0)
        << "a drain empties the buffer whatever it holds";
}

TEST_F (AlsaRawMidiOutputTest, ADrainThatFailsQuicklyProvesNothing)
{
    // A drain interrupted before it reached the driver returns at once, with an error.
    substream->with ([] (auto& s) { return s.drainResultWhenQuick = -EINTR; });
    output->sendMessageNow (piece (6, 0x42));

    EXPECT_EQ (pendingAfterAsking (*output, 200), 1);
    EXPECT_GE (substream->with ([] (auto& s) { return s.drains; }), 2);

    substream->with ([] (auto& s) { return s.drainResultWhenQuick = 0; });
    EXPECT_EQ (pendingAfterAsking (*output, 2000), 0);
}

TEST_F (AlsaRawMidiOutputTest, AMessageGoesInWholeOrNotAtAllAndAfterARefusalNothingMore)
{
    substream->setDeviceReads (false);

    // The URBs take 336 bytes, the buffer 4096: the eighteenth piece no longer fits whole.
    int written = 0;
    while (! output->hasFailed() && written < 100)
    {
        output->sendMessageNow (piece (256, (juce::uint8) written));
        ++written;
    }

    ASSERT_TRUE (output->hasFailed());
    EXPECT_EQ (written, 18);

    const std::lock_guard<std::mutex> lock (substream->mutex);
    size_t inKernel = substream->buffer.size();
    for (const auto& urb : substream->urbs)
        inKernel += urb.size();
    EXPECT_EQ (inKernel, 17u * 256u) << "no part of the refused piece went in";
}

TEST_F (AlsaRawMidiOutputTest, NothingIsWrittenWhileADrainIsUnderWayAndItLandsWholeAfterIt)
{
    substream->setDeviceReads (false);
    output->sendMessageNow (piece (256, 0x41));
    ASSERT_EQ (output->getPendingBytes(), 1); // asks for a drain, which waits 50 ms

    const auto deadline = Clock::now() + std::chrono::seconds (2);
    while (Clock::now() < deadline)
    {
        const std::lock_guard<std::mutex> lock (substream->mutex);
        if (substream->draining)
            break;
    }

    output->sendMessageNow (piece (200, 0x43));

    const std::lock_guard<std::mutex> lock (substream->mutex);
    EXPECT_EQ (substream->writesDuringDrain, 0);
    EXPECT_FALSE (output->hasFailed());
    size_t inKernel = substream->buffer.size();
    for (const auto& urb : substream->urbs)
        inKernel += urb.size();
    EXPECT_EQ (inKernel, 456u) << "the drain's emptying of the buffer lost nothing";
}

TEST_F (AlsaRawMidiOutputTest, AnUnplugFailsTheOutputAlsoWhenItEndsADrainEarly)
{
    substream->setDeviceReads (false);
    output->sendMessageNow (piece (256, 0x41));
    ASSERT_EQ (output->getPendingBytes(), 1);

    // The unplug cancels the URBs the drain waits for: it returns at once, proving nothing.
    std::this_thread::sleep_for (std::chrono::milliseconds (10));
    substream->unplug();

    EXPECT_EQ (pendingAfterAsking (*output, 500), 0);
    EXPECT_TRUE (output->hasFailed());
}

TEST_F (AlsaRawMidiOutputTest, ClosingDuringADrainWaitsForItThenDropsAndClosesTheSubstream)
{
    substream->setDeviceReads (false);
    output->sendMessageNow (piece (256, 0x41));
    ASSERT_EQ (output->getPendingBytes(), 1);

    output.reset();

    const std::lock_guard<std::mutex> lock (substream->mutex);
    EXPECT_FALSE (substream->draining);
    EXPECT_EQ (substream->drops, 1);
    EXPECT_TRUE (substream->closed);
}
