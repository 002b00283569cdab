/*
 * Tests MidiManager over an in-memory MIDI system. It covers finding ports by exact name; opening,
 * sending to and closing every output that shares a name; summing their state in one
 * getOutputState call; closing a name's outputs after a refused send; and delivering input to
 * listeners. Several tests run threads against it: one thread sending while the test thread asks
 * questions, several inputs delivering at once, and a delivery held on the message thread while an
 * input closes. Each test gets a fresh system and a manager built on it.
 */
#include "transfer/MidiManager.h"

#include "tests/support/InMemoryMidiSystem.h"
#include "tests/support/TransferDriver.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace
{
// A six-byte sysex message, used as the message sent and received throughout.
const juce::uint8 identityRequestBytes[] = { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 };

juce::MidiMessage identityRequest()
{
    return juce::MidiMessage (identityRequestBytes, (int) sizeof (identityRequestBytes), 0.0);
}

struct RecordingListener final : MidiManager::Listener
{
    // Called on the input's thread, so every record is taken under the mutex; a null source is
    // recorded as an empty name.
    void midiMessageReceived (MidiSystem::Input* source, const juce::MidiMessage& message) override
    {
        const std::lock_guard<std::mutex> guard (mutex);
        sources.push_back (source != nullptr ? source->getName() : juce::String());
        messages.push_back (message);
        onMessageThread.push_back (juce::MessageManager::getInstance()->isThisTheMessageThread());
    }

    // Locks too, since deliveries may still be arriving while the test asks.
    size_t count()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return messages.size();
    }

    std::mutex mutex;
    std::vector<juce::String> sources;
    std::vector<juce::MidiMessage> messages;
    std::vector<bool> onMessageThread;
};

struct MidiManagerTest : ::testing::Test
{
    InMemoryMidiSystem system;
    // Declared after system, so it is constructed after the system and destroyed before it.
    MidiManager manager { system };
};
} // namespace

TEST_F (MidiManagerTest, WithoutTheDeviceNothingIsPresentOpenedOrSent)
{
    // With no ports added, every question answers false, the opens do nothing and the sends go
    // nowhere.
    for (const auto* name : { "KX Control", "KX Audio", "KX Graphics" })
    {
        EXPECT_FALSE (manager.isInputPresent (name));
        EXPECT_FALSE (manager.isOutputPresent (name));
        manager.openInput (name);
        manager.openOutput (name);
        EXPECT_FALSE (manager.isInputOpen (name));
        EXPECT_FALSE (manager.isOutputOpen (name));
        manager.sendMessage (name, identityRequest());
    }

    EXPECT_TRUE (system.getSentMessages().empty());
}

TEST_F (MidiManagerTest, MatchesPortNamesExactlyAndWithCase)
{
    // Neither the lower-case name nor the longer name containing it counts as KX Audio.
    system.addPort ("kx audio");
    system.addPort ("KX Audio 2");

    EXPECT_FALSE (manager.isOutputPresent ("KX Audio"));
    manager.openOutput ("KX Audio");
    EXPECT_FALSE (manager.isOutputOpen ("KX Audio"));
    EXPECT_EQ (system.getNumOpenOutputs ("kx audio"), 0);
}

TEST_F (MidiManagerTest, OpensSendsToAndClosesEveryOutputOfAName)
{
    const auto first = system.addPort ("KX Audio");
    const auto second = system.addPort ("KX Audio");
    system.addPort ("KX Graphics");

    manager.openOutput ("KX Audio");
    // One call opens both ports named KX Audio; KX Graphics stays closed.
    EXPECT_EQ (system.getNumOpenOutputs ("KX Audio"), 2);
    EXPECT_EQ (system.getNumOpenOutputs ("KX Graphics"), 0);

    manager.sendMessage ("KX Audio", identityRequest());
    const auto sent = system.getSentMessages();
    ASSERT_EQ (sent.size(), 2u);
    // One send reaches each output of the name, in the order the ports were added.
    EXPECT_EQ (sent[0].portId, first);
    EXPECT_EQ (sent[1].portId, second);
    for (const auto& message : sent)
        EXPECT_EQ (message.bytes,
                   std::vector<juce::uint8> (std::begin (identityRequestBytes), std::end (identityRequestBytes)));

    manager.closeOutput ("KX Audio");
    EXPECT_FALSE (manager.isOutputOpen ("KX Audio"));
    EXPECT_EQ (system.getNumOpenOutputs ("KX Audio"), 0);
}

