#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace platform
{

/** A plain menu of texts as the desktop shows it: separators, section
    headers, enabled and ticked items with a tag, and sub-menus. macOS pops
    up its own menu for this; Linux has no desktop service that pops a menu
    up at a point, so JUCE's popup menu in the default look draws it. */
class NativeMenu
{
public:
    struct Item
    {
        juce::String text;
        bool separator = false;
        bool header = false;
        bool enabled = true;
        bool ticked = false;
        int tag = 0; // 1 and above; 0 for separators, headers and sub-menu items
        std::shared_ptr<NativeMenu> subMenu;
    };

    std::vector<Item> items;

    /** Shows the menu with its top-left corner at the screen point and
        returns at once; onClose gets the chosen item's tag, 0 when the menu
        was dismissed. */
    void showAt (juce::Point<int> screenPosition, std::function<void (int tag)> onClose) const;
};

} // namespace platform
