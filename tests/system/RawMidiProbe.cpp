// Another program at a card's rawmidi output, for the tests in the VM:
//
//   kx_rawmidi_probe open DEVICE [append]
//       opens DEVICE (hw:CARD,DEV,SUB) for output without blocking, to append if asked (as the
//       OSS emulation's /dev/midi always does), and if that works writes a note-on into it.
//       Exit status 0 when the open was refused, 1 when it opened and wrote.
//   kx_rawmidi_probe drain DEVICE FILE COUNT
//       writes FILE to DEVICE (waiting for room as it goes), then drains it COUNT times and
//       prints how long each drain took and what it returned.
// Exit status 2 on a usage or system error.

#include <alsa/asoundlib.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
int usage()
{
    std::fprintf (stderr,
                  "usage: kx_rawmidi_probe open DEVICE [append]\n"
                  "       kx_rawmidi_probe drain DEVICE FILE COUNT\n");
    return 2;
}

int probeOpen (const char* device, bool append)
{
    snd_rawmidi_t* output = nullptr;
    const auto mode = SND_RAWMIDI_NONBLOCK | (append ? SND_RAWMIDI_APPEND : 0);
    const auto result = snd_rawmidi_open (nullptr, &output, device, mode);

    if (result < 0)
    {
        std::printf ("%s%s: refused: %s\n", device, append ? " (append)" : "", snd_strerror (result));
        return 0;
    }

    const unsigned char noteOn[] = { 0x90, 0x3C, 0x40 };
    const auto written = snd_rawmidi_write (output, noteOn, sizeof (noteOn));
    std::printf ("%s%s: opened, wrote %ld bytes\n", device, append ? " (append)" : "", (long) written);
    snd_rawmidi_close (output);
    return 1;
}

int probeDrain (const char* device, const char* path, int count)
{
    std::ifstream file (path, std::ios::binary);
    const std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());

    if (! file.is_open() || bytes.empty())
    {
        std::fprintf (stderr, "kx_rawmidi_probe: cannot read %s\n", path);
        return 2;
    }

    snd_rawmidi_t* output = nullptr;

    if (const auto result = snd_rawmidi_open (nullptr, &output, device, SND_RAWMIDI_NONBLOCK); result < 0)
    {
        std::fprintf (stderr, "kx_rawmidi_probe: cannot open %s: %s\n", device, snd_strerror (result));
        return 2;
    }

    snd_rawmidi_nonblock (output, 0);
    const auto written = snd_rawmidi_write (output, bytes.data(), bytes.size());
    std::printf ("wrote %ld of %zu bytes\n", (long) written, bytes.size());

    for (int i = 1; i <= count; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto result = snd_rawmidi_drain (output);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        std::printf ("drain %d: %.1f ms, result %d\n", i, took.count(), result);
    }

    // The kernel's close drains again; what is still held is dropped.
    snd_rawmidi_drop (output);
    snd_rawmidi_close (output);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";

    if (command == "open" && (argc == 3 || (argc == 4 && std::strcmp (argv[3], "append") == 0)))
        return probeOpen (argv[2], argc == 4);

    if (command == "drain" && argc == 5)
        return probeDrain (argv[2], argv[3], std::atoi (argv[4]));

    return usage();
}
