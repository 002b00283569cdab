// The stand-in WinMM's functions as a program meets them: the lists, the header rules, one client
// per port, midiOutReset's note-offs, the unit's identity replies through an input callback, the
// unit leaving, and Windows MIDI Services' send timeout. Windows only (it runs under Wine here).
#include "WinMmStandin.h"

#include "tests/support/TestFirmwareImage.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <gtest/gtest.h>

#ifndef DRV_QUERYDEVICEINTERFACE
// Supplies the driver-message codes for the device-interface queries when the headers in use lack
// them, so interfaceOf below compiles.
#define DRV_QUERYDEVICEINTERFACE (DRV_RESERVED + 12)
#define DRV_QUERYDEVICEINTERFACESIZE (DRV_RESERVED + 13)
#endif

using namespace kxwinmm;
using kxdevice::Bytes;

namespace
{
constexpr UINT audioOut = 2; // after the synthesizer and "KX Control"

/** A long message of the program's: its bytes and its header, kept together. */
struct LongMessage
{
    // header.lpData points into the vector's own buffer, so the header stays valid for as long as
    // that buffer does. Both length fields are set to the full message size.
    explicit LongMessage (Bytes bytesToSend) : bytes (std::move (bytesToSend))
    {
        header.lpData = reinterpret_cast<LPSTR> (bytes.data());
        header.dwBufferLength = header.dwBytesRecorded = (DWORD) bytes.size();
    }

    Bytes bytes;
    MIDIHDR header {};
};

// The MIDI universal identity request, which the unit answers with an identity reply.
Bytes identityRequest()
{
    return { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 };
}

struct Standin_ : ::testing::Test
{
    void make (const std::string& options)
    {
        standin = std::make_unique<Standin> (options, "");
        ASSERT_EQ (standin->getConfigurationError(), "");
    }

