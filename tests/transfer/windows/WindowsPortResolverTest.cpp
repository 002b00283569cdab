/*
 * Tests a resolver that lists a device's ports, which Windows names after the device and numbers
 * per jack, under the processor names each jack reports. The fixture plays the device through an
 * in-memory MIDI system: a send hook answers each identity request on a jack's output with a
 * reply, on a chosen input, naming that jack's processor. The tests then poll the resolver until
 * its list appears or a deadline passes. Units sit under a mutex because the hook reads them
 * whenever a request is sent, while the test may be changing them. Cases cover what is listed,
 * what never is, what survives silence and a replug, two units, and a whole update through the
 * port manager.
 */
#include "transfer/windows/WindowsPortResolver.h"

#include "control/Controller.h"
#include "tests/support/DeviceMessages.h"
#include "tests/support/InMemoryMidiSystem.h"
#include "tests/support/RecordingControllerListener.h"
#include "tests/support/TestCatalogue.h"
#include "tests/support/TransferDriver.h"

#include <gtest/gtest.h>
#include <map>
#include <mutex>

namespace
{
// Negative, so it is never one of the processor bytes a reply carries; every hook checks for it
// before building a reply.
constexpr int silent = -1;

/** A KX as Windows lists it: ports named after the device, each jack's input and output apart. */
struct WindowsUnit
{
    std::array<juce::String, 3> outputs, inputs;
    // The tests expect 0x00 to name Control, 0x10 Audio and 0x20 Graphics: the swapped case turns
    // { 0x00, 0x20, 0x10 } into Control, Graphics, Audio in jack order.
    std::array<int, 3> answers { 0x00, 0x10, 0x20 }; // the processor each jack's reply names
    // Indexes inputs; { 0, 0, 0 } sends every reply to the first jack's input, which must keep the
    // unit unlisted.
    std::array<int, 3> answerOn { 0, 1, 2 };         // the jack whose input carries the reply
    // Passed to makeIdentityReply; a length of 36 is one of the cases that must never be listed.
    int replyDataSize = 35;
};

// The suffix follows each whole name, as JUCE numbers repeated names: ("KX", "-2") gives "KX-2"
// and "MIDIOUT2 (KX)-2", while "2 - KX" gives "2 - KX" and "MIDIOUT2 (2 - KX)".
WindowsUnit windowsUnit (const juce::String& device = "KX", const juce::String& repeat = {})
{
    WindowsUnit unit;
    unit.outputs = { device + repeat, "MIDIOUT2 (" + device + ")" + repeat, "MIDIOUT3 (" + device + ")" + repeat };
    unit.inputs = { device + repeat, "MIDIIN2 (" + device + ")" + repeat, "MIDIIN3 (" + device + ")" + repeat };
    return unit;
}

// Zero means every port opened to send a request or hear its reply has been closed again.
int countOpenPorts (InMemoryMidiSystem& system, const WindowsUnit& unit)
{
    int open = 0;
    for (size_t jack = 0; jack < 3; ++jack)
        open += system.getNumOpenInputs (unit.inputs[jack]) + system.getNumOpenOutputs (unit.outputs[jack]);
    return open;
}

std::vector<juce::String> namesOf (const juce::Array<juce::MidiDeviceInfo>& devices)
{
    std::vector<juce::String> names;
    for (const auto& d : devices)
        names.push_back (d.name);
    return names;
}

// Members are built in declaration order, so the resolver wraps a live system and the manager
// wraps the resolver, seeing only the names it lists.
struct WindowsPortResolverTest : ::testing::Test
{
    WindowsPortResolverTest()
    {
        // Set before any unit is plugged in, so the first request the resolver sends is already
        // answered.
        system.setSendHook ([this] (const InMemoryMidiSystem::SentMessage& sent) { answer (sent); });
    }

    // Runs before any member is destroyed, so ports close while the resolver and the system still
    // exist.
    ~WindowsPortResolverTest() override { manager.closeAll(); }

    // Identifiers become "out <name>" and "in <name>", which the two-unit test uses to tell units
    // apart.
    void plugIn (const WindowsUnit& unit)
    {
        const std::lock_guard<std::mutex> guard (unitsMutex);

        for (size_t jack = 0; jack < 3; ++jack)
        {
            system.addPort (unit.outputs[jack], false, true, "out " + unit.outputs[jack]);
            system.addPort (unit.inputs[jack], true, false, "in " + unit.inputs[jack]);
        }

        // Recorded under the mutex so answer() can reply for this unit from then on.
        units.push_back (unit);
    }

