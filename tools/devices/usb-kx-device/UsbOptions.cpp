/*
 * Defines the USB device's own command-line options on top of the common ones, and parses them.
 * parseCommandLine hands each option it does not know to the lambda here, which fills UsbOptions
 * and returns false for anything none of these match. Once every option is read, each
 * --stop-reading-short port is checked for an --expect. sumExpectedImageBytes totals the expected
 * image files per port for the reader's short-of-the-end check.
 */
#include "UsbOptions.h"

#include "DeviceProgram.h"

#include <algorithm>

namespace kxusb
{
using namespace kxdevice;

const char* usbOptionsHelp =
    "  --stall PORT=B:MS[,...]   stop reading for MS ms once PORT has received B bytes (repeatable)\n"
    "  --stop-reading PORT=B     stop reading for good once PORT has received B bytes\n"
    "  --stop-reading-short [PORT=]N\n"
    "                            stop reading for good once the images expected on PORT (on all\n"
    "                            ports without PORT) are N bytes short of their end; needs --expect\n"
    "  --new-version [PORT=]W.X.Y.Z\n"
    "                            version the identity reply reports after a reset (see SIGHUP);\n"
    "                            repeated, the first after the first reset, the next after the\n"
    "                            next, the last after all later ones\n"
    "  --read-rate BPS           read no faster than BPS bytes per second (all ports together)\n"
    "  --disconnect PORT=B       leave the bus once PORT has received B bytes (as an unplug)\n"
    "  --gadget DIR              where gadgetfs is mounted (default /dev/gadget)\n"
    "The three ports share one OUT endpoint, so holding back stalls all of them. The device\n"
    "reads one USB packet (up to 48 port bytes) at a time and counts and acts between packets.\n"
    "Bytes are those the ports receive (the MIDI bytes in the USB-MIDI packets).\n"
    "USB keeps no piece boundaries: reports give bytes and the stream's timing per port (first\n"
    "to last byte, longest pause, longest run of bytes with no pause of 1 ms or more) instead\n"
    "of pieces, and there is no piece size check.\n"
    "Stops on SIGTERM or SIGINT too, and by itself once every expected image has arrived.\n"
    "On SIGUSR1 it prints the bytes each port has received so far. On SIGHUP it resets as a\n"
    "unit does: it leaves the bus, comes back 2 s later and reports the --new-version versions.\n"
    "Image bytes, for --stop-reading-short, are those of SysEx messages other than universal ones\n"
    "(F0 7E, F0 7F: identity requests).\n"
    "Prints a report per port; exit status 0 when everything matched, 1 on any mismatch,\n"
    "2 on a usage or system error, 3 when it stopped before the expected images arrived.\n";

namespace
{
/** PORT=B, B a byte count. */
std::pair<int, size_t> parsePortBytes (const std::string& argument)
{
    std::string value;
    const auto port = splitPortValue (argument, value, true).front();
    // The byte count may be anywhere from 0 to 1000000000; the first port of the split is used.
    return { port, (size_t) parseNumber (value, 0, 1000000000, "byte count") };
}
} // namespace

UsbOptions parseUsbOptions (int argc, char** argv)
{
    UsbOptions options;

    parseCommandLine (
        argc,
        argv,
        options,
        printUsage,
        [&options] (const std::string& option, const std::string& argument)
        {
            if (option == "--stall")
            {
                // The argument is split at commas. The last item ends at the argument's end, and
                // start then passes the size, which ends the loop. For example,
                // "Audio=100:50,Control=20:10" gives two stalls. An empty argument or a trailing
                // comma yields an empty item, which fails the colon check.
                for (size_t start = 0; start <= argument.size();)
                {
                    const auto comma = std::min (argument.find (',', start), argument.size());
                    const auto item = argument.substr (start, comma - start);
                    const auto colon = item.find (':');

                    if (colon == std::string::npos)
                        throw UsageError ("a stall is PORT=B:MS, got \"" + item + "\"");

                    const auto [port, bytes] = parsePortBytes (item.substr (0, colon));
                    options.stalls.push_back (
                        { port, bytes, (int) parseNumber (item.substr (colon + 1), 1, 3600000, "stall time") });
                    start = comma + 1;
                }
            }
            else if (option == "--stop-reading")
                std::tie (options.stopReadingPort, options.stopReadingAfter) = parsePortBytes (argument);
            else if (option == "--disconnect")
                std::tie (options.disconnectPort, options.disconnectAfter) = parsePortBytes (argument);
            else if (option == "--stop-reading-short")
            {
                std::string value;
                options.stopShortPorts = splitPortValue (argument, value, false);
                // The byte count may be anywhere from 0 to 1000000000; it is counted back from the
                // end of the expected images.
                options.stopShortBytes = (size_t) parseNumber (value, 0, 1000000000, "byte count");
            }
            else if (option == "--new-version")
            {
                std::string value;
                // Each port named gets the version appended, so repeating the option builds the
                // list that resetUnit steps through by reset count.
                for (auto port : splitPortValue (argument, value, false))
                    options.newVersions[(size_t) port].push_back (parseVersion (value));
            }
            else if (option == "--read-rate")
                options.readRate = (double) parseNumber (argument, 1, 100000000, "read rate");
            else if (option == "--gadget")
                options.gadgetDirectory = argument;
            else
                return false;

            return true;
        });

    // This check waits until parsing is over, so --expect may come after --stop-reading-short on
    // the command line.
    for (auto port : options.stopShortPorts)
        if (std::none_of (options.expectations.begin(),
                          options.expectations.end(),
                          [port] (const auto& expectation) { return expectation.first == port; }))
            throw UsageError (std::string ("--stop-reading-short needs an --expect for ") +
                              getPorts()[(size_t) port].name);

    return options;
}

std::array<size_t, numCables> sumExpectedImageBytes (const UsbOptions& options)
{
    std::array<size_t, numCables> bytes {};

    for (const auto& [port, path] : options.expectations)
        bytes[(size_t) port] += readFile (path).size();

    return bytes;
}
} // namespace kxusb
