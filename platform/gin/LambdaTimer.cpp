#include "platform/gin/LambdaTimer.h"

namespace gin
{

LambdaTimer::LambdaTimer (std::function<void()> callback) { setCallback (std::move (callback)); }

LambdaTimer::~LambdaTimer() { stopTimer(); }

void LambdaTimer::setCallback (std::function<void()> callback)
{
    onTimer = callback ? std::make_shared<std::function<void()>> (std::move (callback)) : nullptr;
}

void LambdaTimer::timerCallback()
{
    // Held for the call, so that a callback that replaces itself or stops the
    // timer is safe.
    if (auto callback = onTimer)
        (*callback)();
}

} // namespace gin
