#include "support/JoiningThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>

// JUCE's own pool, as it goes, kills a thread that outlasts its five
// seconds for running jobs and half a second for each thread, and the kill
// ends the process. This one waits for as long as its jobs take.

namespace
{
struct PoolJobCounts
{
    std::atomic<int> started { 0 }, finished { 0 }, deleted { 0 };
    juce::WaitableEvent allStarted;
    int expectedStarts = 0;
};

/** Deaf to the pool's stop request for its whole length: the slow stop that
    a job mid-way through a file or a starved thread on a loaded machine makes. */
class SlowToStopJob : public juce::ThreadPoolJob
{
public:
    SlowToStopJob (PoolJobCounts& countsToUse, int lengthMs)
        : juce::ThreadPoolJob ("SlowToStopJob"), counts (countsToUse), length (lengthMs)
    {
    }

    ~SlowToStopJob() override { ++counts.deleted; }

    JobStatus runJob() override
    {
        if (++counts.started == counts.expectedStarts)
            counts.allStarted.signal();

        juce::Thread::sleep (length);
        ++counts.finished;
        return jobHasFinished;
    }

private:
    PoolJobCounts& counts;
    const int length;
};
} // namespace

TEST (JoiningThreadPool, GoingWaitsForJobsPastJucesLimitsAndDropsTheWaitingOnes)
{
    PoolJobCounts counts;
    counts.expectedStarts = 3;

    {
        Quelm::JoiningThreadPool pool (3);

        // Three occupy the threads past JUCE's 5.5 seconds; two wait their turn.
        for (int i = 0; i < 5; ++i)
            pool.addJob (new SlowToStopJob (counts, 6000), true);

        ASSERT_TRUE (counts.allStarted.wait (30000));
    }

    // The process is still here: no thread was killed.
    EXPECT_EQ (counts.finished.load(), 3);
    EXPECT_EQ (counts.started.load(), 3) << "a waiting job ran after the pool began to go";
    EXPECT_EQ (counts.deleted.load(), 5);
}
