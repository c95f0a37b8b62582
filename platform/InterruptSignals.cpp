#include "platform/InterruptSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace platform
{

namespace
{
    constexpr int watchedSignals[] = { SIGINT, SIGTERM };

    // Made once and never closed: a handler may run at any moment, even while
    // the object that reads the pipe goes away.
    int pipeReadEnd = -1;
    volatile int pipeWriteEnd = -1;

    // The first signal the handler took, and when: the time since boot in
    // milliseconds, shifted left by 8, with the signal's number below. One
    // word, so that handlers on two threads at once agree on which was first.
    // Kept here, not on the message thread: a message thread that hangs
    // never reads the pipe, and the second signal must end the process all
    // the same.
    std::atomic<std::uint64_t> firstTaken { 0 };
    static_assert (std::atomic<std::uint64_t>::is_always_lock_free);

    std::uint64_t millisecondsSinceBoot()
    {
        timespec now {};
        ::clock_gettime (CLOCK_MONOTONIC, &now);
        return (std::uint64_t) now.tv_sec * 1000u + (std::uint64_t) now.tv_nsec / 1000000u;
    }

    void writeSignalToPipe (int signal)
    {
        const auto savedErrno = errno;
        const auto now = millisecondsSinceBoot();
        auto first = std::uint64_t { 0 };

        if (! firstTaken.compare_exchange_strong (first, (now << 8) | (std::uint64_t) signal))
        {
            // The same signal right after the first comes from the same kill.
            if ((int) (first & 0xff) == signal && now < (first >> 8) + (std::uint64_t) InterruptSignals::sameSignalMilliseconds)
            {
                errno = savedErrno;
                return;
            }

            // The signal is held back in this thread until the handler
            // returns; it then has its default effect.
            struct sigaction fallback
            {
            };
            fallback.sa_handler = SIG_DFL;
            sigemptyset (&fallback.sa_mask);
            ::sigaction (signal, &fallback, nullptr);
            ::raise (signal);
            errno = savedErrno;
            return;
        }
        const auto byte = (unsigned char) signal;

        // A full pipe already holds a request: this one may go.
        [[maybe_unused]] const auto written = ::write (pipeWriteEnd, &byte, 1);

        errno = savedErrno;
    }

    void setHandler (void (*handler) (int))
    {
        struct sigaction action
        {
        };

        action.sa_handler = handler;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;

        for (auto signal : watchedSignals)
            ::sigaction (signal, &action, nullptr);
    }

    sigset_t watchedSet()
    {
        sigset_t set;
        sigemptyset (&set);

        for (auto signal : watchedSignals)
            sigaddset (&set, signal);

        return set;
    }
} // namespace

//==============================================================================
void InterruptSignals::holdBack()
{
    const auto set = watchedSet();
    ::pthread_sigmask (SIG_BLOCK, &set, nullptr);
}

void InterruptSignals::release()
{
    const auto set = watchedSet();
    ::pthread_sigmask (SIG_UNBLOCK, &set, nullptr);
}

InterruptSignals::InterruptSignals (std::function<void (int)> onSignal)
    : callback (std::move (onSignal))
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (pipeReadEnd < 0)
    {
        int ends[2];

        if (::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) != 0)
        {
            release();
            return;
        }

        pipeReadEnd = ends[0];
        pipeWriteEnd = ends[1];
    }

    juce::LinuxEventLoop::registerFdCallback (pipeReadEnd, [this] (int)
        {
            readPending();
        });

    firstTaken = 0;
    setHandler (writeSignalToPipe);
    release();
}

InterruptSignals::~InterruptSignals()
{
    endHandling();

    if (pipeReadEnd >= 0)
        juce::LinuxEventLoop::unregisterFdCallback (pipeReadEnd);
}

int InterruptSignals::endHandling()
{
    setHandler (SIG_DFL);

    // Read after the handler is gone: a signal from now on ends the process.
    return (int) (firstTaken.load() & 0xff);
}

void InterruptSignals::readPending()
{
    unsigned char signals[16];

    for (;;)
    {
        const auto count = ::read (pipeReadEnd, signals, sizeof (signals));

        if (count < 0 && errno == EINTR)
            continue;

        if (count <= 0)
            return;

        for (ssize_t i = 0; i < count; ++i)
        {
            // A second signal does not wait for the answer: the handler ends the process.
            if (std::exchange (answered, true))
                continue;

            if (callback != nullptr)
                callback (signals[i]);
        }
    }
}

juce::String InterruptSignals::nameOf (int signal)
{
    switch (signal)
    {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "signal " + juce::String (signal);
    }
}

} // namespace platform
