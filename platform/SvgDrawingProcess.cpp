#include "platform/SvgDrawingProcess.h"

#include "platform/LocaleEnvironment.h"
#include "platform/Locations.h"
#include "platform/LogText.h"
#include "platform/svgdraw/SvgDrawProtocol.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform
{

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

    // The process may write its pictures here but never shrink what this
    // one reads: a cut file would fault here.
    Descriptor memory (::memfd_create ("quelm-svg-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (memory.isValid() && memory.get() <= QUELM_SVG_PIXEL_FILE)
        memory = Descriptor (::fcntl (memory.get(), F_DUPFD_CLOEXEC, QUELM_SVG_PIXEL_FILE + 1));
    if (! memory.isValid() || ::fcntl (memory.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
    {
        reason = "the SVG drawing process was not started: its memory file could not be made (" + juce::String (std::strerror (errno)) + ")";
        return false;
    }

    // The child's end blocks: it waits for the next document in read().
    const auto flags = ::fcntl (theirs.get(), F_GETFL);
    ::fcntl (theirs.get(), F_SETFL, flags & ~O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawnattr_init (&attributes);
    // Its socket as descriptor 0, the memory file as 3 and nothing else,
    // whatever this process holds open without close-on-exec.
    ::posix_spawn_file_actions_adddup2 (&actions, theirs.get(), 0);
    ::posix_spawn_file_actions_adddup2 (&actions, memory.get(), QUELM_SVG_PIXEL_FILE);
    ::posix_spawn_file_actions_addclose (&actions, 1);
    ::posix_spawn_file_actions_addclose (&actions, 2);
    ::posix_spawn_file_actions_addclosefrom_np (&actions, QUELM_SVG_PIXEL_FILE + 1);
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
    // It ends when this process does, and checks that it is still ours.
    auto parent = std::to_string (::getpid());
    char* const arguments[] = { const_cast<char*> (program.c_str()), const_cast<char*> ("--parent"), parent.data(), nullptr };
    // Fontconfig needs nothing from the environment: its configuration and
    // caches are in /etc/fonts and /var/cache/fontconfig. The locale is for
    // systemLanguage, which librsvg matches against the user's languages.
    auto locale = localeEnvironment();
    std::vector<char*> environment;
    for (auto& entry : locale)
        environment.push_back (entry.data());
    environment.push_back (nullptr);
    // The kernel sends the process its parent-death signal when the thread
    // that started it ends, not the program: a thread of its own starts it
    // and lives until it has ended, whichever thread asked.
    std::promise<std::pair<int, pid_t>> spawned;
    auto result = spawned.get_future();
    try
    {
        keeper = std::thread ([&, spawned = std::move (spawned)]() mutable
            {
                pid_t child = -1;
                const auto error = ::posix_spawn (&child, program.c_str(), &actions, &attributes, arguments, environment.data());
                spawned.set_value ({ error, child });
                if (error != 0)
                    return;
                // Looked at, not reaped: end() learns how it ended.
                siginfo_t info {};
                while (::waitid (P_PID, (id_t) child, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR)
                {
                }
            });
    }
    catch (const std::system_error& error)
    {
        ::posix_spawn_file_actions_destroy (&actions);
        ::posix_spawnattr_destroy (&attributes);
        reason = "the SVG drawing process was not started: no thread could start it (" + juce::String (error.what()) + ")";
        return false;
    }
    const auto [failed, started] = result.get();
    ::posix_spawn_file_actions_destroy (&actions);
    ::posix_spawnattr_destroy (&attributes);

    if (failed != 0)
    {
        keeper.join();
        reason = "the SVG drawing process " + Quelm::quotedForLog (path) + " could not be started: " + juce::String (std::strerror (failed));
        return false;
    }

    pid = started;
    channel = std::move (ours);
    pixels = std::move (memory);
    hasProcessClock = ::clock_getcpuclockid (started, &processClock) == 0;
    return true;
}

std::optional<std::chrono::nanoseconds> SvgDrawingProcess::processorTime() const
{
    timespec used {};
    if (pid <= 0 || ! hasProcessClock || ::clock_gettime (processClock, &used) != 0)
        return {};
    return std::chrono::seconds (used.tv_sec) + std::chrono::nanoseconds (used.tv_nsec);
}

bool SvgDrawingProcess::wait (short events, const Deadline& deadline)
{
    // The processor time is read once a wait has gone on a while: most
    // replies come sooner, and reading it is a call of its own.
    constexpr std::chrono::nanoseconds processorCheck = std::chrono::milliseconds (100);
    bool waitedAWhile = false;
    for (;;)
    {
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds> (deadline.clock - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            deadlinePassed = true;
            return false;
        }

        if (deadline.processorTime != std::chrono::nanoseconds::max())
        {
            if (waitedAWhile)
                if (const auto used = processorTime())
                {
                    const auto processorLeft = deadline.processorTime - *used;
                    if (processorLeft.count() <= 0)
                    {
                        deadlinePassed = processorTimePassed = true;
                        return false;
                    }
                    left = std::min (left, processorLeft);
                }
            // Several threads use the processor faster than the clock runs.
            left = std::min (left, processorCheck);
        }

        pollfd entry { channel.get(), events, 0 };
        const auto ready = ::poll (&entry, 1, (int) std::min<long long> (std::chrono::ceil<std::chrono::milliseconds> (left).count(), INT_MAX));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
        waitedAWhile = waitedAWhile || ready == 0;
    }
}

bool SvgDrawingProcess::waitForInput (Deadline deadline)
{
    deadlinePassed = processorTimePassed = false;
    return channel.isValid() && wait (POLLIN, deadline);
}

const unsigned char* SvgDrawingProcess::pixelFile (size_t bytes, juce::String& reason)
{
    if (bytes <= pixelsMapped && pixelsMapping != nullptr)
        return pixelsMapping;

    // Grown in steps, so that the process maps it again seldom; never cut,
    // which its seal refuses.
    constexpr size_t step = 1 << 20;
    auto size = (std::max (bytes, pixelsMapped * 2) + step - 1) / step * step;
    struct stat file
    {
    };
    if (! pixels.isValid() || ::fstat (pixels.get(), &file) != 0
        || ((off_t) size > file.st_size && ::ftruncate (pixels.get(), (off_t) size) != 0))
    {
        reason = "no memory for a picture of " + juce::String ((juce::int64) bytes) + " bytes (" + juce::String (std::strerror (errno)) + ")";
        return nullptr;
    }

    unmapPixels();
    auto* mapped = ::mmap (nullptr, size, PROT_READ, MAP_SHARED, pixels.get(), 0);
    if (mapped == MAP_FAILED)
    {
        reason = "no memory for a picture of " + juce::String ((juce::int64) bytes) + " bytes (" + juce::String (std::strerror (errno)) + ")";
        return nullptr;
    }
    pixelsMapping = static_cast<unsigned char*> (mapped);
    pixelsMapped = size;
    return pixelsMapping;
}

void SvgDrawingProcess::unmapPixels() noexcept
{
    if (pixelsMapping != nullptr)
        ::munmap (pixelsMapping, pixelsMapped);
    pixelsMapping = nullptr;
    pixelsMapped = 0;
}

bool SvgDrawingProcess::hasUnaskedInput() const
{
    pollfd entry { channel.get(), POLLIN, 0 };
    return channel.isValid() && ::poll (&entry, 1, 0) > 0;
}

void SvgDrawingProcess::releasePixelPages (size_t keep) noexcept
{
    // Sealed against shrinking only: a hole keeps the size that both map.
    if (pixels.isValid() && pixelsMapped > keep)
        ::fallocate (pixels.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, (off_t) keep, (off_t) (pixelsMapped - keep));
}

bool SvgDrawingProcess::send (const void* first, size_t firstSize, const void* second, size_t secondSize, Deadline deadline)
{
    deadlinePassed = processorTimePassed = false;
    iovec pieces[2] { { const_cast<void*> (first), firstSize }, { const_cast<void*> (second), secondSize } };
    iovec* next = pieces;
    size_t count = 2;
    for (;;)
    {
        while (count > 0 && next->iov_len == 0)
            ++next, --count;
        if (count == 0)
            return true;

        msghdr message {};
        message.msg_iov = next;
        message.msg_iovlen = count;
        const auto sent = ::sendmsg (channel.get(), &message, MSG_NOSIGNAL);
        if (sent > 0)
        {
            for (auto left = (size_t) sent; left > 0;)
            {
                const auto taken = std::min (left, next->iov_len);
                next->iov_base = static_cast<char*> (next->iov_base) + taken;
                next->iov_len -= taken;
                left -= taken;
                if (next->iov_len == 0 && left > 0)
                    ++next, --count;
            }
        }
        else if (sent < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        else if (sent < 0 && errno == EAGAIN && ! wait (POLLOUT, deadline))
            return false;
    }
}

bool SvgDrawingProcess::receive (void* into, size_t size, Deadline deadline)
{
    deadlinePassed = processorTimePassed = false;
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
        else if (errno == EAGAIN && ! wait (POLLIN, deadline))
            return false;
    }
    return true;
}

juce::String SvgDrawingProcess::end()
{
    if (pid <= 0)
        return {};

    channel = Descriptor();
    unmapPixels();
    pixels = Descriptor();
    hasProcessClock = false;
    ::kill (pid, SIGKILL);
    keeper.join();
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
