/*
 * Fills the path of an icon spec with one colour, inside an even padding.
 */
#include "widgets/look/PathIcon.h"

#include "widgets/look/Icons.h"

namespace Quelm
{

PathIcon::PathIcon() { setName ("icon"); }

PathIcon::PathIcon (const juce::String& s, float padding) : PathIcon() { setIcon (s, padding); }

void PathIcon::setIcon (const juce::String& s, float padding)
{
    spec = s;
    paddingFactor = padding;
}

void PathIcon::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    // Taken from the shorter side so that the padding is equal all round: 60 by 40 with 0.1 gives
    // 4, leaving 52 by 32.
    const float d = juce::jmin (bounds.getWidth(), bounds.getHeight()) * paddingFactor;
    g.setColour (findColour (iconColourId));
    g.fillPath (getIconPath (spec,
        juce::RectanglePlacement (0),
        { d, d, juce::jmax (0.0f, bounds.getWidth() - 2 * d), juce::jmax (0.0f, bounds.getHeight() - 2 * d) },
        0.0f));
}

} // namespace Quelm