    // The unit stays in units, so plugging it in again pushes a second copy that answers unless
    // silenced.
    void unplug (const WindowsUnit& unit)
    {
        for (size_t jack = 0; jack < 3; ++jack)
        {
            system.removePorts (unit.outputs[jack]);
            system.removePorts (unit.inputs[jack]);
        }
    }

    // Touches only units already plugged in, which is why the replug test silences again after
    // plugIn.
    void silence()
    {
        const std::lock_guard<std::mutex> guard (unitsMutex);
        for (auto& unit : units)
            unit.answers = { silent, silent, silent };
    }

    /** The device: a request on a jack's output is answered on an input with the jack's processor. */
    void answer (const InMemoryMidiSystem::SentMessage& sent)
    {
        // Only identity requests are answered; firmware bytes sent later pass through unanswered.
        if (sent.bytes != identityRequestBytes)
            return;

        const std::lock_guard<std::mutex> guard (unitsMutex);

        // Matched by port name, so units with different names never answer for each other;
        // answerOn picks the input the reply arrives on.
        for (const auto& unit : units)
            for (size_t jack = 0; jack < 3; ++jack)
                if (unit.outputs[jack] == sent.portName && unit.answers[jack] != silent)
                    system.sendFromDevice (
                        unit.inputs[(size_t) unit.answerOn[jack]],
                        makeIdentityReply ((juce::uint8) unit.answers[jack], { 0, 0, 3, 6 }, unit.replyDataSize));
    }

    /** Lists the outputs, as the poll does, until they appear or the time is up. */
    juce::Array<juce::MidiDeviceInfo> outputsOnceListed (double withinMs = 3000.0)
    {
        // The resolver lists nothing until the unit is complete, so this polls every 5 ms and
        // returns the last, possibly empty, list at the deadline so the caller's size check
        // reports it.
        const auto until = juce::Time::getMillisecondCounterHiRes() + withinMs;

        for (;;)
        {
            auto outputs = resolver.getOutputs();

            if (! outputs.isEmpty() || juce::Time::getMillisecondCounterHiRes() > until)
                return outputs;

            juce::Thread::sleep (5);
        }
    }

    /** Everything the updater sent was identity requests. */
    bool onlyIdentityRequestsWereSent() const
    {
        for (const auto& m : system.getSentMessages())
            if (m.bytes != identityRequestBytes)
                return false;
        return true;
    }

    InMemoryMidiSystem system;
    WindowsPortResolver resolver { system };
    MidiManager manager { resolver };
    std::mutex unitsMutex;
    std::vector<WindowsUnit> units;
};
} // namespace

