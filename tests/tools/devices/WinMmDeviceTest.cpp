// The stand-in WinMM's plain parts: its options, the names Windows gives the unit's ports, the
// device's intake with its faults, and the pipe to Windows MIDI Services.
#include "PortIntake.h"
#include "PortNames.h"
#include "ServicePipe.h"
#include "StandinOptions.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace kxwinmm;
using kxdevice::nowMs;

namespace
{
StandinOptions optionsFor (const std::string& text)
{
    return parseOptions (text);
}
} // namespace

TEST (WinMmDeviceNames, AreWhatWindowsMakesOfAClassCompliantUnit)
{
    // The empty string gives the default naming, which the cases below call classic.
    const auto classic = optionsFor ("");
    const auto newStyle = optionsFor ("--names new");
    const auto services = optionsFor ("--mode services");
    const auto servicesNew = optionsFor ("--mode services --names new");

    struct Case
    {
        // Held by reference; the four option objects outlive the loop that reads the cases.
        const StandinOptions& options;
        int unit;
        Direction direction;
        int jack;
        const char* expected;
    };

    // Jack 0 of unit 0 carries the bare product name; other jacks get MIDIOUTn or MIDIINn around
    // it, with n = jack + 1. A second unit is prefixed '2- ' by default and '2 - ' under Windows
    // MIDI Services. The new style replaces the wrappers with the jack's own name: Control, Audio
    // and Graphics for jacks 0 to 2.
    const Case cases[] = {
        { classic, 0, Direction::output, 0, "KX" },
        { classic, 0, Direction::output, 1, "MIDIOUT2 (KX)" },
        { classic, 0, Direction::output, 2, "MIDIOUT3 (KX)" },
        { classic, 0, Direction::input, 1, "MIDIIN2 (KX)" },
        { newStyle, 0, Direction::output, 0, "KX Control" },
        { newStyle, 0, Direction::input, 2, "KX Graphics" },
        { classic, 1, Direction::output, 0, "2- KX" },
        { classic, 1, Direction::input, 2, "MIDIIN3 (2- KX)" },
        { services, 1, Direction::output, 1, "MIDIOUT2 (2 - KX)" },
        { servicesNew, 1, Direction::output, 1, "2 - KX Audio" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (portName (c.options, c.unit, c.direction, c.jack), c.expected)
            << "unit " << c.unit << " jack " << c.jack;
}

TEST (WinMmDeviceNames, AreCutTo31CharactersAndFallBackToTheJackWhenTooLong)
{
    const auto classic = optionsFor ("--product ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    const auto newStyle = optionsFor ("--names new --product ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");

    // WinMM's szPname holds 32 wide characters including the terminator, so names are cut to 31.
    // The bare product is cut after '1'. With the MIDIOUT2 wrapper the cut falls inside the
    // product and drops the closing parenthesis.
    EXPECT_EQ (portName (classic, 0, Direction::output, 0), "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
    EXPECT_EQ (portName (classic, 0, Direction::output, 1), "MIDIOUT2 (ABCDEFGHIJKLMNOPQRSTU");
    // The new style does not cut: when product plus jack name would be too long, only the jack
    // name is used.
    EXPECT_EQ (portName (newStyle, 0, Direction::output, 1), "Audio");
}

TEST (WinMmDeviceNames, AllJacksOfAUnitShareOneLowerCaseDeviceInterface)
{
    const auto first = deviceInterface (0);
    EXPECT_NE (first, deviceInterface (1));
    EXPECT_EQ (first.rfind (L"\\\\?\\usb#", 0), 0u);
    // No upper-case letter may appear anywhere in the path.
    for (const auto c : first)
        EXPECT_FALSE (c >= L'A' && c <= L'Z');
}

TEST (WinMmDeviceOptions, ReadEveryOption)
{
    // Port indices follow the order control 0, audio 1, graphics 2, as stopTaking->port and
    // heldPorts show.
    const auto options = optionsFor ("--mode services --names new --units 2 --rate 40000 --stall audio=9000:300,"
                                     "audio=100:50 --stop-taking graphics=5 --unplug control=7 --held audio "
                                     "--send-timeout 4000 --reply-delay 0 --version \"audio=1.2.3.4\"");

    EXPECT_EQ (options.mode, DriverMode::services);
    EXPECT_EQ (options.names, NameStyle::newStyle);
    EXPECT_EQ (options.units, 2);
    // --rate is read as bytes per second.
    EXPECT_EQ (options.bytesPerSecond, 40000.0);
    ASSERT_EQ (options.stalls.size(), 2u);
    EXPECT_EQ (options.stalls[0].afterBytes, 100u); // in the order the device meets them
    // The 9000:300 stall, given first, ends up second.
    EXPECT_EQ (options.stalls[1].milliseconds, 300);
    EXPECT_EQ (options.stopTaking->port, 2);
    EXPECT_EQ (options.unplug->afterBytes, 7u);
    EXPECT_EQ (options.heldPorts, std::vector<int> { 1 });
    EXPECT_EQ (options.sendTimeoutMs, 4000);
    // versions is indexed by port, then by the four dotted numbers; audio's fourth number is 4.
    EXPECT_EQ (options.versions[1][3], 4);
}

TEST (WinMmDeviceOptions, RefuseWhatTheyCannotUse)
{
    // Each string has one flaw: an unknown mode or name style, three units, a stall without its
    // ':milliseconds', an unknown port, --held with no port or an unknown one, a zero rate, or an
    // unclosed quote. --help and an unknown option are also reported as usage errors.
    for (const char* bad : { "--mode wdm",
                             "--names fancy",
                             "--units 3",
                             "--stall audio=100",
                             "--stall bass=1:1",
                             "--held",
                             "--held bass",
                             "--rate 0",
                             "--version \"audio=1.2",
                             "--help",
                             "--frobnicate 1" })
        EXPECT_THROW (parseOptions (bad), kxdevice::UsageError) << bad;
}

namespace
{
// One received call as the fixture saw it: the size and the start time in ms passed to the
// received event.
struct Taken
{
    size_t size;
    double startMs;
};

/** An intake whose events are recorded; unplugging a unit unplugs this one port. */
struct IntakeFixture
{
    // The handlers capture this and reach intake only when called, so intake can be created last,
    // after every handler is set.
    explicit IntakeFixture (double bytesPerSecond, PortIntake::Faults faults = {})
    {
        PortIntake::Events events;
        // Guarded by the mutex because tests also call take from std::async threads.
        events.received = [this] (const std::uint8_t*, size_t size, double start, double, int)
        {
            const std::lock_guard<std::mutex> guard (mutex);
            taken.push_back ({ size, start });
        };
        events.log = [this] (const std::string& line)
        {
            const std::lock_guard<std::mutex> guard (mutex);
            lines.push_back (line);
        };
        // Stands for the whole unit leaving by unplugging the one port this fixture has; unplugs
        // counts how often the intake asked for it.
        events.unplugUnit = [this]
        {
            ++unplugs;
            intake->unplug();
        };
        intake = std::make_unique<PortIntake> ("KX Audio", bytesPerSecond, std::move (faults), std::move (events));
    }

    PortIntake::Result take (size_t size, const std::atomic<bool>* cancel = nullptr)
    {
        // A buffer of size bytes, all 0x42.
        const std::vector<std::uint8_t> bytes (size, 0x42);
        return intake->take (bytes.data(), bytes.size(), 0, cancel);
    }

    std::mutex mutex;
    std::vector<Taken> taken;
    std::vector<std::string> lines;
    std::atomic<int> unplugs { 0 };
    // Declared last, so it is destroyed first, before the vectors and mutex its handlers write to.
    std::unique_ptr<PortIntake> intake;
};
} // namespace

TEST (WinMmDeviceIntake, TakesMessagesNoFasterThanTheDriversRate)
{
    IntakeFixture fixture (25600.0); // 10 ms per 256 bytes
    const auto start = nowMs();

    for (int i = 0; i < 10; ++i)
        ASSERT_EQ (fixture.take (256), PortIntake::Result::taken);

    // Ten 256-byte takes at 10 ms each last at least 100 ms; 99 leaves room for timer rounding.
    EXPECT_GE (nowMs() - start, 99.0);
    ASSERT_EQ (fixture.taken.size(), 10u);
    // Start times span nine intervals, hence 89 rather than 90.
    EXPECT_GE (fixture.taken[9].startMs - fixture.taken[0].startMs, 89.0);
    EXPECT_EQ (fixture.intake->getTakenBytes(), 2560u);
}

TEST (WinMmDeviceIntake, PausesOnceBeforeTheFirstMessageAfterAStallsByteCount)
{
    PortIntake::Faults faults;
    // A 150 ms pause, due once 512 bytes have been taken.
    faults.stalls.push_back ({ 1, 512, 150 });
    // At a million bytes per second a 256-byte take lasts about 0.26 ms, so the stall stands out
    // clearly from the pacing.
    IntakeFixture fixture (1e6, faults);

    for (int i = 0; i < 6; ++i)
        ASSERT_EQ (fixture.take (256), PortIntake::Result::taken);

    ASSERT_EQ (fixture.taken.size(), 6u);
    EXPECT_GE (fixture.taken[2].startMs - fixture.taken[1].startMs, 149.0); // the pause: after 512 bytes
    EXPECT_LT (fixture.taken[5].startMs - fixture.taken[3].startMs, 100.0); // and only once
    EXPECT_EQ (fixture.lines.front(), "KX Audio: stalling for 150 ms after 512 bytes");
}

TEST (WinMmDeviceIntake, ADeviceThatStoppedHoldsMessagesUntilCancelledOrUnplugged)
{
    PortIntake::Faults faults;
    // The device takes 256 bytes and then nothing more.
    faults.stopAfter = 256;
    IntakeFixture fixture (1e6, faults);
    ASSERT_EQ (fixture.take (256), PortIntake::Result::taken);

    std::atomic<bool> cancel { false };
    // The second take blocks, so it runs on another thread; 100 ms without a result shows it is
    // held.
    auto cancelled = std::async (std::launch::async, [&] { return fixture.take (256, &cancel); });
    EXPECT_EQ (cancelled.wait_for (std::chrono::milliseconds (100)), std::future_status::timeout);
    cancel = true;
    // wake rouses the waiting take so it sees the flag just set and returns cancelled.
    fixture.intake->wake();
    EXPECT_EQ (cancelled.get(), PortIntake::Result::cancelled);

    const std::uint8_t noteOff[] = { 0x80, 0x40, 0x00 };
    // takeIfTaking does not wait: the stopped device refuses the three-byte note-off at once.
    EXPECT_EQ (fixture.intake->takeIfTaking (noteOff, sizeof (noteOff), 0), PortIntake::Result::refused);

    auto waiting = std::async (std::launch::async, [&] { return fixture.take (256); });
    EXPECT_EQ (waiting.wait_for (std::chrono::milliseconds (100)), std::future_status::timeout);
    // Unplugging releases a take that is still waiting, with unplugged as its result.
    fixture.intake->unplug();
    EXPECT_EQ (waiting.get(), PortIntake::Result::unplugged);
    // Neither the cancelled, the refused nor the unplugged message was recorded as taken.
    EXPECT_EQ (fixture.taken.size(), 1u);
}

TEST (WinMmDeviceIntake, TheUnplugFaultTakesTheUnitAwayBeforeTheNextMessage)
{
    PortIntake::Faults faults;
    // The unit leaves once 512 bytes have gone, that is after two 256-byte takes.
    faults.unplugAfter = 512;
    IntakeFixture fixture (1e6, faults);

    EXPECT_EQ (fixture.take (256), PortIntake::Result::taken);
    EXPECT_EQ (fixture.take (256), PortIntake::Result::taken);
    // The third take triggers unplugUnit through the fixture's handler. The fourth finds the port
    // already gone and does not trigger it again, so unplugs stays 1.
    EXPECT_EQ (fixture.take (256), PortIntake::Result::unplugged);
    EXPECT_EQ (fixture.take (256), PortIntake::Result::unplugged);
    EXPECT_EQ (fixture.unplugs.load(), 1);
    EXPECT_EQ (fixture.intake->getTakenBytes(), 512u);
}

TEST (WinMmDeviceServicePipe, ASendWaitsForTheServiceAndFailsWhenItDoesNotRead)
{
    // 150 is the send timeout in ms, as the timing checks below show.
    ServicePipe pipe (150);
    const std::vector<std::uint8_t> piece (256, 0x11);
    Bytes received;

    // The service reads: the send returns once it has.
    auto reader = std::async (std::launch::async, [&] { return pipe.receive (received); });
    EXPECT_TRUE (pipe.send (piece.data(), piece.size()));
    EXPECT_TRUE (reader.get());
    EXPECT_EQ (received.size(), 256u);

    // The service is busy elsewhere: the send gives up after the timeout, the next one at once,
    // and both stay in the pipe for the service to read later.
    auto start = nowMs();
    // No reader is waiting, so the send waits the full 150 ms and fails.
    EXPECT_FALSE (pipe.send (piece.data(), piece.size()));
    EXPECT_GE (nowMs() - start, 149.0);
    start = nowMs();
    EXPECT_FALSE (pipe.send (piece.data(), piece.size()));
    EXPECT_LT (nowMs() - start, 100.0);

    // One successful receive for each failed send.
    EXPECT_TRUE (pipe.receive (received));
    EXPECT_TRUE (pipe.receive (received));

    // Once the service moves again, sends succeed again.
    reader = std::async (std::launch::async, [&] { return pipe.receive (received); });
    EXPECT_TRUE (pipe.send (piece.data(), piece.size()));
    EXPECT_TRUE (reader.get());
}

TEST (WinMmDeviceServicePipe, DropsWhatDoesNotFitWhenTheServiceDoesNotMakeRoom)
{
    ServicePipe pipe (100);
    // A message of the pipe's maximum size, so a second cannot fit beside the first.
    const std::vector<std::uint8_t> big (ServicePipe::maximumMessage, 0x22);

    EXPECT_FALSE (pipe.send (big.data(), big.size())); // written, but never read in time
    const auto start = nowMs();
    EXPECT_FALSE (pipe.send (big.data(), big.size())); // no room, and stalled: dropped at once
    EXPECT_LT (nowMs() - start, 100.0);

    Bytes received;
    EXPECT_TRUE (pipe.receive (received));
    // After close, an empty pipe makes receive return false.
    pipe.close();
    EXPECT_FALSE (pipe.receive (received)); // only the first was ever in the pipe
}
