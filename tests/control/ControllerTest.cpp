/*
 * Tests the controller against the in-memory MIDI system. Each fixture builds a manager over that
 * system, a catalogue of firmware images and a controller whose senders are usually advanced by
 * hand through TransferDriver, so transfers run step by step. Checks read three things: the bytes
 * that reached each port, the listener's reports as short texts ("status code state", "current
 * index version", "detected", "available", "running") and the progress values. One test instead
 * lets the senders pace themselves on their own threads and follows the events through the
 * Timeline listener. The device's ports must exist before the controller is created, and the
 * manager is closed before the controller goes.
 */
#include "control/Controller.h"

#include "tests/support/DeviceMessages.h"
#include "tests/support/InMemoryMidiSystem.h"
#include "tests/support/RecordingControllerListener.h"
#include "tests/support/TestCatalogue.h"
#include "tests/support/TransferDriver.h"

#include <gtest/gtest.h>
#include <mutex>

namespace
{
using RecordingListener = RecordingControllerListener;
using Texts = std::vector<juce::String>;

// Members are destroyed in reverse order, so the controller goes before the manager, and the
// manager before the in-memory system it uses.
struct ControllerTest : ::testing::Test
{
    void TearDown() override
    {
        // As the application does: the manager is closed before the controller goes.
        manager.closeAll();
        controller.reset();
    }

    // The timer is left running but is never pumped by most tests. The listener is not added here,
    // so reports from construction are missed, apart from the available versions that addListener
    // reports at once.
    void createController()
    {
        controller = std::make_unique<Controller> (manager, catalogue.images);
        // From here on, pieces leave only when TransferDriver::run ticks the senders, not from
        // their own pacing threads.
        TransferDriver::tickByHand (*controller);
    }

    // Only exact identity-request bytes count; firmware pieces and any other messages on the port
    // are ignored.
    int countIdentityRequests (const juce::String& port)
    {
        int count = 0;
        for (const auto& m : system.getSentMessages (port))
            count += m.bytes == identityRequestBytes ? 1 : 0;
        return count;
    }

    // With the default count a run goes to the end; small counts stop mid-transfer so a fault can
    // be injected.
    void runTransfers (int maxRounds = 1000000) { TransferDriver::run (*controller, maxRounds); }

    // The bytes expected on one port: the named catalogue images concatenated in the order given.
    std::vector<juce::uint8> joined (std::initializer_list<int> imageIndexes)
    {
        return catalogue.joined (imageIndexes);
    }

    InMemoryMidiSystem system;
    MidiManager manager { system };
    Catalogue catalogue;
    RecordingListener listener;
    std::unique_ptr<Controller> controller;
};
} // namespace

TEST_F (ControllerTest, QueriesAPresentDeviceFromConstructionUntilItsFirstReply)
{
    system.addKxDevice();
    createController();

    // Construction alone sends two identity requests on each port and opens both directions of
    // each.
    for (const auto* port : { "KX Control", "KX Audio", "KX Graphics" })
    {
        EXPECT_EQ (countIdentityRequests (port), 2) << port;
        EXPECT_TRUE (manager.isInputOpen (port));
        EXPECT_TRUE (manager.isOutputOpen (port));
    }

    controller->addListener (&listener);
    // addListener replays the available versions at once, one report for each of the three images.
    EXPECT_EQ (listener.texts(), Texts ({ "available 0 0.0.3.6", "available 1 0.0.2.5", "available 2 0.0.2.5" }));

    listener.clear();
    controller->timerCallback();
    EXPECT_EQ (listener.texts(), Texts ({ "detected 1" }));
    // Six requests came from construction and six more from this one poll, two per port, because
    // no reply has arrived yet.
    EXPECT_EQ (countIdentityRequests ("KX Control") + countIdentityRequests ("KX Audio") +
                   countIdentityRequests ("KX Graphics"),
               12);

    system.sendFromDevice ("KX Audio", makeIdentityReply (0x10, { 1, 12, 3, 4 }));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! listener.texts ("current").empty(); }));
    // The 0x10 byte of the reply selects index 1, and the four version numbers are joined with
    // dots.
    EXPECT_EQ (listener.texts ("current"), Texts ({ "current 1 1.12.3.4" }));
    // The report comes from the thread that delivers MIDI input, not from the message thread.
    EXPECT_FALSE (listener.reports.back().onMessageThread);

    system.clearSentMessages();
    controller->timerCallback();
    // A reply read once disarms the query, so later polls send nothing.
    EXPECT_TRUE (system.getSentMessages().empty());
}

