#pragma once

#include <juce_core/juce_core.h>

namespace Quelm
{

/** A juce::ThreadPool that never ends one of its threads by force.

    JUCE's pool, as it goes, gives its running jobs five seconds and then
    each thread half a second to end, and kills a thread that is late. A
    killed thread ends the whole process (its stack cannot be unwound
    through the wait it is in), and on a loaded machine even an idle thread
    can miss half a second. This pool asks its running jobs to stop and
    waits for them and for its threads for as long as they take, so JUCE's
    own clean-up then finds nothing left to stop.
*/
class JoiningThreadPool : public juce::ThreadPool
{
public:
    explicit JoiningThreadPool (int numberOfThreads, juce::Thread::Priority priority = juce::Thread::Priority::normal);

    /** Drops the jobs that wait, stops the running ones (without a time
        limit: a job must look at shouldExit()) and ends every thread. */
    ~JoiningThreadPool();

private:
    JUCE_DECLARE_NON_COPYABLE (JoiningThreadPool)
};

} // namespace Quelm
