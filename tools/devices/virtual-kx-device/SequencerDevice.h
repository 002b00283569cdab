#pragma once

#include "HandOff.h"
#include "VirtualOptions.h"

#include <alsa/asoundlib.h>
#include <atomic>

namespace kxdevice
{
/**
    The KX unit on the ALSA sequencer: three ports by the unit's names that answer the identity
    request and receive firmware. A thread that does nothing else takes every event as soon as
    the kernel has it; the main thread checks what it took, which on a slow (emulated) processor
    may take a while for a whole image.
*/
class SequencerDevice
{
public:
    /** Opens the sequencer and creates the ports; an ALSA error ends the program with status 2. */
    explicit SequencerDevice (const VirtualOptions& options);
    ~SequencerDevice();

    SequencerDevice (const SequencerDevice&) = delete;
    SequencerDevice& operator= (const SequencerDevice&) = delete;

    /** Until the run is over; prints the report and returns the exit status. */
    int run();

private:
    /** What the reading thread took from the sequencer, for the checking thread. */
    struct Taken
    {
        enum class Kind
        {
            event,    // one sequencer event
            overflow, // the kernel discarded input before it could be read
            counts    // everything that had arrived when the counts were asked for is ahead of this
        };

        Kind kind = Kind::event;
        int type = 0;
        int port = -1;
        Bytes data;
        double timeMs = 0.0;
    };

    int createPort (const char* name);
    std::string describeCounts() const;
    void readUntilStopped();
    void readPending();
    void handle (const Taken& taken);
    void reply (size_t index);

    const VirtualOptions& options;
    std::vector<PortReceiver> receivers;
    std::array<int, 3> ports { -1, -1, -1 };
    std::array<bool, 3> unplugged { false, false, false };
    snd_seq_t* seq = nullptr;
    HandOff<Taken> taken;
    std::atomic<bool> readerShouldStop { false };
};
} // namespace kxdevice
