#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <sys/types.h>

namespace platform
{

/** Starts a program with administrator rights after the system has asked the user.

    This stands in for the authorisation service of macOS. A launcher is a
    command line that is put in front of the program to run, such as
    "/usr/bin/pkexec", or nothing when the process is root already. When the
    launcher ends before the program has answered, its exit code tells why:
    one code means that the user dismissed the dialog, every other code that
    the rights were refused or could not be obtained.

    The process-wide launcher is the system's one unless a test (or the
    application) sets another with setCurrent().
*/
class AuthorizationLauncher
{
public:
    /** A program started through a launcher. Writing feeds its standard input,
        reading gives its standard output. Destroying it closes both pipes and
        reaps the process. */
    class Process
    {
    public:
        ~Process();

        /** Writes all bytes; false when the program no longer reads (or any other error). */
        bool write (const void* data, size_t numBytes);

        /** Reads up to maxBytes of what the program has written; 0 at the end of its output. */
        int read (void* buffer, int maxBytes);

        /** Closes the program's standard input, which ends a program that reads it. */
        void closeInput();

        /** Closes both pipes and waits for the program to end.
            Returns its exit code, or -1 when it ended through a signal. */
        int waitForExit();

        pid_t getProcessId() const noexcept { return pid; }

    private:
        friend class AuthorizationLauncher;
        Process (pid_t, int inputFd, int outputFd);

        pid_t pid = -1;
        int inputFd = -1, outputFd = -1;
        bool reaped = false;
        int exitCode = -1;

        JUCE_DECLARE_NON_COPYABLE (Process)
    };

    /** commandPrefix: the launcher's program and its own arguments, put in front
        of the program to start; empty to start it directly.
        cancelledExitCode: the launcher's exit code when the user dismissed the dialog. */
    explicit AuthorizationLauncher (juce::StringArray commandPrefix = {},
        std::optional<int> cancelledExitCode = {});

    /** pkexec (the first on PATH, else /usr/bin/pkexec) on a desktop, nothing
        when this process already runs as root. */
    static AuthorizationLauncher getSystemLauncher();

    /** Whether this process runs with administrator rights already, so that no
        launcher (and no question to the user) is needed. */
    static bool hasAdministratorRights();

    /** The user who asked for this process's administrator rights, as pkexec
        reports it (PKEXEC_UID) when it started this process as root; none
        otherwise. Never an argument: whoever starts the program chooses those. */
    static std::optional<uid_t> getPkexecUser();

    /** Process-wide: when false, every launcher that would ask the user (one
        with a command prefix) refuses to start anything, so that a run that
        nobody watches never stops at a dialog. True by default. */
    static void setPromptsAllowed (bool allowed);
    static bool arePromptsAllowed();

    /** The launcher that everything in this process uses to gain administrator rights. */
    static AuthorizationLauncher getCurrent();
    static void setCurrent (const AuthorizationLauncher& launcher);

    /** Starts the program (an absolute path followed by its arguments) through the
        launcher; nullptr when it could not be started at all, or when it would
        ask the user while prompts are not allowed. */
    std::unique_ptr<Process> start (const juce::StringArray& programAndArguments) const;

    /** True when the launcher's exit code means that the user cancelled. */
    bool meansCancelled (int launcherExitCode) const noexcept;

    const juce::StringArray& getCommandPrefix() const noexcept { return commandPrefix; }

private:
    juce::StringArray commandPrefix;
    std::optional<int> cancelledExitCode;
};

} // namespace platform
