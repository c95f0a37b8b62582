#pragma once

#include <functional>
#include <thread>
#include <utility>

namespace testing_support
{

/** A thread that a test starts and that is joined when it goes out of scope,
    whichever way the test leaves: a failed ASSERT, GTEST_SKIP or an exception
    then ends as a failure of that test, where a joinable std::thread would
    end the whole process and lose the group's other results.

    stop, when given, runs before that last join, to end work that would
    otherwise wait for a step the test never took (set its stop flag, cancel
    its request, signal what it waits for). An explicit join() runs no stop. */
class ScopedThread
{
public:
    ScopedThread() = default;

    explicit ScopedThread (std::function<void()> body, std::function<void()> stop = nullptr)
        : stopper (std::move (stop)), thread (std::move (body))
    {
    }

    ScopedThread (ScopedThread&& other) noexcept = default;

    ScopedThread& operator= (ScopedThread&& other) noexcept
    {
        stopAndJoin();
        stopper = std::move (other.stopper);
        thread = std::move (other.thread);
        return *this;
    }

    ~ScopedThread() { stopAndJoin(); }

    void join()
    {
        if (thread.joinable())
            thread.join();
    }

    bool joinable() const noexcept { return thread.joinable(); }

private:
    void stopAndJoin()
    {
        if (! thread.joinable())
            return;
        if (stopper != nullptr)
            stopper();
        thread.join();
    }

    std::function<void()> stopper;
    std::thread thread;
};

} // namespace testing_support
