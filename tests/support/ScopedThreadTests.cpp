/*
 * Starts a thread that waits on an event, leaves the scope by a failed ASSERT or by an exception,
 * and checks that the thread has ended by then. The waiter holds the event and the flag; the
 * ScopedThread made from it signals the event and joins as it is destroyed.
 */
#include "tests/support/ScopedThread.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <stdexcept>

// A test that gives up while a thread of its own runs must end as that test's
// failure: the process, and the results of the tests after it, live on.

namespace
{
struct ScopedThreadWaiter
{
    juce::WaitableEvent released;
    std::atomic<bool> ended { false };

    testing_support::ScopedThread start()
    {
        // Both lambdas keep the waiter's address, so the waiter has to outlive the returned
        // thread.
        return testing_support::ScopedThread (
            [this]
            {
                released.wait();
                ended = true;
            },
            [this]
            {
                released.signal();
            });
    }
};

void scopedThreadLeaveByAssert (ScopedThreadWaiter& waiter)
{
    const auto thread = waiter.start();
    ASSERT_TRUE (false) << "given up while the thread runs";
}

void scopedThreadLeaveByException (ScopedThreadWaiter& waiter)
{
    const auto thread = waiter.start();
    throw std::runtime_error ("given up while the thread runs");
}

TEST (ScopedThread, LeavingWhileItRunsStopsAndJoinsIt)
{
    struct ScopedThreadCase
    {
        const char* name;
        void (*leave) (ScopedThreadWaiter&);
        int failures;
    };

    const ScopedThreadCase cases[] = {
        { "a failed ASSERT", scopedThreadLeaveByAssert, 1 },
        { "an exception", scopedThreadLeaveByException, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedThreadWaiter waiter;
        testing::TestPartResultArray results;

        {
            // Collects the ASSERT's failure in results, so that it does not fail this test; the
            // exception records none, hence its 0.
            const testing::ScopedFakeTestPartResultReporter reporter (
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            try
            {
                c.leave (waiter);
            }
            catch (const std::runtime_error&)
            {
            }
        }

        EXPECT_EQ (results.size(), c.failures);
        // The flag is set after the wait, so a scope left without the join could still find it
        // false.
        EXPECT_TRUE (waiter.ended) << "the thread ran to its end before the scope was left";
    }
}

} // namespace
