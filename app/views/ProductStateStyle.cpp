/*
 * Looks up the appearance of a product card by number in two tables, one for states and one for
 * actions. Both are function-local statics, filled during static initialisation by the constant
 * that calls them.
 */
#include "app/views/ProductStateStyle.h"

#include <unordered_map>

namespace
{
const juce::Colour stateGreen { 0xff01e789 };
const juce::Colour statePink { 0xffff00bb };
const juce::Colour stateAmber { 0xfffaa020 };
const juce::Colour stateRed { 0xffff662a };

const juce::Colour black { 0xff000000 };
const juce::Colour grey { 0xff666666 };

using StyleTable = std::unordered_map<int, ProductStateStyle>;

StyleTable makeTable (std::initializer_list<StyleTable::value_type> rows)
{
    StyleTable table (rows);
    table.max_load_factor (1.0f);
    return table;
}

// The rows copy the colours above, so the first call must come after those are initialised; the
// constant that makes it therefore has to stay below them.
StyleTable& stateStyles()
{
    // The flags stand for download, uninstall and verify, in that order: row 4 offers all three,
    // row 5 just the last two.
    static StyleTable table = makeTable ({
        { 0, { black, "unknown", grey, false, false, false } },
        { 1, { black, "not available", grey, false, false, false } },
        { 2, { black, "download", stateGreen, true, false, false } },
        { 3, { juce::Colour (0xff00ff00), "installed", grey, false, true, true } },
        { 4, { juce::Colour (0xffff0000), "update", stateGreen, true, true, true } },
        { 5, { juce::Colour (0xffff0000), "not available", grey, false, true, true } },
    });
    return table;
}

StyleTable& actionStyles()
{
    static StyleTable table = makeTable ({
        { 0, { black, {}, grey, false, false, false } },
        { 1, { statePink, "unqueue", stateRed, false, false, false } },
        { 2, { stateGreen, "cancel", stateRed, false, false, false } },
        { 3, { stateAmber, {}, stateAmber, false, false, false } },
        { 4, { stateRed, {}, stateRed, false, false, false } },
    });
    return table;
}

// Built before the application object exists, like the palette.
[[maybe_unused]] const bool tablesBuilt = (stateStyles(), actionStyles(), true);
} // namespace

const ProductStateStyle& ProductStateStyle::forState (int state)
{
    // An unordered_map doesn't move its elements when it grows, so references handed out earlier
    // survive an added row.
    return stateStyles()[state];
}

const ProductStateStyle& ProductStateStyle::forAction (int action)
{
    return actionStyles()[action];
}

juce::Colour ProductStateStyle::getBadgeColour() const
{
    return juce::Colour (0xff252f3a).overlaidWith (labelColour.withAlpha (0.3f));
}
