/*
 * Paints an icon and a label, both 20 high and centred vertically, so at a height of 40 they start
 * at 10. A fill appears behind them while the button is toggled, hovered or pressed.
 */
#include "app/views/GUI_SettingsButton.h"

#include "app/views/AppIcons.h"
#include "app/views/GUI_LookAndFeel.h"
#include "app/views/Palette.h"

GUI_SettingsButton::GUI_SettingsButton (const juce::String& buttonText) : juce::TextButton (buttonText)
{
}

void GUI_SettingsButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto h = bounds.getHeight();

    if (getToggleState() || highlighted || down)
    {
        // The toggled state wins over hovering: full fill when toggled, half as opaque otherwise.
        g.setColour (getToggleState() ? color::sidebarButton : color::sidebarButton.withMultipliedAlpha (0.5f));
        g.fillRoundedRectangle (bounds, 5.0f);
    }

    g.setColour (color::sidebarText);
    const auto& icon = AppIcons::settings();
    g.fillPath (icon, icon.getTransformToScaleToFit ({ 10.0f, h / 2.0f - 10.0f, 20.0f, 20.0f }, true));

    g.setFont (GUI_LookAndFeel::fontFor (*this, 500, 14.0f));
    g.drawText (getButtonText(), juce::Rectangle<float> (40.0f, h / 2.0f - 10.0f, bounds.getWidth() - 40.0f, 20.0f),
        juce::Justification::centredLeft, false);
}
