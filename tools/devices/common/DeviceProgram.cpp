#include "DeviceProgram.h"

#include <csignal>
#include <iostream>
#include <mutex>

namespace kxdevice
{
namespace
{
// Set by runProgram; until then messages carry the name "kx-device".
const Program* running = nullptr;

void onStopSignal (int)
{
    requests().stop = true;
}

void onCountsSignal (int)
{
    requests().counts = true;
}

void onResetSignal (int)
{
    requests().reset = true;
}

const char* nameOf (const Program* program)
{
    return program != nullptr ? program->name : "kx-device";
}
} // namespace

Requests& requests()
{
    static Requests all;
    return all;
}

void say (const std::string& line)
{
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock (mutex);
    std::cout << nameOf (running) << ": " << line << std::endl;
}

void complain (const std::string& line)
{
    std::cerr << nameOf (running) << ": " << line << "\n";
}

void printUsage (std::ostream& out)
{
    out << "usage: " << nameOf (running) << " [options]\n"
        << commonOptionsHelp << (running != nullptr ? running->ownOptionsHelp : "");
}

int runProgram (const Program& program, const std::function<int()>& body)
{
    running = &program;

    std::signal (SIGTERM, onStopSignal);
    std::signal (SIGINT, onStopSignal);
    std::signal (SIGUSR1, onCountsSignal);
    // SIGHUP raises the reset flag only for programs that declare resets.
    if (program.resets)
        std::signal (SIGHUP, onResetSignal);

    // UsageError derives from std::runtime_error, so its handler must come before the
    // std::exception handler for the usage to be printed.
    try
    {
        return body();
    }
    catch (const UsageError& error)
    {
        complain (error.what());
        printUsage (std::cerr);
        return 2;
    }
    catch (const std::exception& error)
    {
        complain (error.what());
        return 2;
    }
}

Ending
runUntilOver (const CommonOptions& options, const std::function<bool()>& isComplete, const std::function<void()>& step)
{
    const auto start = nowMs();

    while (! requests().stop && ! isComplete())
    {
        // A zero timeout means no limit; time is counted from the start of the loop.
        if (options.timeoutSeconds > 0 && nowMs() - start > options.timeoutSeconds * 1000.0)
            return Ending::timedOut;

        step();
    }

    // A stop request takes precedence over completion when both hold.
    return requests().stop ? Ending::stopped : Ending::done;
}

int reportAndEnd (std::vector<PortReceiver>& receivers, const std::array<bool, 3>& unplugged, Ending ending)
{
    const auto status = finishAndReport (receivers, unplugged, std::cout);
    say (ending == Ending::timedOut ? "timed out" : ending == Ending::stopped ? "stopped" : "done");
    return status;
}
} // namespace kxdevice
