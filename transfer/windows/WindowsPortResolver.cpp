/*
 * Lists a device's ports on Windows under the device's own port names. When the system already
 * shows those names they are passed through. Otherwise it works out which Windows jack name
 * belongs to which port. Classic names such as "MIDIOUT2 (KX)" are parsed into units, keyed by
 * device name and JUCE's repeat number, each holding three input and three output jacks. On the
 * message thread, each listing call moves at most one probe forward: the probe opens a complete
 * unit's ports, sends an identity request from each output in jack order, and notes which input
 * replied and with which processor. A consistent answer maps each port's direction, identifier and
 * name to a processor, whose port name is then used both in listings and for opened ports, which
 * are wrapped in renaming delegates.
 */
#include "transfer/windows/WindowsPortResolver.h"

#include "transfer/DeviceTable.h"
#include "transfer/IdentityMessages.h"

#include <algorithm>
#include <optional>

namespace
{
constexpr int maxNameLength = 31; // MAXPNAMELEN, less the terminating zero
constexpr int jacks = 3;
static_assert (jacks == DeviceTable::numPorts, "one jack per port; the arrays of jacks below are set for three");

// Built once, at static initialisation, from DeviceTable's port list.
const juce::String productName (DeviceTable::productName);
const juce::StringArray ownNames = []
{
    juce::StringArray names;
    for (const auto& port : DeviceTable::ports)
        names.add (port.name);
    return names;
}();

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Own names are compared the way Windows shows them: only the first 31 characters, with any space
// left at the end of the cut removed.
juce::String cut (const juce::String& name)
{
    return name.substring (0, maxNameLength).trim();
}

// Only exact matches count, so a name carrying JUCE's "-2" repeat suffix is not taken as an own
// name.
bool isOwnName (const juce::String& name)
{
    return std::any_of (
        ownNames.begin(), ownNames.end(), [&name] (const juce::String& own) { return name == cut (own); });
}

/** Windows' name of a jack: the device's name for the first, "MIDIOUT2 (name)" and so on after it. */
juce::String classicName (const juce::String& deviceName, bool input, int jack)
{
    const auto first = cut (deviceName);

    if (jack == 1)
        return first;

    // The cut is applied to the whole string, so a long device name can lose its closing bracket
    // and more; parseWindowsName accepts a name only if rebuilding it here gives back exactly the
    // same string. For example, jack 2 of output "KX" gives "MIDIOUT2 (KX)".
    return cut ((input ? "MIDIIN" : "MIDIOUT") + juce::String (jack) + " (" + first + ")");
}

/** The device's name, alone or with the number Windows gives a further unit ("2 - KX"). */
bool isDeviceName (const juce::String& name)
{
    if (name == productName)
        return true;

    // The first " - " is used, and a non-empty run of digits must come before it; "2 - " plus the
    // product name passes, while "two - " plus the product name does not.
    const auto dash = name.indexOf (" - ");
    return dash > 0 && name.substring (0, dash).containsOnly ("0123456789") && name.substring (dash + 3) == productName;
}

// unitKey starts as the device-name part of the port name; parseClassicName then appends "#" and
// the unit number. jack counts from 1.
struct ClassicPort
{
    juce::String unitKey;
    int jack = 0;
};

// Prefixed names carry jack 2 to 99 (fewer than three digits), since jack 1 has no prefix. For
// example, "MIDIOUT2 (KX)" gives rest "2 (KX)", digits "2" and device "KX)", trimmed to "KX"; it
// is accepted because classicName rebuilds the same name.
std::optional<ClassicPort> parseWindowsName (const juce::String& name, bool input)
{
    const juce::String prefix (input ? "MIDIIN" : "MIDIOUT");

    if (name.startsWith (prefix))
    {
        const auto rest = name.substring (prefix.length());
        const auto digits = rest.initialSectionContainingOnly ("0123456789");

        if (digits.isNotEmpty() && digits.length() < 3 && rest.substring (digits.length()).startsWith (" ("))
        {
            const auto jack = digits.getIntValue();
            auto device = rest.substring (digits.length() + 2);

            // The cut to 31 characters may have taken the closing bracket.
            if (device.endsWithChar (')'))
                device = device.dropLastCharacters (1);

            if (jack >= 2 && isDeviceName (device) && classicName (device, input, jack) == name)
                return ClassicPort { device, jack };
        }

        // A name with the prefix that fails to parse is never treated as a bare device name.
        return std::nullopt;
    }

    if (isDeviceName (name))
        return ClassicPort { name, 1 };

    return std::nullopt;
}

/** A name as Windows gives a jack of the device, also with JUCE's number for a name that
    repeats in its list ("KX-2"), which tells a second unit of the same names. */
std::optional<ClassicPort> parseClassicName (const juce::String& name, bool input)
{
    // A name without a suffix is the first unit, so its key becomes the device name plus "#1".
    if (auto port = parseWindowsName (name, input))
    {
        port->unitKey << "#1";
        return port;
    }

    // The last '-' is used, so "MIDIOUT2 (KX)-2" becomes key "KX#2". A trailing dash, or letters
    // after the dash, rejects the name.
    const auto dash = name.lastIndexOfChar ('-');

    if (dash <= 0 || dash == name.length() - 1 || ! name.substring (dash + 1).containsOnly ("0123456789"))
        return std::nullopt;

    auto port = parseWindowsName (name.substring (0, dash), input);

    if (port.has_value())
        port->unitKey << "#" << name.substring (dash + 1);

    return port;
}

// Includes the name as well as the identifier, so a port whose name changes under the same
// identifier no longer counts as confirmed.
juce::String confirmationKey (const juce::MidiDeviceInfo& port, bool input)
{
    return juce::String (input ? "in" : "out") + "\n" + port.identifier + "\n" + port.name;
}

/** Names an input or output given the device's own name, delegating everything else. */
class RenamedInput final : public MidiSystem::Input
{
public:
    RenamedInput (std::unique_ptr<MidiSystem::Input> innerToUse, const juce::String& nameToUse)
        : inner (std::move (innerToUse)), name (nameToUse)
    {
    }

