#pragma once

#include "platform/Descriptor.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <sys/types.h>

namespace platform
{

/** One running quelm-svg-draw, the drawing program beside this one: started
    with nothing of ours but its socket (no other descriptor, an environment
    of the user's locale settings only, the working folder /), spoken to with a deadline, and killed
    and waited for when it is done with. Not thread-safe: SvgDrawing holds
    one at a time under its lock. */
class SvgDrawingProcess
{
public:
    static constexpr const char* programName = "quelm-svg-draw";

    using Deadline = std::chrono::steady_clock::time_point;

    SvgDrawingProcess() = default;
    ~SvgDrawingProcess();

    /** The program beside the running one, found through /proc/self/exe
        only; empty when that cannot be read. */
    static juce::String programPath();

    /** Starts the program; false with the reason when it cannot be. */
    bool start (juce::String& reason);

    /** Started, and not seen to end since. */
    bool isRunning() const noexcept;
    pid_t processId() const noexcept { return pid; }

    /** All of the bytes sent, or false when the process ended or the
        deadline passed first. */
    bool send (const void* data, size_t size, Deadline deadline);

    /** Exactly that many bytes read, or false likewise. */
    bool receive (void* into, size_t size, Deadline deadline);

    /** Whether the last send or receive failed because the deadline passed. */
    bool timedOut() const noexcept { return deadlinePassed; }

    /** Kills the process if it still runs and waits for it; how it ended
        ("signal 6", "exit code 1"). */
    juce::String end();

private:
    pid_t pid = -1;
    Descriptor channel;
    bool deadlinePassed = false;

    JUCE_DECLARE_NON_COPYABLE (SvgDrawingProcess)
};

} // namespace platform
