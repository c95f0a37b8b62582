/*
 * Paints a pill-shaped bar whose progress is clamped to 0 to 1, so 0.25 fills 30 of a 120-wide
 * bar; the rounded clip holds track and fill inside the ends.
 */
#include "app/views/GUI_ProgressBar.h"

void GUI_ProgressBar::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto p = (float) juce::jlimit (0.0, 1.0, progress);
    const auto done = p * bounds.getWidth();

    juce::Graphics::ScopedSaveState state (g);
    juce::Path outline;
    outline.addRoundedRectangle (bounds, bounds.getHeight() * 0.5f);
    g.reduceClipRegion (outline);

    g.setColour (trackColour);
    g.fillRect (bounds.withTrimmedLeft (done));

    g.setColour (juce::Colour (0xff00e789));
    g.fillRoundedRectangle (bounds.withWidth (juce::jmax (done, 0.0f)), bounds.getHeight() * 0.5f);
}
