// The logind lock against python3-dbusmock's logind on a private system bus: run under
// with-private-system-bus.py, which starts the bus; each test starts a logind of its own.
#include "control/linux/LogindSleepInhibitor.h"

#include "control/Controller.h"
#include "tests/support/InMemoryMidiSystem.h"
#include "tests/support/RecordingControllerListener.h"
#include "tests/support/TestCatalogue.h"
#include "tests/support/TransferDriver.h"
#include "ui/ApplicationInfo.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace
{
constexpr const char* reason = "Updating the firmware of the KX";
constexpr const char* systemBusVariable = "DBUS_SYSTEM_BUS_ADDRESS";

bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::Thread::sleep (20);
    }

    return true;
}

struct Inhibitor
{
    std::string what, who, why, mode;
};

/**
    python3-dbusmock's logind on the system bus, and the test's own connection to it. Its
    Inhibit and ListInhibitors behave as logind's do: a lock is listed from the call until the
    descriptor it handed out is closed everywhere. Every call it takes goes to its log.
*/
class MockLogind
{
public:
    MockLogind()
    {
        // Only on the wrapper's private bus, which it marks with the Python that started it (that
        // one has dbusmock): never a mock beside the machine's own logind, nor locks taken there.
        const auto* python = std::getenv ("KX_TEST_PYTHON");

        if (python == nullptr || std::getenv (systemBusVariable) == nullptr || sd_bus_open_system (&bus) < 0)
        {
            bus = nullptr;
            return;
        }

        process.start (juce::StringArray { python,
                                           "-m",
                                           "dbusmock",
                                           "--system",
                                           "--template",
                                           "logind",
                                           "--logfile",
                                           log.getFile().getFullPathName() },
                       0);
        running = waitUntil ([this] { return listInhibitors().has_value(); }, 60000);
    }

    ~MockLogind()
    {
        process.kill();
        process.waitForProcessToFinish (5000);
        sd_bus_flush_close_unref (bus);
    }

    bool isRunning() const { return running; }

    /** ListInhibitors; nothing when the call failed. */
    std::optional<std::vector<Inhibitor>> listInhibitors()
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const auto result = sd_bus_call_method (bus,
                                                "org.freedesktop.login1",
                                                "/org/freedesktop/login1",
                                                "org.freedesktop.login1.Manager",
                                                "ListInhibitors",
                                                &error,
                                                &reply,
                                                "");
        sd_bus_error_free (&error);

        if (result < 0)
            return std::nullopt;

        std::vector<Inhibitor> inhibitors;
        const char *what, *who, *why, *mode;
        uint32_t uid, pid;

        if (sd_bus_message_enter_container (reply, 'a', "(ssssuu)") > 0)
            while (sd_bus_message_read (reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0)
                inhibitors.push_back ({ what, who, why, mode });

        sd_bus_message_unref (reply);
        return inhibitors;
    }

    /** Gives one of logind's methods another body, in Python (dbusmock's AddMethod). */
    bool replaceMethod (const char* name, const char* inSignature, const char* outSignature, const char* code)
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const auto result = sd_bus_call_method (bus,
                                                "org.freedesktop.login1",
                                                "/org/freedesktop/login1",
                                                "org.freedesktop.DBus.Mock",
                                                "AddMethod",
                                                &error,
                                                nullptr,
                                                "sssss",
                                                "org.freedesktop.login1.Manager",
                                                name,
                                                inSignature,
                                                outSignature,
                                                code);
        sd_bus_error_free (&error);
        return result >= 0;
    }

    /** How many Inhibit calls have arrived, answered or not. */
    int countInhibitCalls() const
    {
        int count = 0;
        for (const auto& line : juce::StringArray::fromLines (log.getFile().loadFileAsString()))
            count += line.contains (" Inhibit \"") ? 1 : 0;
        return count;
    }

private:
    juce::TemporaryFile log { ".log" };
    juce::ChildProcess process;
    sd_bus* bus = nullptr;
    bool running = false;
};

