#include "control/Controller.h"
#include "tests/support/InMemoryMidiSystem.h"
#include "tests/support/RecordingControllerListener.h"
#include "tests/support/TestCatalogue.h"
#include "tests/support/TransferDriver.h"

#include <gtest/gtest.h>

namespace
{
/** Records what the controller asks of it, and fails the test on a hold while held or a
    release of nothing: either would be a lock taken twice or a count gone wrong. */
struct RecordingSleepInhibitor final : SleepInhibitor
{
    void hold() override
    {
        EXPECT_FALSE (held) << "held twice";
        held = true;
        ++holds;
        noteThread();
    }

    void release() override
    {
        EXPECT_TRUE (held) << "released while not held";
        held = false;
        ++releases;
        noteThread();
    }

    void noteThread() { allOnMessageThread = allOnMessageThread && juce::MessageManager::existsAndIsCurrentThread(); }

    bool held = false;
    int holds = 0;
    int releases = 0;
    bool allOnMessageThread = true;
};

struct ControllerKeepsAwakeTest : ::testing::Test
{
    ControllerKeepsAwakeTest() { system.setPausesSkipped (true); }

    void TearDown() override
    {
        manager.closeAll();
        controller.reset();
    }

    void createController (bool senderTicksByHand = true)
    {
        controller = std::make_unique<Controller> (manager, catalogue.images, &inhibitor);
        controller->stopTimer();
        if (senderTicksByHand)
            TransferDriver::tickByHand (*controller);
        controller->addListener (&listener);
    }

    bool reported (const juce::String& text) { return ! listener.texts (text).empty(); }

    InMemoryMidiSystem system;
    MidiManager manager { system };
    Catalogue catalogue { { 256 * 6, 256 * 5, 256 * 3, 256 * 2, 256 * 4 } };
    RecordingControllerListener listener;
    RecordingSleepInhibitor inhibitor;
    std::unique_ptr<Controller> controller;
};
} // namespace

struct ControllerKeepsAwakeInEitherUpdate : ControllerKeepsAwakeTest, ::testing::WithParamInterface<bool>
{
};

// Held from the start until the notice of the finished update is closed, once per update.
TEST_P (ControllerKeepsAwakeInEitherUpdate, HeldFromTheStartOfAnUpdateUntilItIsReset)
{
    const auto caspiaMode = GetParam();
    system.addKxDevice();
    createController();
    EXPECT_FALSE (inhibitor.held);

    caspiaMode ? controller->startCaspiaModeUpdate() : controller->startUpdate();
    EXPECT_TRUE (inhibitor.held);

    controller->startUpdate(); // ignored while the update runs
    TransferDriver::run (*controller);
    ASSERT_TRUE (listener.reportedCompletion());
    EXPECT_TRUE (inhibitor.held) << "released before the notice was closed";

    controller->reset();
    EXPECT_FALSE (inhibitor.held);

    controller->startCaspiaModeUpdate();
    EXPECT_TRUE (inhibitor.held);
    controller->reset();

    EXPECT_EQ (inhibitor.holds, 2);
    EXPECT_EQ (inhibitor.releases, 2);
    EXPECT_TRUE (inhibitor.allOnMessageThread);
}

INSTANTIATE_TEST_SUITE_P (Kinds,
                          ControllerKeepsAwakeInEitherUpdate,
                          ::testing::Values (true, false),
                          [] (const auto& kind) { return kind.param ? "CaspiaMode" : "Full"; });

// A port lost mid-update stops the transfer: nothing is left to keep awake for, although the
// abort notice is still up. The events come from the senders' pacing threads by way of the
// message thread, where a thread's execution state (Windows) must be set and cleared.
TEST_F (ControllerKeepsAwakeTest, ReleasedOnTheMessageThreadWhenTheTransferAborts)
{
    catalogue.build ({}); // the images carried: long enough to be mid-transfer when the port goes
    system.addKxDevice();
    createController (false);
    controller->startUpdate();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return system.getBytesSent ("KX Graphics").size() >= 256 * 5; }));
    EXPECT_TRUE (inhibitor.held);

    system.removePorts ("KX Graphics");
    ASSERT_TRUE (pumpMessagesUntil ([&] { return reported ("status 0 4"); }));

    EXPECT_FALSE (inhibitor.held);
    EXPECT_TRUE (controller->isUpdating());
    controller->reset();
    EXPECT_EQ (inhibitor.holds, 1);
    EXPECT_EQ (inhibitor.releases, 1);
    EXPECT_TRUE (inhibitor.allOnMessageThread);
}

// A start that finds a port missing aborts before anything is sent: no transfer, no lock.
TEST_F (ControllerKeepsAwakeTest, AStartThatFindsAPortMissingNeverHolds)
{
    system.addPort ("KX Control");
    system.addPort ("KX Audio");
    createController();

    controller->startUpdate();
    ASSERT_TRUE (reported ("status 0 4"));
    EXPECT_TRUE (controller->isUpdating());
    controller->reset();

    EXPECT_EQ (inhibitor.holds, 0);
    EXPECT_EQ (inhibitor.releases, 0);
}

// Quitting mid-update (confirmed by the user) destroys the controller: the lock goes with it.
TEST_F (ControllerKeepsAwakeTest, ReleasedWhenTheControllerGoesMidUpdate)
{
    system.addKxDevice();
    createController();
    controller->startCaspiaModeUpdate();
    TransferDriver::run (*controller, 2);
    ASSERT_TRUE (TransferDriver::anyRunning (*controller));

    manager.closeAll();
    controller.reset();

    EXPECT_FALSE (inhibitor.held);
    EXPECT_EQ (inhibitor.releases, 1);
}
