/*
 * Snaps a resized window to a ladder of sizes after JUCE's own constrainer has applied its rules.
 * One dimension leads and is snapped first, the other is derived from it through the aspect ratio
 * and snapped on its own ladder, and the position is then worked out from the edges being dragged.
 * Without snapping or a fixed ratio the JUCE result stands.
 */
#include "widgets/controls/ComponentBoundsConstrainer.h"

namespace Quelm
{

namespace
{
    // The allowed value closest to the value; the base comes first and an earlier entry wins ties.
    int nearest (int base, const juce::Array<int>& allowed, double value)
    {
        int best = base;
        auto bestDistance = std::abs (base - value);

        for (auto candidate : allowed)
        {
            const auto distance = std::abs (candidate - value);

            if (distance < bestDistance)
            {
                best = candidate;
                bestDistance = distance;
            }
        }

        return best;
    }
} // namespace

ComponentBoundsConstrainer::ComponentBoundsConstrainer()
{
    for (int k = 0; k <= 36; ++k)
        scales.add (0.2 + 0.05 * k);

    setBaseSize (100, 100);
}

void ComponentBoundsConstrainer::setBaseSize (int width, int height)
{
    baseWidth = width;
    baseHeight = height;
    allowedWidths.clearQuick();
    allowedHeights.clearQuick();

    for (auto scale : scales)
    {
        // Rungs are cut to whole pixels: a width of 333 at scale 0.25 becomes 83. Both ladders
        // must be rebuilt together, as they belong to the same base size.
        allowedWidths.add (static_cast<int> (scale * width));
        allowedHeights.add (static_cast<int> (scale * height));
    }
}

void ComponentBoundsConstrainer::checkBounds (juce::Rectangle<int>& bounds,
    const juce::Rectangle<int>& previous,
    const juce::Rectangle<int>& limits,
    bool stretchingTop,
    bool stretchingLeft,
    bool stretchingBottom,
    bool stretchingRight)
{
    juce::ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, stretchingTop, stretchingLeft, stretchingBottom, stretchingRight);

    const auto ratio = getFixedAspectRatio();

    if (! snapping || ratio <= 0.0)
        return;

    const bool verticalOnly = (stretchingTop || stretchingBottom) && ! (stretchingLeft || stretchingRight);
    const bool horizontalOnly = (stretchingLeft || stretchingRight) && ! (stretchingTop || stretchingBottom);

    bool widthFromHeight = verticalOnly;

    if (! verticalOnly && ! horizontalOnly)
    {
        const auto oldRatio = previous.getHeight() <= 0 ? 0.0 : previous.getWidth() / static_cast<double> (previous.getHeight());
        // For a corner, or when no edge is dragged, the height leads if the shape has become
        // narrower: going from 200 by 100 to 210 by 150 drops the ratio from 2.0 to 1.4. A
        // previous height of zero counts as ratio 0, so the width leads.
        widthFromHeight = oldRatio > bounds.getWidth() / static_cast<double> (juce::jmax (1, bounds.getHeight()));
    }

    int width = bounds.getWidth(), height = bounds.getHeight();

    if (widthFromHeight)
    {
        height = nearest (baseHeight, allowedHeights, height);
        width = nearest (baseWidth, allowedWidths, juce::roundToInt (height * ratio));

        // The derived width broke its limits, so the roles swap: the width is limited and snapped,
        // and the height follows from it.
        if (width > getMaximumWidth() || width < getMinimumWidth())
        {
            width = nearest (baseWidth, allowedWidths, juce::jlimit (getMinimumWidth(), getMaximumWidth(), width));
            height = nearest (baseHeight, allowedHeights, juce::roundToInt (width / ratio));
        }
    }
    else
    {
        width = nearest (baseWidth, allowedWidths, width);
        height = nearest (baseHeight, allowedHeights, juce::roundToInt (width / ratio));

        if (height > getMaximumHeight() || height < getMinimumHeight())
        {
            height = nearest (baseHeight, allowedHeights, juce::jlimit (getMinimumHeight(), getMaximumHeight(), height));
            width = nearest (baseWidth, allowedWidths, juce::roundToInt (height * ratio));
        }
    }

    int x = bounds.getX(), y = bounds.getY();

    // Dragging a single edge spreads the change of the other dimension evenly: a previous x of 100
    // and width of 200 growing to 240 gives x = 80.
    if (verticalOnly)
        x = previous.getX() + (previous.getWidth() - width) / 2;
    else if (horizontalOnly)
        y = previous.getY() + (previous.getHeight() - height) / 2;

    // A dragged left or top edge keeps the opposite edge where it was.
    if (stretchingLeft)
        x = previous.getRight() - width;

    if (stretchingTop)
        y = previous.getBottom() - height;

    bounds = { x, y, width, height };
}

} // namespace Quelm
