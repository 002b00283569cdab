/*
 * Checks a model USB KX device. Its descriptors must parse cleanly and name one cable after each
 * port, SysEx must survive USB-MIDI packet encoding and decoding on every cable, and decoding must
 * report packets it cannot place. A stream-mode PortReceiver must also turn arrival times into a
 * byte and timing summary.
 */
#include "DeviceCommon.h"
#include "UsbMidi.h"

#include <gtest/gtest.h>

using namespace kxusb;

namespace
{
/** The descriptors in a configuration, each as (type, subtype, bytes). */
std::vector<Bytes> splitDescriptors (const Bytes& configuration)
{
    std::vector<Bytes> descriptors;

    // Walks descriptors by their leading length byte. A length under 2 would never advance or
    // would lack a type byte, and a descriptor running past the end cannot be split, so either
    // case records a failure and ends the walk.
    for (size_t offset = 0; offset < configuration.size();)
    {
        const auto length = configuration[offset];
        EXPECT_GE (length, 2) << "at " << offset;
        EXPECT_LE (offset + length, configuration.size()) << "at " << offset;
        if (length < 2 || offset + length > configuration.size())
            break;
        descriptors.emplace_back (configuration.begin() + (long) offset,
                                  configuration.begin() + (long) (offset + length));
        offset += length;
    }

    return descriptors;
}

std::string stringAt (std::uint8_t index)
{
    const auto d = makeStringDescriptor (index);
    std::string text;
    // String descriptors hold UTF-16LE text after a 2-byte header; taking each low byte is enough
    // for ASCII names.
    for (size_t i = 2; i + 1 < d.size(); i += 2)
        text += (char) d[i];
    return text;
}
} // namespace

TEST (UsbKxDeviceDescriptors, ConfigurationIsWellFormedAndNamesEachCableAfterItsPort)
{
    const auto configuration = makeConfigurationDescriptor();
    ASSERT_EQ (configuration[0], 9);
    // wTotalLength, little-endian in bytes 2 and 3, must cover the whole configuration.
    EXPECT_EQ (configuration[2] | configuration[3] << 8, (int) configuration.size()) << "wTotalLength";

    const auto descriptors = splitDescriptors (configuration);
    std::vector<std::string> inJacks, outJacks;
    std::vector<int> endpoints;
    size_t streamingStart = 0, streamingLength = 0, offset = 0;

    for (const auto& d : descriptors)
    {
        // A class-specific interface descriptor (0x24) with subtype 1 is the MIDIStreaming header,
        // whose total length in bytes 5 and 6 counts from the header itself.
        if (d[1] == 0x24 && d[2] == 0x01 && d.size() == 7) // MIDIStreaming header
        {
            streamingStart = offset;
            streamingLength = (size_t) (d[5] | d[6] << 8);
        }
        // In jacks hold their string index at byte 5; out jacks hold it last, after their
        // variable-length source list.
        if (d[1] == 0x24 && d[2] == 0x02)
            inJacks.push_back (stringAt (d[5]));
        if (d[1] == 0x24 && d[2] == 0x03)
            outJacks.push_back (stringAt (d.back()));
        if (d[1] == 0x05)
        {
            // Audio-class endpoint descriptors take 9 bytes rather than the standard 7.
            EXPECT_EQ (d.size(), 9u) << "an audio-class endpoint descriptor";
            endpoints.push_back (d[2]);
        }
        // offset tracks where each descriptor starts, so that the header's position is known.
        offset += d.size();
    }

    const std::vector<std::string> names { "Control", "Audio", "Graphics" };
    EXPECT_EQ (inJacks, names);
    EXPECT_EQ (outJacks, names);
    EXPECT_EQ (endpoints, (std::vector<int> { outEndpointAddress, inEndpointAddress }));
    EXPECT_EQ (streamingStart + streamingLength, configuration.size()) << "the streaming part runs to the end";

    const auto device = makeDeviceDescriptor();
    ASSERT_EQ (device.size(), 18u);
    EXPECT_EQ (stringAt (device[14]), "Tavrek");
    EXPECT_EQ (stringAt (device[15]), "KX");
    // String 0 lists the supported language, 0x0409, and an index with no string gives an empty
    // descriptor.
    EXPECT_EQ (makeStringDescriptor (0), (Bytes { 4, 3, 0x09, 0x04 }));
    EXPECT_TRUE (makeStringDescriptor (99).empty());
}

