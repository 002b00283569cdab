// The stand-in winmm.dll: the MIDI and timer functions the updater imports, each handed to the one
// Standin of the process. It reads its options from KX_WINMM_DEVICE and writes its report to the
// file KX_WINMM_REPORT names (see StandinOptions.cpp); the report ends when the process does.
#define _WINMM_ // this is winmm: its functions are defined here, not imported
#include "WinMmStandin.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

namespace
{
std::atomic<kxwinmm::Standin*> created { nullptr };

std::string environment (const char* name)
{
    std::string value (32768, '\0');
    const auto length = GetEnvironmentVariableA (name, value.data(), (DWORD) value.size());
    value.resize (length < value.size() ? length : 0);
    return value;
}

kxwinmm::Standin& standin()
{
    // Made on the first call, not while the loader holds its lock; never deleted: the process's
    // end cuts its threads off wherever they are.
    static kxwinmm::Standin* const instance = []
    {
        auto* made = new kxwinmm::Standin (environment ("KX_WINMM_DEVICE"), environment ("KX_WINMM_REPORT"));
        created = made;
        return made;
    }();
    return *instance;
}

LARGE_INTEGER frequency()
{
    LARGE_INTEGER value;
    QueryPerformanceFrequency (&value);
    return value;
}

void copyName (const WCHAR (&name)[MAXPNAMELEN], CHAR (&target)[MAXPNAMELEN])
{
    WideCharToMultiByte (CP_ACP, 0, name, -1, target, MAXPNAMELEN, nullptr, nullptr);
    target[MAXPNAMELEN - 1] = 0;
}

/** The ANSI caps of a port: its Unicode caps, with the name in the ANSI code page. */
template <typename Narrow, typename Wide, typename GetWide>
MMRESULT getNarrowCaps (Narrow* caps, UINT size, GetWide getWide)
{
    if (caps == nullptr)
        return MMSYSERR_INVALPARAM;

    Wide wide {};
    const auto result = getWide (&wide);

    if (result == MMSYSERR_NOERROR)
    {
        Narrow narrow {};
        narrow.wMid = wide.wMid;
        narrow.wPid = wide.wPid;
        narrow.vDriverVersion = wide.vDriverVersion;
        copyName (wide.szPname, narrow.szPname);
        narrow.dwSupport = wide.dwSupport;

        if constexpr (std::is_same_v<Narrow, MIDIOUTCAPSA>)
        {
            narrow.wTechnology = wide.wTechnology;
            narrow.wVoices = wide.wVoices;
            narrow.wNotes = wide.wNotes;
            narrow.wChannelMask = wide.wChannelMask;
        }

        std::memcpy (caps, &narrow, std::min<size_t> (size, sizeof (narrow)));
    }

    return result;
}
} // namespace

using kxwinmm::Direction;

