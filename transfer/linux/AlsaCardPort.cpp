#include "transfer/linux/AlsaCardPort.h"

#include "transfer/linux/AlsaSequencerClient.h"

#include <alsa/asoundlib.h>

namespace
{
// The sequencer numbers a card's MIDI ports device * 32 + subdevice.
constexpr int portsPerDevice = 32;

juce::String substreamName (int card, int device, int subdevice)
{
    snd_ctl_t* control = nullptr;

    if (snd_ctl_open (&control, ("hw:" + juce::String (card)).toRawUTF8(), 0) < 0)
        return {};

    snd_rawmidi_info_t* info = nullptr;
    snd_rawmidi_info_alloca (&info);
    snd_rawmidi_info_set_device (info, (unsigned int) device);
    snd_rawmidi_info_set_subdevice (info, (unsigned int) subdevice);
    snd_rawmidi_info_set_stream (info, SND_RAWMIDI_STREAM_OUTPUT);

    juce::String name;

    if (snd_ctl_rawmidi_info (control, info) >= 0)
    {
        name = juce::String::fromUTF8 (snd_rawmidi_info_get_subdevice_name (info));

        // A device of one substream may leave it unnamed: the sequencer then uses the device's name.
        if (name.isEmpty())
            name = juce::String::fromUTF8 (snd_rawmidi_info_get_name (info));
    }

    snd_ctl_close (control);
    return name;
}
} // namespace

std::optional<AlsaCardPort> AlsaCardPort::find (AlsaSequencerClient& sequencer, int client, int port)
{
    AlsaSequencerClient::PortInfo info;

    if (! sequencer.describePort (client, port, info) || info.card < 0)
        return std::nullopt;

    AlsaCardPort cardPort;
    cardPort.card = info.card;
    cardPort.device = port / portsPerDevice;
    cardPort.subdevice = port % portsPerDevice;
    cardPort.name = info.name;

    // The numbering is the sequencer's habit, not a promise: the name must agree too.
    if (substreamName (cardPort.card, cardPort.device, cardPort.subdevice) != cardPort.name)
        return std::nullopt;

    return cardPort;
}

juce::String AlsaCardPort::getRawMidiName() const
{
    return "hw:" + juce::String (card) + "," + juce::String (device) + "," + juce::String (subdevice);
}
