#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace gin
{

/** A timer that calls a stored function on each tick. */
class LambdaTimer : public juce::Timer
{
public:
    explicit LambdaTimer (std::function<void()> callback = nullptr);
    ~LambdaTimer() override;

    void setCallback (std::function<void()> callback);

    void timerCallback() override;

private:
    // Shared rather than copied at each tick, so that a callback's own
    // state (a mutable lambda's counter) lasts from one tick to the next.
    std::shared_ptr<std::function<void()>> onTimer;

    JUCE_DECLARE_NON_COPYABLE (LambdaTimer)
};

} // namespace gin
