/*
 * Installs a handler for the interrupt signal that does nothing, and ends an I/O thread by sending
 * it that signal until the thread has marked itself finished.
 */
#include "IoThread.h"

#include <chrono>

namespace kxusb
{
namespace
{
void onInterruptSignal (int) {}
} // namespace

void installInterruptSignal()
{
    struct sigaction interrupt = {};
    interrupt.sa_handler = onInterruptSignal;
    sigaction (interruptSignal, &interrupt, nullptr);

    sigset_t own;
    sigemptyset (&own);
    sigaddset (&own, interruptSignal);
    pthread_sigmask (SIG_BLOCK, &own, nullptr);
}

void IoThread::stop()
{
    stopping = true;

    // Sent again every 5 ms, since a signal that arrives before the thread enters its blocking
    // call does not end that call.
    while (thread.joinable() && ! finished)
    {
        pthread_kill (thread.native_handle(), interruptSignal);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    if (thread.joinable())
        thread.join();
}
} // namespace kxusb
