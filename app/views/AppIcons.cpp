/*
 * Turns line drawings into filled outlines, so that a view needs only one fill in its own colour.
 * Each accessor keeps its path in a function-local static: the first call builds it, later calls
 * return the same reference, and C++ makes that first build safe between threads. The paths use
 * different grids (64 units for most, 512 for the download arrow), so a caller scales a path to
 * its target instead of drawing it at its own size.
 */
#include "app/views/AppIcons.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
/** The outline of lines drawn with round ends and joins, as a fillable path. */
juce::Path strokedOutline (const char* svgPathData, float thickness)
{
    juce::Path outline;
    juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath (outline, juce::Drawable::parseSVGPath (svgPathData));
    return outline;
}

/** A ring with a line leaving it: the magnifier, and the "Q" of the maker's symbol. */
juce::Path ringWithLine (juce::Rectangle<float> ring, const char* lineData, float thickness)
{
    auto outline = strokedOutline (lineData, thickness);
    juce::Path circle;
    circle.addEllipse (ring);
    // The circle is both source and destination, which JUCE allows: it sets the source aside
    // before writing the ring's outline.
    juce::PathStrokeType (thickness).createStrokedPath (circle, circle);
    outline.addPath (circle);
    return outline;
}
} // namespace

namespace AppIcons
{
const juce::Path& search()
{
    // The ring's centre is (26, 26) and its radius 18, so its lower right point is near (38.7,
    // 38.7): a handle starting at (39, 39) joins it without a gap.
    static const auto path = ringWithLine ({ 8.0f, 8.0f, 36.0f, 36.0f }, "M39 39 L56 56", 7.0f);
    return path;
}

const juce::Path& clear()
{
    static const auto path = strokedOutline ("M8 8 L56 56 M56 8 L8 56", 8.0f);
    return path;
}

const juce::Path& menu()
{
    static const auto path = strokedOutline ("M8 12 L56 12 M8 32 L56 32 M8 52 L56 52", 7.0f);
    return path;
}

const juce::Path& download()
{
    // Drawn on a grid eight times as large as the other icons', hence the thickness: 44 / 8 is 5.5
    // in their units.
    static const auto path = strokedOutline ("M256 56 L256 320 M152 224 L256 328 L360 224 M72 352 L72 440 L440 440 L440 352",
        44.0f);
    return path;
}

const juce::Path& installed()
{
    static const auto path = strokedOutline ("M10 34 L26 50 L56 14", 8.0f);
    return path;
}

const juce::Path& iconView()
{
    static const auto path = []
    {
        juce::Path p;
        // Two squares of 28 with a gap of 8 between them fill the 64 units.
        for (auto x : { 0.0f, 36.0f })
            for (auto y : { 0.0f, 36.0f })
                p.addRoundedRectangle (x, y, 28.0f, 28.0f, 4.0f);
        return p;
    }();
    return path;
}

const juce::Path& listView()
{
    static const auto path = []
    {
        juce::Path p;
        for (auto y : { 0.0f, 26.0f, 52.0f })
        {
            p.addEllipse (0.0f, y, 12.0f, 12.0f);
            // The bar is 8 high and the dot 12, so 2 units down centres the one on the other.
            p.addRoundedRectangle (20.0f, y + 2.0f, 44.0f, 8.0f, 4.0f);
        }
        return p;
    }();
    return path;
}

const juce::Path& queue()
{
    // A tray with an arrow dropping into it.
    static const auto path = strokedOutline ("M32 6 L32 38 M18 26 L32 40 L46 26 M8 40 L8 56 L56 56 L56 40", 7.0f);
    return path;
}

const juce::Path& settings()
{
    // A cog: a ring with eight short spokes outside it.
    static const auto path = []
    {
        juce::String spokes;

        for (int tooth = 0; tooth < 8; ++tooth)
        {
            // Angles run clockwise from the top: tooth 0 goes from (32, 12) to (32, 5), tooth 2
            // from (52, 32) to (59, 32).
            const auto angle = juce::MathConstants<float>::twoPi * (float) tooth / 8.0f;
            const auto at = [angle] (float radius)
            {
                return juce::String (32.0f + radius * std::sin (angle), 2) + " " + juce::String (32.0f - radius * std::cos (angle), 2);
            };
            spokes << "M" << at (20.0f) << " L" << at (27.0f) << " ";
        }

        // The ring's stroke covers radii 11 to 19. The spokes start at 20, but their round ends
        // reach 4 further each way, to 16 and 31, so they merge with the ring and stay inside the
        // 64 units.
        return ringWithLine ({ 17.0f, 17.0f, 30.0f, 30.0f }, spokes.toRawUTF8(), 8.0f);
    }();
    return path;
}

const juce::Path& logoSymbol()
{
    // The line starts inside the ring, about 31 from its centre at (70, 70), and crosses the
    // stroke at radii 42 to 58.
    static const auto path = ringWithLine ({ 20.0f, 20.0f, 100.0f, 100.0f }, "M92 92 L124 124", 16.0f);
    return path;
}

const juce::Path& logotype()
{
    static const auto path = strokedOutline ("M170 22 L170 90 Q170 120 206 120 Q242 120 242 90 L242 22 "
                                             "M348 22 L290 22 L290 120 L348 120 M290 71 L336 71 "
                                             "M392 22 L392 120 L450 120 "
                                             "M494 120 L494 22 L536 84 L578 22 L578 120",
        16.0f);
    return path;
}
} // namespace AppIcons
