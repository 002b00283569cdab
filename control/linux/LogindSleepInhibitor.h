#pragma once

#include "control/SleepInhibitor.h"

/**
    Keeps a Linux computer awake with a systemd-logind inhibitor lock taken over the system
    D-Bus (org.freedesktop.login1.Manager.Inhibit, what "sleep:idle", mode "block"): logind
    keeps the lock while the file descriptor it hands back stays open, and drops it when that
    is closed, also when the process ends.

    The bus is spoken to on a thread of this object's own, so that neither hold nor release
    waits for the bus or for logind, however slow they are; one hold asks once. A lock that
    arrives after its release is closed at once.
*/
class LogindSleepInhibitor final : public SleepInhibitor
{
public:
    LogindSleepInhibitor (const juce::String& who, const juce::String& why);

    /** Releases the lock and ends the thread, without waiting for any answer still due. */
    ~LogindSleepInhibitor() override;

    void hold() override;
    void release() override;

private:
    class Worker;
    std::unique_ptr<Worker> worker;

    JUCE_DECLARE_NON_COPYABLE (LogindSleepInhibitor)
};
