#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quelm
{

/** A blurred, optionally tinted picture of a component, for drawing behind
    something that floats over it. */
struct BlurredSnapshot
{
    /** Takes the component's picture at scale 1 and blurs it (radius 2 ... 254). */
    void update (juce::Component& component, int radius);
    void clear();
    void draw (juce::Graphics&) const;

    juce::Colour tint;
    juce::Image image;
};

} // namespace Quelm
