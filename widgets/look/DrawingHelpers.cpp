/*
 * Paints rounded boxes and wrapped text and derives a few colours. The two fill functions paint
 * the body first and hand the outline to strokeRoundedRectangle(), so the line lies on top. Shapes
 * come down to a plain rectangle when the radius is tiny or no corner is chosen, an ellipse when
 * the radius makes a full circle, and a path otherwise. drawTextLines() wraps through
 * splitTextLines() and stacks the resulting lines in its area.
 */
#include "widgets/look/DrawingHelpers.h"

#include <map>

namespace Quelm
{

namespace
{
    // True when the radius is half of both sides, which needs a square area and all four corners:
    // 20 × 20 with radius 10 passes, 30 × 20 with radius 10 does not and stays a path.
    bool isCircleOf (int corners, juce::Rectangle<float> area, float cornerSize)
    {
        return corners == allCorners && juce::approximatelyEqual (cornerSize, area.getWidth() / 2)
               && juce::approximatelyEqual (cornerSize, area.getHeight() / 2);
    }
} // namespace

juce::Path roundedRectanglePath (juce::Rectangle<float> area, float cornerSize, int corners)
{
    juce::Path path;
    path.addRoundedRectangle (area.getX(),
        area.getY(),
        area.getWidth(),
        area.getHeight(),
        cornerSize,
        cornerSize,
        (corners & topLeftCorner) != 0,
        (corners & topRightCorner) != 0,
        (corners & bottomLeftCorner) != 0,
        (corners & bottomRightCorner) != 0);
    return path;
}

juce::Colour greyed (juce::Colour colour)
{
    return colour.withSaturation (0.0f).withBrightness (colour.getBrightness() * 0.375f);
}

void strokeRoundedRectangle (juce::Graphics& g,
    juce::Colour colour,
    int corners,
    juce::Rectangle<float> area,
    float cornerSize,
    float t)
{
    if (colour.isTransparent() || t < 0.01f)
        return;

    g.setColour (colour);

    if (cornerSize < 0.1f || corners == 0)
    {
        g.drawRect (area, t);
        return;
    }

    // A stroke straddles its path, so the path moves in by half the thickness to keep the line
    // inside area: width 100 and t 2 give a path from 1 to 99 and ink from 0 to 100. drawRect()
    // above already draws inwards and takes the full area.
    const juce::Rectangle<float> inner (area.getX() + t / 2,
        area.getY() + t / 2,
        juce::jmax (0.0f, area.getWidth() - t),
        juce::jmax (0.0f, area.getHeight() - t));

    if (isCircleOf (corners, area, cornerSize))
        g.drawEllipse (inner, t);
    else
        g.strokePath (roundedRectanglePath (inner, cornerSize, corners), juce::PathStrokeType (t));
}

void fillAndStrokeRoundedRectangle (juce::Graphics& g,
    juce::Colour fill,
    int corners,
    juce::Colour outline,
    juce::Rectangle<float> area,
    float cornerSize,
    float t)
{
    if (! fill.isTransparent())
    {
        g.setColour (fill);
        if (cornerSize > 0.1f && (corners & allCorners) != 0)
        {
            if (isCircleOf (corners, area, cornerSize))
                g.fillEllipse (area);
            else
                g.fillPath (roundedRectanglePath (area, cornerSize, corners));
        }
        else
        {
            g.fillRect (area);
        }
    }

    // The stroke's path runs t / 2 inside the fill's edge, so its radius shrinks by as much and
    // both curves share a centre: radius 10 with t 2 strokes at 9.
    strokeRoundedRectangle (g, outline, corners, area, cornerSize - t / 2, t);
}

void fillAndStrokeRoundedRectangle (juce::Graphics& g,
    juce::Colour top,
    juce::Colour bottom,
    juce::Colour outline,
    int corners,
    juce::Rectangle<float> area,
    float cornerSize,
    float t)
{
    if (! (top.isTransparent() && bottom.isTransparent()))
    {
        if (top == bottom)
            g.setColour (top);
        else
            g.setGradientFill (juce::ColourGradient::vertical (top, area.getY(), bottom, area.getBottom()));

        if (corners == 0 || cornerSize <= 0.1f)
            g.fillRect (area);
        else if (isCircleOf (corners, area, cornerSize))
            g.fillEllipse (area);
        else
            g.fillPath (roundedRectanglePath (area, cornerSize, corners));
    }

    strokeRoundedRectangle (g, outline, corners, area, cornerSize - t / 2, t);
}

juce::StringArray splitTextLines (const juce::Font& font, const juce::String& text, float width)
{
    constexpr juce::juce_wchar noBreakSpace = 0xa0;
    juce::StringArray lines;
    juce::String line;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // The emptiness test lets a line take its first character however narrow width is, so a
        // plain word at width 0 comes out one character per line.
        if (font.getStringWidthFloat (line + juce::String::charToString (c)) >= width && line.isNotEmpty())
        {
            int breakAt = juce::jmax (line.lastIndexOfChar (' '), line.lastIndexOfChar ('-'));

            // Words the catalogue joins ("_" in a name) stay together where
            // they fit; where they do not, they part at the joining space.
            const bool atJoin = breakAt < 0 && (breakAt = line.lastIndexOfChar (noBreakSpace)) >= 0;

            if (breakAt >= 0)
            {
                // A hyphen stays on the upper line, an ordinary space is trimmed off, and a
                // joining space is left out of both lines. If "ab-cd" overflows at "d", "ab-" is
                // added and "c" starts the next line.
                lines.add (line.substring (0, atJoin ? breakAt : breakAt + 1).trim());
                line = line.substring (breakAt + 1);
            }
            else
            {
                lines.add (line.trim());
                line = {};
            }
        }
        line += juce::String::charToString (c);
    }
    if (line.isNotEmpty())
        lines.add (line.trim());