    juce::String getName() const override { return name; }
    void start() override { inner->start(); }
    void stop() override { inner->stop(); }

private:
    std::unique_ptr<MidiSystem::Input> inner;
    const juce::String name;
};

// Passes every call to the wrapped output; only the name it reports differs.
class RenamedOutput final : public MidiSystem::Output
{
public:
    RenamedOutput (std::unique_ptr<MidiSystem::Output> innerToUse, const juce::String& nameToUse)
        : inner (std::move (innerToUse)), name (nameToUse)
    {
    }

    juce::String getName() const override { return name; }
    void sendMessageNow (const juce::MidiMessage& message) override { inner->sendMessageNow (message); }
    bool hasFailed() const override { return inner->hasFailed(); }
    int getPendingBytes() override { return inner->getPendingBytes(); }
    bool isReadyForNextMessage() override { return inner->isReadyForNextMessage(); }

private:
    std::unique_ptr<MidiSystem::Output> inner;
    const juce::String name;
};
} // namespace

// The arrays are indexed by jack minus one; a jack's info and its has-flag are set together in
// findUnits.
struct WindowsPortResolver::Unit
{
    juce::String key;
    std::array<juce::MidiDeviceInfo, jacks> inputs, outputs;
    std::array<bool, jacks> hasInput {}, hasOutput {};
    bool clash = false; // two ports claim the same jack

    // True only when all six jacks were each seen once and no jack was claimed twice.
    bool isComplete() const
    {
        return ! clash && std::all_of (hasInput.begin(), hasInput.end(), [] (bool b) { return b; }) &&
               std::all_of (hasOutput.begin(), hasOutput.end(), [] (bool b) { return b; });
    }

    // Compares both name and identifier of every jack, so renaming or renumbering any port ends a
    // running probe.
    bool isSameAs (const Unit& other) const
    {
        return key == other.key && inputs == other.inputs && outputs == other.outputs;
    }
};

/** Collects the identity replies the unit's inputs deliver, on their threads. */
class WindowsPortResolver::ReplyCollector final : public MidiSystem::InputCallback
{
public:
    struct Reply
    {
        int input = -1;
        int processor = -1;
    };

