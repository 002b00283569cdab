#include "ServicePipe.h"

#include <chrono>

namespace kxwinmm
{
ServicePipe::ServicePipe (int sendTimeoutMsToUse) : sendTimeoutMs (sendTimeoutMsToUse) {}

bool ServicePipe::send (const std::uint8_t* data, size_t size)
{
    const auto needed = headerSize + size;

    if (size == 0 || size > maximumMessage)
        return false;

    std::unique_lock<std::mutex> lock (mutex);

    // One byte of the ring stays free, so that a full ring is not taken for an empty one.
    while (! closed && capacity - 1 - used < needed)
    {
        if (stalled)
            return false; // dropped at once: the service has not moved since it stalled

        const auto before = readPosition;
        if (! changed.wait_for (
                lock, std::chrono::milliseconds (roomTimeoutMs), [&] { return closed || readPosition != before; }))
        {
            stalled = true;
            stalledReadPosition = readPosition;
            return false;
        }
    }

    if (closed)
        return false;

    messages.emplace_back (data, data + size);
    used += needed;
    writePosition += needed;
    const auto end = writePosition;
    changed.notify_all();

    if (stalled)
    {
        if (readPosition == stalledReadPosition)
            return false; // written, and the service may still read it, but the send has failed
        stalled = false;
    }

    // Every read the service makes restarts the wait; only a whole timeout without one ends it.
    while (readPosition < end)
    {
        const auto before = readPosition;
        if (! changed.wait_for (
                lock, std::chrono::milliseconds (sendTimeoutMs), [&] { return closed || readPosition != before; }))
        {
            stalled = true;
            stalledReadPosition = readPosition;
            return false;
        }

        if (closed)
            return false;
    }

    return true;
}

bool ServicePipe::receive (Bytes& message)
{
    std::unique_lock<std::mutex> lock (mutex);
    changed.wait (lock, [this] { return closed || ! messages.empty(); });

    if (closed)
        return false;

    message = std::move (messages.front());
    messages.pop_front();
    used -= headerSize + message.size();
    readPosition += headerSize + message.size();
    changed.notify_all();
    return true;
}

void ServicePipe::close()
{
    {
        const std::lock_guard<std::mutex> guard (mutex);
        closed = true;
        messages.clear();
        used = 0;
    }
    changed.notify_all();
}
} // namespace kxwinmm
