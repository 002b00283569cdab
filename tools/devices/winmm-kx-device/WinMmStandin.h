#pragma once

#include "PortIntake.h"
#include "PortNames.h"
#include "ServicePipe.h"
#include "StandinOptions.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// mmsystem.h needs windows.h first
// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

namespace kxwinmm
{
/**
    WinMM's MIDI functions as Windows gives them with one (or two) KX units plugged in: the
    device lists and names, the single client per port of the in-box driver, long messages that
    block until the device has taken them, the documented rules for headers, midiOutReset's
    note-offs, inputs that hand buffers back through the program's callback, and the unit's
    identity replies. Everything the unit receives is checked with the stand-in devices' code and
    reported. One object is the whole system; the DLL keeps one for the life of the process.
*/
class Standin
{
public:
    /** optionsText as for parseOptions(); the report goes to reportPath (a Windows path, or
        empty for none). Bad options leave a system with no unit, and say why in the report. */
    Standin (const std::string& optionsText, std::string reportPath);
    ~Standin();

    // What WinMM does alike for outputs and inputs (midiOutPrepareHeader and midiInPrepareHeader,
    // ...), once for either direction. A handle is the HMIDIOUT or HMIDIIN as a number.
    UINT getNumDevs (Direction direction);
    MMRESULT prepareHeader (Direction direction, UINT_PTR handle, MIDIHDR* header, UINT size);
    MMRESULT unprepareHeader (Direction direction, UINT_PTR handle, MIDIHDR* header, UINT size);
    MMRESULT message (Direction direction, UINT_PTR device, UINT message, DWORD_PTR parameter1, DWORD_PTR parameter2);
    MMRESULT getId (Direction direction, UINT_PTR handle, UINT* device);
    MMRESULT close (Direction direction, UINT_PTR handle);

