/*
 * Implements an in-memory MIDI system for tests: ports sit in a list under one recursive mutex,
 * and each opened input or output registers a raw pointer in openInputs or openOutputs and removes
 * it again from its own destructor. Outputs hand every message to recordSent, which captures bytes
 * and times per port, counts sends to vanished or refusing ports as lost, and adds held-back bytes
 * to a per-port pending count until releaseHeldBack clears it. Device messages from sendFromDevice
 * reach each open input whose port is still listed, either queued to the input's thread or
 * delivered on the caller's thread. waitUntilDelivered waits on idleCondition, which is notified
 * after each threaded delivery and each input close; the system must outlive every input and
 * output it opened, since they keep a reference to it.
 */
#include "tests/support/InMemoryMidiSystem.h"

#include <algorithm>
#include <deque>

// A listed port; ids come from nextPortId, which only grows, so an id is never reused, while
// several ports may share a name.
struct InMemoryMidiSystem::Port
{
    int id = 0;
    juce::String name;
    juce::String identifier;
    bool listedAsInput = true;
    bool listedAsOutput = true;

    const juce::String& getIdentifier() const { return identifier; }
};

// When threaded, messages pass through a queue guarded by queueMutex and drained by the input's
// own thread; otherwise sendFromDevice calls deliverNow directly. Messages are dropped, not kept,
// while the input is not started.
class InMemoryMidiSystem::MemoryInput final : public MidiSystem::Input, private juce::Thread
{
public:
    MemoryInput (InMemoryMidiSystem& ownerToUse,
                 int portIdToUse,
                 const juce::String& nameToUse,
                 InputCallback& cb,
                 bool ownThread)
        : juce::Thread ("in-memory MIDI input " + nameToUse), owner (ownerToUse), portId (portIdToUse),
          name (nameToUse), callback (cb), threaded (ownThread)
    {
        // The thread starts here, before openInput registers the input in openInputs.
        if (threaded)
            startThread();
    }

    ~MemoryInput() override
    {
        // Unregistered first, so sendFromDevice, which looks inputs up under the system mutex,
        // stops finding this one before its thread is stopped; inputClosed also wakes any waiter
        // in waitUntilDelivered.
        owner.inputClosed (this);

        if (threaded)
        {
            signalThreadShouldExit();
            // The signal makes run leave its wait at once rather than after up to 50 ms;
            // stopThread then allows up to 10 seconds for it to end.
            wakeUp.signal();
            stopThread (10000);
        }
    }

    bool isThreaded() const { return threaded; }

    /** Without a thread of its own: delivers at once on the caller's thread. */
    void deliverNow (const juce::MidiMessage& message)
    {
        if (started)
            callback.handleIncomingMidiMessage (this, message);
    }

    juce::String getName() const override { return name; }
    void start() override { started = true; }
    void stop() override { started = false; }

    int getPortId() const { return portId; }

    // Called by sendFromDevice with the system mutex held, so the lock order is the system mutex,
    // then queueMutex.
    void enqueue (const juce::MidiMessage& message)
    {
        if (! started)
            return;

        {
            const std::lock_guard<std::mutex> guard (queueMutex);
            queue.push_back (message);
        }
        wakeUp.signal();
    }

    // delivering covers the span after a message is popped and before its callback returns, so an
    // empty queue alone does not count as idle mid-delivery.
    bool isIdle() const
    {
        const std::lock_guard<std::mutex> guard (queueMutex);
        return queue.empty() && ! delivering;
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            // The timeout makes the loop recheck threadShouldExit even when no signal arrives.
            wakeUp.wait (50);

            // Pops one message at a time and releases queueMutex before the callback, so enqueue
            // is never blocked by a slow listener; on an exit request any remaining messages are
            // left undelivered.
            for (;;)
            {
                juce::MidiMessage message;
                {
                    const std::lock_guard<std::mutex> guard (queueMutex);
                    if (queue.empty() || threadShouldExit())
                        break;
                    message = queue.front();
                    queue.pop_front();
                    delivering = true;
                }

                // Rechecked because stop may have been called after the message was queued; such a
                // message is dropped.
                if (started)
                    callback.handleIncomingMidiMessage (this, message);

                {
                    const std::lock_guard<std::mutex> guard (queueMutex);
                    delivering = false;
                }
                // Notifies after every message, not only when the queue empties; waiters recheck
                // allInputsIdle themselves.
                owner.inputBecameIdle();
            }
        }
    }

    InMemoryMidiSystem& owner;
    const int portId;
    const juce::String name;
    InputCallback& callback;
    const bool threaded;
    std::atomic<bool> started { false };
    mutable std::mutex queueMutex;
    std::deque<juce::MidiMessage> queue;
    bool delivering = false;
    juce::WaitableEvent wakeUp;
};