TEST_F (ControllerTest, AcceptsOnlyWellFormedIdentityReplies)
{
    system.addKxDevice();
    createController();
    controller->addListener (&listener);

    struct Case
    {
        juce::MidiMessage reply;
        bool answersQuery;
        const char* report;
    };

    // Malformed replies neither answer the query nor report. A note-on is ignored too. A
    // well-formed reply with 0x30 answers the query but reports no version, so it only stops the
    // polling.
    const Case cases[] = {
        { makeIdentityReply (0x00, { 0, 0, 3, 6 }, 34), false, nullptr },
        { makeIdentityReply (0x00, { 0, 0, 3, 6 }, 36), false, nullptr },
        { makeIdentityReply (0x00, { 0, 0, 3, 6 }, 35, 0x7F), false, nullptr },
        { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), false, nullptr },
        { makeIdentityReply (0x30, { 0, 0, 3, 6 }), true, nullptr },
        { makeIdentityReply (0x00, { 0, 0, 3, 6 }), true, "current 0 0.0.3.6" },
        { makeIdentityReply (0x20, { 0, 0, 2, 5 }), true, "current 2 0.0.2.5" },
        { makeIdentityReply (0x10, { 10, 0, 99, 10 }), true, "current 1 10.0.99.10" },
    };

    for (const auto& c : cases)
    {
        // Re-arming the query before each case keeps the previous case's accepted reply from
        // hiding whether this one answers.
        controller->setVersionQueryPending (true);
        listener.clear();
        system.sendFromDevice ("KX Control", c.reply);
        // The reply must be processed before the poll, or the poll would ask again whatever the
        // reply was.
        system.waitUntilDelivered();

        system.clearSentMessages();
        controller->timerCallback();
        const auto asked = ! system.getSentMessages().empty();
        EXPECT_EQ (asked, ! c.answersQuery) << c.reply.getDescription();
        const auto current = listener.texts ("current");
        if (c.report == nullptr)
            EXPECT_TRUE (current.empty());
        else
            EXPECT_EQ (current, Texts ({ c.report }));
    }
}

// Losing any one port counts as losing the whole device: every poll reports it and closes all
// three ports.
TEST_F (ControllerTest, AMissingDeviceIsReportedAndItsPortsClosedOnEveryPoll)
{
    system.addKxDevice();
    createController();
    controller->addListener (&listener);
    system.removePorts ("KX Graphics");

    listener.clear();
    controller->timerCallback();
    controller->timerCallback();

    EXPECT_EQ (listener.texts(), Texts ({ "detected 0", "detected 0" }));
    for (const auto* port : { "KX Control", "KX Audio", "KX Graphics" })
    {
        EXPECT_FALSE (manager.isInputOpen (port));
        EXPECT_FALSE (manager.isOutputOpen (port));
    }
}

TEST_F (ControllerTest, CaspiaModeSendsTheThreeApplicationImagesAtOnce)
{
    system.addKxDevice();
    createController();
    controller->addListener (&listener);
    system.clearSentMessages();
    listener.clear();

    // Only the control image and the two application images (catalogue indexes 4, 0 and 1) are
    // sent.
    controller->startCaspiaModeUpdate();

    EXPECT_EQ (controller->getSenders().size(), 3);
    EXPECT_EQ (
        listener.texts(),
        Texts ({ "status 1 0", "status 3 0", "status 0 0", "status 1 1", "status 3 1", "status 0 1", "running 1" }));
    EXPECT_TRUE (controller->isUpdating());

    runTransfers();

    EXPECT_EQ (system.getBytesSent ("KX Audio"), joined ({ 0 }));
    EXPECT_EQ (system.getBytesSent ("KX Graphics"), joined ({ 1 }));
    EXPECT_EQ (system.getBytesSent ("KX Control"), joined ({ 4 }));
    EXPECT_EQ (system.getSentMessages().size(), 5695u);
    // Progress is reported every 20 messages plus once at the end: 5695 / 20 = 284 steps, then the
    // final 1.0, making 285.
    ASSERT_EQ (listener.progressReports.size(), 5695u / 20 + 1);
    EXPECT_EQ (listener.progressReports.back(), 1.0);
    // The update still counts as running after completion until reset() is called.
    EXPECT_TRUE (controller->isUpdating());
}

