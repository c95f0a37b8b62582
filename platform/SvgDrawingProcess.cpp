#include "platform/SvgDrawingProcess.h"

#include "platform/Locations.h"
#include "platform/LogText.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform
{

namespace
{
    /** Waits until the channel is ready for events or the deadline passes. */
    bool svgProcessWait (int fd, short events, SvgDrawingProcess::Deadline deadline, bool& deadlinePassed)
    {
        for (;;)
        {
            const auto left = std::chrono::ceil<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
            {
                deadlinePassed = true;
                return false;
            }

            pollfd entry { fd, events, 0 };
            const auto ready = ::poll (&entry, 1, (int) std::min<long long> (left, INT_MAX));
            if (ready > 0)
                return true;
            if (ready < 0 && errno != EINTR)
                return false;
        }
    }
} // namespace

SvgDrawingProcess::~SvgDrawingProcess()
{
    end();
}

juce::String SvgDrawingProcess::programPath()
{
    // Not JUCE's path of the program, which it makes from argv[0] and the
    // working folder of the moment: without /proc/self/exe there is none.
    const auto program = Locations::runningProgramByKernel();
    return program.has_value() ? program->getSiblingFile (programName).getFullPathName() : juce::String();
}

bool SvgDrawingProcess::start (juce::String& reason)
{
    end();

    const auto path = programPath();
    if (path.isEmpty())
    {
        reason = "the SVG drawing process was not started: the running program's own path (/proc/self/exe) cannot be read";
        return false;
    }

    int pair[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
    {
        reason = "the SVG drawing process was not started: " + juce::String (std::strerror (errno));
        return false;
    }
    Descriptor ours (pair[0]), theirs (pair[1]);

    // The child's end blocks: it waits for the next document in read().
    const auto flags = ::fcntl (theirs.get(), F_GETFL);
    ::fcntl (theirs.get(), F_SETFL, flags & ~O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawnattr_init (&attributes);
    // Its socket as descriptor 0 and nothing else, whatever this process
    // holds open without close-on-exec.
    ::posix_spawn_file_actions_adddup2 (&actions, theirs.get(), 0);
    ::posix_spawn_file_actions_addclosefrom_np (&actions, 1);
    ::posix_spawn_file_actions_addchdir_np (&actions, "/");
    // This program ignores SIGPIPE and may block signals in the thread that
    // asks; the drawing process starts with the defaults.
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    ::posix_spawnattr_setsigmask (&attributes, &none);
    ::posix_spawnattr_setsigdefault (&attributes, &all);
    ::posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const auto program = path.toStdString();
    char* const arguments[] = { const_cast<char*> (program.c_str()), nullptr };
    // Fontconfig needs nothing from the environment: its configuration and
    // caches are in /etc/fonts and /var/cache/fontconfig.
    char* const environment[] = { nullptr };
    pid_t started = -1;
    const auto failed = ::posix_spawn (&started, program.c_str(), &actions, &attributes, arguments, environment);
    ::posix_spawn_file_actions_destroy (&actions);
    ::posix_spawnattr_destroy (&attributes);

    if (failed != 0)
    {
        reason = "the SVG drawing process " + Quelm::quotedForLog (path) + " could not be started: " + juce::String (std::strerror (failed));
        return false;
    }

    pid = started;
    channel = std::move (ours);
    return true;
}

bool SvgDrawingProcess::isRunning() const noexcept
{
    if (pid <= 0)
        return false;

    // Looked at, not reaped: end() learns how it ended.
    siginfo_t info {};
    return ::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

bool SvgDrawingProcess::send (const void* data, size_t size, Deadline deadline)
{
    deadlinePassed = false;
    auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto sent = ::send (channel.get(), bytes, size, MSG_NOSIGNAL);
        if (sent > 0)
        {
            bytes += sent;
            size -= (size_t) sent;
        }
        else if (sent < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        else if (sent < 0 && errno == EAGAIN && ! svgProcessWait (channel.get(), POLLOUT, deadline, deadlinePassed))
            return false;
    }
    return true;
}

bool SvgDrawingProcess::receive (void* into, size_t size, Deadline deadline)
{
    deadlinePassed = false;
    auto* bytes = static_cast<char*> (into);
    while (size > 0)
    {
        const auto got = ::recv (channel.get(), bytes, size, 0);
        if (got > 0)
        {
            bytes += got;
            size -= (size_t) got;
        }
        else if (got == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
        else if (errno == EAGAIN && ! svgProcessWait (channel.get(), POLLIN, deadline, deadlinePassed))
            return false;
    }
    return true;
}

juce::String SvgDrawingProcess::end()
{
    if (pid <= 0)
        return {};

    channel = Descriptor();
    ::kill (pid, SIGKILL);
    int status = 0;
    pid_t waited;
    do
        waited = ::waitpid (pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    pid = -1;

    if (waited < 0)
        return "an end that could not be learnt (" + juce::String (std::strerror (errno)) + ")";
    if (WIFSIGNALED (status))
        return "signal " + juce::String (WTERMSIG (status));
    return "exit code " + juce::String (WEXITSTATUS (status));
}

} // namespace platform
