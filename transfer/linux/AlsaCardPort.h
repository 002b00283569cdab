#pragma once

#include <juce_core/juce_core.h>
#include <optional>

class AlsaSequencerClient;

/**
    A MIDI port that belongs to a sound card's own driver (a USB MIDI device, say), as the
    sequencer shows it: one rawmidi substream of the card. The kernel buffers what is written
    to such a port until the device takes it, and the sequencer's route into that buffer drops
    what does not fit without telling the sender.
*/
struct AlsaCardPort
{
    int card = -1;
    int device = -1;
    int subdevice = -1;
    juce::String name;

    /** The card's port behind a sequencer address, as the given client sees it, or nothing when
        the port is a program's or cannot be matched to a substream of the same name. */
    static std::optional<AlsaCardPort> find (AlsaSequencerClient& sequencer, int client, int port);

    /** "hw:CARD,DEVICE,SUBDEVICE" */
    juce::String getRawMidiName() const;
};
