#include "control/windows/ExecutionStateSleepInhibitor.h"

#include <gtest/gtest.h>

namespace
{
using State = ExecutionStateCalls::State;
constexpr State holding =
    ExecutionStateCalls::continuous | ExecutionStateCalls::systemRequired | ExecutionStateCalls::displayRequired;
constexpr State clearing = ExecutionStateCalls::continuous;

/** Records the flags of every call into a list the test keeps, and answers as told. */
struct RecordingExecutionStateCalls final : ExecutionStateCalls
{
    RecordingExecutionStateCalls (std::vector<State>& callsMade, State answer) : calls (callsMade), result (answer) {}

    State setThreadExecutionState (State flags) override
    {
        calls.push_back (flags);
        return result;
    }

    std::vector<State>& calls;
    State result;
};
} // namespace

// Whatever the call answers (an earlier state, or 0 for a failure), what was set is cleared:
// clearing nothing does no harm, keeping a computer awake for good does.
TEST (ExecutionStateSleepInhibitorTest, SetsSystemAndDisplayRequiredOnceAndClearsWithContinuousAlone)
{
    for (const State answer : { ExecutionStateCalls::continuous, State (0) })
    {
        SCOPED_TRACE (answer);
        std::vector<State> calls;
        ExecutionStateSleepInhibitor inhibitor (std::make_unique<RecordingExecutionStateCalls> (calls, answer));

        inhibitor.release();
        EXPECT_TRUE (calls.empty()) << "cleared what was never set";

        inhibitor.hold();
        inhibitor.hold();
        EXPECT_EQ (calls, std::vector<State> ({ holding }));

        inhibitor.release();
        inhibitor.release();
        EXPECT_EQ (calls, std::vector<State> ({ holding, clearing }));

        inhibitor.hold();
        EXPECT_EQ (calls, std::vector<State> ({ holding, clearing, holding }));
    }
}

TEST (ExecutionStateSleepInhibitorTest, ClearsAtDestructionOnlyWhatIsStillHeld)
{
    for (const auto releasedFirst : { false, true })
    {
        SCOPED_TRACE (releasedFirst ? "released first" : "still held");
        std::vector<State> calls;

        {
            ExecutionStateSleepInhibitor inhibitor (
                std::make_unique<RecordingExecutionStateCalls> (calls, ExecutionStateCalls::continuous));
            inhibitor.hold();
            if (releasedFirst)
                inhibitor.release();
        }

        EXPECT_EQ (calls, std::vector<State> ({ holding, clearing }));
    }
}
