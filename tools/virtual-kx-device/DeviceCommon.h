#pragma once

#include "PortReceiver.h"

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
    Takes argv[index] and its value if it is one of the common options. Returns how many
    arguments it used (0: not a common option). Throws UsageError.
*/
int parseCommonOption (CommonOptions& options, int argc, char** argv, int index);

/** "PORT=VALUE", or where allowed just "VALUE" for every port; returns the port indices. */
std::vector<int> splitPortValue (const std::string& argument, std::string& value, bool portRequired);

long parseNumber (const std::string& text, long low, long high, const char* what);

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
