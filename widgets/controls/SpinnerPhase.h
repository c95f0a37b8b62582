#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Quelm
{

/** The phase of the kit's spinners, taken from the clock so that every paint
    shows the right figure whatever the timer rate: one cycle of 3.6 s. */
struct SpinnerPhase
{
    /** d = (milliseconds / 10) modulo 360. */
    static int now();

    /** The arc's start and end in degrees (0 at twelve o'clock, clockwise). */
    static juce::Point<float> arcAngles (int d);

    /** The centred arc of the area's ellipse for phase d, rotated about the
        area's centre by d × π / 160. */
    static juce::Path arc (juce::Rectangle<float> area, int d);
};

} // namespace Quelm
