/*
 * Builds the identity request from the device table's bytes and recognises the device's reply by
 * its SysEx data size and header bytes, then maps the reply's processor byte to a port name.
 */
#include "transfer/IdentityMessages.h"

#include "transfer/DeviceTable.h"

namespace identity
{
juce::MidiMessage makeRequest()
{
    return juce::MidiMessage (DeviceTable::identityRequest, (int) sizeof (DeviceTable::identityRequest), 0.0);
}

bool isReplyData (const juce::uint8* data)
{
    for (const auto& byte : DeviceTable::identityReplyHeader)
        if (data[byte.offset] != byte.value)
            return false;

    return true;
}

const juce::uint8* findReplyData (const juce::MidiMessage& message)
{
    // The size check comes first, so isReplyData and getProcessor never read past the end of the
    // data.
    if (! message.isSysEx() || message.getSysExDataSize() != replyDataSize || ! isReplyData (message.getSysExData()))
        return nullptr;

    return message.getSysExData();
}

int getProcessor (const juce::uint8* replyData)
{
    return replyData[DeviceTable::identityReplyProcessorOffset];
}

juce::String getPortName (int processor)
{
    if (const auto* port = DeviceTable::findPort (DeviceTable::findPortOfProcessor (processor)))
        return port->name;

    return {};
}
} // namespace identity
