/*
 * Turns a tree of menu items into a JUCE popup menu and shows it without blocking; the choice
 * comes back later as a tag through the callback.
 */
#include "platform/NativeMenu.h"

namespace platform
{

namespace
{
    juce::PopupMenu toPopupMenu (const NativeMenu& menu)
    {
        juce::PopupMenu popup;

        for (const auto& item : menu.items)
        {
            // The first kind that matches wins, so a separator's other fields are ignored. A plain
            // item without a positive tag is left out, because JUCE reports 0 for a dismissed
            // menu.
            if (item.separator)
                popup.addSeparator();
            else if (item.header)
                popup.addSectionHeader (item.text);
            else if (item.subMenu != nullptr)
                popup.addSubMenu (item.text, toPopupMenu (*item.subMenu), item.enabled, nullptr, item.ticked);
            else if (item.tag > 0)
                popup.addItem (item.tag, item.text, item.enabled, item.ticked);
        }

        return popup;
    }
} // namespace

void NativeMenu::showAt (juce::Point<int> screenPosition, std::function<void (int)> onClose) const
{
    toPopupMenu (*this).showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ screenPosition.x, screenPosition.y, 1, 1 }),
        [onClose = std::move (onClose)] (int tag)
        {
            if (onClose)
                onClose (tag);
        });
}

} // namespace platform
