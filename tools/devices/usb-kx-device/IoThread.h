#pragma once

#include <atomic>
#include <csignal>
#include <thread>
#include <utility>

namespace kxusb
{
/** Interrupts an endpoint thread's blocking read or write; it does nothing else. */
constexpr int interruptSignal = SIGUSR2;

/**
    Sets the interrupt signal up, without SA_RESTART so that the call it interrupts returns, and
    leaves it to the endpoint threads: the main thread blocks it. Call it before any thread starts.
*/
void installInterruptSignal();

/**
    A thread that leaves the signals to the main thread, so that they always wake its poll; all
    but the one given, if any.
*/
template <typename Function> std::thread startThread (Function function, int allowedSignal = 0)
{
    sigset_t blocked, previous;
    sigfillset (&blocked);
    if (allowedSignal != 0)
        sigdelset (&blocked, allowedSignal);
    pthread_sigmask (SIG_SETMASK, &blocked, &previous);
    std::thread thread (std::move (function));
    pthread_sigmask (SIG_SETMASK, &previous, nullptr);
    return thread;
}

/**
    A thread doing blocking endpoint I/O: ending it means a signal to interrupt the read or
    write it may be waiting in, until it has seen that it is to stop.
*/
class IoThread
{
public:
    template <typename Function> void start (Function function)
    {
        thread = startThread (
            [this, function]
            {
                function();
                finished = true;
            },
            interruptSignal);
    }

    void stop();

    bool isStopping() const { return stopping; }

private:
    std::atomic<bool> stopping { false }, finished { false };
    std::thread thread;
};
} // namespace kxusb
