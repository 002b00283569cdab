#include "transfer/WinMmOutput.h"

namespace
{
// After midiOutReset a driver gives back what it holds at once; a second is generous.
constexpr int returnWaitSteps = 200;
constexpr int returnWaitStepMs = 5;
} // namespace

std::unique_ptr<WinMmOutput> WinMmOutput::open (std::unique_ptr<WinMmCalls> calls, const juce::String& portName)
{
    if (calls == nullptr)
        return nullptr;

    try
    {
        const auto names = calls->getOutputNames();

        for (int i = 0; i < names.size(); ++i)
        {
            if (names[i] != portName)
                continue;

            if (calls->open (i) != WinMmCalls::noError)
                return nullptr;

            return std::unique_ptr<WinMmOutput> (new WinMmOutput (std::move (calls), portName));
        }
    }
    catch (...)
    {
    }

    return nullptr;
}

WinMmOutput::WinMmOutput (std::unique_ptr<WinMmCalls> callsToUse, const juce::String& portName)
    : calls (std::move (callsToUse)), name (portName)
{
}

WinMmOutput::~WinMmOutput()
{
    const std::lock_guard<std::mutex> guard (mutex);

    // Only when something is still in flight: a reset also sends note-offs on every channel.
    if (! inFlight.empty())
    {
        calls->reset();

        const auto allDone = [this]
        {
            for (const auto& piece : inFlight)
                if (! calls->isDone (*piece.header))
                    return false;

            return true;
        };

        for (int step = 0; step < returnWaitSteps && ! allDone(); ++step)
            calls->pause (returnWaitStepMs);

        for (auto& piece : inFlight)
        {
            if (calls->isDone (*piece.header))
                calls->unprepare (*piece.header);
            else
                piece.header.release(); // the driver may still write to it: leak it rather than free it
        }

        inFlight.clear();
    }

    calls->close();
}

void WinMmOutput::sendMessageNow (const juce::MidiMessage& message)
{
    const auto size = message.getRawDataSize();

    // After a hole in what the port received nothing sent on it counts, so nothing more goes.
    if (size <= 0 || failed.load())
        return;

    try
    {
        const std::lock_guard<std::mutex> guard (mutex);

        // Made room for first: once the driver holds the header, keeping it must not fail.
        inFlight.reserve (inFlight.size() + 1);
        auto header = calls->createHeader (message.getRawData(), size);

        if (calls->prepare (*header) != WinMmCalls::noError)
        {
            failed = true;
            return;
        }

        if (calls->send (*header) != WinMmCalls::noError)
        {
            failed = true;
            calls->unprepare (*header);
            return;
        }

        inFlight.push_back ({ std::move (header), size });
    }
    catch (...)
    {
        failed = true;
    }
}

int WinMmOutput::getPendingBytes()
{
    const std::lock_guard<std::mutex> guard (mutex);
    int pending = 0;

    for (auto it = inFlight.begin(); it != inFlight.end();)
    {
        if (calls->isDone (*it->header))
        {
            if (calls->unprepare (*it->header) != WinMmCalls::noError)
                failed = true;

            it = inFlight.erase (it);
        }
        else
        {
            pending += it->size;
            ++it;
        }
    }

    return pending;
}