TEST_F (ControllerTest, AFullUpdateWritesEveryImageToItsPortInOrder)
{
    system.addKxDevice();
    createController();
    controller->addListener (&listener);
    system.clearSentMessages();
    listener.clear();

    controller->startUpdate();
    EXPECT_EQ (controller->getSenders().size(), 5);
    EXPECT_EQ (listener.texts ("status"),
               Texts ({ "status 1 0", "status 3 0", "status 0 0", "status 1 1", "status 3 1", "status 0 1" }));

    runTransfers();

    EXPECT_EQ (system.getBytesSent ("KX Audio"), joined ({ 0, 3 }));
    EXPECT_EQ (system.getBytesSent ("KX Graphics"), joined ({ 1, 2 }));
    EXPECT_EQ (system.getBytesSent ("KX Control"), joined ({ 4 }));
    EXPECT_EQ (system.getSentMessages().size(), 70277u);

    // Each asset image starts as the application image on its port completes, graphics first.
    const auto statuses = listener.texts ("status");
    // at() returns the size of statuses for a text never reported, so a missing report makes these
    // comparisons fail.
    const auto at = [&] (const char* text)
    { return std::find (statuses.begin(), statuses.end(), juce::String (text)) - statuses.begin(); };
    EXPECT_EQ (at ("status 4 1"), at ("status 3 2") + 1);
    EXPECT_EQ (at ("status 2 1"), at ("status 1 2") + 1);
    EXPECT_LT (at ("status 3 2"), at ("status 1 2"));
    EXPECT_EQ (statuses.back(), "status 2 2");

    const auto& progress = listener.progressReports;
    ASSERT_EQ (progress.size(), 70277u / 20 + 1);
    for (size_t i = 0; i + 1 < progress.size(); ++i)
        EXPECT_DOUBLE_EQ (progress[i], (double) ((i + 1) * 20) / 70277.0);
    EXPECT_EQ (progress.back(), 1.0);

    for (const auto* port : { "KX Control", "KX Audio", "KX Graphics" })
    {
        // Once the update ends, no port is left open in either direction.
        EXPECT_EQ (system.getNumOpenInputs (port), 0);
        EXPECT_EQ (system.getNumOpenOutputs (port), 0);
    }
    EXPECT_TRUE (controller->isUpdating());
}

namespace
{
/** Every report that matters to the end of an update, progress included, in the order it came. */
struct Timeline final : Controller::Listener
{
    void availableFirmwareVersion (int, const juce::String&) override {}
    void currentFirmwareVersion (int, const juce::String&) override {}
    void hardwareDetected (bool) override {}
    void updateRunning (bool running) override { add ("running " + juce::String ((int) running)); }
    void imageStatusChanged (int imageCode, int status) override
    {
        add ("status " + juce::String (imageCode) + " " + juce::String (status));
    }
    void updateProgress (double value) override
    {
        const std::lock_guard<std::mutex> guard (mutex);
        progress.push_back (value);
        // Only the final progress value goes into the event list, so its position can be compared
        // with the status reports.
        if (value == 1.0)
            events.push_back ("progress 1");
    }

    void add (const juce::String& text)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        events.push_back (text);
    }

    std::ptrdiff_t indexOf (const juce::String& text)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return std::find (events.begin(), events.end(), text) - events.begin();
    }

    bool aborted()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return std::any_of (
            events.begin(), events.end(), [] (auto& e) { return e.startsWith ("status") && e.endsWith (" 4"); });
    }

    // True on completion or on any abort, so waiting for it ends either way instead of running
    // into the time limit.
    bool ended()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return std::any_of (events.begin(),
                            events.end(),
                            [] (auto& e)
                            { return e == "progress 1" || (e.startsWith ("status") && e.endsWith (" 4")); });
    }

    juce::String lastEvents()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        juce::StringArray last;
        // Only the last twelve events are kept, so a stalled transfer's message stays short.
        for (auto i = events.size() > 12 ? events.size() - 12 : 0; i < events.size(); ++i)
            last.add (events[i]);
        return "last reports: " + last.joinIntoString (", ");
    }

    std::mutex mutex;
    std::vector<juce::String> events;
    std::vector<double> progress;
};

/** Empty when equal; else where the bytes part (no dump of megabytes). */
std::string differenceBetween (const std::vector<juce::uint8>& sent, const std::vector<juce::uint8>& expected)
{
    if (sent == expected)
        return {};

    // The four-iterator form stops at the shorter vector, so a sent stream that is a prefix of the
    // expected one reports its own length as the difference.
    const auto mismatch = std::mismatch (sent.begin(), sent.end(), expected.begin(), expected.end());
    return std::to_string (sent.size()) + " bytes sent, " + std::to_string (expected.size()) +
           " expected, first difference at byte " + std::to_string (mismatch.first - sent.begin());
}
} // namespace

