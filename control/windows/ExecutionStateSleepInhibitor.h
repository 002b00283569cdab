#pragma once

#include "control/SleepInhibitor.h"

/**
    The one Windows call that keeps the computer awake, SetThreadExecutionState: the real one
    on Windows (createSystemExecutionStateCalls), a stand-in in the tests.
*/
class ExecutionStateCalls
{
public:
    using State = juce::uint32;
    static constexpr State continuous = 0x80000000u;      // ES_CONTINUOUS
    static constexpr State systemRequired = 0x00000001u;  // ES_SYSTEM_REQUIRED
    static constexpr State displayRequired = 0x00000002u; // ES_DISPLAY_REQUIRED

    virtual ~ExecutionStateCalls() = default;

    /** Sets the calling thread's execution state; returns the state before, or 0 when it failed. */
    virtual State setThreadExecutionState (State flags) = 0;
};

/** The execution-state call of this system; only on Windows. */
std::unique_ptr<ExecutionStateCalls> createSystemExecutionStateCalls();

/**
    Keeps Windows and its display awake with the thread's execution state, kept until cleared
    (ES_CONTINUOUS with the flags to hold, ES_CONTINUOUS alone to clear).

    The state belongs to the thread that set it, so hold and release must come from one
    thread: the message thread, where the controller runs.
*/
class ExecutionStateSleepInhibitor final : public SleepInhibitor
{
public:
    explicit ExecutionStateSleepInhibitor (std::unique_ptr<ExecutionStateCalls> calls);
    ~ExecutionStateSleepInhibitor() override;

    void hold() override;
    void release() override;

private:
    std::unique_ptr<ExecutionStateCalls> calls;
    bool held = false;
    juce::Thread::ThreadID holdingThread = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ExecutionStateSleepInhibitor)
};
