#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quelm
{

/** A bounds constrainer that, with snapping on and a fixed aspect ratio,
    snaps a window's size to a ladder of scales (0.20 to 2.00 in steps of
    0.05) of its base size. */
class ComponentBoundsConstrainer : public juce::ComponentBoundsConstrainer
{
public:
    ComponentBoundsConstrainer();

    void setBaseSize (int width, int height);
    void setSnapping (bool shouldSnap) noexcept { snapping = shouldSnap; }
    bool isSnapping() const noexcept { return snapping; }

    const juce::Array<int>& getAllowedWidths() const noexcept { return allowedWidths; }
    const juce::Array<int>& getAllowedHeights() const noexcept { return allowedHeights; }

    void checkBounds (juce::Rectangle<int>& bounds,
        const juce::Rectangle<int>& previousBounds,
        const juce::Rectangle<int>& limits,
        bool isStretchingTop,
        bool isStretchingLeft,
        bool isStretchingBottom,
        bool isStretchingRight) override;

private:
    int baseWidth = 100, baseHeight = 100;
    juce::Array<double> scales;
    juce::Array<int> allowedWidths, allowedHeights;
    bool snapping = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComponentBoundsConstrainer)
};

} // namespace Quelm
