#include "DeviceCommon.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

namespace kxdevice
{
const char* commonOptionsHelp =
    "  PORT is control, audio or graphics (or the full name, e.g. \"KX Audio\").\n"
    "  --version [PORT=]W.X.Y.Z  firmware version the identity reply reports (default 0.0.0.0)\n"
    "  --reply [PORT=]MODE       answer identity requests: normal, malformed (36 bytes) or none\n"
    "  --expect PORT=FILE        the next image PORT must receive is FILE, byte for byte (repeatable);\n"
    "                            without it images are checked by their structure\n"
    "  --images N                stop once N images have arrived on all ports together\n"
    "  --keep-running            do not stop by itself once the expected images have arrived\n"
    "  --timeout SECONDS         stop after this long\n";

std::array<std::uint8_t, 4> parseVersion (const std::string& text)
{
    std::array<std::uint8_t, 4> version {};
    size_t start = 0;

    for (size_t i = 0; i < 4; ++i)
    {
        const auto dot = text.find ('.', start);

        if ((i < 3) != (dot != std::string::npos))
            throw UsageError ("a version is four numbers W.X.Y.Z, got \"" + text + "\"");

        // The 0 to 127 range keeps each number a 7-bit value, as the bytes of a SysEx message
        // between F0 and F7 must be.
        version[i] = (std::uint8_t) parseNumber (text.substr (start, dot - start), 0, 127, "version number");
        start = dot + 1;
    }

    return version;
}

namespace
{
ReplyMode parseReplyMode (const std::string& text)
{
    if (text == "normal")
        return ReplyMode::normal;
    if (text == "malformed")
        return ReplyMode::malformed;
    if (text == "none")
        return ReplyMode::none;

    throw UsageError ("unknown reply mode \"" + text + "\"");
}

/** Takes argv[index] and its value if it is one of the common options. Returns how many
    arguments it used (0: not a common option). */
int parseCommonOption (CommonOptions& options, int argc, char** argv, int index)
{
    const std::string option = argv[index];

    // This is the only common option without a value, so it uses one argument; the options below
    // use two.
    if (option == "--keep-running")
    {
        options.keepRunning = true;
        return 1;
    }

    static const char* const withValue[] = { "--version", "--reply", "--expect", "--images", "--timeout" };

    if (std::find (std::begin (withValue), std::end (withValue), option) == std::end (withValue))
        return 0;

    if (index + 1 >= argc)
        throw UsageError ("missing value for " + option);

    const std::string argument = argv[index + 1];
    std::string value;

    if (option == "--version")
    {
        for (auto port : splitPortValue (argument, value, false))
            options.versions[(size_t) port] = parseVersion (value);
    }
    else if (option == "--reply")
    {
        const auto ports = splitPortValue (argument, value, false);
        const auto mode = parseReplyMode (value);

        for (auto port : ports)
            options.replies[(size_t) port] = mode;
    }
    else if (option == "--expect")
    {
        // PORT= is required here, so the list holds one index; repeated --expect options are kept
        // in the order given and reach the receivers in that order.
        const auto port = splitPortValue (argument, value, true).front();
        options.expectations.emplace_back (port, value);
    }
    else if (option == "--images")
        options.stopAfterImages = (int) parseNumber (argument, 1, 1000000, "image count");
    else
        options.timeoutSeconds = (double) parseNumber (argument, 1, 86400, "timeout");

    return 2;
}
} // namespace

void parseCommandLine (int argc,
                       char** argv,
                       CommonOptions& options,
                       void (*printUsage) (std::ostream&),
                       const std::function<bool (const std::string& option, const std::string& value)>& takeOption)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];

        if (option == "--help" || option == "-h")
        {
            printUsage (std::cout);
            std::exit (0);
        }

        if (const auto used = parseCommonOption (options, argc, argv, i); used > 0)
        {
            // used counts the option and its value; the loop's own ++i covers one of them, so a
            // value option moves i past its value.
            i += used - 1;
            continue;
        }

        // Any other option must come with a value, which is handed to takeOption and skipped; an
        // unknown option standing last is reported here.
        if (i + 1 >= argc)
            throw UsageError ("unknown option or missing value: " + option);

        if (! takeOption (option, argv[++i]))
            throw UsageError ("unknown option " + option);
    }
}

