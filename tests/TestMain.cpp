#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "platform/InterruptSignals.h"
#include "platform/X11Atoms.h"
#include "products/StartInstallerJob.h"
#include "support/ElevatedOperations.h"
#include "tests/app/HeldApplicationStandIn.h"
#include "tests/support/SvgDrawingStandIn.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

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
// stack says where, which the log of a CI run otherwise never shows. A signal
// sent by another process names it: its stack would be this one's by chance.
void writeText (const char* text, size_t length)
{
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, text, length);
}

/** Writes the number's digits at out; returns how many (at most 20). */
size_t formatNumber (long number, char* out)
{
    char digits[20];
    size_t count = 0;
    do
    {
        digits[count++] = (char) ('0' + number % 10);
        number /= 10;
    } while (number > 0 && count < sizeof (digits));

    for (size_t i = 0; i < count; ++i)
        out[i] = digits[count - 1 - i];
    return count;
}

void printSender (const siginfo_t& info)
{
    if ((info.si_code != SI_USER && info.si_code != SI_QUEUE && info.si_code != SI_TKILL) || info.si_pid == ::getpid())
        return;

    char line[64] = "\nSent by process ";
    auto length = std::strlen (line);
    length += formatNumber ((long) info.si_pid, line + length);
    line[length++] = ':';
    line[length++] = ' ';
    writeText (line, length);

    char path[64] = "/proc/";
    auto pathLength = std::strlen (path);
    pathLength += formatNumber ((long) info.si_pid, path + pathLength);
    std::strcpy (path + pathLength, "/cmdline");

    char command[512];
    const int fd = ::open (path, O_RDONLY | O_CLOEXEC);
    const auto got = fd >= 0 ? ::read (fd, command, sizeof (command)) : -1;
    if (fd >= 0)
        ::close (fd);

    for (ssize_t i = 0; i < got; ++i)
        if (command[i] == 0)
            command[i] = ' ';
    if (got > 0)
        writeText (command, (size_t) got);
}

void printStackAndAbort (int signal, siginfo_t* info, void*)
{
    if (info != nullptr)
        printSender (*info);

    void* frames[64];
    const int count = ::backtrace (frames, 64);
    const char heading[] = "\nAborted; the stack of the thread that aborted:\n";
    writeText (heading, sizeof (heading) - 1);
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

// The installer stand-in of a test of root's run: which descriptors reached
// it, before anything of the runner's own opens one.
static int listDescriptorsAsTheInstaller()
{
    DIR* listing = ::opendir ("/proc/self/fd");

    if (listing == nullptr)
    {
        std::cout << "installer descriptors: /proc/self/fd cannot be read" << std::endl;
        return 1;
    }

    std::vector<int> open;

    while (const auto* entry = ::readdir (listing))
        if (entry->d_name[0] != '.' && std::atoi (entry->d_name) != ::dirfd (listing))
            open.push_back (std::atoi (entry->d_name));

    ::closedir (listing);
    std::sort (open.begin(), open.end());
    std::string line = "installer descriptors:";

    for (const auto fd : open)
        line += " " + std::to_string (fd);

    std::cout << line << std::endl;
    return 0;
}

// Every test runs on the message thread, so code that posts to it can be
// driven by pumping the loop (see tests/support/TestHelpers.h).
int main (int argc, char** argv)
{
    // Root's part of a batch of file operations: the runner stands in for
    // the program, which the batch starts again with these arguments.
    if (argc > 1 && std::strcmp (argv[1], ElevatedOperations::startArgument) == 0)
    {
        juce::StringArray parameters;
        for (int i = 1; i < argc; ++i)
            parameters.add (juce::CharPointer_UTF8 (argv[i]));

        int exitCode = 2;
        ElevatedOperations::handleStartupArguments (parameters, exitCode);
        return exitCode;
    }

    // Root's run of the installer: the runner stands in for the program
    // here too, and the installer beside it is the built one.
    if (argc > 1 && std::strcmp (argv[1], ProductManager::StartInstallerJob::installerStartArgument) == 0)
    {
        juce::StringArray parameters;
        for (int i = 1; i < argc; ++i)
            parameters.add (juce::CharPointer_UTF8 (argv[i]));

        int exitCode = 2;
        ProductManager::StartInstallerJob::handleStartupArguments (parameters, exitCode);
        return exitCode;
    }

    if (argc > 1 && std::strcmp (argv[1], "-pkg") == 0 && std::getenv ("ARDENO_INSTALLER_LISTS_DESCRIPTORS") != nullptr)
        return listDescriptorsAsTheInstaller();

    // A program that started drawing processes, for the tests that kill it.
    if (argc > 1 && std::strcmp (argv[1], testing_support::svgDrawingStandInArgument) == 0)
        testing_support::runSvgDrawingStandIn();
    if (argc > 1 && std::strcmp (argv[1], testing_support::svgDrawingSideBySideStandInArgument) == 0)
        testing_support::runSvgDrawingSideBySideStandIn();

    // The application's run, held at race steps for a test of two runs at once.
    if (argc > 1 && std::strcmp (argv[1], app_tests::heldApplicationArgument) == 0)
        return app_tests::runHeldApplication (argc, argv);

    // A helper run that stands in for the application starts as its main() does.
    if (std::getenv ("ARDENO_HOLD_BACK_SIGNALS") != nullptr)
        platform::InterruptSignals::holdBack();

    ::testing::InitGoogleTest (&argc, argv);
    useTheDisplayCtestGave();
    struct sigaction onAbort
    {
    };
    onAbort.sa_sigaction = printStackAndAbort;
    onAbort.sa_flags = SA_SIGINFO;
    ::sigaction (SIGABRT, &onAbort, nullptr);
    XSetErrorHandler (ignoreXError);
    platform::X11Atoms::ensureWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
