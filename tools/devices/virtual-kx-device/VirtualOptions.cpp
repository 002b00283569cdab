/*
 * Holds the help text for the virtual device's own options and parses the command line.
 * parseCommandLine is given a callback for options it leaves over; the callback stores --unplug,
 * --piece-size and --client-name, and returns false for anything else.
 */
#include "VirtualOptions.h"

#include "DeviceProgram.h"

namespace kxdevice
{
const char* virtualOptionsHelp =
    "  --unplug PORT=N           remove PORT once it has received N firmware pieces\n"
    "  --piece-size N            size every piece but an image's last must have (default 256, 0: any)\n"
    "  --client-name NAME        sequencer client name (default \"KX Virtual Device\")\n"
    "Stops on SIGTERM or SIGINT too, and by itself once every expected image has arrived.\n"
    "On SIGUSR1 it prints the firmware pieces each port has received so far.\n"
    "Prints a report per port; exit status 0 when everything matched, 1 on any mismatch,\n"
    "2 on a usage or ALSA error, 3 when it stopped before the expected images arrived.\n";

VirtualOptions parseVirtualOptions (int argc, char** argv)
{
    VirtualOptions options;

    parseCommandLine (argc,
                      argv,
                      options,
                      printUsage,
                      [&options] (const std::string& option, const std::string& argument)
                      {
                          std::string value;

                          if (option == "--unplug")
                          {
                              // The first element splitPortValue returns becomes the port index,
                              // and `value` receives the count that follows it.
                              options.unplugPort = splitPortValue (argument, value, true).front();
                              // Accepts a count from 0 to 100000000 pieces.
                              options.unplugAfter = (int) parseNumber (value, 0, 100000000, "piece count");
                          }
                          else if (option == "--piece-size")
                              options.pieceSize = (int) parseNumber (argument, 0, 1000000, "piece size");
                          else if (option == "--client-name")
                              options.clientName = argument;
                          else
                              return false;

                          // Tells parseCommandLine that the option was consumed.
                          return true;
                      });

    return options;
}
} // namespace kxdevice