// A sender's one question before each step answers what the single questions would.
TEST_F (MidiManagerTest, OneLookAtANamesOutputsSaysWhetherTheyAreListedOpenAndHoldingAnything)
{
    // Checks each field of one getOutputState call against the matching single question.
    const auto asSingleQuestionsWould = [this] (const juce::String& name)
    {
        const auto state = manager.getOutputState (name);
        EXPECT_EQ (state.listed, manager.isOutputPresent (name));
        EXPECT_EQ (state.vanished, manager.hasVanishedOutput (name));
        EXPECT_EQ (state.open, manager.isOutputOpen (name));
        return state;
    };

    auto state = asSingleQuestionsWould ("KX Audio");
    EXPECT_FALSE (state.listed);
    EXPECT_FALSE (state.open);

    const auto first = system.addPort ("KX Audio");
    system.addPort ("KX Audio");
    manager.openOutput ("KX Audio");
    system.setHoldingBack ("KX Audio", true);
    manager.sendMessage ("KX Audio", identityRequest());

    state = asSingleQuestionsWould ("KX Audio");
    EXPECT_TRUE (state.listed && state.open);
    EXPECT_FALSE (state.vanished);
    // Both ports hold the message: 2 × 6 = 12 bytes, so the name is not ready for the next piece.
    EXPECT_EQ (state.pendingBytes, 2 * (int) sizeof (identityRequestBytes)) << "both ports of the name hold it";
    EXPECT_FALSE (state.readyForNext);

    // Once released, nothing is pending and the name is ready again.
    system.releaseHeldBack ("KX Audio");
    state = asSingleQuestionsWould ("KX Audio");
    EXPECT_EQ (state.pendingBytes, 0);
    EXPECT_TRUE (state.readyForNext);

    // The other port of the name keeps it listed, but what is sent no longer reaches both.
    system.removePort (first);
    state = asSingleQuestionsWould ("KX Audio");
    EXPECT_TRUE (state.listed && state.open);
    EXPECT_TRUE (state.vanished);

    // Without the listing, as a pacing thread asks, only the outputs are looked at.
    state = manager.getOutputState ("KX Audio", MidiManager::Listing::notAsked);
    EXPECT_TRUE (state.listed && state.open);
    EXPECT_FALSE (state.vanished);

    system.removePorts ("KX Audio");
    state = asSingleQuestionsWould ("KX Audio");
    EXPECT_FALSE (state.listed);
    manager.closeAll();
}

TEST_F (MidiManagerTest, OpeningAnOpenOutputAgainDoesNothingEvenIfAnotherPortOfTheNameAppeared)
{
    system.addPort ("KX Control");
    manager.openOutput ("KX Control");
    system.addPort ("KX Control");
    // The second open finds the name already open and adds no output for the new port.
    manager.openOutput ("KX Control");

    EXPECT_EQ (system.getNumOpenOutputs ("KX Control"), 1);
}

TEST_F (MidiManagerTest, AFailedOpenIsSkipped)
{
    system.addPort ("KX Control");
    // The port stays listed, but both opens fail and are skipped.
    system.setOpenFails ("KX Control", true);

    manager.openInput ("KX Control");
    manager.openOutput ("KX Control");

    EXPECT_TRUE (manager.isOutputPresent ("KX Control"));
    EXPECT_FALSE (manager.isInputOpen ("KX Control"));
    EXPECT_FALSE (manager.isOutputOpen ("KX Control"));
}

TEST_F (MidiManagerTest, AMessageThatCouldNotBeDeliveredClosesEveryOutputOfTheName)
{
    system.addPort ("KX Audio");
    system.addPort ("KX Audio");
    system.addPort ("KX Graphics");
    manager.openOutput ("KX Audio");
    manager.openOutput ("KX Graphics");

    system.setSendFails ("KX Audio", true);
    // The refused send closes both KX Audio outputs and leaves KX Graphics open.
    manager.sendMessage ("KX Audio", identityRequest());

    EXPECT_FALSE (manager.isOutputOpen ("KX Audio"));
    EXPECT_EQ (system.getNumOpenOutputs ("KX Audio"), 0);
    EXPECT_TRUE (manager.isOutputOpen ("KX Graphics"));

    // A send to the now closed name also counts as lost: one per send, two in all.
    manager.sendMessage ("KX Audio", identityRequest());
    EXPECT_EQ (system.getNumLostMessages(), 2);
}

