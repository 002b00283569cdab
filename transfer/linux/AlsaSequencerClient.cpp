#include "transfer/linux/AlsaSequencerClient.h"

#include <alsa/asoundlib.h>

AlsaSequencerClient::AlsaSequencerClient (const juce::String& clientName)
{
    if (snd_seq_open (&handle, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
    {
        handle = nullptr;
        return;
    }

    snd_seq_set_client_name (handle, clientName.toRawUTF8());

    // Readable but not subscribable, so that it never shows up among the MIDI inputs.
    sourcePort = snd_seq_create_simple_port (
        handle, "firmware out", SND_SEQ_PORT_CAP_READ, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);

    // Writable but not subscribable, so that it never shows up among the MIDI outputs; the
    // system's announcements come in here.
    const auto announcements =
        snd_seq_create_simple_port (handle, "port changes", SND_SEQ_PORT_CAP_WRITE, SND_SEQ_PORT_TYPE_APPLICATION);
    watching = announcements >= 0 &&
               snd_seq_connect_from (handle, announcements, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) >= 0;
}

AlsaSequencerClient::~AlsaSequencerClient()
{
    if (handle != nullptr)
        snd_seq_close (handle);
}

bool AlsaSequencerClient::sendSysex (int destClient, int destPort, const juce::uint8* data, int size)
{
    const std::lock_guard<std::mutex> guard (mutex);

    if (handle == nullptr || sourcePort < 0)
        return false;

    snd_seq_event_t event;
    snd_seq_ev_clear (&event);
    snd_seq_ev_set_source (&event, (unsigned char) sourcePort);
    snd_seq_ev_set_dest (&event, (unsigned char) destClient, (unsigned char) destPort);
    snd_seq_ev_set_direct (&event);
    // ALSA takes a non-const pointer but only copies from it.
    snd_seq_ev_set_sysex (&event, (unsigned int) size, const_cast<juce::uint8*> (data));

    return snd_seq_event_output_direct (handle, &event) >= 0;
}

juce::Array<juce::MidiDeviceInfo> AlsaSequencerClient::listPorts (bool sources)
{
    const std::lock_guard<std::mutex> guard (mutex);
    juce::Array<juce::MidiDeviceInfo> devices;

    if (handle == nullptr)
        return devices;

    // Subscribable ports only: those are the ones others connect to (JUCE's and this client's
    // own ports are not, so they never show up).
    const auto wanted = (unsigned int) (sources ? SND_SEQ_PORT_CAP_SUBS_READ : SND_SEQ_PORT_CAP_SUBS_WRITE);

    snd_seq_client_info_t* clientInfo = nullptr;
    snd_seq_client_info_alloca (&clientInfo);
    // From the first client after the system's own, whose timer and announcements are no
    // MIDI devices.
    snd_seq_client_info_set_client (clientInfo, SND_SEQ_CLIENT_SYSTEM);

    snd_seq_port_info_t* portInfo = nullptr;
    snd_seq_port_info_alloca (&portInfo);

    while (snd_seq_query_next_client (handle, clientInfo) >= 0)
    {
        const auto client = snd_seq_client_info_get_client (clientInfo);
        snd_seq_port_info_set_client (portInfo, client);
        snd_seq_port_info_set_port (portInfo, -1);

        while (snd_seq_query_next_port (handle, portInfo) >= 0)
        {
            if ((snd_seq_port_info_get_capability (portInfo) & wanted) == 0)
                continue;

            devices.add ({ juce::String::fromUTF8 (snd_seq_port_info_get_name (portInfo)),
                           juce::String (client) + "-" + juce::String (snd_seq_port_info_get_port (portInfo)) });
        }
    }

    return devices;
}

bool AlsaSequencerClient::describePort (int client, int port, PortInfo& info)
{
    const std::lock_guard<std::mutex> guard (mutex);

    if (handle == nullptr)
        return false;

    snd_seq_port_info_t* portInfo = nullptr;
    snd_seq_port_info_alloca (&portInfo);

    if (snd_seq_get_any_port_info (handle, client, port, portInfo) < 0)
        return false;

    snd_seq_client_info_t* clientInfo = nullptr;
    snd_seq_client_info_alloca (&clientInfo);

    if (snd_seq_get_any_client_info (handle, client, clientInfo) < 0)
        return false;

    info.name = juce::String::fromUTF8 (snd_seq_port_info_get_name (portInfo));
    info.card = snd_seq_client_info_get_type (clientInfo) == SND_SEQ_KERNEL_CLIENT
                    ? snd_seq_client_info_get_card (clientInfo)
                    : -1;
    return true;
}

juce::int64 AlsaSequencerClient::getPortsGeneration()
{
    const std::lock_guard<std::mutex> guard (mutex);

    if (handle == nullptr || ! watching)
        return ++generation;

    auto changed = false;

    for (;;)
    {
        snd_seq_event_t* event = nullptr;
        const auto result = snd_seq_event_input (handle, &event);

        if (result == -ENOSPC)
        {
            // Announcements were lost: anything may have changed.
            changed = true;
            continue;
        }

        if (result < 0 || event == nullptr)
            break;

        // A client's start or exit changes no listing by itself: its ports are announced one by
        // one, also when it exits with them.
        changed = changed || (event->type >= SND_SEQ_EVENT_PORT_START && event->type <= SND_SEQ_EVENT_PORT_CHANGE);
    }

    if (changed)
        ++generation;

    return generation;
}

bool AlsaSequencerClient::parseAddress (const juce::String& identifier, int& client, int& port)
{
    const auto dash = identifier.indexOfChar ('-');

    if (dash <= 0 || ! identifier.containsOnly ("0123456789-"))
        return false;

    const auto clientText = identifier.substring (0, dash);
    const auto portText = identifier.substring (dash + 1);

    if (portText.isEmpty() || portText.containsChar ('-'))
        return false;

    client = clientText.getIntValue();
    port = portText.getIntValue();
    return client >= 0 && client < 256 && port >= 0 && port < 256;
}
