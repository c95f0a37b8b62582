/*
 * Moves a float towards its target by a fixed step per tick; changing either end starts the timer
 * if they differ and it is idle.
 */
#include "app/views/AnimatedValue.h"

// The step covers a distance of 1 in durationMs: 200 ms gives 1/12, so twelve ticks.
AnimatedValue::AnimatedValue (juce::Timer& timerToUse, float durationMs)
    : step ((1000.0f / 60.0f) / durationMs),
      timer (timerToUse)
{
}

void AnimatedValue::setTarget (float newTarget)
{
    target = newTarget;

    if (value != target && ! timer.isTimerRunning())
        timer.startTimerHz (60);
}

void AnimatedValue::setValue (float newValue)
{
    value = newValue;

    if (value != target && ! timer.isTimerRunning())
        timer.startTimerHz (60);
}

bool AnimatedValue::advance()
{
    if (value < target)
    {
        value += juce::jmin (target - value, step);
        return true;
    }

    if (value > target)
    {
        value -= juce::jmin (value - target, step);
        return true;
    }

    return false;
}
