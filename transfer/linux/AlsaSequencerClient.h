#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <mutex>

typedef struct _snd_seq snd_seq_t;

/**
    The updater's own client of the ALSA sequencer, beside JUCE's: it lists the ports, sends raw
    SysEx events, tells what is behind a port (a sound card's driver, or a program), and watches
    the system's announcements so that the ports are listed again only when they have changed.
    It lives as long as the MIDI system that owns it, the program's whole run. JUCE's client, by
    contrast, exists only while one of JUCE's ports is open: listing through it while none is
    (during an update to a USB unit, or while the unit is away) starts and ends a client each
    time, announced to every sequencer program. Safe to use from any thread.
*/
class AlsaSequencerClient
{
public:
    /** Opens the client under the given name, which other sequencer programs show. Without a
        sequencer it lists nothing and sends nothing. */
    explicit AlsaSequencerClient (const juce::String& clientName);
    ~AlsaSequencerClient();

    /** Delivers the bytes unchanged as one SysEx event, directly to the port. True when the
        kernel accepted the event; never blocks. */
    bool sendSysex (int destClient, int destPort, const juce::uint8* data, int size);

    /** The ports other programs can connect to, in the system's order, as JUCE lists them: the
        sources (readable ports) or the destinations (writable ones), named by their port names,
        with identifiers "client-port". Empty when the sequencer cannot be reached. */
    juce::Array<juce::MidiDeviceInfo> listPorts (bool sources);

    /** What is behind a sequencer port. */
    struct PortInfo
    {
        juce::String name;
        int card = -1; // the sound card whose driver the port belongs to; -1 for a program's port
    };

    /** False when the port does not exist (or the sequencer cannot be reached). */
    bool describePort (int client, int port, PortInfo& info);

    /** A number that changes whenever the system has announced that ports came, went or changed
        since it was last asked; a fresh number on every call when announcements cannot be
        watched. Compare two to tell whether a listing is still good. */
    juce::int64 getPortsGeneration();

    /** JUCE lists ALSA ports as "client-port". */
    static bool parseAddress (const juce::String& identifier, int& client, int& port);

private:
    std::mutex mutex;
    snd_seq_t* handle = nullptr;
    int sourcePort = -1;
    bool watching = false;
    juce::int64 generation = 0;

    JUCE_DECLARE_NON_COPYABLE (AlsaSequencerClient)
};
