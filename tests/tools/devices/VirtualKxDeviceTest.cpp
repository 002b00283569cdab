/*
 * Exercises the virtual device's message helpers and its per-port receiver. Generated test
 * firmware images are checked by structure, damaged one fault at a time, and fed to a PortReceiver
 * in fixed-size timestamped pieces; the receiver's problems and report lines are then matched by
 * substring. A receiver gets expect before any bytes arrive and is read only after finish, which
 * is where a missing or incomplete image gets judged. markUnplugged goes between the last piece
 * and finish.
 */
#include "DeviceMessages.h"
#include "PortReceiver.h"
#include "tests/support/TestFirmwareImage.h"

#include <functional>
#include <gtest/gtest.h>

using namespace kxdevice;

namespace
{
const PortInfo& audioPort()
{
    // Port index 1 is the one whose processor, 0x10, the images below are built for, and the one
    // the expectations call audio.
    return getPorts()[1];
}

/** Offset of the first occurrence of text in the image. */
size_t find (const Bytes& image, const std::string& text)
{
    // If text is absent the test fails here, and the returned offset equals image.size().
    const auto it = std::search (image.begin(), image.end(), text.begin(), text.end());
    EXPECT_NE (it, image.end()) << text;
    return (size_t) (it - image.begin());
}

void feedInPieces (PortReceiver& receiver, const Bytes& bytes, size_t pieceSize, double startMs = 0.0)
{
    for (size_t offset = 0, index = 0; offset < bytes.size(); offset += pieceSize, ++index)
    {
        // The last piece takes whatever is left, so a 5000-byte buffer in pieces of 256 makes
        // nineteen full pieces and one of 136. Each piece is stamped 3 ms after the one before it,
        // which gives the report its 3.00 ms gap figures.
        const auto size = std::min (pieceSize, bytes.size() - offset);
        receiver.receive (bytes.data() + offset, size, startMs + 3.0 * (double) index);
    }
}
} // namespace

TEST (VirtualKxDeviceMessages, GeneratedImagesOfEveryProcessorPassTheStructureCheck)
{
    for (const auto& port : getPorts())
    {
        // The requested size is checked as a lower bound; the image may come out longer.
        const auto image = makeTestFirmwareImage (port.processor, 200000);
        EXPECT_GE (image.size(), 200000u);
        // An empty string means the image passed; otherwise the checker returns text naming the
        // fault.
        EXPECT_EQ (checkImageStructure (image, port.processor), "") << port.name;
    }
}

TEST (VirtualKxDeviceMessages, EachStructuralFaultIsFoundAndNamed)
{
    const auto good = makeTestFirmwareImage (0x10, 3000);
    // firstData is where the first Intel HEX data record begins (16 bytes at address 0, type 00),
    // and endRecord is where the end-of-file record begins; the damage below is placed relative to
    // them.
    const auto firstData = find (good, ":10000000");
    const auto endRecord = find (good, ":00000001FF");

    struct Case
    {
        const char* what;
        std::function<void (Bytes&)> damage;
        const char* expected;
    };

    // Within a record, offset 2 is the low digit of the byte count, so ':10' becomes ':11'. Offset
    // 10 is the low digit of the first data byte, and offset 12 is a digit of the second. Each
    // record is preceded by CR at offset -2 and LF at -1. The LF-only case removes the CR. The
    // end-of-file case removes everything from that CR up to, but not including, the final F7.
    const Case cases[] = {
        { "processor of another port", [] (Bytes& b) { b[2] = 0x20; }, "processor byte 0x20" },
        { "wrong manufacturer", [] (Bytes& b) { b[1] = 0x7E; }, "header byte 1" },
        { "wrong command", [] (Bytes& b) { b[4] = 0x71; }, "header byte 4" },
        { "no final F7", [] (Bytes& b) { b.back() = '\n'; }, "does not end with F7" },
        { "8-bit byte inside", [&] (Bytes& b) { b[firstData + 12] = 0xC1; }, "data byte 0xC1" },
        { "second SysEx inside", [&] (Bytes& b) { b[firstData + 12] = 0xF7; }, "data byte 0xF7" },
        { "checksum", [&] (Bytes& b) { b[firstData + 10] = b[firstData + 10] == '0' ? '1' : '0'; }, "wrong checksum" },
        { "not hex", [&] (Bytes& b) { b[firstData + 10] = 'G'; }, "not a hex digit" },
        { "byte count", [&] (Bytes& b) { b[firstData + 2] = '1'; }, "byte count" },
        { "missing colon", [&] (Bytes& b) { b[firstData] = ';'; }, "does not start with ':'" },
        { "LF only", [&] (Bytes& b) { b.erase (b.begin() + (long) firstData - 2); }, "CR LF" },
        { "no end-of-file record",
          [&] (Bytes& b) { b.erase (b.begin() + (long) endRecord - 2, b.end() - 1); },
          "no end-of-file record" },
        { "a record after the end-of-file record",
          [&] (Bytes& b)
          {
              // Inserted just before the closing F7, so the message still ends correctly and only
              // the trailing record is at fault.
              const std::string extra = "\r\n:0400000500000000F7";
              b.insert (b.end() - 1, extra.begin(), extra.end());
          },
          "after the end-of-file record" },
    };

    for (const auto& c : cases)
    {
        // A fresh copy per case keeps one case's damage from masking another's.
        auto image = good;
        c.damage (image);
        EXPECT_NE (checkImageStructure (image, 0x10).find (c.expected), std::string::npos)
            << c.what << ": " << checkImageStructure (image, 0x10);
    }

    // For a processor 0x00 image, offset 4 holds the processor byte, whereas for 0x10 images it is
    // the command. A 0x10 image judged as 0x00 already fails at header byte 1.
    auto control = makeTestFirmwareImage (0x00, 3000);
    EXPECT_EQ (checkImageStructure (control, 0x00), "");
    control[4] = 0x10;
    EXPECT_NE (checkImageStructure (control, 0x00).find ("processor byte 0x10"), std::string::npos);
    EXPECT_NE (checkImageStructure (good, 0x00).find ("header byte 1"), std::string::npos);
}