    // Positions in this vector are jack indices, because startProbe opens the inputs in jack
    // order.
    void setInputs (const std::vector<MidiSystem::Input*>& inputsToUse)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        inputs = inputsToUse;
    }

    // Returns only the earliest reply and drops any others, so extra replies to one request are
    // ignored.
    std::optional<Reply> take()
    {
        const std::lock_guard<std::mutex> guard (mutex);

        if (replies.empty())
            return std::nullopt;

        const auto reply = replies.front();
        replies.clear();
        return reply;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        replies.clear();
    }

    // Runs on the inputs' threads. A reply from an input that is not in the list, including any
    // that arrives before setInputs, is dropped.
    void handleIncomingMidiMessage (MidiSystem::Input* source, const juce::MidiMessage& message) override
    {
        const auto* data = identity::findReplyData (message);

        if (data == nullptr)
            return;

        const std::lock_guard<std::mutex> guard (mutex);
        const auto found = std::find (inputs.begin(), inputs.end(), source);

        if (found != inputs.end())
            replies.push_back ({ (int) (found - inputs.begin()), identity::getProcessor (data) });
    }

    void handlePartialSysexMessage (MidiSystem::Input*, const juce::uint8*, int, double) override {}

private:
    std::mutex mutex;
    std::vector<MidiSystem::Input*> inputs;
    std::vector<Reply> replies;
};

struct WindowsPortResolver::Probe
{
    Unit unit;
    ReplyCollector collector; // outlives the inputs, which deliver to it
    std::vector<std::unique_ptr<MidiSystem::Input>> inputs;
    std::vector<std::unique_ptr<MidiSystem::Output>> outputs;
    int asking = 0; // the jack whose output was asked last; all have answered at jacks
    double askedAtMs = 0.0;
    std::array<int, jacks> outputProcessors { -1, -1, -1 };
    std::array<int, jacks> inputProcessors { -1, -1, -1 };

    // Clears old replies before sending, so that a reply from an earlier request cannot be
    // credited to this jack; clearing after the send could lose a fast reply.
    void ask (int jack)
    {
        asking = jack;
        askedAtMs = nowMs();
        collector.clear();
        outputs[(size_t) jack]->sendMessageNow (identity::makeRequest());
    }

    /** Every output and every input named a processor of the device, each a different one,
        and the same three on both sides. */
    bool hasFoundEveryProcessor() const
    {
        // For example, outputs {2,0,1} and inputs {1,2,0} both sort to {0,1,2} and pass. Outputs
        // {0,0,1} fail on the repeated 0.
        auto outs = outputProcessors;
        auto ins = inputProcessors;
        std::sort (outs.begin(), outs.end());
        std::sort (ins.begin(), ins.end());

        return outs == ins && std::adjacent_find (outs.begin(), outs.end()) == outs.end() &&
               std::all_of (outs.begin(), outs.end(), [] (int p) { return identity::getPortName (p).isNotEmpty(); });
    }
};

WindowsPortResolver::WindowsPortResolver (MidiSystem& systemToResolve) : system (systemToResolve) {}

// Holds the system for the resolver's whole lifetime; system refers to it.
WindowsPortResolver::WindowsPortResolver (std::unique_ptr<MidiSystem> systemToResolve)
    : ownedSystem (std::move (systemToResolve)), system (*ownedSystem)
{
}

WindowsPortResolver::~WindowsPortResolver()
{
    // A question still being asked closes its ports before the system goes.
    const std::lock_guard<std::recursive_mutex> guard (mutex);

    if (probe != nullptr)
        finishProbe (false);
}

// Outputs are added first, so units appear in the order of their first output. Jacks above three
// are skipped. A second port on the same jack sets clash and replaces the first one.
std::vector<WindowsPortResolver::Unit>
WindowsPortResolver::findUnits (const juce::Array<juce::MidiDeviceInfo>& inputs,
                                const juce::Array<juce::MidiDeviceInfo>& outputs) const
{
    std::vector<Unit> units;

    const auto add = [&units] (const juce::MidiDeviceInfo& port, bool input)
    {
        const auto parsed = parseClassicName (port.name, input);

        if (! parsed.has_value() || parsed->jack > jacks)
            return;

        auto unit = std::find_if (units.begin(), units.end(), [&] (const Unit& u) { return u.key == parsed->unitKey; });

        if (unit == units.end())
        {
            units.emplace_back();
            unit = units.end() - 1;
            unit->key = parsed->unitKey;
        }

        const auto jack = (size_t) parsed->jack - 1;
        auto& has = input ? unit->hasInput[jack] : unit->hasOutput[jack];
        unit->clash = unit->clash || has;
        has = true;
        (input ? unit->inputs : unit->outputs)[jack] = port;
    };

    for (const auto& port : outputs)
        add (port, false);

    for (const auto& port : inputs)
        add (port, true);

    return units;
}

