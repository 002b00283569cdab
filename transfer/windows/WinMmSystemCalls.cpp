// The WinMM calls themselves, as thin as they can be: WinMmOutput decides what to do with them.
#include "transfer/windows/WinMmCalls.h"

#include <cstring>
#include <windows.h> // with mmsystem.h, which needs it first

static_assert (WinMmCalls::noError == MMSYSERR_NOERROR);
static_assert (WinMmCalls::allocated == MMSYSERR_ALLOCATED);
static_assert (WinMmCalls::stillPlaying == MIDIERR_STILLPLAYING);

#ifndef DRV_QUERYDEVICEINTERFACE
#define DRV_QUERYDEVICEINTERFACE (DRV_RESERVED + 12)
#define DRV_QUERYDEVICEINTERFACESIZE (DRV_RESERVED + 13)
#endif

namespace
{
struct SystemHeader final : public WinMmCalls::Header
{
    SystemHeader (const juce::uint8* data, int size) : bytes ((size_t) size)
    {
        std::memcpy (bytes.data(), data, bytes.size());
        header.lpData = bytes.data();
        header.dwBufferLength = header.dwBytesRecorded = (DWORD) bytes.size();
    }

    std::vector<char> bytes;
    MIDIHDR header {};
};

MIDIHDR& midiHeader (WinMmCalls::Header& header)
{
    return static_cast<SystemHeader&> (header).header;
}

class SystemWinMmCalls final : public WinMmCalls
{
public:
    std::vector<Device> getOutputs() override
    {
        std::vector<Device> devices;

        // A device whose capabilities cannot be read keeps its number, with a name no port has.
        for (UINT i = 0, count = midiOutGetNumDevs(); i < count; ++i)
        {
            Device device;
            MIDIOUTCAPSW caps {};

            if (midiOutGetDevCapsW (i, &caps, sizeof (caps)) == MMSYSERR_NOERROR)
                device.name = juce::String (caps.szPname);

            device.interfacePath = getInterfacePath (i);
            devices.push_back (device);
        }

        return devices;
    }

    Result open (int deviceNumber) override { return midiOutOpen (&handle, (UINT) deviceNumber, 0, 0, CALLBACK_NULL); }

    std::unique_ptr<Header> createHeader (const juce::uint8* data, int size) override
    {
        return std::make_unique<SystemHeader> (data, size);
    }

    Result prepare (Header& header) override
    {
        return midiOutPrepareHeader (handle, &midiHeader (header), sizeof (MIDIHDR));
    }

    Result send (Header& header) override { return midiOutLongMsg (handle, &midiHeader (header), sizeof (MIDIHDR)); }

    bool isDone (const Header& header) override
    {
        // The driver sets the flag from a thread of its own.
        const volatile DWORD& flags = static_cast<const SystemHeader&> (header).header.dwFlags;
        return (flags & MHDR_DONE) != 0;
    }

    Result unprepare (Header& header) override
    {
        return midiOutUnprepareHeader (handle, &midiHeader (header), sizeof (MIDIHDR));
    }

    Result reset() override { return midiOutReset (handle); }
    Result close() override { return midiOutClose (handle); }
    void pause (int milliseconds) override { Sleep ((DWORD) milliseconds); }

private:
    static juce::String getInterfacePath (UINT deviceNumber)
    {
        ULONG size = 0;
        const auto device = (HMIDIOUT) (UINT_PTR) deviceNumber;

        if (midiOutMessage (device, DRV_QUERYDEVICEINTERFACESIZE, (DWORD_PTR) &size, 0) != MMSYSERR_NOERROR)
            return {};

        WCHAR path[512] = {};

        if (size == 0 || size > sizeof (path) ||
            midiOutMessage (device, DRV_QUERYDEVICEINTERFACE, (DWORD_PTR) path, sizeof (path)) != MMSYSERR_NOERROR)
            return {};

        return juce::String (path);
    }

    HMIDIOUT handle = nullptr;
};
} // namespace

std::unique_ptr<WinMmCalls> createSystemWinMmCalls()
{
    return std::make_unique<SystemWinMmCalls>();
}
