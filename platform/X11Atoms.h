#pragma once

namespace platform
{

/** JUCE 7 looks up the window-manager atoms (WM_PROTOCOLS and friends) only
    if they exist, yet sets WM_PROTOCOLS unconditionally; on an X server
    without a window manager (Xvfb) nobody has made them yet, the server
    refuses the property and Xlib ends the process. Making them first, before
    JUCE opens its display, avoids that. Does nothing without $DISPLAY. */
struct X11Atoms
{
    static void ensureWindowManagerAtoms();
};

} // namespace platform
