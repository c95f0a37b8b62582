/*
 * Draws a two-part switch from a pair of radio buttons lying on a dark rounded box. The
 * constructor groups them and turns the icon view on, JUCE then keeps the two exclusive, and
 * resized() splits the width between them. The group id needs to be unique just among siblings, so
 * other components can use 1 as well.
 */
#include "app/views/GUI_ViewButton.h"

#include "app/views/AppIcons.h"

GUI_ViewButton::GUI_ViewButton()
    : iconViewButton (AppIcons::iconView()),
      listViewButton (AppIcons::listView())
{
    setSize (75, 26);

    for (auto [button, name] : { std::pair { &iconViewButton, "icon view" }, std::pair { &listViewButton, "list view" } })
    {
        button->setClickingTogglesState (true);
        button->setRadioGroupId (1, juce::dontSendNotification);
        button->setName (name);
        button->setDescription (name);
        addAndMakeVisible (*button);
    }

    iconViewButton.setToggleState (true, juce::dontSendNotification);
}

void GUI_ViewButton::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff13161b));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);
}

void GUI_ViewButton::resized()
{
    const auto inner = getLocalBounds().reduced (3);
    const auto innerWidth = juce::jmax (getWidth() - 6, 0);
    // Leaves a gap of 3 between the halves: a width of 75 gives 69 inside and 33 per button, at 3
    // and 39. An odd pixel widens the gap, as the list button is placed from the right.
    const auto half = (innerWidth - 3) / 2;

    iconViewButton.setBounds (3, 3, juce::jmin (innerWidth, half), inner.getHeight());

    const auto listWidth = juce::jmin (innerWidth - iconViewButton.getWidth(), half);
    listViewButton.setBounds (inner.getRight() - listWidth, 3, listWidth, inner.getHeight());
}

GUI_ViewButton::GUI_Button::GUI_Button (const juce::Path& iconToUse) : juce::TextButton (juce::String()), icon (iconToUse)
{
}

void GUI_ViewButton::GUI_Button::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    const juce::Colour box (0xff191f26);

    if (getToggleState())
    {
        g.setColour (box);
        g.fillRoundedRectangle (bounds, 1.1f);
    }

    // The tint has the same colour as the box above, so hovering shows mainly on the button that
    // is off.
    if (highlighted || down)
    {
        g.setColour (box.withAlpha (0.3f));
        g.fillRoundedRectangle (bounds, 1.1f);
    }

    g.setColour (juce::Colour (0xffb5b7c4).withAlpha (getToggleState() ? 1.0f : 0.21f));
    g.fillPath (icon, icon.getTransformToScaleToFit (bounds.withSizeKeepingCentre (14.0f, 14.0f), true));
}
