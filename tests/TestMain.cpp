#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

namespace
{
/** Xvfb runs without a window manager, so nobody has made the atoms that a
    window manager would, and JUCE 7 sets WM_PROTOCOLS on every new window
    without checking that the atom exists: the X server then ends the process.
    Making the atoms first gives view tests the display a desktop would. The
    connection stays open for the run: an X server that loses its last client
    starts afresh and forgets them. */
struct WindowManagerAtoms
{
    WindowManagerAtoms()
    {
        if (display != nullptr)
            for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE" })
                XInternAtom (display, name, False);
    }

    ~WindowManagerAtoms()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    Display* display = XOpenDisplay (nullptr);
};
} // namespace

// Every test runs on the message thread, so code that posts to it can be
// driven by pumping the loop (see tests/support/TestHelpers.h).
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const WindowManagerAtoms atoms;
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
