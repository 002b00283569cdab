#include "transfer/windows/WinMmMidiSystem.h"

#include "transfer/JuceMidiInput.h"
#include "transfer/windows/WinMmOutput.h"

namespace
{
// A port may refuse to open for a moment just after it appeared; one that another program
// holds (the in-box driver takes one program per port) is refused at once, and stays refused.
constexpr int openTries = 3;
constexpr int openRetryMs = 50;
constexpr WinMmCalls::Result badDeviceId = 2; // MMSYSERR_BADDEVICEID: gone since it was listed

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

template <typename ListFunction>
juce::Array<juce::MidiDeviceInfo> WinMmMidiSystem::list (Listing& listing, ListFunction&& fetch)
{
    const std::lock_guard<std::mutex> guard (mutex);
    const auto now = nowMs();

    if (! listing.valid || now - listing.listedAtMs >= listingLifetimeMs || now < listing.listedAtMs)
    {
        listing.devices = fetch();
        listing.listedAtMs = now;
        listing.valid = true;
    }

    return listing.devices;
}

juce::Array<juce::MidiDeviceInfo> WinMmMidiSystem::getInputs()
{
    return list (inputs, [] { return juce::MidiInput::getAvailableDevices(); });
}

juce::Array<juce::MidiDeviceInfo> WinMmMidiSystem::getOutputs()
{
    return list (outputs, [] { return WinMmOutput::listOutputs (createSystemWinMmCalls()->getOutputs()); });
}

std::unique_ptr<MidiSystem::Input> WinMmMidiSystem::openInput (const juce::String& identifier, InputCallback& callback)
{
    return JuceMidiInput::open (identifier, callback);
}

std::unique_ptr<MidiSystem::Output> WinMmMidiSystem::openOutput (const juce::String& identifier)
{
    for (int attempt = 1;; ++attempt)
    {
        // Device numbers change as devices come and go: the port's number is taken afresh.
        auto calls = createSystemWinMmCalls();
        const auto listed = WinMmOutput::listOutputs (calls->getOutputs());
        int deviceNumber = -1;

        for (int i = 0; i < listed.size() && deviceNumber < 0; ++i)
            if (listed[i].identifier == identifier)
                deviceNumber = i;

        if (deviceNumber < 0)
            return nullptr;

        auto result = WinMmCalls::noError;
        auto output = WinMmOutput::open (std::move (calls), deviceNumber, listed[deviceNumber].name, &result);

        if (output != nullptr || result == WinMmCalls::allocated || result == badDeviceId || attempt == openTries)
            return output;

        juce::Thread::sleep (openRetryMs);
    }
}
