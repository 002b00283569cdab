#pragma once

#include "StandinOptions.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace kxwinmm
{
/**
    The road from one program's open WinMM output to Windows MIDI Services: a 4 KiB ring the
    program writes into and the service reads from, as microsoft/MIDI's MidiXProc does it.
    - A send waits until the service has read it, giving up after the send timeout (1 s) with no
      progress; the pipe then counts as stalled, and later sends fail at once while the service
      has read nothing more. A failed send stays in the ring: the device may still get it.
    - A send that finds no room waits up to 1 s for it, and is dropped if none comes (at once
      while stalled).
    - The service reads one message at a time and hands it to the device before it reads the
      next, so a device that stops taking stops the reading too.
*/
class ServicePipe
{
public:
    static constexpr size_t capacity = 4096;       // a page, as the service allocates it
    static constexpr size_t headerSize = 16;       // each message's byte count and time stamp
    static constexpr size_t maximumMessage = 2048; // the most one write may carry
    static constexpr int roomTimeoutMs = 1000;

    explicit ServicePipe (int sendTimeoutMs);

    /** The program's side: one message of at most maximumMessage bytes. False when it failed. */
    bool send (const std::uint8_t* data, size_t size);

    /** The service's side: the next message, blocking; false once the pipe is closed. */
    bool receive (Bytes& message);

    /** The program closed its port or the unit left: messages not yet read are dropped. */
    void close();

private:
    const int sendTimeoutMs;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Bytes> messages;
    size_t used = 0;
    std::uint64_t writePosition = 0, readPosition = 0; // in bytes since the start, never wrapping
    bool stalled = false;
    std::uint64_t stalledReadPosition = 0;
    bool closed = false;
};
} // namespace kxwinmm