// The update as shipped: each sender's own pacing thread and the message loop, to the end. At
// a 1 ms interval instead of 3 ms it takes some 35 s, through the same code. Only events, their
// order and the bytes are checked, never times.
TEST_F (ControllerTest, AFullUpdateOnThePacingThreadsEndsCompleteWithEveryImageOnItsPortInOrder)
{
    catalogue.useInterval (1);
    system.addKxDevice();
    // tickByHand is not called, so the senders run on their own pacing threads.
    controller = std::make_unique<Controller> (manager, catalogue.images);
    Timeline timeline;
    controller->addListener (&timeline);
    system.clearSentMessages();

    controller->startUpdate();
    // Well inside the test's own time limit, so that a transfer that stalls says where.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return timeline.ended(); }, 270000))
        << timeline.lastEvents() << "; " << system.getSentMessages().size() << " pieces sent";
    ASSERT_FALSE (timeline.aborted()) << timeline.lastEvents();

    for (auto* sender : controller->getSenders())
    {
        EXPECT_TRUE (sender->isCompleted()) << sender->getFirmwareName();
        EXPECT_FALSE (sender->isRunning()) << sender->getFirmwareName() << ": nothing more can be reported";
    }

    EXPECT_EQ (differenceBetween (system.getBytesSent ("KX Audio"), joined ({ 0, 3 })), "");
    EXPECT_EQ (differenceBetween (system.getBytesSent ("KX Graphics"), joined ({ 1, 2 })), "");
    EXPECT_EQ (differenceBetween (system.getBytesSent ("KX Control"), joined ({ 4 })), "");

    // Each asset image starts only once the application image on its port has completed, and
    // the update is complete only once every image is.
    EXPECT_GT (timeline.indexOf ("status 4 1"), timeline.indexOf ("status 3 2"));
    EXPECT_GT (timeline.indexOf ("status 2 1"), timeline.indexOf ("status 1 2"));
    const auto end = timeline.indexOf ("progress 1");
    for (const auto code : { 0, 1, 2, 3, 4 })
        EXPECT_LT (timeline.indexOf ("status " + juce::String (code) + " 2"), end) << code;

    const auto& progress = timeline.progress;
    ASSERT_FALSE (progress.empty());
    // Progress reaches 1.0 exactly once and never goes backwards.
    EXPECT_EQ (std::count (progress.begin(), progress.end(), 1.0), 1);
    EXPECT_EQ (progress.back(), 1.0);
    EXPECT_TRUE (std::is_sorted (progress.begin(), progress.end()));
    EXPECT_GT (progress.front(), 0.0);

    for (const auto* port : { "KX Control", "KX Audio", "KX Graphics" })
        EXPECT_EQ (system.getNumOpenOutputs (port), 0) << port;
    EXPECT_TRUE (controller->isUpdating()) << "until the user has seen the notice";
}

TEST_F (ControllerTest, APortMissingAtTheStartAbortsOncePerImageOnIt)
{
    system.addPort ("KX Control");
    system.addPort ("KX Audio");
    // Here the graphics port is added with its two flags set so that, as the expected reports
    // show, the start aborts before any piece leaves.
    system.addPort ("KX Graphics", true, false);
    createController();
    controller->addListener (&listener);
    system.clearSentMessages();
    listener.clear();

    controller->startUpdate();

    // Every sender reports its abort twice here, in the same code order as the start reports.
    EXPECT_EQ (listener.texts(),
               Texts ({ "status 1 0",
                        "status 3 0",
                        "status 0 0",
                        "status 1 4",
                        "status 3 4",
                        "status 0 4",
                        "status 1 4",
                        "status 3 4",
                        "status 0 4",
                        "running 1" }));
    runTransfers();
    EXPECT_TRUE (system.getSentMessages().empty());
    EXPECT_TRUE (controller->isUpdating());
}

TEST_F (ControllerTest, APortLostMidTransferStopsEverySenderAndNothingMoreIsSent)
{
    system.addKxDevice();
    createController();
    controller->addListener (&listener);
    controller->startUpdate();
    // A hundred rounds leave the transfer midway. The audio port is then removed and one more
    // round is enough to notice the loss.
    runTransfers (100);

    system.removePorts ("KX Audio");
    listener.clear();
    runTransfers (1);
    const auto sentAtAbort = system.getSentMessages().size();

    // The loss of the audio port aborts every sender, not only those writing to that port.
    EXPECT_EQ (listener.texts(), Texts ({ "status 1 4", "status 3 4", "status 0 4" }));
    for (auto* sender : controller->getSenders())
        EXPECT_FALSE (sender->isRunning());

    runTransfers();
    EXPECT_EQ (system.getSentMessages().size(), sentAtAbort);
    EXPECT_TRUE (controller->isUpdating());

    listener.clear();
    controller->reset();
    // A reset reports only "running 0" and a progress of 0.0.
    EXPECT_EQ (listener.texts(), Texts ({ "running 0" }));
    EXPECT_EQ (listener.progressReports, std::vector<double> ({ 0.0 }));
    EXPECT_FALSE (controller->isUpdating());
}

