#pragma once

#include "DeviceCommon.h"

#include <atomic>
#include <functional>
#include <ostream>
#include <string>

/**
    The skeleton the stand-in programs on Linux share (virtual-kx-device on the ALSA sequencer,
    usb-kx-device on gadgetfs): the usage text and what a bad command line gets, what the signals
    ask for, whole lines on the output from any thread, and a run that ends once the device has
    all it expects, when it is told to stop, or at its timeout.
*/
namespace kxdevice
{
struct Program
{
    const char* name;           // the first word of every line the program says
    const char* ownOptionsHelp; // usage lines of the options only this program takes
    bool resets = false;        // SIGHUP asks for a reset (else it ends the program, as by default)
};

/** What the signals asked for: the handlers only set these, the program takes them. */
struct Requests
{
    std::atomic<bool> stop { false };   // SIGTERM, SIGINT
    std::atomic<bool> counts { false }; // SIGUSR1: say what has arrived so far
    std::atomic<bool> reset { false };  // SIGHUP, where the program resets
};

Requests& requests();

/** "NAME: line" on stdout, whole, from any thread. */
void say (const std::string& line);

/** "NAME: line" on stderr. */
void complain (const std::string& line);

/** The running program's usage: its name, the common options and its own. */
void printUsage (std::ostream& out);

/**
    main() of a stand-in: installs the signal handlers and returns what body returns (body reads
    the options with parseCommandLine and runs the device). A bad command line, or a file named
    there that cannot be read, prints the usage and ends with 2; any other failure says what
    failed and ends with 2.
*/
int runProgram (const Program& program, const std::function<int()>& body);

enum class Ending
{
    done,    // the device has everything it was told to expect
    stopped, // by a signal
    timedOut // --timeout
};

/**
    Calls step, which waits a little for something to do and does it, until isComplete, a stop
    request or the timeout of the options ends the run.
*/
Ending
runUntilOver (const CommonOptions& options, const std::function<bool()>& isComplete, const std::function<void()>& step);

/** Settles every port, prints its report and how the run ended; returns the exit status. */
int reportAndEnd (std::vector<PortReceiver>& receivers, const std::array<bool, 3>& unplugged, Ending ending);
} // namespace kxdevice
