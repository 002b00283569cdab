/*
 * Reassembles SysEx messages for one port from the bytes handed to receive, records when each
 * piece arrived and how big it was, and turns each finished message into an Image. Each Image is
 * checked against the queue of expected images, or by structure, and then against the piece size.
 * receive hands every message to completeMessage at its F7. finish must run once at the end to
 * settle an open message, stray bytes and images that never came, before getReport is read.
 * noteArrival keeps whole-stream timing alongside, and getReport shows that timing in place of the
 * piece statistics when the arrival is a stream.
 */
#include "PortReceiver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kxdevice
{
namespace
{
std::string format (const char* pattern, double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), pattern, value);
    return text;
}

// Nearest rank: the index is ceil(fraction * n) - 1, held within 0..n-1. For 100 gaps at 0.99 that
// is ceil(99) - 1 = 98; for 4 gaps at 0.5 it is ceil(2) - 1 = 1, the second smallest. The vector
// must not be empty, and it arrives already sorted.
double percentile (std::vector<double> sorted, double fraction)
{
    const auto index = (size_t) std::max (0.0, std::ceil (fraction * (double) sorted.size()) - 1.0);
    return sorted[std::min (index, sorted.size() - 1)];
}
} // namespace

PortReceiver::PortReceiver (const PortInfo& portToUse, int expectedPieceSize, Arrival arrivalToUse)
    : port (portToUse), pieceSize (expectedPieceSize), arrival (arrivalToUse)
{
}

void PortReceiver::expect (Bytes image, std::string label)
{
    expected.push_back ({ std::move (image), std::move (label) });
    expectationsGiven = true;
}

PortReceiver::Outcome PortReceiver::receive (const std::uint8_t* data, size_t size, double timeMs)
{
    Outcome outcome;
    // Each receive call gets its own number, so a message records one piece per call it spans: a
    // message spread over three calls gets three piece times.
    const auto event = events++;
    noteArrival (size, timeMs);
    // The piece counts toward the firmware pieces unless no message was open and its bytes alone
    // form an identity request.
    outcome.firmwarePiece = ! (current == std::nullopt && isIdentityRequest (Bytes (data, data + size)));

    if (outcome.firmwarePiece)
        ++firmwarePieces;

    for (size_t i = 0; i < size; ++i)
    {
        const auto byte = data[i];

        // A new F0 while a message is open drops the open one without making it an image; only a
        // problem is kept.
        if (byte == 0xF0)
        {
            if (current)
            {
                problems.push_back ("a message of " + std::to_string (current->bytes.size()) +
                                    " bytes was cut short by a new F0");
                current.reset();
            }

            current = Message {}; // not emplace(): clang 14 finds Message not default-constructible there
        }
        else if (! current)
        {
            ++strayBytes;
            continue;
        }

        // The piece is recorded at the first byte of this call that belongs to the message. The
        // size stored is the size of the whole call, so a call that ends one message and starts
        // another gives both messages the same size.
        if (current->lastEvent != event)
        {
            current->lastEvent = event;
            current->pieceTimes.push_back (timeMs);
            current->pieceSizes.push_back (size);
        }

        current->bytes.push_back (byte);

        // Resetting after F7 makes any bytes before the next F0 stray.
        if (byte == 0xF7)
        {
            completeMessage (*current, outcome);
            current.reset();
        }
    }

    return outcome;
}

void PortReceiver::completeMessage (Message& message, Outcome& outcome)
{
    // Identity requests are counted and become no image.
    if (isIdentityRequest (message.bytes))
    {
        ++identityRequests;
        ++outcome.identityRequests;
        return;
    }

    Image image;
    image.bytes = message.bytes.size();
    image.pieceTimes = message.pieceTimes;

    // Expected images are used up in order. Once expectations were given and all of them are used,
    // every further image is a surplus; only a port never given any falls back to the structure
    // check for its processor.
    if (! expected.empty())
    {
        image.checkedAgainst = "byte-exact with " + expected.front().label;
        image.problem = compareBytes (message.bytes, expected.front().bytes);
        expected.pop_front();
    }
    else if (expectationsGiven)
    {
        image.checkedAgainst = "nothing";
        image.problem = "one image more than expected";
    }
    else
    {
        image.checkedAgainst = "structure";
        image.problem = checkImageStructure (message.bytes, port.processor);
    }

    // The piece sizes are checked only when the content passed, so an image holds at most one
    // problem.
    if (image.problem.empty())
        image.problem = checkPieceSizes (message, true);

    // The image number is 1-based, taken before the push.
    if (! image.problem.empty())
        problems.push_back ("image " + std::to_string (images.size() + 1) + ": " + image.problem);

    images.push_back (std::move (image));
}

