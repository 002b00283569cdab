// Sends the request a window's close button sends (WM_SYSCOMMAND with SC_CLOSE) to the
// top-level window of the given title, as kx_x11_close does on X11. Exit status 1 when there is
// no such window. (taskkill would send WM_CLOSE to every top-level window of the process,
// JUCE's hidden message window too, which then goes away before the quit it should carry.)
#include <windows.h>

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;

    const auto window = FindWindowA (nullptr, argv[1]);

    if (window == nullptr)
        return 1;

    return PostMessageA (window, WM_SYSCOMMAND, SC_CLOSE, 0) ? 0 : 1;
}
