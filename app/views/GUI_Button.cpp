/*
 * Paints a flat rounded button that shows its icon if it has one and its text otherwise.
 */
#include "app/views/GUI_Button.h"

#include "app/views/GUI_LookAndFeel.h"

GUI_Button::GUI_Button (const juce::String& name) : juce::Button (name)
{
    setButtonText (name);
}

void GUI_Button::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();

    // A translucent background fills twice while hovered or pressed, so it darkens.
    g.setColour (backgroundColour);
    g.fillRoundedRectangle (bounds, 4.0f);

    if (highlighted || down)
        g.fillRoundedRectangle (bounds, 4.0f);

    g.setColour (foregroundColour);

    if (icon.isEmpty())
    {
        g.setFont (GUI_LookAndFeel::fontFor (*this, 500, 15.0f));
        g.drawText (getButtonText(), bounds, juce::Justification::centred, false);
        return;
    }

    // The icon is at most 20 wide and high and shrinks with the button: 60 by 30 gives 20, while
    // 13 by 13 gives 13.
    const auto side = juce::jmin (bounds.getWidth(), 20.0f, bounds.getHeight());
    g.fillPath (icon, icon.getTransformToScaleToFit (bounds.withSizeKeepingCentre (side, side), true));
}
