#pragma once

#include <juce_core/juce_core.h>
#include <memory>

/**
    Keeps the computer from sleeping while it is held: a suspend in the middle of an update
    cuts the device off half-written. Held and released on the message thread.

    Keeping awake is a precaution, not a condition of the update: a system that cannot be
    asked (no system bus, no login manager, a refusal) is left as it is, silently, and the
    update goes on. Neither call waits for the system.
*/
class SleepInhibitor
{
public:
    /** Releases what is still held. */
    virtual ~SleepInhibitor() = default;

    /** Asks the system not to sleep until release. Holding again while held changes nothing. */
    virtual void hold() = 0;

    /** Lets the system sleep again; nothing happens when nothing is held. */
    virtual void release() = 0;
};

/** This platform's way of keeping the computer awake; who and why are shown where the system
    lists what keeps it awake. */
std::unique_ptr<SleepInhibitor> createSystemSleepInhibitor (const juce::String& who, const juce::String& why);
