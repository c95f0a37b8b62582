#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace Quelm
{

/** What a GridView shows: the number of items and a component for each.
    refreshComponentForItem is handed the component the grid held for the
    slot (or null) and returns the one to hold: the same one updated, a new
    one (deleting the old), or null. */
class GridViewModel
{
public:
    virtual ~GridViewModel() = default;

    virtual int getNumItems() = 0;
    virtual juce::Component* refreshComponentForItem (int index, bool isSelected, juce::Component* existingComponent) = 0;
    virtual juce::String getNameForItem (int index) { return "Item " + juce::String (index + 1); }
    virtual bool canSelectItem (int) { return true; }
    virtual void itemClicked (int, const juce::MouseEvent&) { }
    virtual void itemDoubleClicked (int, const juce::MouseEvent&) { }
    virtual void backgroundClicked (const juce::MouseEvent&) { }
    virtual void selectedItemsChanged (int) { }
    virtual void deleteKeyPressed (int) { }
    virtual void returnKeyPressed (int) { }
    virtual void gridWasScrolled() { }
    virtual juce::var getDragSourceDescription (const juce::SparseSet<int>&) { return {}; }
    virtual bool mayDragToExternalWindows() { return true; }
    virtual juce::String getTooltipForItem (int) { return {}; }
    virtual juce::MouseCursor getMouseCursorForItem (int) { return juce::MouseCursor::NormalCursor; }
    virtual bool layoutItems() { return false; }
    virtual void contentSizeComputed() { }
    virtual std::optional<juce::Point<int>> getContentSize() { return {}; }
    virtual juce::String getTitleForItem (int index) { return juce::String (index + 1); }
};

} // namespace Quelm
