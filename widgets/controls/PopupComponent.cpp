/*
 * Shows a text bubble beside its owner or a rectangle, in the owner's look-and-feel and text
 * colour. showText stores the text and places the bubble, while the base class asks getContentSize
 * for its size and paintContent for the drawing. The owner is held by reference and must outlive
 * the popup.
 */
#include "widgets/controls/PopupComponent.h"

#include "widgets/look/LookAndFeel.h"

namespace Quelm
{

PopupComponent::PopupComponent (juce::Component& o, bool followOwnerScale) : owner (o)
{
    if (auto* lf = dynamic_cast<LookAndFeel*> (&o.getLookAndFeel()))
        font = lf->getFontAt (2);

    if (followOwnerScale)
        setTransform (juce::AffineTransform::scale (juce::Component::getApproximateScaleFactorForComponent (&o)));
    else
        setComponentEffect (nullptr);

    setAlwaysOnTop (true);
    setAllowedPlacement (juce::BubbleComponent::left);
    setLookAndFeel (&o.getLookAndFeel());
}

void PopupComponent::showText (const juce::String& newText)
{
    // setPosition measures the bubble through getContentSize, so the text has to be set before it.
    text = newText;
    setPosition (&owner, 15, 10);
    repaint();
}

void PopupComponent::showText (juce::Rectangle<int> target, const juce::String& newText)
{
    text = newText;
    setPosition (target, 15, 10);
    repaint();
}

void PopupComponent::getContentSize (int& width, int& height)
{
    const auto lines = juce::StringArray::fromLines (text);
    width = 0;
    for (auto& line : lines)
        width = juce::jmax (width, (int) std::ceil (font.getStringWidthFloat (line)) + 24);
    // One line in a font of height 16 gives 1.6 * 16 = 25.6, cut to 25, plus 12: 37.
    height = (int) (((float) lines.size() * 1.2f + 0.4f) * font.getHeight()) + 12;
}

void PopupComponent::paintContent (juce::Graphics& g, int width, int height)
{
    g.setFont (font);
    g.setColour (owner.findColour (juce::TooltipWindow::textColourId, true));
    g.drawFittedText (text, 0, 0, width, height, juce::Justification::centred, juce::StringArray::fromLines (text).size());
}

} // namespace Quelm
