#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/**
    The identity exchange with the device: the MIDI Identity Request the updater sends, and the
    device's reply, which names the processor behind the port and its firmware version.
*/
namespace identity
{
/** Bytes of SysEx data (between F0 and the last byte) in the device's reply. */
constexpr int replyDataSize = 35;

/** F0 7E 7F 06 01 F7: the Identity Request, to all devices. */
juce::MidiMessage makeRequest();

/** Whether 35 bytes of SysEx data are the device's identity reply (its header; the rest is not looked at). */
bool isReplyData (const juce::uint8* sysexData);

/** The reply's SysEx data when the message is the device's identity reply, otherwise null. */
const juce::uint8* findReplyData (const juce::MidiMessage& message);

/** The processor code in a reply's data: 0x00 control, 0x10 audio, 0x20 graphics, or anything. */
int getProcessor (const juce::uint8* replyData);

/** The device's port of a processor code ("KX Control", "KX Audio", "KX Graphics"); empty for others. */
juce::String getPortName (int processor);
} // namespace identity
