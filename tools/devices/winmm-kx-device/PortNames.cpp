#include "PortNames.h"

#include <algorithm>
#include <cctype>

namespace kxwinmm
{
namespace
{
std::string trimmed (const std::string& text)
{
    const auto begin = text.find_first_not_of (" \t");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of (" \t");
    return text.substr (begin, end - begin + 1);
}

std::string cut (const std::string& text)
{
    return trimmed (text.substr (0, maxNameLength));
}

std::string upper (std::string text)
{
    for (auto& c : text)
        c = (char) std::toupper ((unsigned char) c);
    return text;
}

/** What the jack's own name adds once the generic words and the unit's name are taken out. */
std::string cleanJackName (const std::string& jack, const std::string& unit)
{
    auto name = trimmed (jack);
    const auto word = upper (name);

    if (word == "MIDI" || word == "OUT" || word == "IN" || word == "IO")
        return {};

    const auto at = upper (name).find (upper (unit));
    if (! unit.empty() && at != std::string::npos)
        name.erase (at, unit.size());

    return trimmed (name);
}

const char* const jackNames[] = { "Control", "Audio", "Graphics" }; // the unit's iJack strings
} // namespace

std::string unitName (const StandinOptions& options, int unit)
{
    if (unit == 0)
        return options.productName;

    // Windows numbers the second device of a kind; the in-box stack and Windows MIDI Services
    // spell the number differently.
    return std::to_string (unit + 1) + (options.mode == DriverMode::inBox ? "- " : " - ") + options.productName;
}

std::string portName (const StandinOptions& options, int unit, Direction direction, int jack)
{
    const auto name = cut (unitName (options, unit));

    if (options.names == NameStyle::classic)
    {
        if (jack == 0)
            return name;

        return cut ((direction == Direction::output ? "MIDIOUT" : "MIDIIN") + std::to_string (jack + 1) + " (" + name +
                    ")");
    }

    const auto jackName = cleanJackName (jackNames[jack], unitName (options, unit));
    const auto full = trimmed (unitName (options, unit) + " " + jackName);

    if (full.size() <= maxNameLength)
        return full;

    return cut (jackName.empty() ? unitName (options, unit) : jackName);
}

std::wstring deviceInterface (int unit)
{
    // A USB device's MIDI streaming interface (mi_01) under the kernel-streaming MIDI category.
    return std::wstring (L"\\\\?\\usb#vid_fffe&pid_0a61&mi_01#8&2f1c7e3a&0&000") + (wchar_t) (L'1' + unit) +
           L"#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global";
}
} // namespace kxwinmm