// Every send goes to the owner's recordSent; once one send is refused, failed stays true for the
// life of this output, even if setSendFails is later turned off.
class InMemoryMidiSystem::MemoryOutput final : public MidiSystem::Output
{
public:
    MemoryOutput (InMemoryMidiSystem& ownerToUse, int portIdToUse, const juce::String& nameToUse)
        : owner (ownerToUse), portId (portIdToUse), name (nameToUse)
    {
    }

    ~MemoryOutput() override { owner.outputClosed (this); }

    juce::String getName() const override { return name; }
    void sendMessageNow (const juce::MidiMessage& message) override
    {
        if (! owner.recordSent (portId, message))
            failed = true;
    }

    bool hasFailed() const override { return failed; }
    // The count is kept per port id, so all outputs open on the same port report the same figure.
    int getPendingBytes() override { return owner.getPendingBytes (portId); }

private:
    InMemoryMidiSystem& owner;
    const int portId;
    const juce::String name;
    bool failed = false;
};

InMemoryMidiSystem::InMemoryMidiSystem() = default;

InMemoryMidiSystem::~InMemoryMidiSystem()
{
    // Whoever opened ports must have closed them before the system goes.
    jassert (openInputs.empty() && openOutputs.empty());
}

// Without an identifier the port is listed as "mem-" plus its id, e.g. the first port of a fresh
// system gets "mem-1".
int InMemoryMidiSystem::addPort (const juce::String& name,
                                 bool listAsInput,
                                 bool listAsOutput,
                                 const juce::String& identifier)
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    Port port;
    port.id = nextPortId++;
    port.name = name;
    port.identifier = identifier.isNotEmpty() ? identifier : "mem-" + juce::String (port.id);
    port.listedAsInput = listAsInput;
    port.listedAsOutput = listAsOutput;
    ports.push_back (port);
    return port.id;
}

// Open inputs and outputs on the port are not closed: sendFromDevice no longer matches them and
// recordSent counts their sends as lost.
void InMemoryMidiSystem::removePort (int portId)
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    ports.erase (std::remove_if (ports.begin(), ports.end(), [portId] (const Port& p) { return p.id == portId; }),
                 ports.end());
}

void InMemoryMidiSystem::removePorts (const juce::String& name)
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    ports.erase (std::remove_if (ports.begin(), ports.end(), [&name] (const Port& p) { return p.name == name; }),
                 ports.end());
}

void InMemoryMidiSystem::addKxDevice()
{
    addPort ("KX Control");
    addPort ("KX Audio");
    addPort ("KX Graphics");
}

// Like the sending and holding flags, this is kept by name, so it also applies to ports of that
// name added later and survives removePorts.
void InMemoryMidiSystem::setOpenFails (const juce::String& name, bool shouldFail)
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    failingOpens[name] = shouldFail;
}

void InMemoryMidiSystem::setSendFails (const juce::String& name, bool shouldFail)
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    failingSends[name] = shouldFail;
}

// The recursive mutex lets releaseHeldBack lock again while this lock is held.
void InMemoryMidiSystem::setHoldingBack (const juce::String& name, bool shouldHold)
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    holdingBack[name] = shouldHold;

    if (! shouldHold)
        releaseHeldBack (name);
}

// Every still-held message of this name gets the same delivery time, and each affected port's
// pending count is set to zero rather than decreased, since everything it held goes at once.
void InMemoryMidiSystem::releaseHeldBack (const juce::String& name)
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    const auto now = juce::Time::getMillisecondCounterHiRes();

    for (auto& message : sent)
    {
        if (message.portName == name && message.deliveredMs < 0.0)
        {
            message.deliveredMs = now;
            pendingBytesByPort[message.portId] = 0;
        }
    }
}

// A port that never held anything back has no entry and reports 0.
int InMemoryMidiSystem::getPendingBytes (int portId) const
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    const auto found = pendingBytesByPort.find (portId);
    return found != pendingBytesByPort.end() ? found->second : 0;
}

void InMemoryMidiSystem::sendFromDevice (const juce::String& portName, const juce::MidiMessage& message)
{
    std::vector<MemoryInput*> deliverNow;
    {
        const std::lock_guard<std::recursive_mutex> guard (mutex);

        for (auto* input : openInputs)
        {
            // Matched by port id as well as name, so after removePort and a new addPort of the
            // same name, inputs opened on the old port stay dead while new opens receive.
            const auto stillPlugged = std::any_of (ports.begin(),
                                                   ports.end(),
                                                   [input, &portName] (const Port& p)
                                                   { return p.id == input->getPortId() && p.name == portName; });

            if (! stillPlugged)
                continue;

            if (input->isThreaded())
                input->enqueue (message);
            else
                deliverNow.push_back (input);
        }
    }

    // Outside the mutex: a listener may wait for the message thread, which may be listing ports.
    for (auto* input : deliverNow)
        input->deliverNow (message);
}