    MMRESULT outGetDevCaps (UINT_PTR device, MIDIOUTCAPSW* caps, UINT size);
    MMRESULT outOpen (HMIDIOUT* handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
    MMRESULT outShortMsg (HMIDIOUT handle, DWORD message);
    MMRESULT outLongMsg (HMIDIOUT handle, MIDIHDR* header, UINT size);
    MMRESULT outReset (HMIDIOUT handle);

    MMRESULT inGetDevCaps (UINT_PTR device, MIDIINCAPSW* caps, UINT size);
    MMRESULT inOpen (HMIDIIN* handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
    MMRESULT inAddBuffer (HMIDIIN handle, MIDIHDR* header, UINT size);
    MMRESULT inStart (HMIDIIN handle);
    MMRESULT inStop (HMIDIIN handle);
    MMRESULT inReset (HMIDIIN handle);

    /** "pieces so far: KX Control 12, ...; bytes so far: ...", as the unit has taken them. */
    std::string describeCounts();

    /**
        Settles every port and returns the report (also appended to the report file): the stand-in
        devices' lines per port, what the driver did per port, the calls made, and the status, 0
        when every image matched. Safe at process exit, when other threads were cut off anywhere.
    */
    std::string finish();

    const std::string& getConfigurationError() const { return configurationError; }

private:
    struct Callback
    {
        DWORD_PTR function = 0;
        DWORD_PTR instance = 0;
        DWORD flags = 0;
    };

    struct Completion
    {
        Callback callback;
        HANDLE handle = nullptr;
        UINT message = 0;
        DWORD_PTR parameter1 = 0, parameter2 = 0;
    };

    struct PortStats
    {
        long longMessages = 0, shortMessages = 0, resets = 0, failedSends = 0, otherProgramMessages = 0;
        size_t longBytes = 0, resetBytesTaken = 0, resetBytesRefused = 0;
        double blockedMs = 0.0, longestBlockMs = 0.0;
        long pieces = 0;
        double firstPieceMs = -1.0, lastPieceEndMs = 0.0;
    };

    struct Unit
    {
        std::atomic<bool> plugged { true };
        std::array<std::unique_ptr<PortIntake>, 3> intakes;
        std::vector<kxdevice::PortReceiver> receivers; // under reportMutex
        std::array<PortStats, 3> stats;                // under reportMutex
    };

    struct Endpoint
    {
        int unit = -1; // -1: the system's software synthesizer (outputs only)
        int jack = -1;
    };

    /** An open port of either direction. */
    struct PortHandle
    {
        virtual ~PortHandle() = default;

        /** The driver still has a buffer of the program's: the port cannot be closed yet. */
        virtual bool holdsBuffers() const = 0;

        UINT_PTR id = 0;
        Endpoint endpoint;
        Callback callback;
        bool dead = false; // the unit has left
    };

    struct OutHandle : PortHandle
    {
        bool holdsBuffers() const override { return ! inFlight.empty(); }

        std::vector<MIDIHDR*> inFlight; // long messages the driver has (in-box)
        std::atomic<bool> resetting { false };
        std::mutex sendTurn;               // one driver call at a time per open port
        std::shared_ptr<ServicePipe> pipe; // to Windows MIDI Services
        BYTE runningStatus = 0;
    };

    struct InHandle : PortHandle
    {
        bool holdsBuffers() const override { return ! buffers.empty(); }

        bool started = false;
        double startMs = 0.0;
        std::deque<MIDIHDR*> buffers;
    };

    struct PendingInput
    {
        double dueMs = 0.0;
        int unit = 0, jack = 0;
        Bytes bytes;
    };

    enum Tag
    {
        longMessage,
        shortMessage,
        resetMessage,
        otherProgram
    };

    // Calls counted for the report, in the order they are printed.
    enum Call
    {
        callOutGetNumDevs,
        callOutGetDevCaps,
        callOutOpen,
        callOutClose,
        callOutLongMsg,
        callOutShortMsg,
        callOutReset,
        callOutMessage,
        callInGetNumDevs,
        callInGetDevCaps,
        callInOpen,
        callInClose,
        callInAddBuffer,
        callInStart,
        callInStop,
        callInReset,
        callInMessage,
        numCalls
    };

    void count (Call call) { ++calls[call]; }
    bool inBox() const { return options.mode == DriverMode::inBox; }
    MMRESULT goneError() const { return inBox() ? MMSYSERR_NODRIVER : MMSYSERR_ERROR; }

    std::vector<Endpoint> listLocked (Direction direction) const;
    std::string endpointName (const Endpoint& endpoint, Direction direction) const;
    std::string describeEndpoint (const Endpoint& endpoint) const;
    bool findDevice (Direction direction, UINT_PTR device, Endpoint& endpoint);
    std::shared_ptr<OutHandle> findOut (HMIDIOUT handle);
    std::shared_ptr<InHandle> findIn (HMIDIIN handle);
    std::shared_ptr<PortHandle> findHandle (Direction direction, UINT_PTR handle);

    /** A new open port, with its handle, among the open ones; stateMutex held. */
    template <typename Handle>
    std::shared_ptr<Handle>
    openLocked (std::map<UINT_PTR, std::shared_ptr<Handle>>& open, const Endpoint& endpoint, const Callback& callback)
    {
        auto opened = std::make_shared<Handle>();
        opened->id = nextHandle;
        nextHandle += 4;
        opened->endpoint = endpoint;
        opened->callback = callback;
        open[opened->id] = opened;
        return opened;
    }

    /** MOM_OPEN or MIM_OPEN to the program, and a line in the report. */
    void announceOpen (Direction direction, const PortHandle& opened);
    MMRESULT checkHeader (const MIDIHDR* header, UINT size) const;

    MMRESULT sendToService (OutHandle& handle, const std::uint8_t* data, size_t size);
    void serveOutput (std::shared_ptr<ServicePipe> pipe, Endpoint endpoint);
    void sendAsOtherProgram (int jack);

    void onReceived (int unit, int jack, const std::uint8_t* data, size_t size, double startMs, double endMs, int tag);
    void unplugUnit (int unit, int jack);
    void deliverInputLocked (const PendingInput& input,
                             std::vector<Completion>& completions,
                             std::vector<std::string>& lost);
    static void completeInputLocked (InHandle& handle, MIDIHDR* header, std::vector<Completion>& completions);
    PortIntake& intakeOf (const Endpoint& endpoint)
    {
        return *units[(size_t) endpoint.unit]->intakes[(size_t) endpoint.jack];
    }
    void runDelivery();
    static void notify (const Completion& completion);
    static void notifyAll (const std::vector<Completion>& completions);

    void log (const std::string& line);
    void appendToReport (const std::string& text);
    std::string describeDriver (int unit, int jack);

    StandinOptions options;
    std::string configurationError;
    const std::string reportPath;

    std::mutex stateMutex; // units' presence, open handles, pending input
    std::condition_variable stateChanged;
    std::vector<std::unique_ptr<Unit>> units;
    // Shared: a call in progress keeps its port's state alive when another thread closes it.
    std::map<UINT_PTR, std::shared_ptr<OutHandle>> outputs;
    std::map<UINT_PTR, std::shared_ptr<InHandle>> inputs;
    UINT_PTR nextHandle = 0x4b580000;
    std::deque<PendingInput> pendingInput;
    std::vector<std::thread> threads;
    bool stopping = false;

    std::timed_mutex reportMutex; // receivers, statistics, the report file
    std::array<std::atomic<long>, numCalls> calls {};
    std::atomic<long> synthMessages { 0 };
    int failedSendLines = 0;
    bool finished = false;
};
} // namespace kxwinmm
