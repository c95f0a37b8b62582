#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "platform/X11Atoms.h"

// Last: Xlib's macros (None, Bool) clash with the headers above.
#include <X11/Xlib.h>

namespace
{
// JUCE only installs its forgiving X error handler in a standalone
// application. Without one, Xlib's default handler ends the whole test run
// when a request names a window that was destroyed a moment before, which
// the application itself would shrug off.
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

// Every test runs on the message thread, so code that posts to it can be
// driven by pumping the loop (see tests/support/TestHelpers.h).
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    XSetErrorHandler (ignoreXError);
    platform::X11Atoms::ensureWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
