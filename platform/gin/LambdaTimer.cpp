#include "platform/gin/LambdaTimer.h"

namespace gin
{

LambdaTimer::LambdaTimer (std::function<void()> callback) : onTimer (std::move (callback)) { }

LambdaTimer::~LambdaTimer() { stopTimer(); }

void LambdaTimer::setCallback (std::function<void()> callback) { onTimer = std::move (callback); }

void LambdaTimer::timerCallback()
{
    // A copy, so that a callback that replaces itself or stops the timer is safe.
    if (auto callback = onTimer)
        callback();
}

} // namespace gin
