#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quelm
{

/** A text bubble that points at its owner (or at a rectangle). */
class PopupComponent : public juce::BubbleComponent
{
public:
    PopupComponent (juce::Component& owner, bool followOwnerScale);

    void showText (const juce::String& text);
    void showText (juce::Rectangle<int> target, const juce::String& text);

    void getContentSize (int& width, int& height) override;
    void paintContent (juce::Graphics&, int width, int height) override;

    juce::String text;

private:
    juce::Component& owner;
    juce::Font font;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PopupComponent)
};

} // namespace Quelm
