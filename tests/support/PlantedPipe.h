#pragma once

#include <juce_core/juce_core.h>

#include "tests/support/ScopedThread.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace testing_support
{

/** A named pipe put where a program expects a file, with nobody writing to
    it: an open for reading that waits for a writer would wait for good. */
class PlantedPipe
{
public:
    explicit PlantedPipe (const juce::File& at) : file (at)
    {
        made = file.getParentDirectory().createDirectory().wasOk()
               && ::mkfifo (file.getFullPathName().toRawUTF8(), 0666) == 0;
    }

    bool isMade() const noexcept { return made; }

    /** Runs the work on a thread of its own and tells whether it got through
        without waiting in an open of the pipe. One that waits is let go (a
        writer comes and goes, so it reads the pipe's end), so the thread has
        ended either way when this returns. */
    bool runsWithoutWaiting (const std::function<void()>& work) const
    {
        std::atomic<pid_t> worker { 0 };
        std::atomic<bool> done { false };
        bool waited = false;

        ScopedThread thread ([&]
            {
                worker = (pid_t)::syscall (SYS_gettid);
                work();
                done = true;
            });

        while (! done.load())
        {
            if (worker.load() != 0 && isSleepingInOpen (worker.load()) && letReaderGo())
                waited = true;
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        thread.join();
        return ! waited;
    }

private:
    /** A thread that sleeps inside an open call: what the kernel shows of it. */
    static bool isSleepingInOpen (pid_t thread)
    {
        const auto text = juce::File ("/proc/self/task/" + juce::String (thread) + "/syscall").loadFileAsString();
        const auto call = text.upToFirstOccurrenceOf (" ", false, false);

        if (call.isEmpty() || ! call.containsOnly ("0123456789"))
            return false;

        const auto number = call.getLargeIntValue();
        return number == SYS_openat
#ifdef SYS_open
               || number == SYS_open
#endif
            ;
    }

    /** Opening a writer succeeds only while a reader has the pipe open or
        waits for one; it goes at once, and the reader finds the end. */
    bool letReaderGo() const
    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
            return false;

        ::close (fd);
        return true;
    }

    const juce::File file;
    bool made = false;

    JUCE_DECLARE_NON_COPYABLE (PlantedPipe)
};

} // namespace testing_support
