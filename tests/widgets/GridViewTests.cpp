/*
 * Checks GridView's layout, keyboard handling, selection rules and mouse handling against a model
 * that records each callback. The model supplies components of 100 x 50, and GridWindow makes the
 * grid just wide enough for four per row, which is where the expected positions and indices come
 * from. Keys go straight to the grid's keyPressed(), while clicks and moves go through the window.
 * After a change to the item count or the gaps, updateContent() must run before the layout is
 * read.
 */
#include "tests/widgets/WidgetTestSupport.h"
#include "widgets/grid/GridView.h"

using namespace widget_testing;

namespace
{

struct Model : public Quelm::GridViewModel
{
    int getNumItems() override { return count; }

    // A null component means a new one is wanted; otherwise the given one is returned for reuse.
    // The size set here is the one the layout checks count on.
    juce::Component* refreshComponentForItem (int, bool, juce::Component* existing) override
    {
        if (existing == nullptr)
        {
            existing = new juce::Component();
            existing->setInterceptsMouseClicks (false, false); // clicks go to the grid's item
        }
        existing->setSize (100, 50);
        return existing;
    }

    bool canSelectItem (int index) override { return ! unselectable.contains (index); }
    void itemClicked (int index, const juce::MouseEvent&) override { clicked.add (index); }
    void selectedItemsChanged (int last) override { changes.add (last); }
    void returnKeyPressed (int index) override { returned.add (index); }

    int count = 23;
    juce::Array<int> unselectable, clicked, changes, returned;
};

struct GridWindow : public DesktopWindow
{
    GridWindow() : DesktopWindow (800, 600)
    {
        addAndMakeVisible (grid);
        // The scroll bar's width is added to 400 so that four columns remain beside it. The 23
        // items need six rows, 300 px in a view of 200, so the bar does appear.
        grid.setBounds (0, 0, 400 + getLookAndFeel().getDefaultScrollbarWidth(), 200);
        grid.updateContent();
    }
    // The grid is a member and not a heap object, so it is detached before the members and the
    // base class are destroyed.
    ~GridWindow() override { removeAllChildren(); }

    bool key (int code, juce::ModifierKeys mods = {}) { return grid.keyPressed (juce::KeyPress (code, mods, 0)); }