juce::Array<juce::MidiDeviceInfo> WindowsPortResolver::getInputs()
{
    return resolve (true);
}

juce::Array<juce::MidiDeviceInfo> WindowsPortResolver::getOutputs()
{
    return resolve (false);
}

// Both lists are fetched even when only one direction is asked for, because own names on either
// side decide the result. The result is either the own-named ports, or the first complete and
// confirmed unit (not being probed) in jack order, or nothing.
juce::Array<juce::MidiDeviceInfo> WindowsPortResolver::resolve (bool inputs)
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);

    const auto rawInputs = system.getInputs();
    const auto rawOutputs = system.getOutputs();

    // Under the device's own names the ports need no question.
    juce::Array<juce::MidiDeviceInfo> own;

    for (const auto& port : inputs ? rawInputs : rawOutputs)
        if (isOwnName (port.name))
            own.add (port);

    const auto anyOwn = std::any_of (rawInputs.begin(), rawInputs.end(), [] (auto& p) { return isOwnName (p.name); }) ||
                        std::any_of (rawOutputs.begin(), rawOutputs.end(), [] (auto& p) { return isOwnName (p.name); });

    // Once the device shows its own names, any probe is abandoned and only those ports are
    // returned. The result may be empty in this direction.
    if (anyOwn)
    {
        if (probe != nullptr)
            finishProbe (false);

        return own;
    }

    const auto units = findUnits (rawInputs, rawOutputs);

    // Probing opens ports and sends requests, so it runs only on the message thread; other threads
    // only read what has already been confirmed.
    if (juce::MessageManager::existsAndIsCurrentThread())
        advanceProbe (units);

    for (const auto& unit : units)
    {
        if (! unit.isComplete() || (probe != nullptr && probe->unit.key == unit.key))
            continue;

        juce::Array<juce::MidiDeviceInfo> listed;

        // Stops at the first unconfirmed jack, so a unit is listed only when all three jacks of
        // this direction are confirmed.
        for (const auto& port : inputs ? unit.inputs : unit.outputs)
        {
            const auto found = confirmed.find (confirmationKey (port, inputs));

            if (found == confirmed.end())
                break;

            listed.add ({ identity::getPortName (found->second), port.identifier });
        }

        if (listed.size() == jacks)
            return listed;
    }

    return {};
}

// When no probe is running, one fully confirmed complete unit is enough to stop. Otherwise it
// starts the first complete unit whose last attempt is at least retryAfterMs old. When a probe is
// running, it takes at most one reply per call, so each call moves the probe forward by at most
// one jack.
void WindowsPortResolver::advanceProbe (const std::vector<Unit>& units)
{
    const auto now = nowMs();

    if (probe == nullptr)
    {
        const auto isConfirmed = [this] (const Unit& unit)
        {
            for (int jack = 0; jack < jacks; ++jack)
                if (confirmed.count (confirmationKey (unit.inputs[(size_t) jack], true)) == 0 ||
                    confirmed.count (confirmationKey (unit.outputs[(size_t) jack], false)) == 0)
                    return false;

            return true;
        };

        // One unit is enough: once one has answered, no other is asked.
        if (std::any_of (units.begin(), units.end(), [&] (const Unit& u) { return u.isComplete() && isConfirmed (u); }))
            return;

        for (const auto& unit : units)
        {
            const auto attempt = lastAttemptMs.find (unit.key);

            if (unit.isComplete() && (attempt == lastAttemptMs.end() || now - attempt->second >= retryAfterMs))
            {
                startProbe (unit);
                return;
            }
        }

        return;
    }

    // A unit that went away or changed while it was asked is asked again later, as it is then.
    const auto still =
        std::any_of (units.begin(), units.end(), [this] (const Unit& u) { return u.isSameAs (probe->unit); });

    if (! still)
    {
        finishProbe (false);
        return;
    }

    if (probe->asking < jacks)
    {
        if (const auto reply = probe->collector.take())
        {
            // An input that already gave a different processor means the replies do not form a
            // consistent mapping, so the probe is abandoned. Example: output jack 0 asked, reply
            // on input 2 naming processor 1, giving inputProcessors[2]=1 and
            // outputProcessors[0]=1.
            auto& input = probe->inputProcessors[(size_t) reply->input];

            if (input != -1 && input != reply->processor)
            {
                finishProbe (false);
                return;
            }

            input = reply->processor;
            probe->outputProcessors[(size_t) probe->asking] = reply->processor;

            if (probe->asking + 1 < jacks)
                probe->ask (probe->asking + 1);
            else
                probe->asking = jacks;
        }
        else if (now - probe->askedAtMs > replyWaitMs)
        {
            finishProbe (false);
            return;
        }
    }

    if (probe->asking == jacks)
    {
        // The requests leave before the ports close, so that closing has nothing to cut off.
        const auto drained = std::all_of (probe->outputs.begin(),
                                          probe->outputs.end(),
                                          [] (const auto& output) { return output->getPendingBytes() == 0; });

        // The drain window counts from the last request, since askedAtMs is not updated after the
        // third ask.
        if (drained || now - probe->askedAtMs > drainWaitMs)
            finishProbe (true);
    }
}

