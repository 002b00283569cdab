#pragma once

#include "transfer/DeviceTable.h"

#include <juce_audio_basics/juce_audio_basics.h>

/**
    The identity exchange with the device: the MIDI Identity Request the updater sends, and the
    device's reply, which names the processor behind the port and its firmware version.
*/
namespace identity
{
/** Bytes of SysEx data (between F0 and the last byte) in the device's reply. */
constexpr int replyDataSize = DeviceTable::identityReplyDataSize;

/** The Identity Request, to all devices. */
juce::MidiMessage makeRequest();

/** Whether replyDataSize bytes of SysEx data are the device's identity reply (its header; the rest is not looked at).
 */
bool isReplyData (const juce::uint8* sysexData);

/** The reply's SysEx data when the message is the device's identity reply, otherwise null. */
const juce::uint8* findReplyData (const juce::MidiMessage& message);

/** The processor code in a reply's data: one of the device's, or anything. */
int getProcessor (const juce::uint8* replyData);

/** The name of the device's port behind a processor code; empty for others. */
juce::String getPortName (int processor);
} // namespace identity
