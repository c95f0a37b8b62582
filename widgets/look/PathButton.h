/*
 * Declares an icon button that keeps its look in plain fields and its colours under JUCE colour
 * ids. The owner sets the icon or path and the colours; JUCE then calls the overrides for focus,
 * enablement, clicks and painting.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Quelm
{

/** A flat button that shows an icon (an icon spec, or a path given directly)
    with separate colours for its off, on and mouse-over states. */
class PathButton : public juce::Button
{
public:
    // The "On" ids apply while the toggle state is set, the "Over" ids while the button is
    // highlighted.
    enum ColourIds
    {
        iconColourId = 0x3000300,
        iconOverColourId = 0x3000301,
        backgroundColourId = 0x3000302,
        backgroundOverColourId = 0x3000303,
        iconOnColourId = 0x3000304,
        iconOnOverColourId = 0x3000305,
        backgroundOnColourId = 0x3000306,
        backgroundOnOverColourId = 0x3000307
    };

    PathButton();
    PathButton (const juce::String& icon, bool square, float paddingFactor);
    PathButton (const juce::String& name, const juce::String& icon, bool square, float paddingFactor);
    PathButton (const juce::String& name, const juce::String& icon, const juce::String& onIcon, bool square, float paddingFactor);

    void setIcon (const juce::String& icon, bool square, float paddingFactor);
    void setIcons (const juce::String& icon, const juce::String& onIcon, bool square, float paddingFactor);
    void setPath (const juce::Path& path, int strokeMode, bool square, float strokeThickness, float paddingFactor);
    void setCornerFactor (float factor);
    void setDisabledColourFactors (float saturationFactor, float brightnessFactor);
    void setPlacement (juce::RectanglePlacement newPlacement) { placement = newPlacement; }

    void setColours (juce::Colour base, juce::Colour accent);
    void setColours (int baseColourId, int accentColourId);
    void setIconColours (juce::Colour normal, juce::Colour highlighted, juce::Colour on);
    void setIconColours (int normalColourId, int highlightedColourId, int onColourId);

    // Separate from the base class's onClick, so both can be set.
    std::function<void()> onClickCallback;

    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;
    void enablementChanged() override;
    using juce::Button::clicked;
    // The using line keeps the base class's clicked() without arguments visible, which this
    // override would otherwise hide.
    void clicked (const juce::ModifierKeys&) override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    juce::Colour stateColour (int colourId) const;

    // onIcon takes over only while the button is toggled on, and only if it is not empty.
    juce::String icon, onIcon;
    float paddingFactor = 0.0f;
    // The default rounds by half the height, which makes a square button's background a circle.
    float cornerFactor = 1.0f;
    juce::Path customPath;
    bool square = true;
    // Zero fills the path; other values stroke it with strokeThickness.
    int strokeMode = 0;
    float strokeThickness = 1.0f;
    // Multipliers on the colour's own values, not absolute levels.
    float disabledSaturation = 0.0f;
    float disabledBrightness = 0.375f;
    // Used for icon specs only; customPath is stretched to its area regardless.
    juce::RectanglePlacement placement { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PathButton)
};

} // namespace Quelm
