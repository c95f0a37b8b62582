#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Quelm
{

/** Shows the menu as the desktop's own menu below the target's bottom-left
    corner (at the mouse without a target). Texts, separators, section
    headers, sub-menus, enabled and ticked states are carried over; images,
    colours, shortcut texts and custom components are not. When the menu
    closes, the chosen item's action runs first, then callback gets its item
    ID; a dismissed menu gives 0. */
void showNativePopupMenu (const juce::PopupMenu& menu, juce::Component* target, std::function<void (int)> callback);

} // namespace Quelm