std::string PortReceiver::checkPieceSizes (const Message& message, bool complete) const
{
    // A piece size of zero or less turns the check off.
    if (pieceSize <= 0)
        return {};

    const auto& sizes = message.pieceSizes;

    for (size_t i = 0; i < sizes.size(); ++i)
    {
        // Every piece must be exactly pieceSize, except the last piece of a complete message,
        // which may be shorter. With 256, the sizes 256, 256, 100 pass, and 256, 100, 256 fail at
        // piece 1. For a message cut short, the last piece must also be full.
        const bool last = complete && i + 1 == sizes.size();

        if (last ? sizes[i] > (size_t) pieceSize : sizes[i] != (size_t) pieceSize)
            return "piece " + std::to_string (i) + " has " + std::to_string (sizes[i]) + " bytes, expected " +
                   (last ? "at most " : "") + std::to_string (pieceSize);
    }

    return {};
}

void PortReceiver::noteArrival (size_t size, double timeMs)
{
    // Empty arrivals neither set the first time nor break a run.
    if (size == 0)
        return;

    if (receivedBytes == 0)
    {
        firstTime = timeMs;
    }
    else
    {
        const auto pause = timeMs - lastTime;
        longestPause = std::max (longestPause, pause);

        // A pause of runGapMs or more starts a new run. For 64 bytes at 0.0 ms, 64 at 0.5 and 64
        // at 2.0, the run reaches 128, then restarts at 64, so longestRun stays 128.
        if (pause >= runGapMs)
            currentRun = 0;
    }

    lastTime = timeMs;
    receivedBytes += size;
    currentRun += size;
    longestRun = std::max (longestRun, currentRun);
}

void PortReceiver::addProblem (const std::string& problem)
{
    problems.push_back (problem);
}

void PortReceiver::markUnplugged()
{
    unplugged = true;
}

void PortReceiver::finish()
{
    // Later calls do nothing, so problems are not added twice.
    if (finished)
        return;

    finished = true;

    if (current)
    {
        Image image;
        image.bytes = current->bytes.size();
        image.pieceTimes = current->pieceTimes;
        image.complete = false;

        // Without an unplug an open message is a fault. After an unplug it must be a prefix of the
        // next expected image, or, with none expected, it only has to hold 7-bit data so far.
        if (! unplugged)
        {
            image.problem = "incomplete: " + std::to_string (image.bytes) + " bytes and no F7";
        }
        else if (! expected.empty())
        {
            // Cut short by the unplug: what did arrive must be the start of the expected image.
            const auto& whole = expected.front().bytes;
            image.checkedAgainst = "a prefix of " + expected.front().label;

            // The length is compared first so that std::equal never reads past the end of the
            // expected bytes.
            if (image.bytes > whole.size() ||
                ! std::equal (current->bytes.begin(), current->bytes.end(), whole.begin()))
                image.problem = "the bytes before the unplug are not the start of " + expected.front().label;

            expected.pop_front();
        }
        else
        {
            image.checkedAgainst = "7-bit data so far";
            // Starts at 1 to skip the F0.
            for (size_t i = 1; i < current->bytes.size() && image.problem.empty(); ++i)
                if (current->bytes[i] >= 0x80)
                    image.problem = "data byte " + hexByte (current->bytes[i]) + " at byte " + std::to_string (i);
        }

        if (image.problem.empty())
            image.problem = checkPieceSizes (*current, false);

        if (! image.problem.empty())
            problems.push_back ("image " + std::to_string (images.size() + 1) + ": " + image.problem);

        images.push_back (std::move (image));
        current.reset();
    }

    // A single problem line gives the total of all stray bytes.
    if (strayBytes > 0)
        problems.push_back (std::to_string (strayBytes) + " bytes arrived outside any SysEx message");

    // After an unplug nothing more can arrive, so the images still expected are not a fault.
    if (! unplugged)
        for (const auto& missing : expected)
            problems.push_back ("expected image " + missing.label + " did not arrive");
}

