/*
 * Starts a program, with administrator rights where needed, and talks to it over two pipes. A
 * launcher is a command prefix put before the program: none when the process is already root,
 * otherwise pkexec. The caller writes to the returned Process, closes its input, reads until 0 and
 * then waits for the exit code, which meansCancelled() can tell apart as a dismissed dialog. The
 * launcher in use and the permission to prompt are shared by the whole process, the first behind a
 * mutex, the second as an atomic.
 */
#include "platform/AuthorizationLauncher.h"

#include "platform/ReplacementFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform
{

namespace
{
    // Resets the descriptor to -1, so a second call does nothing and cannot close a number the
    // system has since given to another file.
    void closeFd (int& fd)
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

    // A program ended by a signal has no exit code and gives -1; a wait status of 32256 (126 *
    // 256) gives 126.
    int exitCodeFromStatus (int status)
    {
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    std::mutex& currentLock()
    {
        static std::mutex lock;
        return lock;
    }

    std::atomic<bool>& promptsAllowed()
    {
        static std::atomic<bool> allowed { true };
        return allowed;
    }

    /** The first executable of that name in a folder of PATH given as an
        absolute path; the fallback when there is none. */
    juce::String findOnPath (const char* name, const juce::String& fallback)
    {
        const auto* path = std::getenv ("PATH");

        for (const auto& folder : juce::StringArray::fromTokens (path != nullptr ? path : "", ":", {}))
        {
            // An empty or relative entry would depend on the current folder, so it is passed over.
            if (! folder.startsWithChar ('/'))
                continue;

            // "/usr/bin/" and "/usr/bin" both give "/usr/bin/pkexec".
            const auto candidate = folder.trimCharactersAtEnd ("/") + "/" + name;

            if (::access (candidate.toRawUTF8(), X_OK) == 0)
                return candidate;
        }

        // Returned without a check that it exists; a missing program shows up when the spawn
        // fails.
        return fallback;
    }

    // Callers hold currentLock() while they use the reference. The system launcher is chosen at
    // the first call.
    AuthorizationLauncher& currentLauncher()
    {
        static AuthorizationLauncher launcher = AuthorizationLauncher::getSystemLauncher();
        return launcher;
    }
} // namespace

//==============================================================================
AuthorizationLauncher::Process::Process (pid_t processId, int in, int out)
    : pid (processId), inputFd (in), outputFd (out)
{
}

// Closing the pipes comes first, since a program reading its input ends only once that input does.
// The wait is then at most about 2 seconds (200 times 10 ms).
AuthorizationLauncher::Process::~Process()
{
    closeFd (inputFd);
    closeFd (outputFd);

    if (reaped || pid <= 0)
        return;

    // A shell whose input has ended leaves at once; give it a moment, then let
    // a thread of its own wait for it so that no caller ever hangs here.
    for (int i = 0; i < 200; ++i)
    {
        int status = 0;
        const auto result = ::waitpid (pid, &status, WNOHANG);
        // A result of 0 means still running. An error other than EINTR means there is no child
        // left to wait for.
        if (result == pid || (result < 0 && errno != EINTR))
            return;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    std::thread ([p = pid]
        {
            int status = 0;
            while (::waitpid (p, &status, 0) < 0 && errno == EINTR)
            {
            }
        })
        .detach();
}

bool AuthorizationLauncher::Process::write (const void* data, size_t numBytes)
{
    return numBytes == 0 || (inputFd >= 0 && writeAll (inputFd, data, numBytes));
}

// May return fewer bytes than asked for. 0 stands for the end of the output, and equally for an
// error, a closed pipe or no room in the buffer.
int AuthorizationLauncher::Process::read (void* buffer, int maxBytes)
{
    for (;;)
    {
        if (outputFd < 0 || maxBytes <= 0)
            return 0;

        const auto got = ::read (outputFd, buffer, (size_t) maxBytes);
        if (got >= 0)
            return (int) got;
        if (errno != EINTR)
            return 0;
    }
}

void AuthorizationLauncher::Process::closeInput()
{
    closeFd (inputFd);
}

// Output not read by now is lost, because both pipes are closed before the wait. The exit code is
// kept, so later calls return it without waiting for a pid that may have been reused.
int AuthorizationLauncher::Process::waitForExit()
{
    closeFd (inputFd);
    closeFd (outputFd);

    if (! reaped)
    {
        int status = 0;
        pid_t result;
        while ((result = ::waitpid (pid, &status, 0)) < 0 && errno == EINTR)
        {
        }
        exitCode = result == pid ? exitCodeFromStatus (status) : -1;
        reaped = true;
    }

    return exitCode;
}

//==============================================================================
AuthorizationLauncher::AuthorizationLauncher (juce::StringArray prefix, std::optional<int> cancelledCode)
    : commandPrefix (std::move (prefix)), cancelledExitCode (cancelledCode)
{
}

AuthorizationLauncher AuthorizationLauncher::getSystemLauncher()
{
    if (hasAdministratorRights())
        return AuthorizationLauncher();

    // pkexec exits with 126 when the user dismisses the dialog and with 127
    // when the rights are refused or cannot be obtained.
    return AuthorizationLauncher ({ findOnPath ("pkexec", "/usr/bin/pkexec") }, 126);
}

bool AuthorizationLauncher::hasAdministratorRights()
{
    return ::geteuid() == 0;
}

std::optional<uid_t> AuthorizationLauncher::getPkexecUser()
{
    // pkexec sets both the real and the effective user to root, so the variable counts only when
    // both are 0.
    if (::geteuid() != 0 || ::getuid() != 0)
        return {};

    const juce::String value (std::getenv ("PKEXEC_UID"));

    // Ten digits hold the largest 32-bit id and cannot overflow the 64-bit value read below.
    if (value.isEmpty() || value.length() > 10 || ! value.containsOnly ("0123456789"))
        return {};

    const auto uid = value.getLargeIntValue();

    // 4294967294 is the last id accepted; 4294967295 is (uid_t) -1, which system calls take as "no
    // user".
    if (uid > (juce::int64) std::numeric_limits<uid_t>::max() - 1)
        return {};

    return (uid_t) uid;
}

void AuthorizationLauncher::setPromptsAllowed (bool allowed)
{
    promptsAllowed().store (allowed);
}

bool AuthorizationLauncher::arePromptsAllowed()
{
    return promptsAllowed().load();
}

AuthorizationLauncher AuthorizationLauncher::getCurrent()
{
    std::lock_guard<std::mutex> guard (currentLock());
    return currentLauncher();
}

void AuthorizationLauncher::setCurrent (const AuthorizationLauncher& launcher)
{
    std::lock_guard<std::mutex> guard (currentLock());
    currentLauncher() = launcher;
}

bool AuthorizationLauncher::meansCancelled (int launcherExitCode) const noexcept
{
    return cancelledExitCode.has_value() && *cancelledExitCode == launcherExitCode;
}

std::unique_ptr<AuthorizationLauncher::Process> AuthorizationLauncher::start (const juce::StringArray& programAndArguments) const
{
    std::vector<std::string> arguments;
    for (const auto& a : commandPrefix)
        arguments.push_back (a.toStdString());
    for (const auto& a : programAndArguments)
        arguments.push_back (a.toStdString());

    if (arguments.empty() || arguments.front().empty() || arguments.front().front() != '/')
        return nullptr;

    // Only a launcher with a prefix can raise a dialog, so a process that is already root is not
    // held back here.
    if (! commandPrefix.isEmpty() && ! arePromptsAllowed())
        return nullptr;

    // argv points into the strings of arguments, which must stay unchanged until the spawn
    // returns.
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    // Close-on-exec, so that no other child of this process inherits an end
    // and keeps the program from seeing the end of its input.
    int input[2], output[2];
    if (::pipe2 (input, O_CLOEXEC) != 0)
        return nullptr;
    if (::pipe2 (output, O_CLOEXEC) != 0)
    {
        ::close (input[0]);
        ::close (input[1]);
        return nullptr;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The copies made by dup2 do not carry close-on-exec, so the program keeps these two ends and
    // none of the other pipe descriptors.
    posix_spawn_file_actions_adddup2 (&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, output[1], STDOUT_FILENO);

    // This process ignores SIGPIPE; the scripts run as root must not inherit that.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t defaults, emptyMask;
    sigemptyset (&defaults);
    sigaddset (&defaults, SIGPIPE);
    // A signal mask survives exec; the empty one keeps signals blocked in the calling thread from
    // staying blocked in the program.
    sigemptyset (&emptyMask);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setsigmask (&attributes, &emptyMask);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    // posix_spawn returns the error itself and does not search PATH, hence the absolute path
    // required above.
    const auto error = ::posix_spawn (&pid, argv.front(), &actions, &attributes, argv.data(), environ);

    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    ::close (input[0]);
    ::close (output[1]);

    if (error != 0)
    {
        ::close (input[1]);
        ::close (output[0]);
        return nullptr;
    }

    // The parent's copies of the child's ends are closed by now; with output[1] still open here,
    // read() would never see the end of the output.
    return std::unique_ptr<Process> (new Process (pid, input[1], output[0]));
}

} // namespace platform
