#include "support/JoiningThreadPool.h"

#include <memory>
#include <mutex>
#include <vector>

namespace Quelm
{

namespace
{
    /** Tells the thread that runs it to leave the pool's loop, which looks at
        its exit flag after every job: each thread takes only one. */
    class LeavePoolJob : public juce::ThreadPoolJob
    {
    public:
        LeavePoolJob (std::mutex& lockToUse, std::vector<juce::Thread*>& leaversToUse)
            : juce::ThreadPoolJob ("LeavePoolJob"), lock (lockToUse), leavers (leaversToUse)
        {
        }

        JobStatus runJob() override
        {
            if (auto* thread = juce::Thread::getCurrentThread())
            {
                thread->signalThreadShouldExit();
                const std::lock_guard<std::mutex> guard (lock);
                leavers.push_back (thread);
            }

            return jobHasFinished;
        }

    private:
        std::mutex& lock;
        std::vector<juce::Thread*>& leavers;
    };
} // namespace

JoiningThreadPool::JoiningThreadPool (int numberOfThreads, juce::Thread::Priority priority)
    : juce::ThreadPool (numberOfThreads, 0, priority)
{
}

JoiningThreadPool::~JoiningThreadPool()
{
    removeAllJobs (true, -1);

    std::mutex leaversLock;
    std::vector<juce::Thread*> leavers;
    std::vector<std::unique_ptr<LeavePoolJob>> leaveJobs;

    for (int i = 0; i < getNumThreads(); ++i)
    {
        leaveJobs.push_back (std::make_unique<LeavePoolJob> (leaversLock, leavers));
        addJob (leaveJobs.back().get(), false);
    }

    for (auto& job : leaveJobs)
        waitForJobToFinish (job.get(), -1);

    // The threads belong to the pool until its own destructor, which then
    // finds each of them already ended.
    for (auto* thread : leavers)
        thread->waitForThreadToExit (-1);
}

} // namespace Quelm
