/*
 * Paints the whole button itself, in layers: background, progress fill, label, icon. The look
 * follows from the enabled and mouse states and from the public fields, which are plain values:
 * whoever changes one must also ask for a repaint.
 */
#include "app/views/GUI_DownloadButton.h"

#include "app/views/AppIcons.h"
#include "app/views/GUI_LookAndFeel.h"
#include "app/views/Palette.h"

GUI_DownloadButton::GUI_DownloadButton (const juce::String& buttonText) : juce::TextButton (buttonText), icon (AppIcons::download())
{
}

void GUI_DownloadButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto enabled = isEnabled();
    const juce::Colour green (0xff01e789);

    auto background = color::sidebarButton.withAlpha (0.5f);

    if (enabled && (highlighted || down))
        background = color::sidebarButton.withAlpha (0.2f);
    else if (! enabled)
        background = background.withMultipliedBrightness (0.375f);

    g.setColour (background);
    g.fillRoundedRectangle (bounds, 6.0f);

    auto textColour = color::headerText;

    // Both ends are excluded, so 0 and 1 look like a button with no download.
    if (progress > 0.0 && progress < 1.0)
    {
        juce::Graphics::ScopedSaveState state (g);
        g.setColour (green.withAlpha (0.1f));
        g.fillRoundedRectangle (bounds, 6.0f);
        // Clipping the full shape keeps its rounded corners and gives the fill a straight edge: at
        // 0.25, a button 200 wide is filled up to 50.
        g.reduceClipRegion (0, 0, juce::jmax (0, (int) (bounds.getWidth() * progress)), getHeight());
        g.setColour (green.withAlpha (0.3f));
        g.fillRoundedRectangle (bounds, 6.0f);
        textColour = green;
    }

    if (! enabled)
        textColour = textColour.withMultipliedBrightness (0.375f);

    g.setColour (textColour);
    g.setFont (GUI_LookAndFeel::fontFor (*this, 500, 14.0f));
    // The label ends where the icon's box begins, 30 pixels from the right edge.
    g.drawText (getButtonText(), juce::Rectangle<float> (10.0f, bounds.getHeight() / 2.0f - 10.0f, bounds.getWidth() - 40.0f, 20.0f),
        juce::Justification::centredLeft, false);

    // An explicit icon colour is used as it is, without the dimming of a disabled button.
    g.setColour (iconColour.value_or (textColour));
    g.fillPath (icon, icon.getTransformToScaleToFit ({ bounds.getWidth() - 30.0f, bounds.getHeight() / 2.0f - 10.0f, 20.0f, 20.0f },
                          true));
}
