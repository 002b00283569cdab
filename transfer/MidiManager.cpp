#include "transfer/MidiManager.h"

#include <algorithm>
#include <exception>
#include <iterator>

namespace
{
bool listsName (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& portName)
{
    for (const auto& device : devices)
        if (device.name == portName)
            return true;

    return false;
}

bool listsIdentifier (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& identifier)
{
    for (const auto& device : devices)
        if (device.identifier == identifier)
            return true;

    return false;
}
} // namespace

MidiManager::MidiManager (MidiSystem& systemToUse) : system (systemToUse) {}

MidiManager::~MidiManager()
{
    closeAll();
}

void MidiManager::closeAll()
{
    std::vector<std::unique_ptr<MidiSystem::Input>> closedInputs;
    std::vector<NamedMidiOutput> closedOutputs;

    {
        // At shutdown a sender's pacing thread may still be sending through these outputs.
        const juce::ScopedLock sl (lock);

        for (int i = inputs.size(); --i >= 0;)
            closedInputs.emplace_back (inputs.removeAndReturn (i));

        closedOutputs.swap (outputs);
        std::move (retiredOutputs.begin(), retiredOutputs.end(), std::back_inserter (closedOutputs));
        retiredOutputs.clear();
        retirer.cancelPendingUpdate();
    }

    // Closed outside the lock: a port whose driver holds on to what it was given may take a
    // moment to close, and the lock must not hold up another port's sends meanwhile. The
    // listeners go only once no input can deliver to them any more.
    for (auto& input : closedInputs)
        input.reset();

    listeners.clear();
    closedOutputs.clear();
}

bool MidiManager::isInputOpen (const juce::String& portName) const
{
    const juce::ScopedLock sl (lock);

    for (auto* input : inputs)
        if (input->getName() == portName)
            return true;

    return false;
}

bool MidiManager::isOutputOpen (const juce::String& portName) const
{
    // A send from a pacing thread may close outputs whose port lost a message.
    const juce::ScopedLock sl (lock);

    for (const auto& entry : outputs)
        if (entry.name == portName)
            return true;

    return false;
}

void MidiManager::openInput (const juce::String& portName)
{
    if (isInputOpen (portName))
        return;

    for (const auto& device : system.getInputs())
    {
        if (device.name != portName)
            continue;

        try
        {
            // The device's ports are not always ready the moment they are listed.
            system.sleep (50);

            if (auto input = system.openInput (device.identifier, *this))
            {
                const juce::ScopedLock sl (lock);
                inputs.add (input.release())->start();
            }
        }
        catch (const std::exception&)
        {
        }
    }
}

void MidiManager::openOutput (const juce::String& portName)
{
    if (isOutputOpen (portName))
        return;

    for (const auto& device : system.getOutputs())
    {
        if (device.name != portName)
            continue;

        if (auto output = system.openOutput (device.identifier))
        {
            const juce::ScopedLock sl (lock);
            outputs.push_back ({ portName, std::move (output), device.identifier });
        }
    }
}

void MidiManager::closeInput (const juce::String& portName)
{
    std::vector<std::unique_ptr<MidiSystem::Input>> closed;

    {
        const juce::ScopedLock sl (lock);

        for (int i = inputs.size(); --i >= 0;)
            if (inputs.getUnchecked (i)->getName() == portName)
                closed.emplace_back (inputs.removeAndReturn (i));
    }

    for (auto& input : closed)
        input->stop();
}

void MidiManager::closeOutput (const juce::String& portName)
{
    std::vector<NamedMidiOutput> closed;

    {
        const juce::ScopedLock sl (lock);
        closed = removeOutputs (portName);
    }

    closeTakenOutputs (closed);
}

std::vector<MidiManager::NamedMidiOutput> MidiManager::removeOutputs (const juce::String& portName)
{
    std::vector<NamedMidiOutput> removed;

    for (auto it = outputs.begin(); it != outputs.end();)
    {
        if (it->name == portName)
        {
            removed.push_back (std::move (*it));
            it = outputs.erase (it);
        }
        else
        {
            ++it;
        }
    }

    return removed;
}

bool MidiManager::isInputPresent (const juce::String& portName) const
{
    return listsName (system.getInputs(), portName);
}

bool MidiManager::isOutputPresent (const juce::String& portName) const
{
    return listsName (system.getOutputs(), portName);
}