    // Opens an output device by index with no callback; a failed open leaves the handle null and
    // fails the test.
    HMIDIOUT openOut (UINT device)
    {
        HMIDIOUT handle = nullptr;
        EXPECT_EQ (standin->outOpen (&handle, device, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        return handle;
    }

    // Follows the order a program must: prepare the header, then send it. A prepare error is
    // returned as is, without sending.
    MMRESULT send (HMIDIOUT handle, LongMessage& message)
    {
        const auto prepared =
            standin->prepareHeader (Direction::output, (UINT_PTR) handle, &message.header, sizeof (MIDIHDR));
        if (prepared != MMSYSERR_NOERROR)
            return prepared;
        return standin->outLongMsg (handle, &message.header, sizeof (MIDIHDR));
    }

    // szPname is wide, so it is converted to UTF-8 for comparison with narrow literals.
    std::string name (UINT device)
    {
        MIDIOUTCAPSW caps {};
        EXPECT_EQ (standin->outGetDevCaps (device, &caps, sizeof (caps)), MMSYSERR_NOERROR);
        char narrow[64] {};
        WideCharToMultiByte (CP_UTF8, 0, caps.szPname, -1, narrow, sizeof (narrow), nullptr, nullptr);
        return narrow;
    }

    std::unique_ptr<Standin> standin;
};

/** What the input callback of a program hears. */
struct InputLog
{
    std::mutex mutex;
    std::vector<UINT> messages;
    std::vector<Bytes> sysex;

    // instance is the InputLog handed to inOpen as the callback instance. For MIM_LONGDATA,
    // parameter1 is the returned MIDIHDR, and dwBytesRecorded says how much of it was filled. The
    // mutex keeps these writes apart from the test thread's polling through numSysex.
    static void CALLBACK callback (HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR parameter1, DWORD_PTR)
    {
        auto& log = *reinterpret_cast<InputLog*> (instance);
        const std::lock_guard<std::mutex> guard (log.mutex);
        log.messages.push_back (message);
        if (message == MIM_LONGDATA)
        {
            const auto* header = reinterpret_cast<const MIDIHDR*> (parameter1);
            log.sysex.emplace_back (header->lpData, header->lpData + header->dwBytesRecorded);
        }
    }

    size_t numSysex()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return sysex.size();
    }
};
} // namespace

TEST_F (Standin_, ListsTheSynthesizerAndTheUnitsPortsWithOneInterfaceForAll)
{
    make ("");
    // Four outputs: the synthesizer at 0, then the unit's three jacks. Inputs have no synthesizer,
    // so there are three.
    ASSERT_EQ (standin->getNumDevs (Direction::output), 4u);
    EXPECT_EQ (standin->getNumDevs (Direction::input), 3u);
    EXPECT_EQ (name (0), "Microsoft GS Wavetable Synth");
    EXPECT_EQ (name (1), "KX");
    EXPECT_EQ (name (3), "MIDIOUT3 (KX)");

    const auto interfaceOf = [this] (UINT device)
    {
        // Two-step query: first the size in bytes, then the text into a buffer of that size.
        // c_str() drops any trailing nulls the byte count left in the string.
        ULONG size = 0;
        EXPECT_EQ (
            standin->message (Direction::output, (UINT_PTR) device, DRV_QUERYDEVICEINTERFACESIZE, (DWORD_PTR) &size, 0),
            MMSYSERR_NOERROR);
        std::wstring text (size / sizeof (WCHAR), L'\0');
        EXPECT_EQ (standin->message (
                       Direction::output, (UINT_PTR) device, DRV_QUERYDEVICEINTERFACE, (DWORD_PTR) text.data(), size),
                   MMSYSERR_NOERROR);
        return std::wstring (text.c_str());
    };

    // The synthesizer has no device interface; the jacks of unit 0 all report the same one.
    EXPECT_EQ (interfaceOf (0), L"");
    EXPECT_EQ (interfaceOf (1), deviceInterface (0));
    EXPECT_EQ (interfaceOf (2), interfaceOf (3));

    MIDIOUTCAPSW caps {};
    // Index 4 is one past the last output.
    EXPECT_EQ (standin->outGetDevCaps (4, &caps, sizeof (caps)), MMSYSERR_BADDEVICEID);
    const auto handle = openOut (1);
    ULONG size = 0;
    // The query works on device indices; passed an open handle instead, it is not supported.
    EXPECT_EQ (
        standin->message (Direction::output, (UINT_PTR) handle, DRV_QUERYDEVICEINTERFACESIZE, (DWORD_PTR) &size, 0),
        MMSYSERR_NOTSUPPORTED);

    // A second unit follows the first, under its numbered name and an interface of its own.
    make ("--units 2");
    // Seven outputs: the synthesizer plus three jacks for each unit, with unit 1 at indices 4 to
    // 6.
    ASSERT_EQ (standin->getNumDevs (Direction::output), 7u);
    EXPECT_EQ (name (4), "2- KX");
    EXPECT_EQ (name (6), "MIDIOUT3 (2- KX)");
    EXPECT_EQ (interfaceOf (4), deviceInterface (1));
}

TEST_F (Standin_, KeepsTheDocumentedHeaderRules)
{
    make ("--rate 25600"); // 10 ms per 256 bytes
    const auto handle = openOut (audioOut);
    LongMessage piece (Bytes (256, 0x10));

    // A header never prepared is refused by outLongMsg, yet unpreparing it succeeds.
    EXPECT_EQ (standin->outLongMsg (handle, &piece.header, sizeof (MIDIHDR)), MIDIERR_UNPREPARED);
    EXPECT_EQ (standin->unprepareHeader (Direction::output, (UINT_PTR) handle, &piece.header, sizeof (MIDIHDR)),
               MMSYSERR_NOERROR);
    // 8 is smaller than sizeof (MIDIHDR), so the size check fails.
    EXPECT_EQ (standin->prepareHeader (Direction::output, (UINT_PTR) handle, &piece.header, 8), MMSYSERR_INVALPARAM);
    EXPECT_EQ (standin->prepareHeader (Direction::output, (UINT_PTR) 12345, &piece.header, sizeof (MIDIHDR)),
               MMSYSERR_INVALHANDLE);
    EXPECT_EQ (standin->prepareHeader (Direction::output, (UINT_PTR) handle, &piece.header, sizeof (MIDIHDR)),
               MMSYSERR_NOERROR);
    // Preparing a header twice is accepted.
    EXPECT_EQ (standin->prepareHeader (Direction::output, (UINT_PTR) handle, &piece.header, sizeof (MIDIHDR)),
               MMSYSERR_NOERROR);

    // The in-box driver returns from midiOutLongMsg once the device has taken the buffer.
    const auto start = kxdevice::nowMs();
    EXPECT_EQ (standin->outLongMsg (handle, &piece.header, sizeof (MIDIHDR)), MMSYSERR_NOERROR);
    // 256 bytes at 25600 bytes per second take 10 ms; 9 allows for timer rounding.
    EXPECT_GE (kxdevice::nowMs() - start, 9.0);
    // After the send the header is done, still prepared and no longer queued.
    EXPECT_EQ (piece.header.dwFlags & (MHDR_DONE | MHDR_INQUEUE | MHDR_PREPARED), (DWORD) (MHDR_DONE | MHDR_PREPARED));
    EXPECT_EQ (standin->unprepareHeader (Direction::output, (UINT_PTR) handle, &piece.header, sizeof (MIDIHDR)),
               MMSYSERR_NOERROR);
    EXPECT_EQ (standin->close (Direction::output, (UINT_PTR) handle), MMSYSERR_NOERROR);
    // The handle is gone after the first close.
    EXPECT_EQ (standin->close (Direction::output, (UINT_PTR) handle), MMSYSERR_INVALHANDLE);
}

TEST_F (Standin_, ABufferTheDriverStillHasCannotBeUnpreparedOrClosedUntilResetReturnsIt)
{
    // audio=0 makes the audio port take no bytes at all, so a send never completes on its own.
    make ("--stop-taking audio=0");
    const auto handle = openOut (audioOut);
    LongMessage piece (Bytes (256, 0x10));
    // The send blocks inside the driver, so it runs on another thread; 200 ms without a result
    // shows the buffer is held.
    auto sending = std::async (std::launch::async, [&] { return send (handle, piece); });
    ASSERT_EQ (sending.wait_for (std::chrono::milliseconds (200)), std::future_status::timeout);

    // While the driver holds the buffer, neither unpreparing it nor closing the port is allowed.
    EXPECT_EQ (standin->unprepareHeader (Direction::output, (UINT_PTR) handle, &piece.header, sizeof (MIDIHDR)),
               MIDIERR_STILLPLAYING);
    EXPECT_EQ (standin->close (Direction::output, (UINT_PTR) handle), MIDIERR_STILLPLAYING);

    // outReset hands the held buffer back, which ends the blocked send with success and marks the
    // header done.
    EXPECT_EQ (standin->outReset (handle), MMSYSERR_NOERROR);
    EXPECT_EQ (sending.get(), MMSYSERR_NOERROR);
    EXPECT_NE (piece.header.dwFlags & MHDR_DONE, 0u);
    EXPECT_EQ (standin->unprepareHeader (Direction::output, (UINT_PTR) handle, &piece.header, sizeof (MIDIHDR)),
               MMSYSERR_NOERROR);
    EXPECT_EQ (standin->close (Direction::output, (UINT_PTR) handle), MMSYSERR_NOERROR);
    // The reset's note-off and sustain-off bytes were also offered to the stopped device, which
    // took none of them.
    EXPECT_NE (standin->finish().find ("1 midiOutReset (0 bytes of note-off and sustain-off taken, 6192 not)"),
               std::string::npos);
}

TEST_F (Standin_, OneProgramAtATimeOnTheInBoxDriverAndMoreOnWindowsMidiServices)
{
    // --held graphics has another program hold the graphics jack, output index 3.
    make ("--held graphics");
    const auto first = openOut (audioOut);
    HMIDIOUT second = nullptr;
    // On the in-box driver, a second open of a port is refused as already allocated.
    EXPECT_EQ (standin->outOpen (&second, audioOut, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    EXPECT_EQ (standin->outOpen (&second, 3, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED); // the other program's
    EXPECT_EQ (standin->close (Direction::output, (UINT_PTR) first), MMSYSERR_NOERROR);
    // Once the first client closes, the port can be opened again.
    EXPECT_EQ (standin->outOpen (&second, audioOut, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);

    // On Windows MIDI Services a port is shared, and another program's messages reach the unit
    // between the updater's.
    make ("--mode services --held audio");
    // Both opens of the same port succeed under Windows MIDI Services.
    openOut (audioOut);
    openOut (audioOut);
    // Gives the other program holding the audio port time to send its messages.
    Sleep (600);
    const auto report = standin->finish();
    // Takes only the audio section of the report, from its line up to the graphics line, so a
    // problem on another port cannot satisfy the check.
    const auto audio =
        report.substr (report.find ("\nKX Audio: "), report.find ("\nKX Graphics: ") - report.find ("\nKX Audio: "));
    EXPECT_NE (audio.find ("bytes arrived outside any SysEx message"), std::string::npos) << report;
}

TEST_F (Standin_, ResetSendsItsNoteOffsToTheDeviceOnTheInBoxDriverOnly)
{
    make ("");
    const auto handle = openOut (audioOut);
    LongMessage request (identityRequest());
    EXPECT_EQ (send (handle, request), MMSYSERR_NOERROR);
    EXPECT_EQ (standin->outReset (handle), MMSYSERR_NOERROR);
    // 6198 is the 6 request bytes plus 6192 from the reset, which on the in-box driver go to the
    // device.
    EXPECT_NE (standin->describeCounts().find ("bytes so far: KX Control 0, KX Audio 6198"), std::string::npos);
    // The reset's bytes are not SysEx, so with no images the verdict is a mismatch.
    EXPECT_NE (standin->finish().find ("KX Audio: images 0, bytes 0, pieces 0, gaps -, identity requests 1, verdict "
                                       "MISMATCH: 6192 bytes arrived outside any SysEx message"),
               std::string::npos);

    make ("--mode services");
    const auto shared = openOut (audioOut);
    // Under Windows MIDI Services the reset sends nothing to the unit, so its count stays 0.
    EXPECT_EQ (standin->outReset (shared), MMSYSERR_NOERROR);
    EXPECT_NE (standin->describeCounts().find ("KX Audio 0"), std::string::npos);
}

TEST_F (Standin_, AnswersAnIdentityRequestOnThePortsOwnInputThroughTheCallback)
{
    // Sets the version the audio port reports in its identity reply.
    make ("--version audio=3.1.4.1");
    InputLog log;
    HMIDIIN input = nullptr;
    // Input 1 is the audio jack's input; the instance value carries the log to the callback.
    ASSERT_EQ (standin->inOpen (&input, 1, (DWORD_PTR) &InputLog::callback, (DWORD_PTR) &log, CALLBACK_FUNCTION),
               MMSYSERR_NOERROR);

    char data[2][256] {};
    MIDIHDR buffers[2] {};
    for (int i = 0; i < 2; ++i)
    {
        buffers[i].lpData = data[i];
        buffers[i].dwBufferLength = sizeof (data[i]);
        // An unprepared buffer is refused; after preparing, the same buffer is accepted.
        EXPECT_EQ (standin->inAddBuffer (input, &buffers[i], sizeof (MIDIHDR)), MIDIERR_UNPREPARED);
        ASSERT_EQ (standin->prepareHeader (Direction::input, (UINT_PTR) input, &buffers[i], sizeof (MIDIHDR)),
                   MMSYSERR_NOERROR);
        ASSERT_EQ (standin->inAddBuffer (input, &buffers[i], sizeof (MIDIHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ (standin->inStart (input), MMSYSERR_NOERROR);

    const auto output = openOut (audioOut);
    LongMessage request (identityRequest());
    ASSERT_EQ (send (output, request), MMSYSERR_NOERROR);

    // Polls for the reply for up to one second, 200 times 5 ms.
    for (int i = 0; i < 200 && log.numSysex() == 0; ++i)
        Sleep (5);

    ASSERT_EQ (log.numSysex(), 1u);
    // The callback's first message is the open notice.
    EXPECT_EQ (log.messages.front(), (UINT) MIM_OPEN);
    const auto& reply = log.sysex.front();
    ASSERT_EQ (reply.size(), 37u);
    EXPECT_EQ (Bytes (reply.begin() + 11, reply.begin() + 16), (Bytes { 3, 1, 4, 1, 0x10 }));
    // The reply filled the first queued buffer, which came back done.
    EXPECT_EQ (buffers[0].dwFlags & (MHDR_DONE | MHDR_INQUEUE), (DWORD) MHDR_DONE);

    // The buffer still queued keeps the input from closing until a reset hands it back.
    EXPECT_EQ (standin->close (Direction::input, (UINT_PTR) input), MIDIERR_STILLPLAYING);
    EXPECT_EQ (standin->unprepareHeader (Direction::input, (UINT_PTR) input, &buffers[1], sizeof (MIDIHDR)),
               MIDIERR_STILLPLAYING);
    // inReset hands the second buffer back through the callback as long data with nothing
    // recorded, so the log now counts two.
    EXPECT_EQ (standin->inReset (input), MMSYSERR_NOERROR);
    EXPECT_EQ (log.numSysex(), 2u);
    EXPECT_EQ (buffers[1].dwBytesRecorded, 0u);
    EXPECT_EQ (standin->unprepareHeader (Direction::input, (UINT_PTR) input, &buffers[1], sizeof (MIDIHDR)),
               MMSYSERR_NOERROR);
    EXPECT_EQ (standin->close (Direction::input, (UINT_PTR) input), MMSYSERR_NOERROR);
    // Closing sends the callback a close notice as its last message.
    EXPECT_EQ (log.messages.back(), (UINT) MIM_CLOSE);
}

TEST_F (Standin_, AUnitThatLeavesTakesItsPortsAwayAndFailsTheOpenHandles)
{
    // The unit leaves after 512 bytes on its audio port.
    make ("--unplug audio=512");
    const auto handle = openOut (audioOut);
    InputLog log;
    HMIDIIN input = nullptr;
    ASSERT_EQ (standin->inOpen (&input, 1, (DWORD_PTR) &InputLog::callback, (DWORD_PTR) &log, CALLBACK_FUNCTION),
               MMSYSERR_NOERROR);
    char data[256] {};
    MIDIHDR buffer {};
    buffer.lpData = data;
    buffer.dwBufferLength = sizeof (data);
    // Return values are not checked here; the buffer is only left queued to see what becomes of it
    // when the unit leaves.
    standin->prepareHeader (Direction::input, (UINT_PTR) input, &buffer, sizeof (MIDIHDR));
    standin->inAddBuffer (input, &buffer, sizeof (MIDIHDR));

    LongMessage pieces[3] { LongMessage (Bytes (256, 0x10)),
                            LongMessage (Bytes (256, 0x10)),
                            LongMessage (Bytes (256, 0x10)) };
    EXPECT_EQ (send (handle, pieces[0]), MMSYSERR_NOERROR);
    EXPECT_EQ (send (handle, pieces[1]), MMSYSERR_NOERROR);
    // Two pieces make 512 bytes, so the third finds the unit gone.
    EXPECT_EQ (send (handle, pieces[2]), MMSYSERR_NODRIVER);

    EXPECT_EQ (standin->getNumDevs (Direction::output), 1u); // the synthesizer stays
    // All inputs belong to the unit, so none remain.
    EXPECT_EQ (standin->getNumDevs (Direction::input), 0u);
    // Handles still open now fail with MMSYSERR_NODRIVER.
    EXPECT_EQ (standin->outReset (handle), MMSYSERR_NODRIVER);
    EXPECT_EQ (standin->inAddBuffer (input, &buffer, sizeof (MIDIHDR)), MMSYSERR_NODRIVER);
    EXPECT_EQ (buffer.dwFlags & (MHDR_DONE | MHDR_INQUEUE), (DWORD) MHDR_DONE); // handed back
    // Closing a handle of a departed unit still succeeds.
    EXPECT_EQ (standin->close (Direction::output, (UINT_PTR) handle), MMSYSERR_NOERROR);
    EXPECT_EQ (standin->close (Direction::input, (UINT_PTR) input), MMSYSERR_NOERROR);
}

TEST_F (Standin_, WindowsMidiServicesFailsASendTheUnitDoesNotTakeWithinItsTimeout)
{
    // Windows MIDI Services mode: sends give up after 200 ms, and the audio port pauses for 700 ms
    // once it has taken 256 bytes.
    make ("--mode services --send-timeout 200 --stall audio=256:700");
    const auto handle = openOut (audioOut);
    LongMessage pieces[4] { LongMessage (Bytes (256, 0x10)),
                            LongMessage (Bytes (256, 0x11)),
                            LongMessage (Bytes (256, 0x12)),
                            LongMessage (Bytes (256, 0x13)) };

    // The service has the second piece in hand while the unit pauses; the third waits for it in
    // vain, and the fourth fails at once. The unit still gets all of them after its pause.
    EXPECT_EQ (send (handle, pieces[0]), MMSYSERR_NOERROR);
    EXPECT_EQ (send (handle, pieces[1]), MMSYSERR_NOERROR);
    const auto start = kxdevice::nowMs();
    // This send waits the full 200 ms timeout and then fails.
    EXPECT_EQ (send (handle, pieces[2]), MMSYSERR_ERROR);
    EXPECT_GE (kxdevice::nowMs() - start, 199.0);
    // A failed send leaves the header not done.
    EXPECT_EQ (pieces[2].header.dwFlags & MHDR_DONE, 0u);
    EXPECT_EQ (send (handle, pieces[3]), MMSYSERR_ERROR);

    // 900 ms outlasts the 700 ms pause, so by now the unit has taken all four 256-byte pieces,
    // 1024 bytes.
    Sleep (900);
    EXPECT_NE (standin->describeCounts().find ("KX Audio 1024"), std::string::npos) << standin->describeCounts();
}

TEST_F (Standin_, ChecksEveryImageByteForByteAndSaysSo)
{
    const auto image = makeTestFirmwareImage (0x10, 5000);
    const auto path = testing::TempDir() + "standin-image.syx";
    // The image goes to a temporary file, which the --expect option names for the audio port.
    std::ofstream (path, std::ios::binary).write (reinterpret_cast<const char*> (image.data()), (long) image.size());
    // A rate of a million bytes per second keeps the transfer of at least 5000 bytes short.
    make ("--rate 1000000 --expect \"audio=" + path + "\"");

    const auto handle = openOut (audioOut);
    // Sends 256-byte pieces; the last is shorter when the size is not a multiple of 256.
    for (size_t offset = 0; offset < image.size(); offset += 256)
    {
        LongMessage piece (
            Bytes (image.begin() + (long) offset, image.begin() + (long) std::min (offset + 256, image.size())));
        ASSERT_EQ (send (handle, piece), MMSYSERR_NOERROR);
    }

    const auto report = standin->finish();
    // ': OK' directly before the graphics line is the audio port's verdict.
    EXPECT_NE (report.find (": OK\nKX Graphics:"), std::string::npos) << report;
    EXPECT_NE (report.find ("winmm-kx-device: done, status 0"), std::string::npos) << report;
    // Removes the temporary file.
    std::remove (path.c_str());
}
