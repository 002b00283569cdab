#pragma once

#include "Gadget.h"
#include "IoThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace kxusb
{
/** Writes the IN endpoint on its own thread: a write waits until the host reads it. */
class InWriter
{
public:
    explicit InWriter (const std::string& path);
    ~InWriter();

    /** Queues event packets for the host. */
    void send (Bytes packets);

private:
    void run();

    Endpoint endpoint;
    std::mutex mutex;
    std::condition_variable wakeUp;
    std::deque<Bytes> pending;
    bool stop = false;
    IoThread io;
};
} // namespace kxusb
