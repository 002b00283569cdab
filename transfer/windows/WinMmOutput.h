#pragma once

#include "transfer/MidiSystem.h"
#include "transfer/windows/WinMmCalls.h"

#include <memory>

/**
    An output on a WinMM port that sends every message whole, with its bytes unchanged, as one
    long message (midiOutLongMsg), whatever its length. JUCE's Windows output sends messages of
    up to 3 bytes with midiOutShortMsg, which reads 4 bytes and drops the SysEx framing, and it
    ignores errors: a firmware image whose last piece is short would end in garbage.

    Drivers block in midiOutLongMsg until they are done with the message, for as long as the
    device takes to read it. So the calls are made on a thread of the output's own: a send only
    queues the message, and a driver that blocks, even for good, holds up neither the caller nor
    another port. The thread hands the messages to the driver one at a time, each only once the
    one before is done, and keeps the spacing of the sender: a message never follows the one
    before sooner than the closest the sender ever handed two over. The next message may be
    handed over while one is still with the driver or waiting for its turn, so that a slow
    driver is kept busy and the wait never holds the sender back (which would stretch the very
    gaps the spacing is learnt from).

    A header is unprepared and freed as soon as the driver is done with it, so nothing is left
    to reset at close. Any error of prepare, send or unprepare makes the output failed for good;
    what was queued then never goes.
*/
class WinMmOutput final : public MidiSystem::Output
{
public:
    /** Opens the WinMM output of this device number under the given name; null if it does not
        open. When result is given it receives WinMM's answer (allocated: another program holds
        the port). */
    static std::unique_ptr<WinMmOutput> open (std::unique_ptr<WinMmCalls> calls,
                                              int deviceNumber,
                                              const juce::String& name,
                                              WinMmCalls::Result* result = nullptr);

    /** Drops what is still queued, lets the driver finish the message it holds for a moment, and
        closes the port. A message the driver does not give back in that time is taken back with
        a reset (the port has failed anyway); if even that does not return it, the handle and
        the message are left to the writing thread, which closes them should the driver ever
        return. Nobody waits longer than that moment. */
    ~WinMmOutput() override;

    juce::String getName() const override { return name; }
    void sendMessageNow (const juce::MidiMessage& message) override;
    bool hasFailed() const override;
    int getPendingBytes() override;
    bool isReadyForNextMessage() override;

    /** The outputs as the port manager lists them, in device-number order: each under its name
        and, as JUCE identifies WinMM ports, its device interface (its name where it has none),
        with "-2", "-3" and so on added to names and identifiers that repeat. */
    static juce::Array<juce::MidiDeviceInfo> listOutputs (const std::vector<WinMmCalls::Device>& devices);

    /** How long closing waits for the driver to finish the message it holds before resetting. */
    static constexpr int closeWaitMs = 250;

private:
    struct Writer;

    WinMmOutput (std::shared_ptr<Writer> writerToUse, const juce::String& nameToUse);

    std::shared_ptr<Writer> writer;
    const juce::String name;

    JUCE_DECLARE_NON_COPYABLE (WinMmOutput)
};