// A pacing thread whose piece was refused takes its port's outputs out of use while the message
// thread asks whether an output of another port vanished: the question must not read the list
// as it changes (ThreadSanitizer sees it at once; otherwise it can crash mid-update).
TEST_F (MidiManagerTest, ClosingAfterARefusedMessageIsSafeWhileAnotherThreadAsksAfterVanishedOutputs)
{
    system.addKxDevice();
    manager.openOutput ("KX Graphics");
    system.setSendFails ("KX Audio", true);
    constexpr int attempts = 2000;
    std::atomic<bool> done { false };

    std::thread pacing (
        [&]
        {
            // Each round reopens KX Audio and sends to it. The send is refused, which closes the
            // outputs again, so the manager's outputs change 2000 times while the test thread
            // reads them.
            for (int i = 0; i < attempts; ++i)
            {
                manager.openOutput ("KX Audio");
                manager.sendMessage ("KX Audio", identityRequest());
            }

            done = true;
        });

    int wrongAnswers = 0;
    // Asks about KX Graphics, which never vanishes, for as long as the other thread runs; any true
    // answer counts as wrong.
    while (! done.load())
        wrongAnswers += manager.hasVanishedOutput ("KX Graphics") ? 1 : 0;

    pacing.join();
    EXPECT_EQ (wrongAnswers, 0);
    EXPECT_TRUE (manager.isOutputOpen ("KX Graphics"));
    EXPECT_FALSE (manager.isOutputOpen ("KX Audio"));
    // Every send was refused, and each was counted as lost.
    EXPECT_EQ (system.getNumLostMessages(), attempts);

    // The refused outputs are deleted where the platform's ports may be: on the message thread.
    EXPECT_TRUE (pumpMessagesUntil ([this] { return system.getNumOpenOutputs ("KX Audio") == 0; }));
    EXPECT_EQ (system.getNumOutputsClosedOffMessageThread(), 0);
    EXPECT_EQ (system.getNumOpenOutputs ("KX Graphics"), 1);
    manager.closeAll();
}

TEST_F (MidiManagerTest, PausesFiftyMillisecondsBeforeEachInputItOpens)
{
    system.addPort ("KX Audio");
    system.addPort ("KX Audio");

    const auto before = juce::Time::getMillisecondCounterHiRes();
    manager.openInput ("KX Audio");
    const auto times = system.getInputOpenTimes ("KX Audio");

    ASSERT_EQ (times.size(), 2u);
    // Each open waits about 50 ms first; 49 leaves slack for timer rounding.
    EXPECT_GE (times[0] - before, 49.0);
    EXPECT_GE (times[1] - times[0], 49.0);
    EXPECT_EQ (system.getNumOpenInputs ("KX Audio"), 2);

    // Already open: no further opens and no further pause.
    manager.openInput ("KX Audio");
    EXPECT_EQ (system.getInputOpenTimes ("KX Audio").size(), 2u);
}

TEST_F (MidiManagerTest, DeliversIncomingMessagesToListenersOnTheInputThreadUntilTheInputCloses)
{
    system.addPort ("KX Graphics");
    RecordingListener listener;
    // The listener is added twice and a null is added too. The single delivery below shows the
    // duplicate and the null are ignored.
    manager.addListener (&listener);
    manager.addListener (&listener);
    manager.addListener (nullptr);
    manager.openInput ("KX Graphics");

    const juce::uint8 reply[] = { 0xF0, 0x7E, 0x00, 0x06, 0x02, 0xF7 };
    system.sendFromDevice ("KX Graphics", juce::MidiMessage (reply, (int) sizeof (reply), 0.0));
    system.waitUntilDelivered();

    ASSERT_EQ (listener.count(), 1u);
    EXPECT_EQ (listener.sources[0], "KX Graphics");
    // Delivered on the input's own thread, not on the message thread.
    EXPECT_FALSE (listener.onMessageThread[0]);
    EXPECT_EQ (listener.messages[0].getRawDataSize(), (int) sizeof (reply));

    manager.closeInput ("KX Graphics");
    EXPECT_FALSE (manager.isInputOpen ("KX Graphics"));
    // After closeInput, a message from the device no longer reaches the listener.
    system.sendFromDevice ("KX Graphics", juce::MidiMessage (reply, (int) sizeof (reply), 0.0));
    system.waitUntilDelivered();
    EXPECT_EQ (listener.count(), 1u);
}

