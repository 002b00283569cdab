// The real call, on Windows only: what it hands back shows what it set.
#include "control/windows/ExecutionStateSleepInhibitor.h"

#include <gtest/gtest.h>

TEST (ExecutionStateSystemCallsTest, TheThreadKeepsTheStateSetUntilItIsCleared)
{
    const auto calls = createSystemExecutionStateCalls();
    constexpr auto holding =
        ExecutionStateCalls::continuous | ExecutionStateCalls::systemRequired | ExecutionStateCalls::displayRequired;

    calls->setThreadExecutionState (holding); // what was there before is the test runner's
    EXPECT_EQ (calls->setThreadExecutionState (ExecutionStateCalls::continuous), holding);
    EXPECT_EQ (calls->setThreadExecutionState (ExecutionStateCalls::continuous), ExecutionStateCalls::continuous);
}
