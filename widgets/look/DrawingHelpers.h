#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The kit's free drawing functions. Corner sets are 4-bit masks: 1 top-left,
    2 top-right, 4 bottom-right, 8 bottom-left, 15 all. */
namespace Quelm
{

enum Corners
{
    topLeftCorner = 1,
    topRightCorner = 2,
    bottomRightCorner = 4,
    bottomLeftCorner = 8,
    allCorners = 15
};

/** An outline whose chosen corners are rounded; nothing for a transparent
    colour or a line thinner than 0.01. */
void strokeRoundedRectangle (juce::Graphics&,
    juce::Colour,
    int corners,
    juce::Rectangle<float> area,
    float cornerSize,
    float lineThickness);

/** A fill with the chosen corners rounded, then its outline. */
void fillAndStrokeRoundedRectangle (juce::Graphics&,
    juce::Colour fill,
    int corners,
    juce::Colour outline,
    juce::Rectangle<float> area,
    float cornerSize,
    float lineThickness);

/** A vertical gradient fill from top to bottom, then the outline. */
void fillAndStrokeRoundedRectangle (juce::Graphics&,
    juce::Colour top,
    juce::Colour bottom,
    juce::Colour outline,
    int corners,
    juce::Rectangle<float> area,
    float cornerSize,
    float lineThickness);

/** The lines of text that fit width in the font: broken at the last space or
    hyphen that fits; a run of words joined by no-break spaces (U+00A0) at its
    last joining space that fits, never inside a word when it can be helped. */
juce::StringArray splitTextLines (const juce::Font& font, const juce::String& text, float width);

/** Text wrapped onto lines as splitTextLines() breaks it, in the current font. */
void drawTextLines (juce::Graphics&,
    const juce::String& text,
    juce::Justification,
    juce::Rectangle<float> area,
    float lineSpacing);

/** The colour with its brightness moved to target, keeping a third of its
    distance from its perceived brightness. */
juce::Colour withPerceivedBrightness (juce::Colour colour, float target);

/** "normal" 0, "popupMenu" 1, "footer" 2, anything else 0. */
int styleFromName (const juce::String& name);

/** The path of a rounded rectangle whose chosen corners are rounded. */
juce::Path roundedRectanglePath (juce::Rectangle<float> area, float cornerSize, int corners);

/** The colour greyed as the kit shows disabled things: same hue and alpha,
    no saturation, brightness × 0.375. */
juce::Colour greyed (juce::Colour colour);

} // namespace Quelm
