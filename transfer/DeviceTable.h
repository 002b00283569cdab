#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

/**
    What the updater knows of the KX, in one place: its ports, the images it carries for them,
    how the pieces are cut and paced, and the bytes of the identity exchange. The operations
    look facts up here instead of typing them. A text the window shows is kept in the spelling
    shown, even where it differs from a name (the status row's "Graphic Assets ").

    Plain C++ without the framework, so that the build's own tools can read it too. The stand-in
    devices and the tests keep their own copies of these facts on purpose: a wrong entry here
    must make them fail.
*/
namespace DeviceTable
{
/** The name the unit gives itself; Windows names the unit's ports after it ("MIDIOUT2 (KX)"). */
inline constexpr const char* productName = "KX";

/** One of the device's MIDI ports, one per processor. */
struct Port
{
    /** As the system lists it (compared exactly, with case); also what the window shows before a
        port's versions and status ("KX Audio: "). */
    const char* name;

    /** The processor's code in the device's identity reply. */
    std::uint8_t processor;

    /** The firmware version the updater carries for this processor. */
    const char* carriedVersion;
};

/** The rows of ports: a port's number (DevicePort in the controller's reports) and status row. */
enum PortNumber : int
{
    control = 0,
    audio = 1,
    graphics = 2
};

inline constexpr Port ports[] = {
    { "KX Control", 0x00, "0.0.3.6" },
    { "KX Audio", 0x10, "0.0.2.5" },
    { "KX Graphics", 0x20, "0.0.2.5" },
};

inline constexpr int numPorts = (int) std::size (ports);

/** The images' numbers in the controller's reports (ImageCode). */
enum ImageNumber : int
{
    controlFirmware = 0,
    audioApplicationFirmware = 1,
    audioAssets = 2,
    graphicsApplicationFirmware = 3,
    graphicsAssets = 4
};

/** One firmware image the updater carries. */
struct Image
{
    ImageNumber code;

    /** The display name, a key: the controller selects and reports images by it. A name with
        assetsWord in it is an asset image. */
    const char* name;

    /** What its port's status row says of it, before the status word. */
    const char* statusText;

    PortNumber port;

    /** The embedded file it is made of (resources/CMakeLists.txt embeds it under this name). */
    const char* resource;
};

/** Marks an asset image's name: it follows an application image on its port, and an update in
    Caspia Mode leaves it out. */
inline constexpr const char* assetsWord = "Assets";

/** In catalogue order, which is the order the controller walks, opens and starts them in. */
inline constexpr Image images[] = {
    { audioApplicationFirmware, "Audio Application Firmware", "Audio Firmware ", audio, "audioApplicationFirmware" },
    { graphicsApplicationFirmware,
      "Graphics Application Firmware",
      "Graphics Firmware ",
      graphics,
      "graphicsApplicationFirmware" },
    { graphicsAssets, "Graphics Assets", "Graphic Assets ", graphics, "graphicsAssets" },
    { audioAssets, "Audio Assets", "Audio Assets ", audio, "audioAssets" },
    { controlFirmware, "Control Firmware", "Control Firmware ", control, "controlFirmware" },
};

/** Bytes of one firmware piece, and the time between two pieces on one port. */
inline constexpr int pieceSize = 256;
inline constexpr int pieceIntervalMs = 3;

/** The MIDI Identity Request, to all devices (device ID 7F). */
inline constexpr std::uint8_t identityRequest[] = { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 };

/** The device's identity reply: SysEx data (between F0 and the last byte) of this many bytes,
    with these header bytes; the rest is not looked at. */
inline constexpr int identityReplyDataSize = 35;

struct DataByte
{
    int offset;
    std::uint8_t value;
};

inline constexpr DataByte identityReplyHeader[] = {
    // universal non-real-time, general information, identity reply
    { 0, 0x7E },
    { 2, 0x06 },
    { 3, 0x02 },
    // the manufacturer's ID, then the product's code
    { 4, 0x00 },
    { 5, 0x6A },
    { 6, 0x13 },
    { 7, 0x5A },
};

/** Where in the reply's data the four numbers of the firmware version, and the processor, are. */
inline constexpr int identityReplyVersionOffset = 10;
inline constexpr int identityReplyProcessorOffset = 14;

/** The port of a number; null for a number that is none. */
constexpr const Port* findPort (int number)
{
    return number >= 0 && number < numPorts ? &ports[number] : nullptr;
}

/** The number of the port behind a processor code; -1 for a code that is none. */
constexpr int findPortOfProcessor (int processor)
{
    for (int number = 0; number < numPorts; ++number)
        if (ports[number].processor == processor)
            return number;

    return -1;
}

/** The image of a display name (exactly), or of a code; null for one that is none. */
constexpr const Image* findImageNamed (std::string_view name)
{
    for (const auto& image : images)
        if (name == image.name)
            return &image;

    return nullptr;
}

constexpr const Image* findImageOfCode (int code)
{
    for (const auto& image : images)
        if (image.code == code)
            return &image;

    return nullptr;
}

/** The image made of an embedded file of this name, or null. */
constexpr const Image* findImageOfResource (std::string_view resource)
{
    for (const auto& image : images)
        if (resource == image.resource)
            return &image;

    return nullptr;
}

constexpr bool isAssetsName (std::string_view name)
{
    return name.find (assetsWord) != std::string_view::npos;
}

/** No two ports share a name or a processor, and no two images a code, a name or a file: each
    is a key. */
constexpr bool keysAreUnique()
{
    for (int i = 0; i < numPorts; ++i)
        for (int j = i + 1; j < numPorts; ++j)
            if (std::string_view (ports[i].name) == ports[j].name || ports[i].processor == ports[j].processor)
                return false;

    for (const auto& image : images)
        if (findImageOfCode (image.code) != &image || findImageNamed (image.name) != &image ||
            findImageOfResource (image.resource) != &image)
            return false;

    return true;
}

static_assert (keysAreUnique(), "a port or an image of the device table repeats a key of another");
} // namespace DeviceTable
