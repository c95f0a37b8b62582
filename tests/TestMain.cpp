#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "platform/X11Atoms.h"

#include <csignal>
#include <cstdlib>
#include <execinfo.h>
#include <unistd.h>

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

// An assertion or a thread killed by force ends the run with abort(): the
// stack says where, which the log of a CI run otherwise never shows.
void printStackAndAbort (int signal)
{
    void* frames[64];
    const int count = ::backtrace (frames, 64);
    const char heading[] = "\nAborted; the stack of the thread that aborted:\n";
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, heading, sizeof (heading) - 1);
    ::backtrace_symbols_fd (frames, count, STDERR_FILENO);
    ::signal (signal, SIG_DFL);
    ::raise (signal);
}

// Under ctest with a resource spec (scripts/run-ctest.sh), each test is
// given a virtual display of its own: "id:<display number>,slots:1".
void useTheDisplayCtestGave()
{
    const auto group = juce::SystemStats::getEnvironmentVariable ("CTEST_RESOURCE_GROUP_0_DISPLAY", {});
    const auto id = group.fromFirstOccurrenceOf ("id:", false, false).upToFirstOccurrenceOf (",", false, false);

    if (id.isNotEmpty() && id.containsOnly ("0123456789"))
        ::setenv ("DISPLAY", (":" + id).toRawUTF8(), 1);
}
} // namespace

// Every test runs on the message thread, so code that posts to it can be
// driven by pumping the loop (see tests/support/TestHelpers.h).
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    useTheDisplayCtestGave();
    ::signal (SIGABRT, printStackAndAbort);
    XSetErrorHandler (ignoreXError);
    platform::X11Atoms::ensureWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
