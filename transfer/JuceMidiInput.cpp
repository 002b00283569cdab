/*
 * Opens a JUCE input whose callback only queues each message under a mutex and signals an event; a
 * delivery thread of the input's own drains the queue in arrival order and hands each message to
 * the caller's callback.
 */
#include "transfer/JuceMidiInput.h"

std::unique_ptr<JuceMidiInput> JuceMidiInput::open (const juce::String& identifier, MidiSystem::InputCallback& callback)
{
    std::unique_ptr<JuceMidiInput> opened (new JuceMidiInput (callback));
    opened->input = juce::MidiInput::openDevice (identifier, opened.get());

    if (opened->input == nullptr)
        return nullptr;

    opened->name = opened->input->getName();
    opened->startThread (juce::Thread::Priority::high);
    return opened;
}

JuceMidiInput::JuceMidiInput (MidiSystem::InputCallback& callbackToUse)
    : juce::Thread ("MIDI input delivery"), callback (callbackToUse)
{
}

JuceMidiInput::~JuceMidiInput()
{
    // Exit is asked and the thread woken before the input closes, so a delivery loop stops after
    // its current message.
    signalThreadShouldExit();
    wakeUp.signal();
    input.reset();
    stopThread (10000);
}

void JuceMidiInput::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    {
        const std::lock_guard<std::mutex> guard (queueMutex);
        queue.push_back (message);
    }
    wakeUp.signal();
}

void JuceMidiInput::run()
{
    while (! threadShouldExit())
    {
        wakeUp.wait (100);

        for (;;)
        {
            juce::MidiMessage message;
            {
                const std::lock_guard<std::mutex> guard (queueMutex);

                if (queue.empty() || threadShouldExit())
                    break;

                message = std::move (queue.front());
                queue.pop_front();
            }

            // Called without the mutex held, so JUCE's thread can keep queueing while a listener
            // is slow.
            callback.handleIncomingMidiMessage (this, message);
        }
    }
}
