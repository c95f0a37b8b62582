#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace platform
{

/** SIGINT and SIGTERM (Ctrl-C, `timeout`, a supervisor) as requests that the
    application answers on its message thread.

    JUCE's own handler turns SIGINT into a quit that the application never
    hears of. Here the handler only writes the signal's number into a pipe
    (nothing more is safe inside a signal handler), and the message loop,
    which watches the pipe, calls the callback. Once one has come, the next
    ends the process at once, as the signal does by default, even while the
    message thread is held up and has not answered the first. The same signal
    again within a moment is not a next one: one kill of the process group
    (as `timeout` sends, to the program and then to its group) reaches the
    program twice.
*/
class InterruptSignals
{
public:
    /** Holds both signals back in the calling thread and in the threads it
        starts, so that none is lost to a handler before the application has
        chosen one. Call first in main(), before JUCE starts. */
    static void holdBack();

    /** Lets the signals through again, to the handling they have. */
    static void release();

    /** From now on, until destroyed, each of the signals calls onSignal with
        its number on the message thread; one that came while they were held
        back arrives now. Message thread; one object at a time. */
    explicit InterruptSignals (std::function<void (int signal)> onSignal);

    /** Leaves both signals to their default handling. */
    ~InterruptSignals();

    /** Leaves both signals to their default handling from now on, and tells
        the first that came before: answered, waiting to be, or not to be
        answered at all; 0 when none came. */
    int endHandling();

    /** How long after the first the same signal still counts as the same
        one: a kill of the group reaches the program right after the kill of
        the program itself; a person's second press comes later. */
    static constexpr int sameSignalMilliseconds = 500;

    /** "SIGINT", "SIGTERM", or "signal N". */
    static juce::String nameOf (int signal);

    /** The exit code a shell gives a process that the signal ended: 128 + its number. */
    static int exitCodeFor (int signal) noexcept { return 128 + signal; }

private:
    void readPending();

    std::function<void (int)> callback;
    bool answered = false;

    JUCE_DECLARE_NON_COPYABLE (InterruptSignals)
};

} // namespace platform