double nowMs()
{
    using namespace std::chrono;
    // The steady clock's epoch is arbitrary, so only the difference between two calls means
    // anything; runUntilOver uses such differences for the timeout.
    return duration<double, std::milli> (steady_clock::now().time_since_epoch()).count();
}

std::vector<int> splitPortValue (const std::string& argument, std::string& value, bool portRequired)
{
    // Splits at the first '=', so "audio=a=b" gives port audio and value "a=b"; the port part may
    // be a key or a full name such as "KX Audio".
    const auto equals = argument.find ('=');

    if (equals == std::string::npos)
    {
        if (portRequired)
            throw UsageError ("expected PORT=VALUE, got \"" + argument + "\"");
        value = argument;
        return { 0, 1, 2 };
    }

    const auto port = findPort (argument.substr (0, equals));

    if (port < 0)
        throw UsageError ("unknown port \"" + argument.substr (0, equals) + "\"");

    value = argument.substr (equals + 1);
    return { port };
}

long parseNumber (const std::string& text, long low, long high, const char* what)
{
    char* end = nullptr;
    const auto value = std::strtol (text.c_str(), &end, 10);

    // strtol alone would read "" as 0 and "12x" as 12, so empty text and trailing characters are
    // rejected; an out-of-range number comes back clamped and then fails the bounds.
    if (text.empty() || *end != '\0' || value < low || value > high)
        throw UsageError (std::string ("bad ") + what + " \"" + text + "\"");

    return value;
}

Bytes readFile (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);

    if (! file)
        throw UsageError ("cannot read " + path);

    return Bytes (std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>());
}

std::vector<PortReceiver> makeReceivers (const CommonOptions& options, int pieceSize, PortReceiver::Arrival arrival)
{
    std::vector<PortReceiver> receivers;

    // Receivers are created in getPorts() order, so a port index from the options selects that
    // port's receiver.
    for (const auto& info : getPorts())
        receivers.emplace_back (info, pieceSize, arrival);

    for (const auto& [port, path] : options.expectations)
        receivers[(size_t) port].expect (readFile (path), path);

    return receivers;
}

bool isRunComplete (const CommonOptions& options,
                    const std::vector<PortReceiver>& receivers,
                    const std::array<bool, 3>& unplugged)
{
    // With --keep-running the run ends only through a stop request or the timeout.
    if (options.keepRunning)
        return false;

    // An image count overrides the expectations: only the total across all ports is compared with
    // it.
    if (options.stopAfterImages > 0)
    {
        int images = 0;
        for (const auto& receiver : receivers)
            images += receiver.getNumImages();
        return images >= options.stopAfterImages;
    }

    // Without any expectation the run never completes by itself; a port still waiting holds the
    // run open only while it is plugged in.
    bool anyExpectations = false;

    for (size_t i = 0; i < receivers.size(); ++i)
    {
        anyExpectations = anyExpectations || receivers[i].hasExpectations();
        if (receivers[i].expectsMore() && ! unplugged[i])
            return false;
    }

    return anyExpectations;
}

int finishAndReport (std::vector<PortReceiver>& receivers, const std::array<bool, 3>& unplugged, std::ostream& out)
{
    bool sound = true;
    bool missing = false;

    for (size_t i = 0; i < receivers.size(); ++i)
    {
        auto& receiver = receivers[i];
        // Whether images are still missing is read before finish() settles the receiver.
        missing = missing || (receiver.expectsMore() && ! unplugged[i]);
        receiver.finish();
        sound = sound && receiver.isSound();

        for (const auto& line : receiver.getReport())
            out << line << "\n";
    }

    // A missing image outranks a mismatch: 3 when one is missing, else 1 when any receiver is not
    // sound, else 0.
    return missing ? 3 : sound ? 0 : 1;
}
} // namespace kxdevice
