#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** The graphical session the application may show its window in.

    Stands in for AppKit's part: whether there is a screen at all (an
    unattended install on a server has none, and then no window is made), and
    the dark appearance of the main window's frame.
*/
class DesktopSession
{
public:
    /** Whether an X display is named for this process (DISPLAY is set). */
    static bool isDisplayAvailable();

    /** Makes JUCE's desktop object for a run without a display, before
        anything else does. JUCE 7 asks the desktop's theme for its dark mode
        there by running "gsettings", a desktop helper that opens (and
        creates) the user's dconf files. Made here, while the process may open
        no new file, the query cannot start its helper and finds no theme;
        where it starts all the same (sanitizer builds), its settings stay in
        memory. Call once, on the message thread, while no other thread runs. */
    static void makeHeadlessDesktop();

    /** Asks the window manager to draw the frame of the native window in its
        dark variant (the "_GTK_THEME_VARIANT" property that GNOME, KDE and most
        other window managers read). nativeHandle is the X window of a JUCE
        peer; nothing happens without a display. */
    static void setDarkAppearance (void* nativeHandle);

    /** The window's dark-variant request, as the window manager reads it;
        empty when none is set (for tests). */
    static juce::String getAppearance (void* nativeHandle);

private:
    DesktopSession() = delete;
};

} // namespace platform
