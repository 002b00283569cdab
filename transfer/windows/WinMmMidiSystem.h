#pragma once

#include "transfer/MidiSystem.h"

#include <mutex>

/**
    Windows' MIDI ports as they are listed: inputs through JUCE, outputs through WinMM long
    messages (WinMmOutput). Listing asks the system for every device's name and interface, which
    Windows MIDI Services may answer by enumerating its devices afresh each time, so a listing is
    kept for the time of one hardware poll: the senders' checks before every piece then cost
    nothing, and a port that goes away is still noticed within a poll.
*/
class WinMmMidiSystem final : public MidiSystem
{
public:
    juce::Array<juce::MidiDeviceInfo> getInputs() override;
    juce::Array<juce::MidiDeviceInfo> getOutputs() override;
    std::unique_ptr<Input> openInput (const juce::String& identifier, InputCallback& callback) override;
    std::unique_ptr<Output> openOutput (const juce::String& identifier) override;

    /** How long a listing is kept. */
    static constexpr double listingLifetimeMs = 100.0;

private:
    struct Listing
    {
        juce::Array<juce::MidiDeviceInfo> devices;
        double listedAtMs = 0.0;
        bool valid = false;
    };

    template <typename ListFunction> juce::Array<juce::MidiDeviceInfo> list (Listing& listing, ListFunction&& fetch);

    std::mutex mutex;
    Listing inputs, outputs;
};