    return lines;
}

void drawTextLines (juce::Graphics& g,
    const juce::String& text,
    juce::Justification justification,
    juce::Rectangle<float> area,
    float lineSpacing)
{
    const auto font = g.getCurrentFont();

    if (font.getStringWidthFloat (text) < area.getWidth())
    {
        g.drawText (text, area, justification, false);
        return;
    }

    const auto lines = splitTextLines (font, text, area.getWidth());

    const float lineHeight = font.getHeight() * lineSpacing;
    const float blockHeight = (float) lines.size() * lineHeight;
    float y = area.getY();
    // A block taller than the area starts above it when centred, but at its top when
    // bottom-aligned, because of the jmin.
    if (justification.testFlags (juce::Justification::verticallyCentred))
        y = area.getY() + (area.getHeight() - blockHeight) / 2;
    else if (justification.testFlags (juce::Justification::bottom))
        y = area.getBottom() - juce::jmin (blockHeight, area.getHeight());

    const auto lineJustification =
        juce::Justification (justification.getOnlyHorizontalFlags() | juce::Justification::verticallyCentred);
    float remaining = area.getBottom() - y;
    for (auto& l : lines)
    {
        // Lines are cut to the height that is left: from the top of an area 40 high, three lines
        // of 15 get 15, 15 and 10.
        const float h = juce::jmin (lineHeight, remaining);
        g.drawText (l, juce::Rectangle<float> (area.getX(), y, area.getWidth(), h), lineJustification, false);
        y += h;
        remaining -= h;
    }
}

juce::Colour withPerceivedBrightness (juce::Colour c, float target)
{
    // Brightness 1.0, perceived 0.7 and target 0.5 give 0.5 + 0.3 × 0.33, about 0.6.
    return c.withBrightness (target + (c.getBrightness() - c.getPerceivedBrightness()) * 0.33f);
}

int styleFromName (const juce::String& name)
{
    static const std::map<juce::String, int> styles { { "normal", 0 }, { "popupMenu", 1 }, { "footer", 2 } };
    auto it = styles.find (name);
    return it != styles.end() ? it->second : 0;
}

} // namespace Quelm
