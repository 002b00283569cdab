#include "transfer/PlatformMidiSystem.h"

// Each platform's MIDI code is in a folder of its own, which transfer/CMakeLists.txt builds for
// that platform only; this is the one place that picks it.
#if JUCE_LINUX
#include "transfer/linux/AlsaMidiSystem.h"
#elif JUCE_WINDOWS
#include "transfer/windows/WinMmMidiSystem.h"
#include "transfer/windows/WindowsPortResolver.h"
#endif

std::unique_ptr<MidiSystem> createPlatformMidiSystem (const juce::String& programName)
{
#if JUCE_LINUX
    return std::make_unique<AlsaMidiSystem> (programName);
#elif JUCE_WINDOWS
    // WinMM shows no names of programs. Windows lists the device's ports under names of its own,
    // which are resolved to the device's.
    juce::ignoreUnused (programName);
    return std::make_unique<WindowsPortResolver> (std::make_unique<WinMmMidiSystem>());
#else
#error "No MIDI system for this platform: JUCE's own outputs break firmware pieces apart"
#endif
}