bool MidiManager::hasVanishedOutput (const juce::String& portName) const
{
    const auto devices = system.getOutputs();

    // A pacing thread whose send failed may be closing outputs of its port meanwhile.
    const juce::ScopedLock sl (lock);

    for (const auto& entry : outputs)
        if (entry.name == portName && ! listsIdentifier (devices, entry.identifier))
            return true;

    return false;
}

void MidiManager::sendMessage (const juce::String& portName, const juce::MidiMessage& message)
{
    std::vector<NamedMidiOutput> failed;

    {
        // Outputs only queue or buffer what they are sent, so holding the lock here never waits
        // for a device.
        const juce::ScopedLock sl (lock);

        bool anyFailed = false;

        for (auto& entry : outputs)
        {
            if (entry.name == portName)
            {
                entry.output->sendMessageNow (message);
                anyFailed = anyFailed || entry.output->hasFailed();
            }
        }

        if (anyFailed)
            failed = takeOutputsOutOfUse (portName);
    }

    closeTakenOutputs (failed);
}

int MidiManager::getPendingBytes (const juce::String& portName)
{
    return getOutputState (portName, Listing::notAsked).pendingBytes;
}

MidiManager::OutputState MidiManager::getOutputState (const juce::String& portName, Listing listing)
{
    OutputState state;
    juce::Array<juce::MidiDeviceInfo> devices;

    // Listed before the lock is taken, as by hasVanishedOutput.
    if (listing == Listing::asked)
    {
        devices = system.getOutputs();
        state.listed = listsName (devices, portName);
    }

    std::vector<NamedMidiOutput> failed;

    {
        const juce::ScopedLock sl (lock);

        bool anyFailed = false;

        for (auto& entry : outputs)
        {
            if (entry.name != portName)
                continue;

            state.open = true;
            state.vanished =
                state.vanished || (listing == Listing::asked && ! listsIdentifier (devices, entry.identifier));
            state.pendingBytes += juce::jmax (0, entry.output->getPendingBytes());
            state.readyForNext = state.readyForNext && entry.output->isReadyForNextMessage();
            anyFailed = anyFailed || entry.output->hasFailed();
        }

        if (anyFailed)
        {
            failed = takeOutputsOutOfUse (portName);
            state.open = false;
            state.pendingBytes = 0;
            state.readyForNext = true;
        }
    }

    closeTakenOutputs (failed);
    return state;
}

void MidiManager::markOutputsFailed (const juce::String& portName)
{
    std::vector<NamedMidiOutput> failed;

    {
        const juce::ScopedLock sl (lock);
        failed = takeOutputsOutOfUse (portName);
    }

    closeTakenOutputs (failed);
}

std::vector<MidiManager::NamedMidiOutput> MidiManager::takeOutputsOutOfUse (const juce::String& portName)
{
    // A port that lost a message must not go on to look like a good transfer: taking the
    // outputs of the name out of use makes the sender report "Error" at its next tick.
    auto removed = removeOutputs (portName);
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
        return removed;

    // On a pacing thread they only leave the list: the platform's ports are deleted on the
    // message thread, where they are opened and listed too (JUCE's ALSA client is not safe
    // to use from two threads at once).
    std::move (removed.begin(), removed.end(), std::back_inserter (retiredOutputs));
    retirer.triggerAsyncUpdate();
    return {};
}

void MidiManager::closeTakenOutputs (std::vector<NamedMidiOutput>& taken)
{
    taken.clear();
}

void MidiManager::deleteRetiredOutputs()
{
    std::vector<NamedMidiOutput> retired;

    {
        const juce::ScopedLock sl (lock);
        retired.swap (retiredOutputs);
    }

    closeTakenOutputs (retired);
}

void MidiManager::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);
}

void MidiManager::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void MidiManager::handleIncomingMidiMessage (MidiSystem::Input* source, const juce::MidiMessage& message)
{
    // Inputs may deliver on threads of their own, several at once. ListenerList::call links an
    // iterator into the list on every call, which two threads must not do together; the list
    // itself changes only while no input is open, so plain reads of it are safe here.
    const auto& current = listeners.getListeners();

    for (int i = current.size(); --i >= 0;)
        current.getUnchecked (i)->midiMessageReceived (source, message);
}

void MidiManager::handlePartialSysexMessage (MidiSystem::Input*, const juce::uint8*, int, double) {}
