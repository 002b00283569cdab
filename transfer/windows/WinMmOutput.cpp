#include "transfer/windows/WinMmOutput.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// A driver that returns from midiOutLongMsg before it is done is asked again this often.
constexpr int donePollMs = 1;

// midiOutUnprepareHeader answers "still playing" while a driver has not quite let go of a header
// it marked done; hosts retry it. After this many tries a millisecond apart it stays the driver's.
constexpr int unprepareTries = 500;

// After the reset at close, how long a driver may take to give its message back before the
// message is left to it.
constexpr double giveBackWaitMs = 1000.0;

// Waits shorter than this are spun: the system's sleeps end a millisecond or more late, and a
// late start would delay every message after it.
constexpr double spinMs = 2.0;

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

struct WinMmOutput::Writer
{
    struct Message
    {
        std::vector<juce::uint8> bytes;
        double handedOverMs = 0.0;
    };

    explicit Writer (std::unique_ptr<WinMmCalls> callsToUse) : calls (std::move (callsToUse)) {}

    void run();
    bool write (const Message& message, double& sentAtMs);
    bool waitForDone (WinMmCalls::Header& header);
    bool unprepare (std::unique_ptr<WinMmCalls::Header>& header);
    bool waitUntil (std::unique_lock<std::mutex>& lock, double timeMs);

    const std::unique_ptr<WinMmCalls> calls;

    // Guards what follows; never held across a driver call.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Message> queue;
    int queuedBytes = 0;
    int bytesWithDriver = 0;
    bool closing = false;
    bool resetAtClose = false;
    bool exited = false;
    std::atomic<bool> failed { false };

    // Reset and close come from two threads and must never run at once.
    std::mutex handleMutex;
    bool handleClosed = false;
};

void WinMmOutput::Writer::run()
{
    auto anyWritten = false;
    auto lastStartMs = 0.0;
    auto lastHandedOverMs = 0.0;
    auto closestHandOverMs = std::numeric_limits<double>::max();

    for (;;)
    {
        Message message;

        {
            std::unique_lock<std::mutex> lock (mutex);
            changed.wait (lock, [this] { return closing || ! queue.empty(); });

            // Nothing goes after a failure, whenever it was handed over.
            if (failed.load())
            {
                queue.clear();
                queuedBytes = 0;

                if (! closing)
                    continue;
            }

            if (closing)
                break;

            // Taken off the queue before its wait, so that the sender, free again, hands the next
            // one over at its own pace: a gap that the wait shaped would teach the wait itself.
            message = std::move (queue.front());
            queue.pop_front();
            queuedBytes -= (int) message.bytes.size();
            bytesWithDriver = (int) message.bytes.size();

            // Never sooner after the message before than the closest the sender ever handed two
            // over: its own spacing, which a late start of one message must not shorten, and
            // which a message kept waiting for the driver must not stretch for those after it.
            if (anyWritten)
            {
                closestHandOverMs = std::min (closestHandOverMs, message.handedOverMs - lastHandedOverMs);

                if (! waitUntil (lock, lastStartMs + closestHandOverMs))
                {
                    bytesWithDriver = 0;
                    break;
                }
            }
        }

        const auto written = write (message, lastStartMs);
        anyWritten = true;
        lastHandedOverMs = message.handedOverMs;

        {
            const std::lock_guard<std::mutex> guard (mutex);
            bytesWithDriver = 0;

            // After a hole in what the port received nothing sent on it counts.
            if (! written)
            {
                failed = true;
                queue.clear();
                queuedBytes = 0;
            }
        }

        changed.notify_all();
    }

    {
        const std::lock_guard<std::mutex> guard (handleMutex);
        calls->close();
        handleClosed = true;
    }

    {
        const std::lock_guard<std::mutex> guard (mutex);
        exited = true;
    }

    changed.notify_all();
}

bool WinMmOutput::Writer::waitUntil (std::unique_lock<std::mutex>& lock, double timeMs)
{
    for (;;)
    {
        if (closing)
            return false;

        const auto remaining = timeMs - nowMs();

        if (remaining <= 0.0)
            return true;

        if (remaining > spinMs)
        {
            changed.wait_for (lock, std::chrono::microseconds ((long long) ((remaining - spinMs) * 1000.0)));
        }
        else
        {
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        }
    }
}

bool WinMmOutput::Writer::write (const Message& message, double& sentAtMs)
{
    sentAtMs = nowMs();

    std::unique_ptr<WinMmCalls::Header> header;

    try
    {
        header = calls->createHeader (message.bytes.data(), (int) message.bytes.size());
    }
    catch (...)
    {
        return false;
    }

    if (calls->prepare (*header) != WinMmCalls::noError)
        return false;

    // The message leaves as the call begins: that is what keeps the spacing.
    sentAtMs = nowMs();

    if (calls->send (*header) != WinMmCalls::noError)
    {
        // The driver did not take it.
        unprepare (header);
        return false;
    }

    if (! waitForDone (*header))
    {
        // The driver may still write to it: leave it to the driver rather than free it.
        static_cast<void> (header.release());
        return false;
    }

    return unprepare (header);
}