struct LogindSleepInhibitorTest : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (logind.isRunning()) << "no mock logind on the system bus: run under with-private-system-bus.py";
    }

    void TearDown() override
    {
        manager.closeAll();
        controller.reset();
    }

    void createController()
    {
        controller = std::make_unique<Controller> (manager, catalogue.images, &inhibitor);
        TransferDriver::tickByHand (*controller);
        controller->addListener (&listener);
    }

    /** What logind lists once it lists that many locks, or when the time is up. */
    std::vector<Inhibitor> inhibitorsOnceThereAre (size_t count)
    {
        std::vector<Inhibitor> listed;
        waitUntil (
            [&]
            {
                listed = logind.listInhibitors().value_or (std::vector<Inhibitor> (99));
                return listed.size() == count;
            });
        return listed;
    }

    bool reported (const juce::String& text) { return ! listener.texts (text).empty(); }

    InMemoryMidiSystem system;
    MidiManager manager { system };
    Catalogue catalogue { { 256 * 6, 256 * 5, 256 * 3, 256 * 2, 256 * 4 } };
    RecordingControllerListener listener;
    MockLogind logind;
    LogindSleepInhibitor inhibitor { ApplicationInfo::name, reason };
    std::unique_ptr<Controller> controller;
};
} // namespace

TEST_F (LogindSleepInhibitorTest, ALockUnderTheUpdatersNameExistsExactlyWhileAnUpdateRuns)
{
    system.addKxDevice();
    createController();
    EXPECT_TRUE (logind.listInhibitors().value_or (std::vector<Inhibitor> (1)).empty());

    controller->startCaspiaModeUpdate();
    const auto held = inhibitorsOnceThereAre (1);
    ASSERT_EQ (held.size(), 1u);
    EXPECT_EQ (held[0].what, "sleep:idle");
    EXPECT_EQ (held[0].who, ApplicationInfo::name);
    EXPECT_EQ (held[0].why, reason);
    EXPECT_EQ (held[0].mode, "block");

    TransferDriver::run (*controller);
    ASSERT_TRUE (listener.reportedCompletion());
    EXPECT_EQ (logind.listInhibitors().value_or (std::vector<Inhibitor>()).size(), 1u)
        << "kept until the completion notice is closed";

    controller->reset();
    EXPECT_TRUE (inhibitorsOnceThereAre (0).empty());

    // The next update takes a lock of its own, and asks for it once.
    controller->startUpdate();
    EXPECT_EQ (inhibitorsOnceThereAre (1).size(), 1u);
    controller->reset();
    EXPECT_TRUE (inhibitorsOnceThereAre (0).empty());
    EXPECT_EQ (logind.countInhibitCalls(), 2);
}

TEST_F (LogindSleepInhibitorTest, TheLockGoesWhenTheTransferAborts)
{
    system.addKxDevice();
    createController();
    controller->startUpdate();
    TransferDriver::run (*controller, 2);
    ASSERT_EQ (inhibitorsOnceThereAre (1).size(), 1u);

    system.removePorts ("KX Graphics");
    TransferDriver::run (*controller);
    ASSERT_TRUE (reported ("status 0 4"));
    EXPECT_TRUE (controller->isUpdating());
    EXPECT_TRUE (inhibitorsOnceThereAre (0).empty());
}

// Quitting mid-update destroys the controller, and then the lock's owner itself.
TEST_F (LogindSleepInhibitorTest, TheLockGoesWhenTheUpdaterQuits)
{
    system.addKxDevice();
    createController();
    controller->startCaspiaModeUpdate();
    ASSERT_EQ (inhibitorsOnceThereAre (1).size(), 1u);
    manager.closeAll();
    controller.reset();
    EXPECT_TRUE (inhibitorsOnceThereAre (0).empty());

    auto held = std::make_unique<LogindSleepInhibitor> (ApplicationInfo::name, reason);
    held->hold();
    ASSERT_EQ (inhibitorsOnceThereAre (1).size(), 1u);
    held.reset();
    EXPECT_TRUE (inhibitorsOnceThereAre (0).empty());
}

