#pragma once

#include "transfer/MidiSystem.h"

#include <deque>
#include <mutex>

/**
    An input on JUCE's juce::MidiInput, for the platforms whose inputs JUCE reads as they are.

    JUCE calls its input callback while holding a lock that closing any input also takes. A
    listener that waits for the message thread there (the controller does) would deadlock
    with a message thread that is closing an input. So JUCE's thread only queues each message,
    and a delivery thread of this input's own hands it on; closing the input asks that thread
    to exit, which also lets a listener waiting for the message thread give up.
*/
class JuceMidiInput final : public MidiSystem::Input, private juce::MidiInputCallback, private juce::Thread
{
public:
    /** Null when JUCE cannot open the port. */
    static std::unique_ptr<JuceMidiInput> open (const juce::String& identifier, MidiSystem::InputCallback& callback);

    ~JuceMidiInput() override;

    juce::String getName() const override { return name; }
    void start() override { input->start(); }
    void stop() override { input->stop(); }

private:
    explicit JuceMidiInput (MidiSystem::InputCallback& callbackToUse);

    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override;

    // Partial SysEx is not used.
    void handlePartialSysexMessage (juce::MidiInput*, const juce::uint8*, int, double) override {}

    void run() override;

    MidiSystem::InputCallback& callback;
    std::unique_ptr<juce::MidiInput> input;
    juce::String name;
    std::mutex queueMutex;
    std::deque<juce::MidiMessage> queue;
    juce::WaitableEvent wakeUp;

    JUCE_DECLARE_NON_COPYABLE (JuceMidiInput)
};
