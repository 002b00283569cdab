#include "control/windows/ExecutionStateSleepInhibitor.h"

ExecutionStateSleepInhibitor::ExecutionStateSleepInhibitor (std::unique_ptr<ExecutionStateCalls> callsToUse)
    : calls (std::move (callsToUse))
{
}

ExecutionStateSleepInhibitor::~ExecutionStateSleepInhibitor()
{
    release();
}

void ExecutionStateSleepInhibitor::hold()
{
    if (held || calls == nullptr)
        return;

    // What the call returns is not trusted to tell a failure from an empty earlier state, so
    // the state is cleared at release whatever came back: clearing nothing does no harm.
    calls->setThreadExecutionState (ExecutionStateCalls::continuous | ExecutionStateCalls::systemRequired |
                                    ExecutionStateCalls::displayRequired);
    held = true;
    holdingThread = juce::Thread::getCurrentThreadId();
}

void ExecutionStateSleepInhibitor::release()
{
    if (! held)
        return;

    // Cleared on another thread, the holding thread's state would stay set until it ends.
    jassert (juce::Thread::getCurrentThreadId() == holdingThread);

    calls->setThreadExecutionState (ExecutionStateCalls::continuous);
    held = false;
}