TEST (VirtualKxDeviceMessages, IdentityReplyHasTheLayoutTheUpdaterReads)
{
    const auto reply = makeIdentityReply (0x20, { 0, 0, 2, 5 }, ReplyMode::normal);
    // 37 bytes: F0, eight fixed bytes, two more bytes, the four version numbers and the processor
    // at offsets 11 to 15, then the rest up to the closing F7.
    ASSERT_EQ (reply.size(), 37u);
    EXPECT_EQ (reply.front(), 0xF0);
    EXPECT_EQ (reply.back(), 0xF7);
    const Bytes fixed { 0x7E, 0x00, 0x06, 0x02, 0x00, 0x6A, 0x13, 0x5A };
    EXPECT_EQ (Bytes (reply.begin() + 1, reply.begin() + 9), fixed);
    EXPECT_EQ (Bytes (reply.begin() + 11, reply.begin() + 16), Bytes ({ 0, 0, 2, 5, 0x20 }));
    // Everything between F0 and F7 must be a 7-bit data byte, as MIDI requires inside SysEx.
    for (size_t i = 1; i + 1 < reply.size(); ++i)
        EXPECT_LT (reply[i], 0x80);

    // The malformed mode yields a reply one byte shorter.
    EXPECT_EQ (makeIdentityReply (0x20, { 0, 0, 2, 5 }, ReplyMode::malformed).size(), 36u);
    // Only the universal identity request, sub-IDs 06 01, is recognised; 06 02 is the sub-ID of an
    // identity reply.
    EXPECT_TRUE (isIdentityRequest ({ 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 }));
    EXPECT_FALSE (isIdentityRequest ({ 0xF0, 0x7E, 0x7F, 0x06, 0x02, 0xF7 }));
}

TEST (VirtualKxDeviceReceiver, ReassemblesPiecesAndMatchesTheExpectedImageByteForByte)
{
    const auto image = makeTestFirmwareImage (0x10, 5000);
    // The second argument is the size the receiver holds each piece to; a piece of another size is
    // reported, as the 255-byte case below shows.
    PortReceiver receiver (audioPort(), 256);
    receiver.expect (image, "audio.syx");

    const Bytes request { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 };
    // The six-byte request is counted on its own and is not part of any image's byte count.
    EXPECT_EQ (receiver.receive (request.data(), request.size(), 0.0).identityRequests, 1);
    feedInPieces (receiver, image, 256, 10.0);
    // finish closes the transfer, so that an image still missing or incomplete can be judged.
    receiver.finish();

    EXPECT_TRUE (receiver.isSound()) << receiver.getProblems().front();
    EXPECT_EQ (receiver.getNumImages(), 1);
    // Rounds up: a 5000-byte image gives (5000 + 255) / 256 = 20 pieces.
    EXPECT_EQ (receiver.getNumPieces(), (int) ((image.size() + 255) / 256));
    const auto report = receiver.getReport();
    EXPECT_NE (report[0].find ("images 1, bytes " + std::to_string (image.size())), std::string::npos) << report[0];
    EXPECT_NE (report[0].find ("gaps ms min 3.00 median 3.00"), std::string::npos) << report[0];
    EXPECT_NE (report[0].find ("identity requests 1, verdict OK"), std::string::npos) << report[0];
}

