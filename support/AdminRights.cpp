/*
 * Runs a script or a tool through the platform's authorisation launcher and turns the outcome into
 * a result code or a bool. Both functions follow the same order: start the process, close its
 * input, read its output to the end, then wait for the exit code. The script variant also has the
 * shell print a marker line first, which separates a failed authorisation from a failed script.
 */
#include "support/AdminRights.h"

#include "platform/AuthorizationLauncher.h"
#include "support/ElevatedOperations.h"
#include "support/ElevatedSession.h"
#include "support/Logging.h"

#include <csignal>

namespace
{
/** Reads and drops everything the process writes, until its output ends. */
void drainOutput (platform::AuthorizationLauncher::Process& process)
{
    char buffer[1024];
    while (process.read (buffer, (int) sizeof (buffer)) > 0)
    {
    }
}
} // namespace

int runWithAdminRights (const juce::String& scriptPath)
{
    if (! ElevatedOperations::isSafePath (scriptPath))
    {
        Quelm::Logging::logMessage ("Refused to run a script with administrator rights: its path is not absolute",
            Quelm::LogLevel::error);
        return ElevatedSession::failed;
    }

    ::signal (SIGPIPE, SIG_IGN);

    // The first line comes from root's shell itself, so its absence means that
    // the launcher never got that far and its exit code says why.
    const auto launcher = platform::AuthorizationLauncher::getCurrent();
    // The path travels as "$1" ("sh" fills $0), so spaces or quotes in it are never parsed as
    // shell code. Because exec replaces the shell, the exit code is the script's own.
    auto process = launcher.start ({ "/bin/sh", "-c", "echo started && exec /bin/sh \"$1\"", "sh", scriptPath });

    if (process == nullptr)
        return ElevatedSession::notAuthorised;

    process->closeInput();

    juce::MemoryBlock firstLine;
    char c = 0;
    // Ends at the newline or at the end of output, so a launcher that printed nothing leaves
    // firstLine empty.
    while (process->read (&c, 1) == 1 && c != '\n')
        firstLine.append (&c, 1);

    const bool started = firstLine.toString() == "started";
    // Output is drained before waiting, because a script blocked on a full pipe would never exit.
    drainOutput (*process);
    const auto exitCode = process->waitForExit();

    // Without the marker the exit code belongs to the launcher, not to the script.
    if (! started)
        return launcher.meansCancelled (exitCode) ? ElevatedSession::cancelled : ElevatedSession::notAuthorised;

    return exitCode == 0 ? ElevatedSession::success : ElevatedSession::failed;
}

namespace Quelm
{

bool executeWithAdminRights (const juce::String& toolPath, const juce::StringArray& arguments)
{
    if (! toolPath.startsWithChar ('/'))
        return false;

    ::signal (SIGPIPE, SIG_IGN);

    // Each argument stays a separate element, so none needs quoting.
    juce::StringArray command (toolPath);
    command.addArray (arguments);

    auto process = platform::AuthorizationLauncher::getCurrent().start (command);
    if (process == nullptr)
        return false;

    process->closeInput();
    drainOutput (*process);
    return process->waitForExit() == 0;
}

} // namespace Quelm