// Only inputs opened afterwards are affected; those already open keep their mode.
void InMemoryMidiSystem::setDeliveryOnSendingThread (bool shouldDeliverThere)
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    deliverOnSendingThread = shouldDeliverThere;
}

// Inputs without a thread never queue anything, so they always count as idle here; both branches
// give up after about 10 seconds with an assertion.
void InMemoryMidiSystem::waitUntilDelivered()
{
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr || ! mm->isThisTheMessageThread())
    {
        // Off the message thread nothing needs pumping: sleep until an input reports idle.
        std::unique_lock<std::mutex> guard (idleMutex);
        // The predicate is rechecked on each notification and on spurious wake-ups.
        if (! idleCondition.wait_for (guard, std::chrono::seconds (10), [this] { return allInputsIdle(); }))
            jassertfalse;
        return;
    }

    // Checks idleness, then runs the message loop for about 1 ms, until the deadline.
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        if (allInputsIdle())
            return;

        // A delivery may be waiting for the message thread (the controller takes its lock).
        mm->runDispatchLoopUntil (1);
    }

    jassertfalse;
}

// Takes each input's queueMutex while holding the system mutex, the same order enqueue uses.
bool InMemoryMidiSystem::allInputsIdle() const
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    return std::all_of (openInputs.begin(), openInputs.end(), [] (MemoryInput* i) { return i->isIdle(); });
}

void InMemoryMidiSystem::inputBecameIdle()
{
    {
        // Locking and releasing idleMutex before notifying means a waiter is either before its
        // predicate check or already asleep, so the notification cannot fall between the two and
        // be lost.
        const std::lock_guard<std::mutex> guard (idleMutex);
    }
    idleCondition.notify_all();
}

void InMemoryMidiSystem::setPausesSkipped (bool shouldSkip)
{
    // Both pause fields are atomics and are used without the system mutex.
    pausesSkipped = shouldSkip;
}

int InMemoryMidiSystem::getNumPausesRequested() const
{
    return pausesRequested;
}

// Every call is counted, whether or not the pause is skipped.
void InMemoryMidiSystem::sleep (int milliseconds)
{
    ++pausesRequested;

    if (! pausesSkipped)
        juce::Thread::sleep (milliseconds);
}

// recordSent copies the hook under the mutex and calls it after releasing it, so a replacement set
// meanwhile does not affect a call already under way.
void InMemoryMidiSystem::setSendHook (std::function<void (const SentMessage&)> hook)
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    sendHook = std::move (hook);
}

std::vector<InMemoryMidiSystem::SentMessage> InMemoryMidiSystem::getSentMessages() const
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    return sent;
}

std::vector<InMemoryMidiSystem::SentMessage> InMemoryMidiSystem::getSentMessages (const juce::String& portName) const
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    std::vector<SentMessage> result;

    for (const auto& message : sent)
        if (message.portName == portName)
            result.push_back (message);

    return result;
}

// Concatenates across every port of this name in capture order, held-back messages included.
std::vector<juce::uint8> InMemoryMidiSystem::getBytesSent (const juce::String& portName) const
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    std::vector<juce::uint8> result;

    for (const auto& message : sent)
        if (message.portName == portName)
            result.insert (result.end(), message.bytes.begin(), message.bytes.end());

    return result;
}

// Counts sends to removed ports and sends refused by setSendFails alike.
int InMemoryMidiSystem::getNumLostMessages() const
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    return lostMessages;
}

// Also zeroes the pending counts, so outputs report nothing pending even on ports still holding
// back; the per-name flags stay as they are.
void InMemoryMidiSystem::clearSentMessages()
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    sent.clear();
    pendingBytesByPort.clear();
    lostMessages = 0;
}

int InMemoryMidiSystem::getNumOpenInputs (const juce::String& portName) const
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    return (int) std::count_if (
        openInputs.begin(), openInputs.end(), [&portName] (MemoryInput* i) { return i->getName() == portName; });
}

int InMemoryMidiSystem::getNumOpenOutputs (const juce::String& portName) const
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    return (int) std::count_if (
        openOutputs.begin(), openOutputs.end(), [&portName] (MemoryOutput* o) { return o->getName() == portName; });
}