TEST (VirtualKxDeviceReceiver, FindsWhatALossyOrWrongTransferDid)
{
    const auto image = makeTestFirmwareImage (0x10, 3000);

    struct Case
    {
        const char* what;
        std::function<void (PortReceiver&)> transfer;
        const char* expected;
    };

    // Builds a transfer that sends every 256-byte piece except one, all stamped at 0 ms. Losing
    // piece 3 removes bytes 768 to 1023, so the first difference is at byte 768. Losing piece 0
    // removes the opening F0, so the remaining bytes belong to no SysEx message. Losing the last
    // piece removes the closing F7.
    auto withoutPiece = [&] (size_t missing)
    {
        // image is captured by reference and lives for the whole test; missing is copied, so each
        // case keeps its own index.
        return [&image, missing] (PortReceiver& r)
        {
            for (size_t offset = 0, i = 0; offset < image.size(); offset += 256, ++i)
                if (i != missing)
                    r.receive (image.data() + offset, std::min<size_t> (256, image.size() - offset), 0.0);
        };
    };

    const Case cases[] = {
        { "a piece in the middle lost", withoutPiece (3), "byte 768 is" },
        { "the first piece lost", withoutPiece (0), "bytes arrived outside any SysEx message" },
        { "the last piece lost", withoutPiece ((image.size() - 1) / 256), "incomplete" },
        { "a byte changed",
          [&] (PortReceiver& r)
          {
              auto copy = image;
              // Flipping the lowest bit of byte 1000 leaves the length and framing intact, so only
              // the byte comparison can catch it.
              copy[1000] ^= 0x01;
              feedInPieces (r, copy, 256);
          },
          "byte 1000 is" },
        { "pieces of the wrong size",
          [&] (PortReceiver& r) { feedInPieces (r, image, 255); },
          "piece 0 has 255 bytes" },
        { "the image twice",
          [&] (PortReceiver& r)
          {
              feedInPieces (r, image, 256);
              feedInPieces (r, image, 256);
          },
          "one image more than expected" },
        { "nothing at all", [] (PortReceiver&) {}, "did not arrive" },
    };

    for (const auto& c : cases)
    {
        // A new receiver per case, so problems never carry over between cases.
        PortReceiver receiver (audioPort(), 256);
        receiver.expect (image, "audio.syx");
        c.transfer (receiver);
        receiver.finish();

        ASSERT_FALSE (receiver.isSound()) << c.what;
        std::string all;
        for (const auto& problem : receiver.getProblems())
            all += problem + "; ";
        EXPECT_NE (all.find (c.expected), std::string::npos) << c.what << ": " << all;
        EXPECT_NE (receiver.getReport()[0].find ("verdict MISMATCH"), std::string::npos) << c.what;
    }
}

TEST (VirtualKxDeviceReceiver, AnUnplugMayCutTheImageShortButWhatCameMustBeItsStart)
{
    const auto image = makeTestFirmwareImage (0x10, 5000);

    for (const bool damaged : { false, true })
    {
        PortReceiver receiver (audioPort(), 256);
        receiver.expect (image, "audio.syx");
        // Five full pieces, 1280 bytes, as if the unit left mid-transfer. In the damaged run, byte
        // 700, inside piece 2, has one bit flipped.
        auto sent = Bytes (image.begin(), image.begin() + 256 * 5);
        if (damaged)
            sent[700] ^= 0x02;

        feedInPieces (receiver, sent, 256);
        receiver.markUnplugged();
        receiver.finish();

        // A short image is sound only when every byte that did arrive matches the start of the
        // expected image.
        EXPECT_EQ (receiver.isSound(), ! damaged);
        const auto report = receiver.getReport();
        EXPECT_NE (report[0].find ("unplugged after 5 pieces"), std::string::npos) << report[0];
        EXPECT_NE (report[1].find ("(cut short)"), std::string::npos) << report[1];
    }
}

TEST (VirtualKxDeviceReceiver, WithoutExpectedFilesImagesAreCheckedByStructureAgainstThePortsProcessor)
{
    PortReceiver receiver (audioPort(), 256);
    // With no expect call, the image is judged by structure alone, against this port's processor
    // 0x10.
    feedInPieces (receiver, makeTestFirmwareImage (0x10, 2000), 256);
    EXPECT_TRUE (receiver.isSound());

    // This second image is built for processor 0x20, and the problem names it by its position,
    // image 2.
    feedInPieces (receiver, makeTestFirmwareImage (0x20, 2000), 256);
    receiver.finish();
    ASSERT_EQ (receiver.getProblems().size(), 1u);
    EXPECT_NE (receiver.getProblems()[0].find ("image 2: processor byte 0x20"), std::string::npos);
}
