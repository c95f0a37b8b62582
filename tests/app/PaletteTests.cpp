/*
 * Pins the colours, product style rows and icon paths that the views draw with, so that a changed
 * value fails a comparison. Colours are compared as packed 0xAARRGGBB integers. The rows and paths
 * come back by reference from static functions, and the tests compare addresses as well as
 * contents, since one lookup must give the same object as the next.
 */
#include <gtest/gtest.h>

#include "app/views/AppIcons.h"
#include "app/views/Palette.h"
#include "app/views/ProductStateStyle.h"

namespace
{
TEST (PaletteTests, NamedColoursHoldTheirValues)
{
    EXPECT_EQ (color::background.getARGB(), 0xff13161bu);
    EXPECT_EQ (color::contentBackground.getARGB(), 0xff191f26u);
    // Alpha 0x66 is 102 of 255, so this is black at 40 percent and lets what is beneath show
    // through.
    EXPECT_EQ (color::scrollbarBackground.getARGB(), 0x66000000u);
    EXPECT_EQ (color::headerText.getARGB(), 0xff94aac2u);
    EXPECT_EQ (color::updateBadge.getARGB(), 0xfffaa020u);
    EXPECT_EQ (color::queueBox.getARGB(), 0xff0e1014u);
}

TEST (PaletteTests, StateRowsSayWhatAClickDoesAndWhatTheMenuOffers)
{
    struct Row
    {
        int state;
        juce::uint32 ring;
        const char* label;
        juce::uint32 labelColour;
        bool download, uninstall, verify;
    };

    // The green label 0xff01e789 goes with the states that can be downloaded (2 and 4), grey with
    // the rest. States 3 to 5 are the ones that can be uninstalled and verified.
    const Row rows[] = {
        { 0, 0xff000000, "unknown", 0xff666666, false, false, false },
        { 1, 0xff000000, "not available", 0xff666666, false, false, false },
        { 2, 0xff000000, "download", 0xff01e789, true, false, false },
        { 3, 0xff00ff00, "installed", 0xff666666, false, true, true },
        { 4, 0xffff0000, "update", 0xff01e789, true, true, true },
        { 5, 0xffff0000, "not available", 0xff666666, false, true, true }, // unlike 1, still removable
    };

    for (const auto& row : rows)
    {
        const auto& style = ProductStateStyle::forState (row.state);
        EXPECT_EQ (style.ringColour.getARGB(), row.ring) << row.state;
        EXPECT_EQ (style.label, row.label) << row.state;
        EXPECT_EQ (style.labelColour.getARGB(), row.labelColour) << row.state;
        EXPECT_EQ (style.canDownload, row.download) << row.state;
        EXPECT_EQ (style.canUninstall, row.uninstall) << row.state;
        EXPECT_EQ (style.canVerify, row.verify) << row.state;
    }
}

TEST (PaletteTests, ABusyProductShowsItsActionAndCancelsInRed)
{
    const auto& downloading = ProductStateStyle::forAction (2);
    EXPECT_EQ (downloading.label, "cancel");
    EXPECT_EQ (downloading.labelColour.getARGB(), 0xffff662au);
    EXPECT_EQ (downloading.ringColour.getARGB(), 0xff01e789u);
    // The badge is the label colour at 30 percent over a dark base: red, for one, goes from 0x25
    // (37) to about 37 + 0.3 * 218 = 102.
    EXPECT_EQ (downloading.getBadgeColour(), juce::Colour (0xff252f3a).overlaidWith (juce::Colour (0xffff662a).withAlpha (0.3f)));

    EXPECT_EQ (ProductStateStyle::forAction (1).label, "unqueue");
    EXPECT_EQ (ProductStateStyle::forAction (1).ringColour.getARGB(), 0xffff00bbu);
    EXPECT_TRUE (ProductStateStyle::forAction (0).label.isEmpty());
    EXPECT_EQ (ProductStateStyle::forAction (0).ringColour.getARGB(), 0xff000000u);
}

TEST (PaletteTests, AnUnknownKeyGetsADefaultRowThatStays)
{
    const auto& added = ProductStateStyle::forState (42);
    EXPECT_TRUE (added.label.isEmpty());
    // Fully transparent, unlike the opaque black ring of state 0, so a default row can be told
    // from a known one.
    EXPECT_EQ (added.ringColour.getARGB(), 0u);
    EXPECT_EQ (added.labelColour.getARGB(), 0u);
    EXPECT_FALSE (added.canDownload || added.canUninstall || added.canVerify);
    EXPECT_EQ (&ProductStateStyle::forState (42), &added);
    EXPECT_EQ (&ProductStateStyle::forAction (-1), &ProductStateStyle::forAction (-1));
}
} // namespace

namespace
{
TEST (PaletteTests, IconOutlinesAreFilledShapesBuiltOnce)
{
    using Icon = const juce::Path& (*) ();

    for (Icon icon : { &AppIcons::search, &AppIcons::clear, &AppIcons::menu, &AppIcons::download,
             &AppIcons::installed, &AppIcons::iconView, &AppIcons::listView, &AppIcons::logoSymbol,
             &AppIcons::logotype })
    {
        EXPECT_FALSE (icon().isEmpty());
        EXPECT_GT (icon().getBounds().getWidth(), 10.0f);
        EXPECT_GT (icon().getBounds().getHeight(), 10.0f);
        EXPECT_EQ (&icon(), &icon());
    }

    // Lines become outlines that a fill covers: the middle of the cross, not
    // the empty middle of the magnifier's ring.
    EXPECT_TRUE (AppIcons::clear().contains (32.0f, 32.0f));
    // The ring has its empty middle at (26, 26); the point 18 units straight above it, at (26, 8),
    // is on the stroke.
    EXPECT_FALSE (AppIcons::search().contains (26.0f, 26.0f));
    EXPECT_TRUE (AppIcons::search().contains (26.0f, 8.0f));
}
} // namespace