bool WinMmOutput::Writer::waitForDone (WinMmCalls::Header& header)
{
    auto givingBackSince = -1.0;

    while (! calls->isDone (header))
    {
        {
            const std::lock_guard<std::mutex> guard (mutex);

            if (resetAtClose && givingBackSince < 0.0)
                givingBackSince = nowMs();
        }

        if (givingBackSince >= 0.0 && nowMs() - givingBackSince > giveBackWaitMs)
            return false;

        calls->pause (donePollMs);
    }

    return true;
}

bool WinMmOutput::Writer::unprepare (std::unique_ptr<WinMmCalls::Header>& header)
{
    for (int tries = 1;; ++tries)
    {
        const auto result = calls->unprepare (*header);

        if (result == WinMmCalls::stillPlaying && tries < unprepareTries)
        {
            calls->pause (1);
            continue;
        }

        if (result == WinMmCalls::stillPlaying)
            static_cast<void> (header.release()); // still the driver's
        else
            header.reset();

        return result == WinMmCalls::noError;
    }
}

std::unique_ptr<WinMmOutput> WinMmOutput::open (std::unique_ptr<WinMmCalls> calls,
                                                int deviceNumber,
                                                const juce::String& name,
                                                WinMmCalls::Result* result)
{
    if (result != nullptr)
        *result = WinMmCalls::noError;

    if (calls == nullptr || deviceNumber < 0)
        return nullptr;

    try
    {
        const auto opened = calls->open (deviceNumber);

        if (result != nullptr)
            *result = opened;

        if (opened != WinMmCalls::noError)
            return nullptr;

        auto writer = std::make_shared<Writer> (std::move (calls));

        // The thread keeps the writer alive for as long as a driver call might return into it.
        if (juce::Thread::launch (juce::Thread::Priority::highest, [writer] { writer->run(); }))
            return std::unique_ptr<WinMmOutput> (new WinMmOutput (std::move (writer), name));

        writer->calls->close();
    }
    catch (...)
    {
    }

    return nullptr;
}

juce::Array<juce::MidiDeviceInfo> WinMmOutput::listOutputs (const std::vector<WinMmCalls::Device>& devices)
{
    juce::StringArray names, identifiers;

    for (const auto& device : devices)
    {
        names.add (device.name);
        identifiers.add (device.interfacePath.isNotEmpty() ? device.interfacePath : device.name);
    }

    names.appendNumbersToDuplicates (false, false, juce::CharPointer_UTF8 ("-"), juce::CharPointer_UTF8 (""));
    identifiers.appendNumbersToDuplicates (false, false, juce::CharPointer_UTF8 ("-"), juce::CharPointer_UTF8 (""));

    juce::Array<juce::MidiDeviceInfo> listed;

    for (int i = 0; i < names.size(); ++i)
        listed.add ({ names[i], identifiers[i] });

    return listed;
}

WinMmOutput::WinMmOutput (std::shared_ptr<Writer> writerToUse, const juce::String& nameToUse)
    : writer (std::move (writerToUse)), name (nameToUse)
{
}

WinMmOutput::~WinMmOutput()
{
    {
        std::unique_lock<std::mutex> lock (writer->mutex);

        // What is queued belongs to a transfer that was given up.
        writer->closing = true;
        writer->queue.clear();
        writer->queuedBytes = 0;
        writer->changed.notify_all();

        if (writer->changed.wait_for (lock, std::chrono::milliseconds (closeWaitMs), [this] { return writer->exited; }))
            return;

        writer->resetAtClose = true;
    }

    // The driver still holds a message after all that time: the port has failed, and a reset
    // gives the message back (its note-offs no longer spoil anything there). The writer then
    // finishes and closes the port in its own time.
    const std::lock_guard<std::mutex> guard (writer->handleMutex);

    if (! writer->handleClosed)
        writer->calls->reset();
}

void WinMmOutput::sendMessageNow (const juce::MidiMessage& message)
{
    const auto size = message.getRawDataSize();

    // After a hole in what the port received nothing sent on it counts, so nothing more goes.
    if (size <= 0 || writer->failed.load())
        return;

    try
    {
        Writer::Message queued { { message.getRawData(), message.getRawData() + size }, nowMs() };

        {
            const std::lock_guard<std::mutex> guard (writer->mutex);

            if (writer->failed.load() || writer->closing)
                return;

            writer->queue.push_back (std::move (queued));
            writer->queuedBytes += size;
        }

        writer->changed.notify_all();
    }
    catch (...)
    {
        writer->failed = true;
    }
}

bool WinMmOutput::hasFailed() const
{
    return writer->failed.load();
}

int WinMmOutput::getPendingBytes()
{
    const std::lock_guard<std::mutex> guard (writer->mutex);
    return writer->queuedBytes + writer->bytesWithDriver;
}

bool WinMmOutput::isReadyForNextMessage()
{
    const std::lock_guard<std::mutex> guard (writer->mutex);
    return writer->queue.empty();
}
