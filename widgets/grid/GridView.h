/*
 * Declares a scrolling grid whose work is split between nested classes. GridView keeps the
 * selection, the cached item count and the behaviour flags; its GridViewport does the scrolling
 * and owns the ItemComponents; each ItemComponent stands for one index and may hold a custom
 * component. What is shown comes from a GridViewModel, which the grid reaches through a plain
 * pointer. Item components and the mouse-move selector refer back to the grid by reference, so
 * neither may outlive it.
 */
#pragma once

#include "widgets/grid/GridViewModel.h"

namespace Quelm
{

// The selector below stores only a reference to the grid, so this forward declaration is enough
// for it to be defined first.
class GridView;

/** Selects the item under the pointer as it moves over a grid. */
class GridViewMouseMoveSelector : public juce::MouseListener
{
public:
    explicit GridViewMouseMoveSelector (GridView& grid);
    ~GridViewMouseMoveSelector() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

private:
    GridView& grid;
};

/** A scrolling, model-driven container of item components: the items flow
    in rows from left to right (unless the model places them itself), with a
    selection, mouse and keyboard navigation, drag and drop and accessibility
    as a list. Every item has a live component; there is no windowing. */
class GridView : public juce::Component,
                 public juce::SettableTooltipClient
{
public:
    class GridViewport;

    class ItemComponent : public juce::Component,
                          public juce::TooltipClient
    {
    public:
        explicit ItemComponent (GridView& owner);
        ~ItemComponent() override;

        // An ItemComponent can be rebound to another item, so event code should read index when it
        // runs and not remember an earlier value.
        void update (int newIndex, bool isSelected);
        // The caller gets a borrowed pointer, which is null when no custom component is held.
        juce::Component* getCustomComponent() const noexcept { return custom.get(); }

        juce::String getTooltip() override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseDoubleClick (const juce::MouseEvent&) override;
        void resized() override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

        // Starts at -1, which is no valid item, until an index is assigned.
        int index = -1;
        bool selected = false;

    private:
        GridView& owner;
        // Owned here, yet a model's refreshComponentForItem may delete the component it is handed.
        // A component passed to it must therefore be released from this pointer first, or it would
        // be deleted twice.
        std::unique_ptr<juce::Component> custom;
        bool dragging = false, draggingToScroll = false, selectOnMouseUp = false;
    };

    class GridViewport : public juce::Viewport,
                         private juce::Timer
    {
    public:
        explicit GridViewport (GridView& owner);
        ~GridViewport() override;

        void paint (juce::Graphics&) override;
        bool keyPressed (const juce::KeyPress&) override;
        void visibleAreaChanged (const juce::Rectangle<int>&) override;

        // OwnedArray deletes what it removes, so a raw ItemComponent pointer kept elsewhere
        // dangles once its slot is dropped.
        juce::OwnedArray<ItemComponent> items;

    private:
        void timerCallback() override;
        GridView& owner;
    };

    GridView (const juce::String& name, GridViewModel* model);
    ~GridView() override;

    void setModel (GridViewModel* newModel);
    GridViewModel* getModel() const noexcept { return model; }
    virtual void updateContent();

    // This and the two scroll bar accessors dereference viewport without a check, so they are
    // valid only while the viewport exists.
    GridViewport& getViewport() noexcept { return *viewport; }
    juce::ScrollBar& getVerticalScrollBar() noexcept { return viewport->getVerticalScrollBar(); }
    juce::ScrollBar& getHorizontalScrollBar() noexcept { return viewport->getHorizontalScrollBar(); }

    juce::Component* getComponentForItem (int index) const;
    int getIndexOfItemComponent (const juce::Component* component) const;
    juce::Rectangle<int> getItemPosition (int index, bool relativeToComponentTopLeft) const;
    int getItemContainingPosition (int x, int y) const;
    int getInsertionIndexForPosition (int x, int y) const;
    void setVerticalPosition (double proportion);
    double getVerticalPosition() const;
    void scrollToEnsureItemIsOnscreen (int index);
    int getVisibleItemWidth() const;
    int getVisibleContentWidth() const;
    void setOutlineThickness (int thickness);
    void setHeaderComponent (juce::Component* header);
    bool hasAccessibleHeaderComponent() const;

    // Only stores the flag: switching it off leaves an existing selection of several items as it
    // is.
    void setMultipleSelectionEnabled (bool enabled) noexcept { multipleSelection = enabled; }
    bool isMultipleSelectionEnabled() const noexcept { return multipleSelection; }
    void setClickingTogglesItemSelection (bool toggles) noexcept { clickingTogglesSelection = toggles; }
    void setItemSelectedOnMouseDown (bool select) noexcept { selectOnMouseDown = select; }
    bool getItemSelectedOnMouseDown() const noexcept { return selectOnMouseDown; }
    void setMouseMoveSelectsItems (bool shouldSelect);

    void selectItem (int index, bool dontScroll = false, bool deselectOthersFirst = true);
    void selectRangeOfItems (int first, int last, bool dontScroll = false);
    void deselectItem (int index);
    void deselectAllItems();
    void flipItemSelection (int index);
    void selectItemsBasedOnModifierKeys (int index, juce::ModifierKeys mods, bool isMouseUpEvent);
    // Returns a copy, so a caller can loop over it while selecting or deselecting items.
    juce::SparseSet<int> getSelectedItems() const { return selected; }
    void setSelectedItems (const juce::SparseSet<int>& items, juce::NotificationType notification = juce::sendNotification);
    bool isItemSelected (int index) const { return selected.contains (index); }
    int getNumSelectedItems() const { return selected.size(); }
    int getSelectedItem (int n) const;
    int getLastItemSelected() const;
    // Answers from the cached count and does not ask the model, so the two can differ until
    // totalItems is brought up to date.
    int getNumItems() const noexcept { return totalItems; }

    virtual juce::ScaledImage createSnapshotOfItems (const juce::SparseSet<int>& items, int& x, int& y);
    void startDragAndDrop (const juce::MouseEvent&, const juce::SparseSet<int>& items, const juce::var& description, bool allowDraggingToOtherWindows);

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void colourChanged() override;
    void parentHierarchyChanged() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // Plain fields: writing a gap does not lay the grid out again by itself.
    int horizontalGap = 0;
    int verticalGap = 0;

private:
    friend class ItemComponent;

    void refreshItems();
    void layout();
    void layoutViewport();
    void notifySelectionChanged();
    void scrollToShow (int index);
    int nearestItemVertically (int from, bool up) const;
    ItemComponent* itemComponent (int index) const;

    GridViewModel* model = nullptr;
    std::unique_ptr<GridViewport> viewport;
    std::unique_ptr<juce::Component> header;
    std::unique_ptr<GridViewMouseMoveSelector> mouseMoveSelector;
    // Stored as sorted ranges, not single indices: items 2, 3, 4 and 9 take two ranges, while
    // size() still counts 4.
    juce::SparseSet<int> selected;
    int totalItems = 0;
    int outlineThickness = 0;
    int lastSelected = -1;
    bool multipleSelection = false;
    bool clickingTogglesSelection = false;
    bool initialUpdateDone = false;
    bool selectOnMouseDown = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GridView)
};

} // namespace Quelm
