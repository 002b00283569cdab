#pragma once

#include "transfer/MidiSystem.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>

/**
    Finds the device under the names Windows gives its ports, and lists it under its own.

    Windows names the jacks of a class-compliant USB MIDI device after the device, not after the
    jacks: the first port bears the device's name ("KX"), the others "MIDIOUT2 (KX)",
    "MIDIOUT3 (KX)" and "MIDIIN2 (KX)", "MIDIIN3 (KX)", cut to 31 characters; a second unit may
    carry a number ("2 - KX"), and JUCE numbers names that repeat ("KX-2"). Only an opt-in
    naming gives "KX Control", "KX Audio" and "KX Graphics".

    Which processor is behind such a port its name does not prove, and a processor's image sent
    to another processor would ruin the unit. So a port reached under another name is listed
    only once the device has said which processor it is: each output is sent an identity
    request alone, the reply names the processor, and the input the reply comes back on is that
    processor's too. Until all three have answered the unit is not listed at all; what was shown
    is remembered for as long as the program runs, as the unit answers nothing while it waits
    for firmware.

    Ports listed under the device's own names pass through unchanged, and then nothing else is
    listed. Of several units only the first that has answered is listed, so that their ports are
    never mixed. The questions are asked a step at a time whenever the ports are listed on the
    message thread, so that nothing waits for the device.
*/
class WindowsPortResolver final : public MidiSystem
{
public:
    /** The system must outlive the resolver. */
    explicit WindowsPortResolver (MidiSystem& systemToResolve);

    /** Owns the system it resolves. */
    explicit WindowsPortResolver (std::unique_ptr<MidiSystem> systemToResolve);
    ~WindowsPortResolver() override;

    juce::Array<juce::MidiDeviceInfo> getInputs() override;
    juce::Array<juce::MidiDeviceInfo> getOutputs() override;
    std::unique_ptr<Input> openInput (const juce::String& identifier, InputCallback& callback) override;
    std::unique_ptr<Output> openOutput (const juce::String& identifier) override;
    void sleep (int milliseconds) override { system.sleep (milliseconds); }

    /** How long the device has to answer one request. */
    static constexpr double replyWaitMs = 500.0;

    /** How long a unit that did not answer waits before it is asked again. */
    static constexpr double retryAfterMs = 2000.0;

    /** How long the requests may take to leave before the ports are closed anyway. */
    static constexpr double drainWaitMs = 200.0;

private:
    struct Unit;
    struct Probe;
    class ReplyCollector;

    std::vector<Unit> findUnits (const juce::Array<juce::MidiDeviceInfo>& inputs,
                                 const juce::Array<juce::MidiDeviceInfo>& outputs) const;
    void advanceProbe (const std::vector<Unit>& units);
    void startProbe (const Unit& unit);
    void finishProbe (bool answered);
    juce::Array<juce::MidiDeviceInfo> resolve (bool inputs);
    juce::String findResolvedName (const juce::String& identifier, bool input);

    const std::unique_ptr<MidiSystem> ownedSystem;
    MidiSystem& system;
    std::recursive_mutex mutex;

    // What each port, by identifier and name, has shown to be: a processor code.
    std::map<juce::String, int> confirmed;
    std::map<juce::String, double> lastAttemptMs; // by unit
    std::unique_ptr<Probe> probe;

    JUCE_DECLARE_NON_COPYABLE (WindowsPortResolver)
};