// The attempt time is stored at the start, so a unit whose ports fail to open waits retryAfterMs
// before it is tried again. The inputs are registered with the collector before any of them
// starts, and requests go out only once every port is open.
void WindowsPortResolver::startProbe (const Unit& unit)
{
    probe = std::make_unique<Probe>();
    probe->unit = unit;
    lastAttemptMs[unit.key] = nowMs();

    std::vector<MidiSystem::Input*> opened;

    for (const auto& port : unit.inputs)
    {
        auto input = system.openInput (port.identifier, probe->collector);

        if (input == nullptr)
        {
            // finishProbe closes whatever was already opened and clears probe, which the caller
            // relies on.
            finishProbe (false);
            return;
        }

        opened.push_back (input.get());
        probe->inputs.push_back (std::move (input));
    }

    probe->collector.setInputs (opened);

    for (const auto& port : unit.outputs)
    {
        auto output = system.openOutput (port.identifier);

        if (output == nullptr)
        {
            finishProbe (false);
            return;
        }

        probe->outputs.push_back (std::move (output));
    }

    for (auto& input : probe->inputs)
        input->start();

    probe->ask (0);
}

// Moves the probe out first, so probe is already null while its ports close. Updating
// lastAttemptMs here starts the retry delay from the end of the probe. Outputs close first, then
// inputs stop and are destroyed, and the collector is destroyed last along with finished.
void WindowsPortResolver::finishProbe (bool answered)
{
    auto finished = std::move (probe);
    lastAttemptMs[finished->unit.key] = nowMs();

    finished->outputs.clear();

    for (auto& input : finished->inputs)
        input->stop();

    finished->inputs.clear();

    // Nothing is recorded unless every jack answered and the processors match on both sides.
    if (! answered || ! finished->hasFoundEveryProcessor())
        return;

    for (size_t jack = 0; jack < jacks; ++jack)
    {
        confirmed[confirmationKey (finished->unit.outputs[jack], false)] = finished->outputProcessors[jack];
        confirmed[confirmationKey (finished->unit.inputs[jack], true)] = finished->inputProcessors[jack];
    }
}

// Looks the identifier up in the current listing, since the confirmation key needs the port's
// present name. The result is empty when the port is unlisted or unconfirmed.
juce::String WindowsPortResolver::findResolvedName (const juce::String& identifier, bool input)
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);

    for (const auto& port : input ? system.getInputs() : system.getOutputs())
    {
        if (port.identifier != identifier)
            continue;

        const auto found = confirmed.find (confirmationKey (port, input));
        return found != confirmed.end() ? identity::getPortName (found->second) : juce::String();
    }

    return {};
}

std::unique_ptr<MidiSystem::Input> WindowsPortResolver::openInput (const juce::String& identifier,
                                                                   InputCallback& callback)
{
    // The name is resolved before the port opens; an unresolved port is returned as the system
    // gives it, without a wrapper.
    const auto name = findResolvedName (identifier, true);
    auto input = system.openInput (identifier, callback);

    if (input == nullptr || name.isEmpty())
        return input;

    return std::make_unique<RenamedInput> (std::move (input), name);
}

std::unique_ptr<MidiSystem::Output> WindowsPortResolver::openOutput (const juce::String& identifier)
{
    const auto name = findResolvedName (identifier, false);
    auto output = system.openOutput (identifier);

    if (output == nullptr || name.isEmpty())
        return output;

    return std::make_unique<RenamedOutput> (std::move (output), name);
}
