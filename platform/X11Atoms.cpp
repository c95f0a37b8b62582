#include "platform/X11Atoms.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace platform
{

void X11Atoms::ensureWindowManagerAtoms()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return;

    static auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;

    const char* names[] = { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW",
        "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
        "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" };
    for (auto* name : names)
        XInternAtom (display, name, False);

    // Kept open for the life of the process: a server without clients resets
    // and forgets its atoms, which closing here could cause before JUCE connects.
    XSync (display, False);
}

} // namespace platform