TEST_F (MidiManagerTest, CloseAllLeavesAValidEmptyManager)
{
    system.addKxDevice();
    RecordingListener listener;
    manager.addListener (&listener);

    for (const auto* name : { "KX Control", "KX Audio", "KX Graphics" })
    {
        manager.openInput (name);
        manager.openOutput (name);
    }

    manager.closeAll();

    for (const auto* name : { "KX Control", "KX Audio", "KX Graphics" })
    {
        EXPECT_FALSE (manager.isInputOpen (name));
        EXPECT_FALSE (manager.isOutputOpen (name));
        EXPECT_EQ (system.getNumOpenInputs (name), 0);
        EXPECT_EQ (system.getNumOpenOutputs (name), 0);
        // After closeAll, sends go nowhere for every name.
        manager.sendMessage (name, identityRequest());
    }

    EXPECT_TRUE (system.getSentMessages().empty());
    manager.removeListener (&listener);

    // The listener list was emptied too: a freshly opened input reaches nobody.
    manager.openInput ("KX Audio");
    system.sendFromDevice ("KX Audio", identityRequest());
    system.waitUntilDelivered();
    EXPECT_EQ (listener.count(), 0u);
    manager.closeAll();
}

// Each input delivers on a thread of its own, and the device answers on all three ports at
// once. JUCE's listener list links an iterator into itself on every call, so calls from two
// threads at once corrupted it: the updater then crashed when the controller removed itself at
// quit. Every delivery must arrive and the list must stay sound.
TEST_F (MidiManagerTest, DeliveriesFromSeveralInputThreadsAtOnceLeaveTheListenerListSound)
{
    struct CountingListener final : MidiManager::Listener
    {
        void midiMessageReceived (MidiSystem::Input*, const juce::MidiMessage&) override
        {
            // The pause keeps each delivery inside the listener long enough for deliveries from
            // the three inputs to overlap.
            std::this_thread::sleep_for (std::chrono::microseconds (200));
            received++;
        }

        std::atomic<int> received { 0 };
    };

    system.addKxDevice();
    CountingListener first, second;
    manager.addListener (&first);
    manager.addListener (&second);

    const char* const names[] = { "KX Control", "KX Audio", "KX Graphics" };
    for (const auto* name : names)
        manager.openInput (name);

    const int perPort = 300;
    // 900 messages, 300 per port, interleaved across the three inputs; each listener must count
    // all 900.
    for (int i = 0; i < perPort; ++i)
        for (const auto* name : names)
            system.sendFromDevice (name, identityRequest());

    system.waitUntilDelivered();

    EXPECT_EQ (first.received.load(), 3 * perPort);
    EXPECT_EQ (second.received.load(), 3 * perPort);

    // What crashed: the list walked its (corrupted) iterators on removal.
    manager.removeListener (&first);
    manager.closeAll();
}

// Deliveries waiting for the message thread (the controller takes its lock): closing one of
// their inputs on the message thread must not hang.
TEST_F (MidiManagerTest, ClosingAnInputWhoseDeliveryWaitsItsTurnDoesNotHang)
{
    struct MessageThreadListener final : MidiManager::Listener
    {
        void midiMessageReceived (MidiSystem::Input*, const juce::MidiMessage&) override
        {
            entered++;
            // Holds the delivery inside the listener for as long as the message thread stays busy.
            const juce::MessageManagerLock mml (juce::Thread::getCurrentThread());
        }

        std::atomic<int> entered { 0 };
    };

    system.addKxDevice();
    MessageThreadListener listener;
    manager.addListener (&listener);
    manager.openInput ("KX Control");
    manager.openInput ("KX Audio");

    // The message thread is busy here, so the first delivery holds on in the listener.
    system.sendFromDevice ("KX Control", identityRequest());
    // Waits until the first delivery is inside the listener before sending on the second port.
    while (listener.entered.load() == 0)
        juce::Thread::sleep (1);
    system.sendFromDevice ("KX Audio", identityRequest());
    // Gives the KX Audio delivery time to arrive while the KX Control delivery is still held.
    juce::Thread::sleep (200);

    const auto started = juce::Time::getMillisecondCounterHiRes();
    manager.closeInput ("KX Audio");
    // closeInput must return within two seconds, even with deliveries held.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 2000.0);
    EXPECT_GE (listener.entered.load(), 1);

    manager.closeAll();
}
