/*
 * Paints the label's text in a fixed font and colour, so those set on the Label have no effect
 * here.
 */
#include "app/views/GUI_HeaderText.h"

#include "app/views/GUI_LookAndFeel.h"
#include "app/views/Palette.h"

GUI_HeaderText::GUI_HeaderText (const juce::String& titleText) : juce::Label (titleText, titleText)
{
}

void GUI_HeaderText::paint (juce::Graphics& g)
{
    g.setColour (color::headerText);
    g.setFont (GUI_LookAndFeel::fontFor (*this, 500, 40.0f));
    g.drawText (getText(), getLocalBounds(), juce::Justification::centredLeft, true);
}
