#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <utility>

namespace platform
{

/** A timer that calls a stored function on each tick (message thread). */
class LambdaTimer : public juce::Timer
{
public:
    LambdaTimer() = default;
    explicit LambdaTimer (std::function<void()> tick) : onTick (std::move (tick)) { }

    ~LambdaTimer() override { stopTimer(); }

    void setCallback (std::function<void()> tick) { onTick = std::move (tick); }

    void timerCallback() override
    {
        // A copy, so that a tick that replaces the callback or stops the timer
        // does not destroy the function while it runs.
        if (auto tick = onTick)
            tick();
    }

private:
    std::function<void()> onTick;

    JUCE_DECLARE_NON_COPYABLE (LambdaTimer)
};

} // namespace platform