// A logind that answers only after the update has ended: the lock it hands out then is let go.
TEST_F (LogindSleepInhibitorTest, ALockThatArrivesAfterTheReleaseIsLetGo)
{
    ASSERT_TRUE (logind.replaceMethod ("Inhibit",
                                       "ssss",
                                       "h",
                                       "import time\n"
                                       "import dbusmock.templates.logind as logind\n"
                                       "time.sleep(2)\n"
                                       "ret = logind.Inhibit(self, *args)\n"));
    system.addKxDevice();
    createController();
    controller->startCaspiaModeUpdate();
    ASSERT_TRUE (waitUntil ([&] { return logind.countInhibitCalls() == 1; }));
    controller->reset(); // while logind is still on it

    EXPECT_TRUE (inhibitorsOnceThereAre (0).empty());
    juce::Thread::sleep (300);
    EXPECT_TRUE (logind.listInhibitors().value_or (std::vector<Inhibitor> (1)).empty());

    // The same slow logind, waited for: its lock arrives and goes with the reset.
    controller->startCaspiaModeUpdate();
    EXPECT_EQ (inhibitorsOnceThereAre (1).size(), 1u);
    controller->reset();
    EXPECT_TRUE (inhibitorsOnceThereAre (0).empty());
}

// Without a lock (polkit refuses it outside an active session) the update runs all the same.
TEST_F (LogindSleepInhibitorTest, ARefusedLockLeavesTheUpdateAlone)
{
    ASSERT_TRUE (logind.replaceMethod (
        "Inhibit",
        "ssss",
        "h",
        "raise dbus.exceptions.DBusException('Access denied', name='org.freedesktop.DBus.Error.AccessDenied')"));
    system.addKxDevice();
    createController();
    controller->startCaspiaModeUpdate();
    ASSERT_TRUE (waitUntil ([&] { return logind.countInhibitCalls() == 1; }));

    TransferDriver::run (*controller);
    EXPECT_TRUE (listener.reportedCompletion());
    EXPECT_TRUE (logind.listInhibitors().value_or (std::vector<Inhibitor> (1)).empty());
    controller->reset();
}

// No system bus at all, or one that takes the connection and never says a word: the update
// neither waits nor fails, and the updater quits at once. sd-bus's own time limits are 25 s
// and longer, so a start or a quit that waited for the bus would take that long.
TEST_F (LogindSleepInhibitorTest, NoBusOrASilentOneNeverHoldsTheUpdateUp)
{
    const juce::TemporaryFile silentSocket;
    const auto socketPath = silentSocket.getFile().getFullPathName().toStdString();
    const auto silent = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un socketAddress {};
    socketAddress.sun_family = AF_UNIX;
    ASSERT_LT (socketPath.size(), sizeof (socketAddress.sun_path));
    std::copy (socketPath.begin(), socketPath.end(), socketAddress.sun_path);
    ASSERT_EQ (bind (silent, reinterpret_cast<sockaddr*> (&socketAddress), sizeof (socketAddress)), 0);
    ASSERT_EQ (listen (silent, 4), 0); // and never accepted

    const auto* const privateBus = std::getenv (systemBusVariable);
    ASSERT_NE (privateBus, nullptr);
    const std::string busAddress (privateBus);

    for (const auto& [name, address] : { std::pair<const char*, std::string> { "no bus", "unix:path=/nonexistent/bus" },
                                         { "a silent bus", "unix:path=" + socketPath } })
    {
        SCOPED_TRACE (name);
        setenv (systemBusVariable, address.c_str(), 1);
        const auto start = juce::Time::getMillisecondCounter();

        {
            RecordingControllerListener reports;
            LogindSleepInhibitor unheard (ApplicationInfo::name, reason);
            system.addKxDevice();
            Controller updater (manager, catalogue.images, &unheard);
            TransferDriver::tickByHand (updater);
            updater.addListener (&reports);
            updater.startCaspiaModeUpdate();
            TransferDriver::run (updater);
            EXPECT_TRUE (reports.reportedCompletion());
            updater.reset();
            manager.closeAll();
        }

        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 10000u);
        setenv (systemBusVariable, busAddress.c_str(), 1);
        system.removePorts ("KX Control");
        system.removePorts ("KX Audio");
        system.removePorts ("KX Graphics");
    }

    close (silent);
}
