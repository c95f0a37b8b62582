/*
 * Keeps one process-wide test callback; code passing a named step runs it on its own thread, and
 * returns after a single atomic load while none is set.
 */
#include "platform/RaceSteps.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace platform
{

namespace
{
    // Set only by tests, so a plain flag keeps each step to one load.
    std::atomic<bool> hookSet { false };
    std::mutex hookLock;
    std::shared_ptr<const RaceSteps::Hook> currentHook;
} // namespace

void RaceSteps::setHook (Hook hook)
{
    const std::lock_guard<std::mutex> lock (hookLock);
    currentHook = std::make_shared<const Hook> (std::move (hook));
    hookSet = true;
}

void RaceSteps::clearHook()
{
    const std::lock_guard<std::mutex> lock (hookLock);
    currentHook.reset();
    hookSet = false;
}

void RaceSteps::reach (const char* step, const juce::String& detail)
{
    if (! hookSet.load (std::memory_order_acquire))
        return;

    // A copy of the pointer keeps the hook alive after the lock is released, so it runs unlocked
    // and may itself call setHook() or clearHook().
    std::shared_ptr<const Hook> hook;
    {
        const std::lock_guard<std::mutex> lock (hookLock);
        hook = currentHook;
    }

    if (hook != nullptr && *hook)
        (*hook) (step, detail);
}

} // namespace platform
