#include "StandinOptions.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace kxwinmm
{
using namespace kxdevice;

namespace
{
const char* ownOptionsHelp =
    "  --mode inbox|services     the in-box class driver (default) or Windows MIDI Services\n"
    "  --names classic|new       \"KX\", \"MIDIOUT2 (KX)\", ... (default) or \"KX Control\", ...\n"
    "  --product NAME            the unit's USB product string (default KX)\n"
    "  --units 1|2               how many units are plugged in (default 1)\n"
    "  --rate BPS                bytes per second a port's driver lets through (default 76800)\n"
    "  --stall PORT=B:MS[,...]   stop taking for MS ms once PORT has taken B bytes (repeatable)\n"
    "  --stop-taking PORT=B      stop taking for good once PORT has taken B bytes\n"
    "  --unplug PORT=B           the unit leaves once PORT has taken B bytes\n"
    "  --held PORT               another program has PORT's output open (repeatable)\n"
    "  --send-timeout MS         Windows MIDI Services' wait for a send (default 1000)\n"
    "  --reply-delay MS          from an identity request to its reply (default 2)\n"
    "Faults act between messages: before the first message a port takes once its count has\n"
    "reached B. --images, --keep-running and --timeout have no effect here.\n";

// Splits at unquoted white space and drops the quote characters themselves. For example, --product
// "KX 2" --units 2 gives the four words --product, KX 2, --units and 2. A quote may sit inside a
// word, as in a"b c"d, which gives the single word ab cd.
std::vector<std::string> splitWords (const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;

    for (const auto c : text)
    {
        if (c == '"')
        {
            // A quote marks the word as started even when nothing follows it, so "" on its own
            // yields an empty word rather than nothing, and --product "" then reaches the
            // empty-name check.
            quoted = ! quoted;
            inWord = true;
        }
        else if (! quoted && std::isspace ((unsigned char) c))
        {
            if (inWord)
                words.push_back (word);
            word.clear();
            inWord = false;
        }
        else
        {
            word += c;
            inWord = true;
        }
    }

    if (quoted)
        throw UsageError ("a double quote is not closed in \"" + text + "\"");

    if (inWord)
        words.push_back (word);

    return words;
}

// Reads PORT=B: splitPortValue names the port and puts the text after it in value. Only the first
// port it gives is used. B must be between 0 and 2,000,000,000.
PortThreshold parsePortBytes (const std::string& argument)
{
    std::string value;
    const auto port = splitPortValue (argument, value, true).front();
    return { port, (size_t) parseNumber (value, 0, 2000000000, "byte count") };
}

void printUsage (std::ostream& out)
{
    out << describeOptions();
}
} // namespace

std::string describeOptions()
{
    return std::string ("options of the stand-in WinMM (KX_WINMM_DEVICE):\n") + commonOptionsHelp + ownOptionsHelp;
}

StandinOptions parseOptions (const std::string& text)
{
    auto words = splitWords (text);

    // Help is refused with a UsageError that carries the whole option list, so a request for help
    // fails the same way as a wrong option and shows the same text.
    if (std::find (words.begin(), words.end(), "--help") != words.end() ||
        std::find (words.begin(), words.end(), "-h") != words.end())
        throw UsageError ("no help here; the options are:\n" + describeOptions());

    // argv[0] is a program name because parseCommandLine takes a main-style argument list. The
    // name is inserted before the pointers are taken, because inserting into words can move the
    // strings; words must also outlive argv.
    words.insert (words.begin(), "winmm-kx-device");
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());

    StandinOptions options;

    // The lambda stores a known option and returns true. It returns false when the option is none
    // of these, which tells parseCommandLine that the option is not handled here.
    parseCommandLine ((int) argv.size(),
                      argv.data(),
                      options,
                      printUsage,
                      [&options] (const std::string& option, const std::string& argument)
                      {
                          if (option == "--mode")
                          {
                              if (argument != "inbox" && argument != "services")
                                  throw UsageError ("unknown mode \"" + argument + "\"");
                              options.mode = argument == "inbox" ? DriverMode::inBox : DriverMode::services;
                          }
                          else if (option == "--names")
                          {
                              if (argument != "classic" && argument != "new")
                                  throw UsageError ("unknown name style \"" + argument + "\"");
                              options.names = argument == "classic" ? NameStyle::classic : NameStyle::newStyle;
                          }
                          else if (option == "--product")
                          {
                              // An empty product string is refused because every port and unit
                              // name is made from it.
                              if (argument.empty())
                                  throw UsageError ("the product name is empty");
                              options.productName = argument;
                          }
                          else if (option == "--units")
                              options.units = (int) parseNumber (argument, 1, 2, "unit count");
                          else if (option == "--rate")
                              options.bytesPerSecond = (double) parseNumber (argument, 100, 100000000, "rate");
                          else if (option == "--stall")
                          {
                              // One --stall may list several stalls separated by commas, for
                              // example PORT=1000:500,PORT=4000:200. Each item is split at its
                              // first colon: the part before it goes through parsePortBytes and
                              // the part after it is 1 to 3,600,000 ms.
                              std::stringstream items (argument);
                              for (std::string item; std::getline (items, item, ',');)
                              {
                                  const auto colon = item.find (':');

                                  if (colon == std::string::npos)
                                      throw UsageError ("a stall is PORT=B:MS, got \"" + item + "\"");

                                  const auto where = parsePortBytes (item.substr (0, colon));
                                  options.stalls.push_back (
                                      { where.port,
                                        where.afterBytes,
                                        (int) parseNumber (item.substr (colon + 1), 1, 3600000, "stall time") });
                              }
                          }
                          else if (option == "--stop-taking")
                              options.stopTaking = parsePortBytes (argument);
                          else if (option == "--unplug")
                              options.unplug = parsePortBytes (argument);
                          else if (option == "--held")
                          {
                              // findPort returns a negative number for an unknown name, which is
                              // turned into a UsageError here. The same port given twice is kept
                              // twice.
                              const auto port = findPort (argument);
                              if (port < 0)
                                  throw UsageError ("unknown port \"" + argument + "\"");
                              options.heldPorts.push_back (port);
                          }
                          else if (option == "--send-timeout")
                              options.sendTimeoutMs = (int) parseNumber (argument, 1, 600000, "send timeout");
                          else if (option == "--reply-delay")
                              options.replyDelayMs = (int) parseNumber (argument, 0, 60000, "reply delay");
                          else
                              return false;

                          return true;
                      });

    // The stalls of a port in the order they come, so that each is met once.
    std::stable_sort (options.stalls.begin(),
                      options.stalls.end(),
                      [] (const Stall& a, const Stall& b) { return a.afterBytes < b.afterBytes; });

    return options;
}

// Only the first unit's receivers come from makeReceivers, which gets the options. A second unit's
// receivers are built from getPorts alone, one for each port. Both use 256, the same piece size
// that describeDriver's floor assumes.
std::vector<PortReceiver> makeUnitReceivers (const StandinOptions& options, bool firstUnit)
{
    // Each long message is one piece to the device; USB would lose the boundaries, but the
    // driver takes one buffer at a time and the report can then say how the program paced them.
    if (firstUnit)
        return makeReceivers (options, 256, PortReceiver::Arrival::pieces);

    std::vector<PortReceiver> receivers;
    for (const auto& info : getPorts())
        receivers.emplace_back (info, 256, PortReceiver::Arrival::pieces);
    return receivers;
}
} // namespace kxwinmm
