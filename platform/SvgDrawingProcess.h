#pragma once

#include "platform/Descriptor.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <sys/types.h>
#include <thread>

namespace platform
{

/** One running quelm-svg-draw, the drawing program beside this one: started
    with nothing of ours but its socket and the memory file its pictures come
    back in (no other descriptor, an environment of the user's locale
    settings only, the working folder /), from a thread of its own that lives
    as long as it does (it ends with that thread, so with this program),
    spoken to with a deadline, and killed and waited for when it is done
    with. Not thread-safe: SvgDrawing gives each to one caller at a time. */
class SvgDrawingProcess
{
public:
    static constexpr const char* programName = "quelm-svg-draw";

    /** When waiting for the process ends: at a time on the clock, or once
        the process has used a share of the processor (its own threads'
        time, which a busy machine does not count against it). */
    struct Deadline
    {
        std::chrono::steady_clock::time_point clock;
        std::chrono::nanoseconds processorTime = std::chrono::nanoseconds::max();
    };

    SvgDrawingProcess() = default;
    ~SvgDrawingProcess();

    /** The program beside the running one, found through /proc/self/exe
        only; empty when that cannot be read. */
    static juce::String programPath();

    /** Starts the program; false with the reason when it cannot be. */
    bool start (juce::String& reason);

    /** Started and not ended by end(): whether it still runs is for
        hasUnaskedInput() to tell, since its socket closes as it ends. */
    bool isStarted() const noexcept { return pid > 0; }
    pid_t processId() const noexcept { return pid; }

    /** All of the bytes of both pieces sent, one after the other (in one
        call when the socket takes them), or false when the process ended or
        the deadline passed first. */
    bool send (const void* first, size_t firstSize, const void* second, size_t secondSize, Deadline deadline);

    /** Exactly that many bytes read, or false likewise. */
    bool receive (void* into, size_t size, Deadline deadline);

    /** Waits until the process has something to say (or has ended), or
        false when the deadline passes first: before a reply that takes a
        while, so that reading it does not first find nothing. */
    bool waitForInput (Deadline deadline);

    /** Whether the process has said something, or closed its socket, while
        nothing was asked of it. */
    bool hasUnaskedInput() const;

    /** The processor time the process has used, all of its threads; nothing
        when it cannot be read. */
    std::optional<std::chrono::nanoseconds> processorTime() const;

    /** Whether the last send or receive failed because the deadline passed,
        and whether it was the processor time that passed. */
    bool timedOut() const noexcept { return deadlinePassed; }
    bool ranOutOfProcessorTime() const noexcept { return processorTimePassed; }

    /** The memory file that the process's pictures come back in, mapped
        here and grown to at least that many bytes; null with the reason when
        it cannot be. It never shrinks, which the process cannot change. */
    const unsigned char* pixelFile (size_t bytes, juce::String& reason);
    size_t pixelFileSize() const noexcept { return pixelsMapped; }

    /** Gives the memory file's pages beyond the first keep bytes back to the
        system; its size stays as both processes map it. */
    void releasePixelPages (size_t keep) noexcept;

    /** Kills the process if it still runs and waits for it; how it ended
        ("signal 6", "exit code 1"). */
    juce::String end();

private:
    bool wait (short events, const Deadline& deadline);
    void unmapPixels() noexcept;

    pid_t pid = -1;
    std::thread keeper;
    Descriptor channel;
    clockid_t processClock {};
    bool hasProcessClock = false;
    bool deadlinePassed = false, processorTimePassed = false;
    Descriptor pixels;
    unsigned char* pixelsMapping = nullptr;
    size_t pixelsMapped = 0;

    JUCE_DECLARE_NON_COPYABLE (SvgDrawingProcess)
};

} // namespace platform
