/*
 * Declares a component that keeps an icon spec with its padding and paints it in iconColourId,
 * with a tooltip if one is set.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quelm
{

/** A plain icon drawn from an icon spec. */
class PathIcon : public juce::Component,
                 public juce::SettableTooltipClient
{
public:
    enum ColourIds
    {
        iconColourId = 0x3000200
    };

    PathIcon();
    PathIcon (const juce::String& spec, float paddingFactor);

    void setIcon (const juce::String& spec, float paddingFactor);
    void paint (juce::Graphics&) override;

private:
    juce::String spec;
    // Share of the shorter side left free at each edge.
    float paddingFactor = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PathIcon)
};

} // namespace Quelm
