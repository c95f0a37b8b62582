/*
 * Paints a radial gradient centred on the top left corner, which reaches the plain background
 * colour at a distance of the component's height.
 */
#include "app/views/GUI_Background.h"

#include "app/views/Palette.h"

GUI_Background::GUI_Background()
{
    setOpaque (true);
    setBufferedToImage (true);
    setBounds (168, 0, 548, 548);
}

void GUI_Background::paint (juce::Graphics& g)
{
    g.fillAll (color::contentBackground);

    g.setGradientFill (juce::ColourGradient (color::contentGradient, 0.0f, 0.0f, color::contentBackground, 0.0f,
        (float) getHeight(), true));
    g.fillRect (getLocalBounds());
}
