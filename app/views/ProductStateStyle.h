#pragma once

#include <juce_graphics/juce_graphics.h>

/** How a product card looks and what its menu offers: one row per product
    state (while nothing runs on the product) and one per running action.

    The rows are built once before the application starts and only read on
    the message thread afterwards.
*/
struct ProductStateStyle
{
    juce::Colour ringColour;  // progress ring and its percentage text
    juce::String label;       // badge text; empty: no badge
    juce::Colour labelColour; // badge text; the badge is 0xff252f3a overlaid with it at alpha 0.3
    bool canDownload = false;
    bool canUninstall = false;
    bool canVerify = false;

    /** The row for a product state (0 unknown to 5 incompatible). A state
        the table lacks gets a default row, added on the way. */
    static const ProductStateStyle& forState (int state);

    /** The row for a running action (0 none to 4 uninstalling), likewise. */
    static const ProductStateStyle& forAction (int action);

    /** The badge's fill: the sidebar-button colour overlaid with the label colour at alpha 0.3. */
    juce::Colour getBadgeColour() const;
};
