// The execution-state call itself, as thin as it can be: ExecutionStateSleepInhibitor decides.
#include "control/windows/ExecutionStateSleepInhibitor.h"

#include <windows.h>

static_assert (ExecutionStateCalls::continuous == ES_CONTINUOUS);
static_assert (ExecutionStateCalls::systemRequired == ES_SYSTEM_REQUIRED);
static_assert (ExecutionStateCalls::displayRequired == ES_DISPLAY_REQUIRED);

namespace
{
class SystemExecutionStateCalls final : public ExecutionStateCalls
{
public:
    State setThreadExecutionState (State flags) override
    {
        return (State) SetThreadExecutionState ((EXECUTION_STATE) flags);
    }
};
} // namespace

std::unique_ptr<ExecutionStateCalls> createSystemExecutionStateCalls()
{
    return std::make_unique<SystemExecutionStateCalls>();
}

// Windows shows no name or reason for a thread's execution state.
std::unique_ptr<SleepInhibitor> createSystemSleepInhibitor (const juce::String&, const juce::String&)
{
    return std::make_unique<ExecutionStateSleepInhibitor> (createSystemExecutionStateCalls());
}