TEST_F (ControllerTest, ResetWhileRunningEndsTheTransferSilently)
{
    system.addKxDevice();
    createController();
    controller->addListener (&listener);
    controller->startCaspiaModeUpdate();
    runTransfers (50);
    const auto sent = system.getSentMessages().size();

    listener.clear();
    controller->reset();

    EXPECT_TRUE (controller->getSenders().isEmpty());
    EXPECT_EQ (listener.texts(), Texts ({ "running 0" }));
    // Thirty milliseconds of message pumping would let any pacing timer still alive send a piece,
    // which the next check would catch.
    pumpMessagesUntil ([] { return false; }, 30);
    EXPECT_EQ (system.getSentMessages().size(), sent);

    // A reset re-arms the version query.
    system.clearSentMessages();
    controller->timerCallback();
    EXPECT_EQ (countIdentityRequests ("KX Audio"), 2);
}

TEST_F (ControllerTest, AStartWhileAnUpdateIsUnresetDoesNotRunASecondTransfer)
{
    system.addKxDevice();
    createController();
    system.clearSentMessages();
    controller->startCaspiaModeUpdate();
    // The second start is ignored: the three Caspia-mode senders stay, and no asset image follows
    // on the audio port.
    controller->startUpdate();

    EXPECT_EQ (controller->getSenders().size(), 3);
    runTransfers();
    EXPECT_EQ (system.getBytesSent ("KX Audio"), joined ({ 0 }));
}

TEST_F (ControllerTest, AnAssetImageNeverStartsOnAPortStillBusyWithItsApplicationImage)
{
    // The audio application image finishes first here, the opposite of the images carried.
    catalogue.build ({ 256 * 10, 256 * 20, 256 * 5, 256 * 5, 256 * 3 });
    system.addKxDevice();
    createController();
    system.clearSentMessages();

    controller->startUpdate();
    runTransfers();

    EXPECT_EQ (system.getBytesSent ("KX Audio"), joined ({ 0, 3 }));
    EXPECT_EQ (system.getBytesSent ("KX Graphics"), joined ({ 1, 2 }));
    EXPECT_EQ (system.getBytesSent ("KX Control"), joined ({ 4 }));
    for (auto* sender : controller->getSenders())
        EXPECT_TRUE (sender->isCompleted()) << sender->getFirmwareName();
}

TEST_F (ControllerTest, AUnitThatComesBackIsAskedForItsVersionsAgainUnlessAnUpdateIsBeingPrepared)
{
    system.addKxDevice();
    createController();
    controller->addListener (&listener);
    system.sendFromDevice ("KX Audio", makeIdentityReply (0x10, { 0, 0, 2, 5 }));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! listener.texts ("current").empty(); }));

    // The first poll sees the device missing and closes its ports. The second finds it back and
    // reopens them, asking again only if the query is armed.
    const auto goAndComeBack = [this]
    {
        for (const auto* port : { "KX Control", "KX Audio", "KX Graphics" })
            system.removePorts (port);
        controller->timerCallback();
        system.addKxDevice();
        system.clearSentMessages();
        controller->timerCallback();
    };

    // Reset after its update, the unit leaves the bus and comes back with its new firmware.
    goAndComeBack();
    EXPECT_EQ (countIdentityRequests ("KX Audio"), 2);
    system.sendFromDevice ("KX Audio", makeIdentityReply (0x10, { 0, 0, 2, 6 }));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return listener.texts ("current").size() == 2; }));
    EXPECT_EQ (listener.texts ("current").back(), "current 1 0.0.2.6");

    // Answered: the next poll asks nothing.
    system.clearSentMessages();
    controller->timerCallback();
    EXPECT_TRUE (system.getSentMessages().empty());

    // Switched off and on into its update mode while the confirmation is up: nothing is asked.
    controller->setVersionQueryPending (false);
    goAndComeBack();
    EXPECT_TRUE (system.getSentMessages().empty());

    // Cancelled: asked again.
    controller->reset();
    // After reset() re-arms the query, the next poll asks twice on the audio port again.
    controller->timerCallback();
    EXPECT_EQ (countIdentityRequests ("KX Audio"), 2);
}
