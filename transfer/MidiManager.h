#pragma once

#include "transfer/MidiSystem.h"

#include <vector>

/**
    The updater's only contact with the MIDI system: finds the device's ports by exact
    name, opens and closes them, sends to every open output of a name and hands every
    incoming message to its listeners on the thread that delivered it.
*/
class MidiManager : public MidiSystem::InputCallback
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** Called on the MIDI input thread. */
        virtual void midiMessageReceived (MidiSystem::Input* source, const juce::MidiMessage& message) = 0;
    };

    /** Uses the given system, which must outlive the manager. */
    explicit MidiManager (MidiSystem& systemToUse);

    ~MidiManager() override;

    /** Deletes every input and output and forgets every listener, telling nobody. */
    void closeAll();

    bool isInputOpen (const juce::String& portName) const;
    bool isOutputOpen (const juce::String& portName) const;

    void openInput (const juce::String& portName);
    void openOutput (const juce::String& portName);
    void closeInput (const juce::String& portName);
    void closeOutput (const juce::String& portName);

    bool isInputPresent (const juce::String& portName) const;
    bool isOutputPresent (const juce::String& portName) const;

    /** True when an output of this name is open whose port the system no longer lists: what is
        sent to the name no longer reaches every port it was opened for. */
    bool hasVanishedOutput (const juce::String& portName) const;

    void sendMessage (const juce::String& portName, const juce::MidiMessage& message);

    /** Bytes sent to this name that have not yet left the computer, asked without waiting; 0
        once the device has taken everything, or when no output of the name is open. Outputs
        found failed while asking are taken out of use, as after a refused message. */
    int getPendingBytes (const juce::String& portName);

    /** Everything a sender asks about a name's outputs before its next step, at one moment. */
    struct OutputState
    {
        bool listed = true;       // the system lists a port of the name
        bool vanished = false;    // as hasVanishedOutput
        bool open = false;        // as isOutputOpen, once failed outputs are taken out of use
        int pendingBytes = 0;     // as getPendingBytes
        bool readyForNext = true; // every output of the name may be handed the next message now
    };

    enum class Listing
    {
        asked,
        notAsked // listed and vanished keep their defaults
    };

    /** One listing of the system (unless not asked) and one turn of the lock. Outputs found
        failed are taken out of use, as by getPendingBytes. A pacing thread leaves the listing to
        the message thread, for whose sake the system's ports are listed. */
    OutputState getOutputState (const juce::String& portName, Listing listing = Listing::asked);

    /** Takes every output of this name out of use, as when it refuses a message: what was sent
        to it did not arrive whole, so nothing more may go there (the device stopped taking
        anything, say). isOutputOpen turns false at once. */
    void markOutputsFailed (const juce::String& portName);

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    void handleIncomingMidiMessage (MidiSystem::Input* source, const juce::MidiMessage& message) override;
    void handlePartialSysexMessage (MidiSystem::Input* source,
                                    const juce::uint8* messageData,
                                    int numBytesSoFar,
                                    double timestamp) override;

private:
    struct NamedMidiOutput
    {
        juce::String name;
        std::unique_ptr<MidiSystem::Output> output;
        juce::String identifier;
    };

    /** Deletes, on the message thread, outputs that a send on another thread took out of use. */
    struct OutputRetirer final : public juce::AsyncUpdater
    {
        explicit OutputRetirer (MidiManager& ownerToUse) : owner (ownerToUse) {}
        void handleAsyncUpdate() override { owner.deleteRetiredOutputs(); }
        MidiManager& owner;
    };

    void deleteRetiredOutputs();

    // The first two run with the lock held; what they return is closed once it is released.
    std::vector<NamedMidiOutput> removeOutputs (const juce::String& portName);
    std::vector<NamedMidiOutput> takeOutputsOutOfUse (const juce::String& portName);
    static void closeTakenOutputs (std::vector<NamedMidiOutput>& taken);

    MidiSystem& system;
    juce::OwnedArray<MidiSystem::Input> inputs;
    std::vector<NamedMidiOutput> outputs;
    std::vector<NamedMidiOutput> retiredOutputs;
    juce::ListenerList<Listener> listeners;
    mutable juce::CriticalSection lock;
    OutputRetirer retirer { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiManager)
};
