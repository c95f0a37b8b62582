#pragma once

#include <juce_events/juce_events.h>

/** A value that moves linearly towards its target at 60 ticks a second,
    driven by its owner's timer, which the value starts when it has somewhere
    to go; the owner advances it on each tick and stops the timer when every
    value has arrived. */
struct AnimatedValue
{
    AnimatedValue (juce::Timer& timer, float durationMs);

    void setTarget (float newTarget);
    void setValue (float newValue);
    void stop() { target = value; }

    /** One tick's step towards the target; whether the value moved. */
    bool advance();

    bool hasArrived() const noexcept { return value == target; }

    float value = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    juce::Timer& timer;
};