TEST_F (WindowsPortResolverTest, AUnitUnderWindowsNamesIsListedUnderItsOwnOnceEachPortHasNamedItsProcessor)
{
    struct Case
    {
        const char* what;
        WindowsUnit unit;
        std::vector<juce::String> expectedByJack;
    };

    // Jack 1 names 0x20 and jack 2 names 0x10, so the expected names swap their last two.
    auto swapped = windowsUnit();
    swapped.answers = { 0x00, 0x20, 0x10 };
    swapped.answerOn = { 0, 1, 2 };

    // The second case shows the listed names come from the replies, not from the Windows port
    // names.
    const Case cases[] = {
        { "the in-box driver's names", windowsUnit(), { "KX Control", "KX Audio", "KX Graphics" } },
        { "a second unit as the services number it",
          windowsUnit ("2 - KX"),
          { "KX Control", "KX Audio", "KX Graphics" } },
        { "the processors in another order than the jacks", swapped, { "KX Control", "KX Graphics", "KX Audio" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        InMemoryMidiSystem local;
        WindowsPortResolver localResolver (local);
        // A fresh system and resolver per case, so each starts knowing nothing; here each reply
        // comes back on the jack's own input.
        local.setSendHook (
            [&] (const InMemoryMidiSystem::SentMessage& sent)
            {
                for (size_t jack = 0; jack < 3; ++jack)
                    if (sent.bytes == identityRequestBytes && sent.portName == c.unit.outputs[jack])
                        local.sendFromDevice (c.unit.inputs[jack],
                                              makeIdentityReply ((juce::uint8) c.unit.answers[jack], { 0, 0, 3, 6 }));
            });

        for (size_t jack = 0; jack < 3; ++jack)
        {
            local.addPort (c.unit.outputs[jack], false, true, "out " + juce::String ((int) jack));
            local.addPort (c.unit.inputs[jack], true, false, "in " + juce::String ((int) jack));
        }

        // Nothing is listed before the device has answered.
        EXPECT_TRUE (localResolver.getOutputs().isEmpty());
        EXPECT_TRUE (localResolver.getInputs().isEmpty());

        juce::Array<juce::MidiDeviceInfo> outputs;
        const auto until = juce::Time::getMillisecondCounterHiRes() + 3000.0;
        while (outputs.isEmpty() && juce::Time::getMillisecondCounterHiRes() < until)
        {
            juce::Thread::sleep (5);
            outputs = localResolver.getOutputs();
        }

        const auto inputs = localResolver.getInputs();
        ASSERT_EQ (outputs.size(), 3);
        ASSERT_EQ (inputs.size(), 3);

        for (int jack = 0; jack < 3; ++jack)
        {
            EXPECT_EQ (outputs[jack].name, c.expectedByJack[(size_t) jack]);
            // Identifiers pass through unchanged, so opening a port by its listed name reaches the
            // Windows port behind it.
            EXPECT_EQ (outputs[jack].identifier, "out " + juce::String (jack));
            EXPECT_EQ (inputs[jack].name, c.expectedByJack[(size_t) jack]);
            EXPECT_EQ (inputs[jack].identifier, "in " + juce::String (jack));
        }

        // One question per output, and nothing else.
        const auto sent = local.getSentMessages();
        // Exactly one request per output: once all three have answered, nothing is asked again.
        ASSERT_EQ (sent.size(), 3u);
        for (size_t jack = 0; jack < 3; ++jack)
        {
            EXPECT_EQ (sent[jack].portName, c.unit.outputs[jack]);
            EXPECT_EQ (sent[jack].bytes, identityRequestBytes);
        }

        EXPECT_EQ (countOpenPorts (local, c.unit), 0) << "the questions' ports are closed";
    }
}

TEST_F (WindowsPortResolverTest, ThePortManagerReachesTheDevicesPortsUnderTheirOwnNames)
{
    plugIn (windowsUnit());
    ASSERT_EQ (outputsOnceListed().size(), 3);
    // Cleared so the check below sees only the piece sent through the manager.
    system.clearSentMessages();

    manager.openOutput ("KX Audio");
    manager.openInput ("KX Audio");
    EXPECT_TRUE (manager.isOutputOpen ("KX Audio"));
    EXPECT_TRUE (manager.isInputOpen ("KX Audio"));
    EXPECT_TRUE (manager.isOutputPresent ("KX Graphics"));
    EXPECT_TRUE (manager.isInputPresent ("KX Control"));
    // "KX Audio" resolves to the second jack, whose output answered 0x10.
    EXPECT_EQ (system.getNumOpenInputs ("MIDIIN2 (KX)"), 1);

    const std::vector<juce::uint8> piece { 0xF0, 0x7D, 0x10, 0x5A, 0x70 };
    manager.sendMessage ("KX Audio", juce::MidiMessage (piece.data(), (int) piece.size(), 0.0));
    EXPECT_EQ (system.getBytesSent ("MIDIOUT2 (KX)"), piece);

    manager.closeInput ("KX Audio");
    manager.closeOutput ("KX Audio");
    EXPECT_EQ (system.getNumOpenInputs ("MIDIIN2 (KX)"), 0);
    EXPECT_EQ (system.getNumOpenOutputs ("MIDIOUT2 (KX)"), 0);
}

TEST_F (WindowsPortResolverTest, AUnitThatDoesNotShowEveryProcessorIsNeverListed)
{
    struct Case
    {
        const char* what;
        std::function<void (WindowsUnit&)> change;
    };

    // Each case breaks one thing a complete unit shows: a reply from every jack, three distinct
    // known processors, the right length, replies on each jack's own input, and three jacks of one
    // device.
    const Case cases[] = {
        { "a jack that does not answer", [] (WindowsUnit& u) { u.answers[2] = silent; } },
        { "a processor the device does not have", [] (WindowsUnit& u) { u.answers[1] = 0x30; } },
        { "two jacks naming the same processor", [] (WindowsUnit& u) { u.answers[2] = 0x10; } },
        { "replies of a wrong length", [] (WindowsUnit& u) { u.replyDataSize = 36; } },
        { "every reply on the first jack's input",
          [] (WindowsUnit& u) {
              u.answerOn = { 0, 0, 0 };
          } },
        { "only two jacks", [] (WindowsUnit& u) { u.outputs[2] = u.inputs[2] = "Another Device"; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        InMemoryMidiSystem local;
        WindowsPortResolver localResolver (local);
        auto unit = windowsUnit();
        c.change (unit);

        local.setSendHook (
            [&] (const InMemoryMidiSystem::SentMessage& sent)
            {
                for (size_t jack = 0; jack < 3; ++jack)
                    if (sent.bytes == identityRequestBytes && sent.portName == unit.outputs[jack] &&
                        unit.answers[jack] != silent)
                        local.sendFromDevice (
                            unit.inputs[(size_t) unit.answerOn[jack]],
                            makeIdentityReply ((juce::uint8) unit.answers[jack], { 0, 0, 3, 6 }, unit.replyDataSize));
            });

        for (size_t jack = 0; jack < 3; ++jack)
        {
            local.addPort (unit.outputs[jack], false, true);
            local.addPort (unit.inputs[jack], true, false);
        }

        // Asked until the question is over (its ports closed again), and a little after.
        const auto until = juce::Time::getMillisecondCounterHiRes() + WindowsPortResolver::replyWaitMs * 3 + 500.0;
        // Ten more polls are counted once requests have gone out and the unit's ports are closed
        // again, so a listing made late from the replies is still caught; the deadline ends the
        // loop if the ports never close.
        auto pollsAfter = 10;
        while (juce::Time::getMillisecondCounterHiRes() < until && pollsAfter > 0)
        {
            EXPECT_TRUE (localResolver.getOutputs().isEmpty());
            EXPECT_TRUE (localResolver.getInputs().isEmpty());
            juce::Thread::sleep (10);

            if (! local.getSentMessages().empty() && countOpenPorts (local, unit) == 0)
                --pollsAfter;
        }

        for (const auto& m : local.getSentMessages())
            EXPECT_EQ (m.bytes, identityRequestBytes);

        EXPECT_EQ (countOpenPorts (local, unit), 0) << "the questions' ports are closed";
    }
}

TEST_F (WindowsPortResolverTest, WhatAUnitHasShownIsKeptWhileItIsSilentAndAcrossAReplug)
{
    const auto unit = windowsUnit();
    plugIn (unit);
    ASSERT_EQ (outputsOnceListed().size(), 3);

    // Waiting for its firmware, the unit answers nothing; it may come back under the same ports.
    silence();
    // With the ports gone the list empties at once, before the replug.
    unplug (unit);
    EXPECT_TRUE (resolver.getOutputs().isEmpty());
    system.clearSentMessages();
    plugIn (unit);
    // The replug pushed an answering copy of the unit, so it is silenced again.
    silence();

    EXPECT_EQ (namesOf (resolver.getOutputs()),
               std::vector<juce::String> ({ "KX Control", "KX Audio", "KX Graphics" }));
    EXPECT_EQ (namesOf (resolver.getInputs()), std::vector<juce::String> ({ "KX Control", "KX Audio", "KX Graphics" }));
    // The names come back with no request sent: what the unit showed before is reused for the same
    // ports.
    EXPECT_TRUE (system.getSentMessages().empty());
}

TEST_F (WindowsPortResolverTest, OfTwoUnitsOnlyOneIsListedAndTheirPortsAreNeverMixed)
{
    auto first = windowsUnit();
    const auto second = windowsUnit ("KX", "-2"); // JUCE numbers the names that repeat

    // The first answers: the second is never asked.
    plugIn (first);
    plugIn (second);
    // The first unit completes its answers, so the second is never asked, as the "-2" check below
    // confirms.
    auto outputs = outputsOnceListed();
    ASSERT_EQ (outputs.size(), 3);
    for (int jack = 0; jack < 3; ++jack)
        EXPECT_EQ (outputs[jack].identifier, "out " + first.outputs[(size_t) jack]);

    for (const auto& m : system.getSentMessages())
        EXPECT_FALSE (m.portName.endsWith ("-2")) << m.portName;

    // A first unit that does not answer is passed over for one that does, never combined with it.
    InMemoryMidiSystem local;
    WindowsPortResolver localResolver (local);
    // Jack 0 of the first unit is silent, leaving it incomplete; every listed output and input
    // must then come from the second, none from the first.
    first.answers = { silent, 0x10, 0x20 };
    // This hook answers any message on a matching output, not only identity requests.
    local.setSendHook (
        [&] (const InMemoryMidiSystem::SentMessage& sent)
        {
            for (const auto* unit : std::initializer_list<const WindowsUnit*> { &first, &second })
                for (size_t jack = 0; jack < 3; ++jack)
                    if (sent.portName == unit->outputs[jack] && unit->answers[jack] != silent)
                        local.sendFromDevice (unit->inputs[jack],
                                              makeIdentityReply ((juce::uint8) unit->answers[jack], { 0, 0, 3, 6 }));
        });
    for (const auto* unit : std::initializer_list<const WindowsUnit*> { &first, &second })
        for (size_t jack = 0; jack < 3; ++jack)
        {
            local.addPort (unit->outputs[jack], false, true, "out " + unit->outputs[jack]);
            local.addPort (unit->inputs[jack], true, false, "in " + unit->inputs[jack]);
        }

    const auto until = juce::Time::getMillisecondCounterHiRes() + 5000.0;
    while ((outputs = localResolver.getOutputs()).isEmpty() && juce::Time::getMillisecondCounterHiRes() < until)
        juce::Thread::sleep (5);

    ASSERT_EQ (outputs.size(), 3);
    for (int jack = 0; jack < 3; ++jack)
        EXPECT_EQ (outputs[jack].identifier, "out " + second.outputs[(size_t) jack]);
    for (const auto& input : localResolver.getInputs())
        EXPECT_TRUE (input.identifier.endsWith ("-2")) << input.identifier;
}

TEST_F (WindowsPortResolverTest, PortsUnderTheDevicesOwnNamesPassThroughAndNothingIsAsked)
{
    // With ports under the device's own names present, the resolver lists those through 20 polls
    // and never asks the Windows-named unit.
    system.addKxDevice();
    plugIn (windowsUnit());

    for (int poll = 0; poll < 20; ++poll)
    {
        EXPECT_EQ (namesOf (resolver.getOutputs()),
                   std::vector<juce::String> ({ "KX Control", "KX Audio", "KX Graphics" }));
        EXPECT_EQ (namesOf (resolver.getInputs()),
                   std::vector<juce::String> ({ "KX Control", "KX Audio", "KX Graphics" }));
        juce::Thread::sleep (5);
    }

    EXPECT_TRUE (system.getSentMessages().empty());
}

// The whole way: found under Windows' names, then each processor's image on the port it named.
TEST_F (WindowsPortResolverTest, ACaspiaModeUpdateReachesThePortEachProcessorNamed)
{
    auto unit = windowsUnit();
    // Jack 1 names Graphics and jack 2 Audio, so each image must follow the processor rather than
    // the jack order.
    unit.answers = { 0x00, 0x20, 0x10 };
    plugIn (unit);

    Catalogue catalogue;
    RecordingControllerListener listener;
    auto controller = std::make_unique<Controller> (manager, catalogue.images);
    TransferDriver::tickByHand (*controller);
    controller->addListener (&listener);

    const auto until = juce::Time::getMillisecondCounterHiRes() + 3000.0;
    // The controller's timer is driven by hand until it has opened the Graphics input, which needs
    // the resolver's list first.
    while (! manager.isInputOpen ("KX Graphics") && juce::Time::getMillisecondCounterHiRes() < until)
    {
        controller->timerCallback();
        juce::Thread::sleep (5);
    }

    ASSERT_TRUE (manager.isInputOpen ("KX Graphics"));
    // Cleared so only the update's bytes are compared below.
    system.clearSentMessages();

    controller->startCaspiaModeUpdate();
    TransferDriver::run (*controller);

    EXPECT_EQ (listener.progressReports.back(), 1.0);
    // Each Windows port receives the catalogue images this test expects for the processor that
    // port named, with jacks 1 and 2 swapped.
    EXPECT_EQ (system.getBytesSent ("KX"), catalogue.joined ({ 4 }));
    EXPECT_EQ (system.getBytesSent ("MIDIOUT2 (KX)"), catalogue.joined ({ 1 }));
    EXPECT_EQ (system.getBytesSent ("MIDIOUT3 (KX)"), catalogue.joined ({ 0 }));

    manager.closeAll();
    controller.reset();
}