TEST (UsbKxDevicePackets, SysexOfEveryLengthRoundTripsOnItsCable)
{
    for (size_t length = 2; length <= 12; ++length)
    {
        Bytes message { 0xF0 };
        for (size_t i = 1; i + 1 < length; ++i)
            message.push_back ((std::uint8_t) i);
        message.push_back (0xF7);

        for (int cable = 0; cable < numCables; ++cable)
        {
            const auto packets = encodeSysex (cable, message);
            // Each 4-byte packet carries up to three message bytes, so length 5 needs (5 + 2) / 3
            // = 2 packets, which is 8 bytes.
            ASSERT_EQ (packets.size(), 4 * ((length + 2) / 3)) << length;
            // The last packet's code index is 5, 6 or 7 for 1, 2 or 3 bytes. Length 5 leaves 2
            // bytes, giving 4 + 4 % 3 + 1 = 6, under the cable number in the high nibble.
            EXPECT_EQ (packets[packets.size() - 4], (std::uint8_t) (cable << 4 | (4 + (length - 1) % 3 + 1)))
                << "the end's code index says how many bytes it carries";

            const auto decoded = decodePackets (packets.data(), packets.size());
            EXPECT_EQ (decoded.badPackets, 0);
            for (int other = 0; other < numCables; ++other)
                EXPECT_EQ (decoded.bytes[(size_t) other], other == cable ? message : Bytes()) << length;
        }
    }
}

TEST (UsbKxDevicePackets, DecodingSkipsPaddingAndNamesWhatItCannotPlace)
{
    struct Case
    {
        Bytes packets;
        int badPackets;
        const char* problem;
        Bytes control;
    };

    // All-zero packets are padding, code index F is a single byte and 9 is a note-on. Reserved
    // index 1 is bad. A start on cable 3 is bad, so cable 0 gets only the next packet's lone F7.
    // Three leftover bytes cannot form a packet.
    const Case cases[] = {
        { { 0, 0, 0, 0, 0x04, 0xF0, 0x7E, 0x7F }, 0, "", { 0xF0, 0x7E, 0x7F } },
        { { 0x0F, 0xF8, 0, 0 }, 0, "", { 0xF8 } }, // a single byte
        { { 0x09, 0x90, 0x40, 0x7F }, 0, "", { 0x90, 0x40, 0x7F } },
        { { 0x01, 0x11, 0x22, 0x33 }, 1, "reserved code index 1", {} },
        { { 0x34, 0xF0, 0x01, 0x02, 0x05, 0xF7, 0, 0 }, 1, "cable 3", { 0xF7 } },
        { { 0x05, 0xF7, 0 }, 1, "cut short after 3 bytes", {} },
    };

    for (const auto& c : cases)
    {
        const auto decoded = decodePackets (c.packets.data(), c.packets.size());
        EXPECT_EQ (decoded.badPackets, c.badPackets) << c.problem;
        // find("") always returns 0, so an empty problem places no demand on firstProblem and only
        // the bad cases check its wording.
        EXPECT_NE (decoded.firstProblem.find (c.problem), std::string::npos) << decoded.firstProblem;
        EXPECT_EQ (decoded.bytes[0], c.control) << c.problem;
    }
}

TEST (UsbKxDeviceReceiver, StreamReportGivesBytesAndTimingInsteadOfPieces)
{
    const auto& port = kxdevice::getPorts()[0];
    kxdevice::PortReceiver receiver (port, 0, kxdevice::PortReceiver::Arrival::stream);

    // The control header, the end-of-file record alone, F7 (built in one go: GCC 12 warns
    // wrongly about growing a vector here).
    const char text[] = "\xF0\x00\x6A\x13\x00\x5A\x70:00000001FF\xF7";
    // 7 header bytes, 11 for ":00000001FF" and the F7 make 19; sizeof minus 1 drops the string's
    // terminating zero.
    const Bytes image (text, text + sizeof (text) - 1);

    // 4 bytes, 4 more 0.5 ms later (the same run), a 300 ms pause, then the rest in two reads.
    const std::pair<size_t, double> arrivals[] = { { 4, 0.0 }, { 4, 0.5 }, { 5, 300.5 }, { 6, 300.9 } };
    size_t offset = 0;
    // The reads add up to 4 + 4 + 5 + 6 = 19 bytes, the whole image.
    for (const auto& [size, time] : arrivals)
    {
        receiver.receive (image.data() + offset, size, time);
        offset += size;
    }
    ASSERT_EQ (offset, image.size());

    receiver.finish();
    const auto report = receiver.getReport();
    ASSERT_EQ (report.size(), 2u);
    // First to last byte spans 300.9 ms, shown as 0.301 s. The longest pause runs from 0.5 to
    // 300.5 ms. The last two reads, 0.4 ms apart, form one run of 11 bytes, against 8 for the
    // first run.
    EXPECT_EQ (report[0],
               "KX Control: images 1, bytes 19, first to last byte 0.301 s, longest pause 300.0 ms, "
               "longest run 11 bytes, identity requests 0, verdict OK");
    EXPECT_EQ (report[1], "  image 1: 19 bytes, checked against structure: OK");
}
