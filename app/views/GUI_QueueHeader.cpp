/*
 * Lays out a title and a download status on a strip 40 high, and paints the status text itself
 * while the status is showing. The text sits 2 inside the bar at both ends: at a width of 500, 132
 * to 408 over 130 to 410.
 */
#include "app/views/GUI_QueueHeader.h"

#include "app/views/Palette.h"

GUI_QueueHeader::GUI_QueueHeader (ProductManager& productManager, ProgressFormatter& formatter)
    : status (*this, productManager, formatter)
{
    addAndMakeVisible (title);
    setTitle ("queue");
    setDescription ("queue");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    setSize (10, 40);
}

void GUI_QueueHeader::paint (juce::Graphics& g)
{
    if (! status.isShowing())
        return;

    // Above the bar, as in the expansions header: lower, it would fall below the header's edge.
    auto text = status.makeText (color::headerText.withAlpha (0.6f));
    text.setJustification (juce::Justification::bottomLeft);
    text.draw (g, { 132.0f, 0.0f, (float) getWidth() - 224.0f, 26.0f });
}

void GUI_QueueHeader::resized()
{
    title.setBounds (0, 0, 471, 40);
    status.setBarBounds ({ 130, 28, getWidth() - 220, 4 });
}
