/*
 * Turns a JUCE menu into the platform's menu and translates its answer back. buildMenu copies the
 * items recursively and notes the ID and action of the selectable ones in a table shared with the
 * sub-menus. The handler in showNativePopupMenu treats the number it is given as a position in
 * that table, and finds there the action to run and the ID to report.
 */
#include "widgets/controls/NativePopupMenu.h"

#include "platform/NativeMenu.h"

#include <memory>
#include <utility>
#include <vector>

namespace Quelm
{

namespace
{
    using Entries = std::vector<std::pair<int, std::function<void()>>>;

    std::shared_ptr<platform::NativeMenu> buildMenu (const juce::PopupMenu& menu, Entries& entries)
    {
        auto native = std::make_shared<platform::NativeMenu>();

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            platform::NativeMenu::Item out;

            if (item.isSeparator)
            {
                out.separator = true;
            }
            else if (item.isSectionHeader)
            {
                out.header = true;
                out.text = item.text;
                out.enabled = false;
            }
            else
            {
                out.text = item.text;

                if (item.subMenu != nullptr)
                {
                    out.subMenu = buildMenu (*item.subMenu, entries);
                }
                else
                {
                    // The tag is the entry's 1-based position across the whole menu tree, which
                    // leaves 0 for a dismissal. With IDs 10 and 20 the tags are 1 and 2, and tag 2
                    // finds entries[1], ID 20.
                    entries.emplace_back (item.itemID, item.action);
                    out.tag = static_cast<int> (entries.size());
                }

                out.enabled = item.isEnabled;
                out.ticked = item.isTicked;
            }

            native->items.push_back (std::move (out));
        }

        return native;
    }
} // namespace

void showNativePopupMenu (const juce::PopupMenu& menu, juce::Component* target, std::function<void (int)> callback)
{
    // The handler below holds a share of the table, so the table lives on after this function
    // returns.
    auto entries = std::make_shared<Entries>();
    const auto native = buildMenu (menu, *entries);

    const auto location = target != nullptr && target->isShowing() && target->getPeer() != nullptr
                              ? target->localPointToGlobal (juce::Point<int> (0, target->getHeight()))
                              : juce::Desktop::getMousePosition();

    native->showAt (location, [entries, callback = std::move (callback)] (int index)
        {
            if (index < 1)
            {
                if (callback)
                    callback (0);
                return;
            }

            int itemId = 0;

            if (static_cast<size_t> (index) <= entries->size())
            {
                const auto& entry = (*entries)[static_cast<size_t> (index - 1)];

                if (entry.second)
                    entry.second();

                itemId = entry.first;
            }

            if (callback)
                callback (itemId);
        });
}

} // namespace Quelm