std::string PortReceiver::describePieces() const
{
    int pieces = 0;
    double duration = 0.0;
    std::vector<double> gaps;

    for (const auto& image : images)
    {
        pieces += (int) image.pieceTimes.size();

        if (! image.pieceTimes.empty())
            duration += image.pieceTimes.back() - image.pieceTimes.front();

        for (size_t i = 1; i < image.pieceTimes.size(); ++i)
            gaps.push_back (image.pieceTimes[i] - image.pieceTimes[i - 1]);
    }

    // Pieces, gaps and durations are pooled over all images; gaps are taken only within an image,
    // never across two.
    std::string text = ", pieces " + std::to_string (pieces);

    if (gaps.empty())
    {
        text += ", gaps -";
    }
    else
    {
        std::sort (gaps.begin(), gaps.end());
        text += ", gaps ms min " + format ("%.2f", gaps.front()) + " median " +
                format ("%.2f", percentile (gaps, 0.5)) + " p99 " + format ("%.2f", percentile (gaps, 0.99)) + " max " +
                format ("%.2f", gaps.back());
    }

    if (pieces > 0)
    {
        // Ideal time of a transfer: (pieces + 1) ticks of 3 ms, counted per image.
        const auto ideal = 3.0 * (double) (pieces + (int) images.size());
        // Two images of 10 and 5 pieces give an ideal of 3 * (15 + 2) = 51 ms. The duration is the
        // sum of each image's first-to-last piece time, so the ratio compares the two.
        text += ", duration " + format ("%.3f", duration / 1000.0) + " s = " + format ("%.3f", duration / ideal) +
                " x (pieces+1) x 3 ms";
    }

    return text;
}

std::string PortReceiver::describeStream() const
{
    // A port that got no bytes has no times to show.
    if (receivedBytes == 0)
        return ", no bytes";

    return ", first to last byte " + format ("%.3f", (lastTime - firstTime) / 1000.0) + " s, longest pause " +
           format ("%.1f", longestPause) + " ms, longest run " + std::to_string (longestRun) + " bytes";
}

std::vector<std::string> PortReceiver::getReport() const
{
    size_t bytes = 0;

    for (const auto& image : images)
        bytes += image.bytes;

    const bool stream = arrival == Arrival::stream;
    std::string line = std::string (port.name) + ": images " + std::to_string (images.size()) + ", bytes " +
                       std::to_string (bytes) + (stream ? describeStream() : describePieces());

    line += ", identity requests " + std::to_string (identityRequests);

    // A stream has no pieces to count, so it gives the bytes that arrived instead.
    if (unplugged)
        line += stream ? ", unplugged after " + std::to_string (receivedBytes) + " bytes"
                       : ", unplugged after " + std::to_string (firmwarePieces) + " pieces";

    // The verdict shows only the first problem; the image lines below carry each image's own.
    line += ", verdict " + (problems.empty() ? std::string ("OK") : "MISMATCH: " + problems.front());

    std::vector<std::string> lines { line };

    for (size_t i = 0; i < images.size(); ++i)
    {
        const auto& image = images[i];
        lines.push_back ("  image " + std::to_string (i + 1) + ": " + std::to_string (image.bytes) + " bytes" +
                         (stream ? "" : " in " + std::to_string (image.pieceTimes.size()) + " pieces") +
                         (image.complete ? "" : " (cut short)") + ", checked against " + image.checkedAgainst + ": " +
                         (image.problem.empty() ? "OK" : image.problem));
    }

    return lines;
}
} // namespace kxdevice
