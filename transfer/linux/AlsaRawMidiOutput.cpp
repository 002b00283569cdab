#include "transfer/linux/AlsaRawMidiOutput.h"

#include "transfer/DeviceTable.h"

#include <alsa/asoundlib.h>
#include <system_error>
#include <thread>

namespace
{
class SystemRawMidiCalls final : public RawMidiCalls
{
public:
    explicit SystemRawMidiCalls (snd_rawmidi_t* handleToUse) : handle (handleToUse) {}

    int getBufferSize() override
    {
        snd_rawmidi_params_t* params = nullptr;
        snd_rawmidi_params_alloca (&params);

        if (snd_rawmidi_params_current (handle, params) < 0)
            return -1;

        return (int) snd_rawmidi_params_get_buffer_size (params);
    }

    long getAvail() override
    {
        snd_rawmidi_status_t* status = nullptr;
        snd_rawmidi_status_alloca (&status);
        const auto result = snd_rawmidi_status (handle, status);
        return result < 0 ? (long) result : (long) snd_rawmidi_status_get_avail (status);
    }

    long write (const juce::uint8* data, size_t size) override { return (long) snd_rawmidi_write (handle, data, size); }
    int drain() override { return snd_rawmidi_drain (handle); }
    int drop() override { return snd_rawmidi_drop (handle); }
    void close() override { snd_rawmidi_close (handle); }

private:
    snd_rawmidi_t* handle;
};

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

/** Makes the drains, which block, whenever getPendingBytes asks for one. */
class AlsaRawMidiOutput::Drainer final : public juce::Thread
{
public:
    explicit Drainer (AlsaRawMidiOutput& ownerToUse) : juce::Thread ("rawmidi drain"), owner (ownerToUse) {}
    ~Drainer() override { stopThread (10000); }

private:
    void run() override
    {
        while (owner.drainWhenAsked())
        {
        }
    }

    AlsaRawMidiOutput& owner;
};

std::unique_ptr<AlsaRawMidiOutput> AlsaRawMidiOutput::open (const AlsaCardPort& port)
{
    snd_rawmidi_t* handle = nullptr;

    // Non-blocking, so that a substream in use elsewhere is refused at once instead of waited
    // for. Not appending: the kernel then lets nobody else open the substream while it is open
    // here, whereas an output opened to append is shared with every later opener that appends
    // (the OSS emulation's /dev/midi always does).
    if (snd_rawmidi_open (nullptr, &handle, port.getRawMidiName().toRawUTF8(), SND_RAWMIDI_NONBLOCK) < 0)
        return nullptr;

    return create (std::make_unique<SystemRawMidiCalls> (handle), port.name);
}

std::unique_ptr<AlsaRawMidiOutput> AlsaRawMidiOutput::create (std::unique_ptr<RawMidiCalls> calls,
                                                              const juce::String& name)
{
    const auto bufferSize = calls->getBufferSize();

    // A piece must fit the buffer whole.
    if (bufferSize < DeviceTable::pieceSize)
    {
        calls->close();
        return nullptr;
    }

    return std::unique_ptr<AlsaRawMidiOutput> (new AlsaRawMidiOutput (std::move (calls), name, bufferSize));
}

AlsaRawMidiOutput::AlsaRawMidiOutput (std::unique_ptr<RawMidiCalls> callsToUse,
                                      const juce::String& nameToUse,
                                      int bufferSizeToUse)
    : calls (std::move (callsToUse)), name (nameToUse), bufferSize (bufferSizeToUse)
{
}

AlsaRawMidiOutput::~AlsaRawMidiOutput()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
    }

    changed.notify_all();
    drainer.reset();

    // Closing waits until the buffer has drained, for seconds if the device has stopped
    // taking anything. What is still in it belongs to a transfer that was given up.
    if (calls->drop() >= 0)
    {
        calls->close();
        return;
    }

    // The device has gone (unplugged): nothing can be dropped any more, and the kernel's close
    // waits some ten seconds for a buffer that will never drain. That wait must not hold up
    // whoever closes the port (the window, at the message thread).
    try
    {
        std::thread ([closing = std::move (calls)] { closing->close(); }).detach();
    }
    catch (const std::system_error&)
    {
        calls->close();
    }
}

void AlsaRawMidiOutput::sendMessageNow (const juce::MidiMessage& message)
{
    const auto size = message.getRawDataSize();

    if (failed || size <= 0)
        return;

    std::unique_lock<std::mutex> lock (mutex);

    // A drain ends by emptying the buffer: what went in meanwhile would be lost.
    changed.wait (lock, [this] { return ! draining; });

    // The kernel takes what fits of a message and keeps the rest out. Only this program writes
    // here, so the room seen now can only have grown by the time of the write: a message that
    // fits now is written whole, and one that does not means the device has stopped taking
    // data (the sender waits for the buffer to empty before each piece).
    if (calls->getAvail() < size || calls->write (message.getRawData(), (size_t) size) != size)
    {
        failed = true;
        return;
    }

    ++messagesWritten;
}

int AlsaRawMidiOutput::getPendingBytes()
{
    if (failed)
        return 0;

    // A device that has gone (unplugged) answers with an error.
    const auto avail = calls->getAvail();

    if (avail < 0)
    {
        failed = true;
        return 0;
    }

    const auto inBuffer = juce::jmax (0, bufferSize - (int) avail);
    const std::lock_guard<std::mutex> lock (mutex);

    if (inBuffer > 0 || messagesHandedOn == messagesWritten)
        return inBuffer;

    // The buffer is empty, but the driver may still hold its end: ask it on the drain thread.
    if (drainer == nullptr && ! drainerFailed)
    {
        drainer = std::make_unique<Drainer> (*this);

        // As prompt as the pacing thread it answers; a system that will not start the thread
        // leaves the bytes pending, so the transfer fails rather than claims what it cannot know.
        juce::Thread::RealtimeOptions realtime;
        realtime.priority = 8;

        if (! drainer->startRealtimeThread (realtime) && ! drainer->startThread (juce::Thread::Priority::highest))
        {
            drainer.reset();
            drainerFailed = true;
        }
    }

    drainWanted = true;
    changed.notify_all();
    return 1;
}

bool AlsaRawMidiOutput::drainWhenAsked()
{
    std::unique_lock<std::mutex> lock (mutex);
    changed.wait (lock, [this] { return drainWanted || stopping; });

    if (stopping)
        return false;

    drainWanted = false;
    const auto written = messagesWritten;

    // The kernel's drain waits up to ten seconds for the buffer to empty and then empties it
    // whatever it still holds, so it is only ever asked with the buffer empty already; writers
    // wait until it is over.
    if (written == messagesHandedOn || calls->getAvail() != bufferSize)
        return true;

    draining = true;
    lock.unlock();

    const auto start = nowMs();
    const auto result = calls->drain();
    const auto took = nowMs() - start;

    // A device that leaves cancels its requests, which ends a drain early too; by then the
    // device answers with an error.
    const auto deviceStillThere = calls->getAvail() >= 0;

    lock.lock();
    draining = false;

    if (result >= 0 && took < provenDrainMs && deviceStillThere)
        messagesHandedOn = written;

    lock.unlock();
    changed.notify_all();
    return true;
}
