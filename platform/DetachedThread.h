#pragma once

#include <functional>

namespace platform
{

/** Runs the work on a thread of its own that nobody waits for; false when
    there is no thread to be had.

    Use this, not juce::Thread::launch: JUCE 7 frees a launched thread, lock
    included, when its work ends, and work that ends quickly can do so while
    startThread still holds that lock.
*/
bool launchDetached (std::function<void()> work);

} // namespace platform
