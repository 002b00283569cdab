#include "app/WineRepaints.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_WINDOWS
#include <windows.h>

namespace
{
/**
    JUCE 7.0.5 on Windows paints a window's changes when a thread waiting in
    IDXGIOutput::WaitForVBlank says a frame has begun. Wine 8.0 has that call as a stub that
    fails, so after its first frames a window never shows a change again. This timer does what
    the vertical blank would; it runs only under Wine, where ntdll exports wine_get_version.
*/
class RepaintTimer final : public juce::Timer, public juce::DeletedAtShutdown
{
public:
    RepaintTimer() { startTimer (16); }
    ~RepaintTimer() override { stopTimer(); }

private:
    void timerCallback() override
    {
        for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
            juce::ComponentPeer::getPeer (i)->performAnyPendingRepaintsNow();
    }
};

bool isUnderWine()
{
    const auto ntdll = GetModuleHandleW (L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress (ntdll, "wine_get_version") != nullptr;
}
} // namespace
#endif

void startRepaintsUnderWine()
{
#if JUCE_WINDOWS
    static bool started = false;

    if (! started && isUnderWine())
    {
        started = true;
        new RepaintTimer(); // owned by JUCE's list of objects deleted at shutdown
    }
#endif
}
