#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Small component functions of the kit: class names, descendants,
    scrolling an area into view and a layout-debugging overlay. */
namespace Quelm
{

/** The demangled class name of the component's dynamic type; empty when it
    cannot be demangled. The pointer must not be null. */
juce::String getComponentClassName (juce::Component* component);

/** Whether target is root or lies anywhere below it. */
bool containsComponent (juce::Component* root, juce::Component* target);

/** Every child in child order, each followed at once by its own descendants. */
juce::Array<juce::Component*> getAllDescendants (juce::Component& component);

/** Moves the viewport so that the area (in the viewed component's
    coordinates) lies inside its visible area less the margins; nothing when
    the area is larger than the visible area. */
void scrollToShow (juce::Rectangle<int> area, juce::Viewport& viewport, int marginX, int marginY);

/** Prints, in red in the component's top-left corner, the smallest gaps
    "left right top bottom" between its edges and what overlaps it. */
void drawPadding (juce::Graphics& g, juce::Component& component);

} // namespace Quelm
