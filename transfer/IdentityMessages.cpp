#include "transfer/IdentityMessages.h"

namespace identity
{
juce::MidiMessage makeRequest()
{
    static const juce::uint8 request[] = { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 };
    return juce::MidiMessage (request, (int) sizeof (request), 0.0);
}

bool isReplyData (const juce::uint8* data)
{
    return data[0] == 0x7E && data[2] == 0x06 && data[3] == 0x02 && data[4] == 0x00 && data[5] == 0x6A &&
           data[6] == 0x13 && data[7] == 0x5A;
}

const juce::uint8* findReplyData (const juce::MidiMessage& message)
{
    if (! message.isSysEx() || message.getSysExDataSize() != replyDataSize || ! isReplyData (message.getSysExData()))
        return nullptr;

    return message.getSysExData();
}

int getProcessor (const juce::uint8* replyData)
{
    return replyData[14];
}

juce::String getPortName (int processor)
{
    switch (processor)
    {
    case 0x00:
        return "KX Control";
    case 0x10:
        return "KX Audio";
    case 0x20:
        return "KX Graphics";
    default:
        return {};
    }
}
} // namespace identity
