#include "UsbMidi.h"

namespace kxusb
{
namespace
{
// Descriptor types and subtypes of USB 2.0 chapter 9 and the USB MIDI 1.0 class.
constexpr std::uint8_t deviceType = 0x01, configurationType = 0x02, stringType = 0x03, interfaceType = 0x04,
                       endpointType = 0x05, csInterfaceType = 0x24, csEndpointType = 0x25;
constexpr std::uint8_t audioClass = 0x01, audioControlSubclass = 0x01, midiStreamingSubclass = 0x03;
constexpr std::uint8_t headerSubtype = 0x01, inJackSubtype = 0x02, outJackSubtype = 0x03, generalSubtype = 0x01;
constexpr std::uint8_t embedded = 0x01, bulk = 0x02;

// String indices. The card is named after the product; each port is "<product> <jack name>".
constexpr std::uint8_t manufacturerString = 1, productString = 2, firstJackString = 3;
const char* const strings[] = { "Tavrek", "KX", "Control", "Audio", "Graphics" };

// A test vendor and product ID, not the unit's own: nothing on the host looks them up.
constexpr std::uint16_t vendorId = 0x1209, productId = 0x0001;

constexpr std::uint8_t inJackId (int cable)
{
    return (std::uint8_t) (1 + cable);
}

constexpr std::uint8_t outJackId (int cable)
{
    return (std::uint8_t) (1 + numCables + cable);
}

void add16 (Bytes& bytes, unsigned value)
{
    bytes.push_back ((std::uint8_t) (value & 0xFF));
    bytes.push_back ((std::uint8_t) (value >> 8));
}

void set16 (Bytes& bytes, size_t offset, size_t value)
{
    bytes[offset] = (std::uint8_t) (value & 0xFF);
    bytes[offset + 1] = (std::uint8_t) (value >> 8);
}

/** The 9-byte audio-class form: bRefresh and bSynchAddress follow the standard fields. */
void addAudioEndpoint (Bytes& bytes, std::uint8_t address, int firstJack)
{
    bytes.insert (bytes.end(), { 9, endpointType, address, bulk });
    add16 (bytes, (unsigned) maxPacketSize);
    bytes.insert (bytes.end(), { 0, 0, 0 });

    // Class-specific: the embedded jacks this endpoint carries, in cable order.
    bytes.insert (bytes.end(), { (std::uint8_t) (4 + numCables), csEndpointType, generalSubtype, numCables });
    for (int cable = 0; cable < numCables; ++cable)
        bytes.push_back ((std::uint8_t) (firstJack + cable));
}
} // namespace

Bytes makeDeviceDescriptor()
{
    Bytes d { 18, deviceType };
    add16 (d, 0x0200); // USB 2.0
    d.insert (d.end(),
              { 0,
                0,
                0,     // class in the interfaces
                64 }); // ep0 packet size
    add16 (d, vendorId);
    add16 (d, productId);
    add16 (d, 0x0100); // device release 1.00
    d.insert (d.end(), { manufacturerString, productString, 0, 1 });
    return d;
}

Bytes makeConfigurationDescriptor()
{
    Bytes d { 9,    configurationType, 0, 0, // total length, set below
              2,                             // interfaces
              1,                             // this configuration's value
              0,                             // no string
              0x80,                          // bus powered
              50 };                          // 100 mA

    // Interface 0: AudioControl, which the class requires, holding nothing but the MIDI interface.
    d.insert (d.end(), { 9, interfaceType, 0, 0, 0, audioClass, audioControlSubclass, 0, 0 });
    d.insert (d.end(), { 9, csInterfaceType, headerSubtype });
    add16 (d, 0x0100);
    add16 (d, 9);
    d.insert (d.end(), { 1, 1 }); // one streaming interface: number 1

    // Interface 1: MIDIStreaming with one embedded IN jack (host to port) and one embedded OUT
    // jack (port to host) per port, both named after the port.
    d.insert (d.end(), { 9, interfaceType, 1, 0, 2, audioClass, midiStreamingSubclass, 0, 0 });
    const auto streamingHeader = d.size();
    d.insert (d.end(), { 7, csInterfaceType, headerSubtype });
    add16 (d, 0x0100);
    add16 (d, 0); // total length of the class-specific part, set below

    for (int cable = 0; cable < numCables; ++cable)
    {
        const auto name = (std::uint8_t) (firstJackString + cable);
        d.insert (d.end(), { 6, csInterfaceType, inJackSubtype, embedded, inJackId (cable), name });
        d.insert (d.end(),
                  { 9, csInterfaceType, outJackSubtype, embedded, outJackId (cable), 1, inJackId (cable), 1, name });
    }

    addAudioEndpoint (d, outEndpointAddress, inJackId (0));
    addAudioEndpoint (d, inEndpointAddress, outJackId (0));

    set16 (d, streamingHeader + 5, d.size() - streamingHeader);
    set16 (d, 2, d.size());
    return d;
}

Bytes makeStringDescriptor (std::uint8_t index)
{
    if (index == 0)
        return { 4, stringType, 0x09, 0x04 }; // English (United States)

    if (index > std::size (strings))
        return {};

    Bytes d { 0, stringType };
    for (const char* c = strings[index - 1]; *c != '\0'; ++c)
        add16 (d, (unsigned char) *c); // UTF-16LE; the names are ASCII

    d[0] = (std::uint8_t) d.size();
    return d;
}

Bytes makeEndpointDescriptor (std::uint8_t address)
{
    Bytes d { 7, endpointType, address, bulk };
    add16 (d, (unsigned) maxPacketSize);
    d.push_back (0);
    return d;
}

int midiBytesInPacket (std::uint8_t header)
{
    // 0 and 1 are reserved; 2 and 3 two- and three-byte system common; 4 SysEx start or continue;
    // 5, 6, 7 SysEx end with 1, 2, 3 bytes (5 also a single-byte system common); 8 to E the
    // channel messages; F a single byte.
    static const int lengths[16] = { 0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1 };
    return lengths[header & 0x0F];
}

DecodedPackets decodePackets (const std::uint8_t* data, size_t size)
{
    DecodedPackets decoded;

    const auto fault = [&decoded] (const std::string& problem)
    {
        if (decoded.badPackets++ == 0)
            decoded.firstProblem = problem;
    };

    for (size_t offset = 0; offset < size; offset += 4)
    {
        if (size - offset < 4)
        {
            fault ("a USB-MIDI packet cut short after " + std::to_string (size - offset) + " bytes");
            break;
        }

        const auto* packet = data + offset;

        if (packet[0] == 0 && packet[1] == 0 && packet[2] == 0 && packet[3] == 0)
            continue;

        const int cable = packet[0] >> 4;
        const int length = midiBytesInPacket (packet[0]);

        if (length == 0)
            fault ("a USB-MIDI packet with reserved code index " + std::to_string (packet[0] & 0x0F));
        else if (cable >= numCables)
            fault ("a USB-MIDI packet for cable " + std::to_string (cable) + ", which the device does not have");
        else
            decoded.bytes[(size_t) cable].insert (decoded.bytes[(size_t) cable].end(), packet + 1, packet + 1 + length);
    }

    return decoded;
}

Bytes encodeSysex (int cable, const Bytes& message)
{
    Bytes packets;
    const auto prefix = (std::uint8_t) (cable << 4);

    for (size_t offset = 0; offset < message.size(); offset += 3)
    {
        const auto count = std::min<size_t> (3, message.size() - offset);
        const bool last = offset + count == message.size();
        // Start/continue carries 3 bytes; the end carries 1, 2 or 3 (code index 5, 6, 7).
        const auto codeIndex = (std::uint8_t) (last ? 4 + count : 4);

        packets.push_back (prefix | codeIndex);
        for (size_t i = 0; i < 3; ++i)
            packets.push_back (i < count ? message[offset + i] : 0);
    }

    return packets;
}
} // namespace kxusb