// One entry per successful openInput; closing inputs and clearSentMessages leave the list as it
// is.
std::vector<double> InMemoryMidiSystem::getInputOpenTimes (const juce::String& portName) const
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    const auto found = inputOpenTimes.find (portName);
    return found != inputOpenTimes.end() ? found->second : std::vector<double>();
}

juce::Array<juce::MidiDeviceInfo> InMemoryMidiSystem::getInputs()
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    juce::Array<juce::MidiDeviceInfo> result;

    for (const auto& port : ports)
        if (port.listedAsInput)
            result.add ({ port.name, port.getIdentifier() });

    return result;
}

juce::Array<juce::MidiDeviceInfo> InMemoryMidiSystem::getOutputs()
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    juce::Array<juce::MidiDeviceInfo> result;

    for (const auto& port : ports)
        if (port.listedAsOutput)
            result.add ({ port.name, port.getIdentifier() });

    return result;
}

// Returns the first port with this identifier; the caller holds the mutex, and the pointer is
// valid only until ports next changes.
InMemoryMidiSystem::Port* InMemoryMidiSystem::findPort (const juce::String& identifier)
{
    for (auto& port : ports)
        if (port.getIdentifier() == identifier)
            return &port;

    return nullptr;
}

std::unique_ptr<MidiSystem::Input> InMemoryMidiSystem::openInput (const juce::String& identifier,
                                                                  InputCallback& callback)
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    auto* port = findPort (identifier);

    // Null for an unknown identifier, a port not listed as input, or a port set to fail opening.
    if (port == nullptr || ! port->listedAsInput || failingOpens[port->name])
        return nullptr;

    // Threaded unless setDeliveryOnSendingThread(true) was called beforehand.
    auto input = std::make_unique<MemoryInput> (*this, port->id, port->name, callback, ! deliverOnSendingThread);
    openInputs.push_back (input.get());
    inputOpenTimes[port->name].push_back (juce::Time::getMillisecondCounterHiRes());
    return input;
}

std::unique_ptr<MidiSystem::Output> InMemoryMidiSystem::openOutput (const juce::String& identifier)
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    auto* port = findPort (identifier);

    if (port == nullptr || ! port->listedAsOutput || failingOpens[port->name])
        return nullptr;

    auto output = std::make_unique<MemoryOutput> (*this, port->id, port->name);
    openOutputs.push_back (output.get());
    return output;
}

// Returns true even for an unknown port id, counting the message as lost; only a refused send
// returns false, and then nothing is captured.
bool InMemoryMidiSystem::recordSent (int portId, const juce::MidiMessage& message)
{
    SentMessage record;
    std::function<void (const SentMessage&)> hook;
    {
        const std::lock_guard<std::recursive_mutex> guard (mutex);
        const auto port =
            std::find_if (ports.begin(), ports.end(), [portId] (const Port& p) { return p.id == portId; });

        if (port == ports.end())
        {
            ++lostMessages;
            return true;
        }

        if (failingSends[port->name])
        {
            ++lostMessages;
            return false;
        }

        record.portId = portId;
        record.portName = port->name;
        record.bytes.assign (message.getRawData(), message.getRawData() + message.getRawDataSize());
        record.timeMs = juce::Time::getMillisecondCounterHiRes();
        // A negative deliveredMs marks the message as held, which releaseHeldBack looks for; e.g.
        // a three-byte note-on sent to a held port raises its pending count by 3.
        record.deliveredMs = holdingBack[port->name] ? -1.0 : record.timeMs;
        sent.push_back (record);

        if (record.deliveredMs < 0.0)
            pendingBytesByPort[portId] += (int) record.bytes.size();
        hook = sendHook;
    }

    // Called after the lock is released, with the record as captured.
    if (hook)
        hook (record);

    return true;
}

void InMemoryMidiSystem::inputClosed (MemoryInput* input)
{
    {
        const std::lock_guard<std::recursive_mutex> guard (mutex);
        openInputs.erase (std::remove (openInputs.begin(), openInputs.end(), input), openInputs.end());
    }

    // Outside the system's mutex: a waiter holds the idle mutex while it takes that one.
    inputBecameIdle();
}

// existsAndIsCurrentThread is false also when no message manager exists, which counts here as
// closing off the message thread.
void InMemoryMidiSystem::outputClosed (MemoryOutput* output)
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);

    if (! juce::MessageManager::existsAndIsCurrentThread())
        ++outputsClosedOffMessageThread;

    openOutputs.erase (std::remove (openOutputs.begin(), openOutputs.end(), output), openOutputs.end());
}

int InMemoryMidiSystem::getNumOutputsClosedOffMessageThread() const
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    return outputsClosedOffMessageThread;
}