// WinMM's exports in pairs, the output's and the input's, where WinMM has both.
extern "C"
{
    UINT WINAPI midiOutGetNumDevs()
    {
        return standin().getNumDevs (Direction::output);
    }

    UINT WINAPI midiInGetNumDevs()
    {
        return standin().getNumDevs (Direction::input);
    }

    MMRESULT WINAPI midiOutGetDevCapsW (UINT_PTR device, LPMIDIOUTCAPSW caps, UINT size)
    {
        return standin().outGetDevCaps (device, caps, size);
    }

    MMRESULT WINAPI midiInGetDevCapsW (UINT_PTR device, LPMIDIINCAPSW caps, UINT size)
    {
        return standin().inGetDevCaps (device, caps, size);
    }

    MMRESULT WINAPI midiOutGetDevCapsA (UINT_PTR device, LPMIDIOUTCAPSA caps, UINT size)
    {
        return getNarrowCaps<MIDIOUTCAPSA, MIDIOUTCAPSW> (
            caps,
            size,
            [device] (MIDIOUTCAPSW* wide) { return standin().outGetDevCaps (device, wide, sizeof (*wide)); });
    }

    MMRESULT WINAPI midiInGetDevCapsA (UINT_PTR device, LPMIDIINCAPSA caps, UINT size)
    {
        return getNarrowCaps<MIDIINCAPSA, MIDIINCAPSW> (
            caps, size, [device] (MIDIINCAPSW* wide) { return standin().inGetDevCaps (device, wide, sizeof (*wide)); });
    }

    MMRESULT WINAPI midiOutOpen (LPHMIDIOUT handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
    {
        return standin().outOpen (handle, device, callback, instance, flags);
    }

    MMRESULT WINAPI midiInOpen (LPHMIDIIN handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
    {
        return standin().inOpen (handle, device, callback, instance, flags);
    }

    MMRESULT WINAPI midiOutClose (HMIDIOUT handle)
    {
        return standin().close (Direction::output, (UINT_PTR) handle);
    }

    MMRESULT WINAPI midiInClose (HMIDIIN handle)
    {
        return standin().close (Direction::input, (UINT_PTR) handle);
    }

    MMRESULT WINAPI midiOutPrepareHeader (HMIDIOUT handle, LPMIDIHDR header, UINT size)
    {
        return standin().prepareHeader (Direction::output, (UINT_PTR) handle, header, size);
    }

    MMRESULT WINAPI midiInPrepareHeader (HMIDIIN handle, LPMIDIHDR header, UINT size)
    {
        return standin().prepareHeader (Direction::input, (UINT_PTR) handle, header, size);
    }

    MMRESULT WINAPI midiOutUnprepareHeader (HMIDIOUT handle, LPMIDIHDR header, UINT size)
    {
        return standin().unprepareHeader (Direction::output, (UINT_PTR) handle, header, size);
    }

    MMRESULT WINAPI midiInUnprepareHeader (HMIDIIN handle, LPMIDIHDR header, UINT size)
    {
        return standin().unprepareHeader (Direction::input, (UINT_PTR) handle, header, size);
    }

    MMRESULT WINAPI midiOutMessage (HMIDIOUT device, UINT message, DWORD_PTR parameter1, DWORD_PTR parameter2)
    {
        return standin().message (Direction::output, (UINT_PTR) device, message, parameter1, parameter2);
    }

    MMRESULT WINAPI midiInMessage (HMIDIIN device, UINT message, DWORD_PTR parameter1, DWORD_PTR parameter2)
    {
        return standin().message (Direction::input, (UINT_PTR) device, message, parameter1, parameter2);
    }

    MMRESULT WINAPI midiOutGetID (HMIDIOUT handle, LPUINT device)
    {
        return standin().getId (Direction::output, (UINT_PTR) handle, device);
    }

    MMRESULT WINAPI midiInGetID (HMIDIIN handle, LPUINT device)
    {
        return standin().getId (Direction::input, (UINT_PTR) handle, device);
    }

    // Outputs only.
    MMRESULT WINAPI midiOutShortMsg (HMIDIOUT handle, DWORD message)
    {
        return standin().outShortMsg (handle, message);
    }

    MMRESULT WINAPI midiOutLongMsg (HMIDIOUT handle, LPMIDIHDR header, UINT size)
    {
        return standin().outLongMsg (handle, header, size);
    }

    MMRESULT WINAPI midiOutReset (HMIDIOUT handle)
    {
        return standin().outReset (handle);
    }

    // Inputs only.
    MMRESULT WINAPI midiInAddBuffer (HMIDIIN handle, LPMIDIHDR header, UINT size)
    {
        return standin().inAddBuffer (handle, header, size);
    }

    MMRESULT WINAPI midiInStart (HMIDIIN handle)
    {
        return standin().inStart (handle);
    }

    MMRESULT WINAPI midiInStop (HMIDIIN handle)
    {
        return standin().inStop (handle);
    }

    MMRESULT WINAPI midiInReset (HMIDIIN handle)
    {
        return standin().inReset (handle);
    }

    // The system time in milliseconds, as WinMM's timer gives it: from the performance counter,
    // which counts from the start of the system.
    DWORD WINAPI timeGetTime()
    {
        static const auto ticksPerSecond = frequency().QuadPart;
        LARGE_INTEGER now;
        QueryPerformanceCounter (&now);
        return (DWORD) ((now.QuadPart / ticksPerSecond) * 1000 +
                        (now.QuadPart % ticksPerSecond) * 1000 / ticksPerSecond);
    }

    // The timer resolution a program asks for; 1 ms to 1 s, as the system's timer caps say.
    MMRESULT WINAPI timeBeginPeriod (UINT period)
    {
        return period >= 1 && period <= 1000000 ? TIMERR_NOERROR : TIMERR_NOCANDO;
    }

    MMRESULT WINAPI timeEndPeriod (UINT period)
    {
        return period >= 1 && period <= 1000000 ? TIMERR_NOERROR : TIMERR_NOCANDO;
    }

    MMRESULT WINAPI timeGetDevCaps (LPTIMECAPS caps, UINT size)
    {
        if (caps == nullptr || size < sizeof (TIMECAPS))
            return TIMERR_NOCANDO;
        caps->wPeriodMin = 1;
        caps->wPeriodMax = 1000000;
        return TIMERR_NOERROR;
    }

    BOOL WINAPI DllMain (HINSTANCE, DWORD reason, LPVOID)
    {
        // The report's end: every image is settled and the verdict written.
        if (reason == DLL_PROCESS_DETACH)
            if (auto* made = created.load())
                made->finish();

        return TRUE;
    }
}