    // Declared before the grid, which holds a pointer to it, so that it is built first and
    // destroyed last.
    Model model;
    Quelm::GridView grid { "grid", &model };
};

TEST (GridView, FlowsItemsIntoRows)
{
    GridWindow window;
    EXPECT_EQ (window.grid.getItemPosition (3, false), juce::Rectangle<int> (300, 0, 100, 50));
    EXPECT_EQ (window.grid.getItemPosition (4, false), juce::Rectangle<int> (0, 50, 100, 50));
    EXPECT_EQ (window.grid.getViewport().getViewedComponent()->getHeight(), 6 * 50);
    // (150, 60) lies in column 1 of row 1, hence 4 + 1 = 5. It is also the middle of that item
    // horizontally, and there the insertion index is already the one after it.
    EXPECT_EQ (window.grid.getItemContainingPosition (150, 60), 5);
    EXPECT_EQ (window.grid.getInsertionIndexForPosition (150, 60), 6);

    // With gaps of 10, three items take 320 px and a fourth would end at 430, beyond the 400
    // available. Item 3 therefore starts the second row at y = 50 + 5.
    window.grid.horizontalGap = 10;
    window.grid.verticalGap = 5;
    window.grid.updateContent();
    EXPECT_EQ (window.grid.getItemPosition (3, false), juce::Rectangle<int> (0, 55, 100, 50));
}

TEST (GridView, KeyboardNavigation)
{
    GridWindow window;
    auto& grid = window.grid;

    // Without a selection the down key is consumed but selects nothing, whereas return is passed
    // on as unused.
    EXPECT_TRUE (window.key (juce::KeyPress::downKey));
    EXPECT_EQ (grid.getNumSelectedItems(), 0);
    EXPECT_FALSE (window.key (juce::KeyPress::returnKey));

    // Paging does work without a selection, and page up then starts from the item that page down
    // reached.
    EXPECT_TRUE (window.key (juce::KeyPress::pageDownKey));
    EXPECT_EQ (grid.getLastItemSelected(), 10);
    EXPECT_TRUE (window.key (juce::KeyPress::pageUpKey));
    EXPECT_EQ (grid.getLastItemSelected(), 0);

    grid.selectItem (3);
    window.key (juce::KeyPress::rightKey); // the end of a row stays
    EXPECT_EQ (grid.getLastItemSelected(), 3);
    window.key (juce::KeyPress::downKey);
    EXPECT_EQ (grid.getLastItemSelected(), 7);

    // Only the model changes, with no updateContent(), so the grid has to ask canSelectItem() when
    // the key arrives.
    window.model.unselectable.add (3);
    window.key (juce::KeyPress::upKey); // 3 cannot be selected: the nearest other above
    EXPECT_EQ (grid.getLastItemSelected(), 2);

    window.key (juce::KeyPress::endKey);
    EXPECT_EQ (grid.getLastItemSelected(), 22);
    EXPECT_TRUE (window.key (juce::KeyPress::returnKey));
    EXPECT_EQ (window.model.returned, juce::Array<int> ({ 22 }));
    // The item's position is relative to the viewport; adding the scroll offset turns it into
    // content coordinates, which the view area uses. Item 22 is at (200, 250) in the content, so
    // the grid must have scrolled to show it.
    EXPECT_TRUE (grid.getViewport().getViewArea().contains (grid.getItemPosition (22, false)
                                                                .translated (grid.getViewport().getViewPositionX(),
                                                                    grid.getViewport().getViewPositionY())));
}

TEST (GridView, SelectionRules)
{
    GridWindow window;
    auto& grid = window.grid;
    auto& changes = window.model.changes;

    grid.selectItem (2);
    grid.selectItem (2);
    EXPECT_EQ (changes.size(), 1); // again: nothing to tell

    grid.setMultipleSelectionEnabled (true);
    grid.selectRangeOfItems (2, 5);
    EXPECT_EQ (grid.getNumSelectedItems(), 4);
    EXPECT_EQ (grid.getLastItemSelected(), 5);
    // The last argument drops the other items, and so leaves one of the four.
    grid.selectItem (5, false, true);
    EXPECT_EQ (grid.getNumSelectedItems(), 1);

    // An index out of range selects nothing, but its last argument still counts: false keeps the
    // selection, true clears it and reports -1.
    grid.selectItem (-1, false, false);
    EXPECT_EQ (grid.getNumSelectedItems(), 1);
    grid.selectItem (99, false, true);
    EXPECT_EQ (grid.getNumSelectedItems(), 0);
    EXPECT_EQ (changes.getLast(), -1);

    // The model shrinks: selected items past its end go, with one notice.
    grid.selectRangeOfItems (15, 20);
    // Items 15 to 20 are selected and the model keeps 0 to 16, so 15 and 16 remain. The count is
    // taken first to show that four lost items cause a single notice.
    const int before = changes.size();
    window.model.count = 17;
    grid.updateContent();
    EXPECT_EQ (changes.size(), before + 1);
    EXPECT_EQ (grid.getNumSelectedItems(), 2);
    EXPECT_EQ (grid.getLastItemSelected(), 15);
    // Asking for a position outside the selection gives -1 instead of failing.
    EXPECT_EQ (grid.getSelectedItem (5), -1);
    EXPECT_EQ (grid.getSelectedItem (-1), -1);
    EXPECT_EQ (grid.getViewport().items.size(), 17);
}

TEST (GridView, MouseSelectsAndHoverFollows)
{
    GridWindow window;
    auto& grid = window.grid;

    window.click (*grid.getComponentForItem (6));
    EXPECT_EQ (grid.getLastItemSelected(), 6);
    EXPECT_EQ (window.model.clicked, juce::Array<int> ({ 6 }));

    grid.setMouseMoveSelectsItems (true);
    window.moveMouse (*grid.getComponentForItem (1), { 5, 5 });
    EXPECT_EQ (grid.getLastItemSelected(), 1);
    // A point of the window outside the grid, so leaving the grid clears what the hover selected.
    window.moveMouse (window, { 700, 500 });
    EXPECT_EQ (grid.getNumSelectedItems(), 0);
}

} // namespace
