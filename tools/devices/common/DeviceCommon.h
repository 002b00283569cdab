#pragma once

#include "PortReceiver.h"

#include <functional>
#include <ostream>
#include <stdexcept>

/**
    What the two stand-ins for the unit (on the ALSA sequencer and on USB) have in common beyond
    the messages: the options with the same meaning in both, when a run is over, and the report.
*/
namespace kxdevice
{
/** A bad command line; the message says what was wrong. */
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct CommonOptions
{
    std::array<std::array<std::uint8_t, 4>, 3> versions {};
    std::array<ReplyMode, 3> replies { ReplyMode::normal, ReplyMode::normal, ReplyMode::normal };
    std::vector<std::pair<int, std::string>> expectations;
    int stopAfterImages = 0;
    bool keepRunning = false;
    double timeoutSeconds = 0.0;
};

/** Help lines of the common options, for a usage text. */
extern const char* commonOptionsHelp;

/**
    Reads the command line: -h or --help prints the usage and exits, the common options go into
    options, and every other option with its value goes to takeOption, which returns false for
    one it does not know. Throws UsageError.
*/
void parseCommandLine (int argc,
                       char** argv,
                       CommonOptions& options,
                       void (*printUsage) (std::ostream&),
                       const std::function<bool (const std::string& option, const std::string& value)>& takeOption);

/** A steady clock in milliseconds. */
double nowMs();

/** "PORT=VALUE", or where allowed just "VALUE" for every port; returns the port indices. */
std::vector<int> splitPortValue (const std::string& argument, std::string& value, bool portRequired);

long parseNumber (const std::string& text, long low, long high, const char* what);

/** "W.X.Y.Z", four numbers of 0 to 127. */
std::array<std::uint8_t, 4> parseVersion (const std::string& text);

/** The whole file; throws UsageError when it cannot be read. */
Bytes readFile (const std::string& path);

/** Receivers for the three ports, each expecting the images the options name. */
std::vector<PortReceiver> makeReceivers (const CommonOptions& options, int pieceSize, PortReceiver::Arrival arrival);

/** True once the run has nothing more to wait for. */
bool isRunComplete (const CommonOptions& options,
                    const std::vector<PortReceiver>& receivers,
                    const std::array<bool, 3>& unplugged);

/**
    Settles every port, prints its report and returns the exit status: 0 when everything matched,
    1 on any mismatch, 3 when an expected image did not arrive on a port still plugged in.
*/
int finishAndReport (std::vector<PortReceiver>& receivers, const std::array<bool, 3>& unplugged, std::ostream& out);
} // namespace kxdevice
