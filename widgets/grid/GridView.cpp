#include "widgets/grid/GridView.h"

namespace Quelm
{

namespace
{
    class IgnoredComponent : public juce::Component
    {
    public:
        IgnoredComponent() { setWantsKeyboardFocus (false); }
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
        {
            return createIgnoredAccessibilityHandler (*this);
        }
    };
} // namespace

//==============================================================================
GridViewMouseMoveSelector::GridViewMouseMoveSelector (GridView& g) : grid (g) { grid.addMouseListener (this, true); }

GridViewMouseMoveSelector::~GridViewMouseMoveSelector() { grid.removeMouseListener (this); }

void GridViewMouseMoveSelector::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.getEventRelativeTo (&grid).getPosition();
    grid.selectItem (grid.getItemContainingPosition (p.x, p.y), true, true);
}

void GridViewMouseMoveSelector::mouseExit (const juce::MouseEvent& e) { mouseMove (e); }

//==============================================================================
GridView::ItemComponent::ItemComponent (GridView& o) : owner (o) { }

GridView::ItemComponent::~ItemComponent() = default;

void GridView::ItemComponent::update (int newIndex, bool isSelected)
{
    if (newIndex != index || isSelected != selected)
        repaint();
    index = newIndex;
    selected = isSelected;

    auto* itemModel = owner.model;
    if (itemModel == nullptr)
        return;

    setTitle (itemModel->getTitleForItem (index));
    setMouseCursor (itemModel->getMouseCursorForItem (index));

    auto* result = itemModel->refreshComponentForItem (index, selected, custom.release());
    custom.reset (result);

    if (custom != nullptr)
    {
        addAndMakeVisible (*custom);
        setSize (custom->getWidth(), custom->getHeight());
        custom->setTopLeftPosition (0, 0);
        setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    }
    else
    {
        setFocusContainerType (juce::Component::FocusContainerType::none);
    }
}

juce::String GridView::ItemComponent::getTooltip()
{
    return owner.model != nullptr ? owner.model->getTooltipForItem (index) : juce::String();
}

void GridView::ItemComponent::mouseDown (const juce::MouseEvent& e)
{
    dragging = draggingToScroll = selectOnMouseUp = false;
    if (! isEnabled())
        return;

    const auto mode = owner.viewport->getScrollOnDragMode();
    const bool viewportScrolls = mode == juce::Viewport::ScrollOnDragMode::all
                                 || (mode == juce::Viewport::ScrollOnDragMode::nonHover && ! e.source.canHover());

    if (! owner.selectOnMouseDown || selected || viewportScrolls)
    {
        selectOnMouseUp = true;
        return;
    }

    owner.selectItemsBasedOnModifierKeys (index, e.mods, false);
    if (owner.model != nullptr)
        owner.model->itemClicked (index, e);
}

void GridView::ItemComponent::mouseUp (const juce::MouseEvent& e)
{
    if (isEnabled() && selectOnMouseUp && ! dragging && ! draggingToScroll)
    {
        owner.selectItemsBasedOnModifierKeys (index, e.mods, true);
        if (owner.model != nullptr)
            owner.model->itemClicked (index, e);
    }
}

void GridView::ItemComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (owner.model != nullptr && isEnabled() && e.mouseWasDraggedSinceMouseDown() && ! dragging)
    {
        juce::SparseSet<int> items;
        if (owner.selectOnMouseDown || selected)
            items = owner.getSelectedItems();
        else
            items.addRange ({ index, index + 1 });

        if (! items.isEmpty())
        {
            const auto description = owner.model->getDragSourceDescription (items);
            if (! (description.isVoid() || (description.isString() && description.toString().isEmpty())))
            {
                dragging = true;
                owner.startDragAndDrop (e, items, description, owner.model->mayDragToExternalWindows());
            }
        }
    }

    if (! draggingToScroll)
        draggingToScroll = owner.viewport->isCurrentlyScrollingOnDrag();
}

void GridView::ItemComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (isEnabled() && owner.model != nullptr)
        owner.model->itemDoubleClicked (index, e);
}

void GridView::ItemComponent::resized()
{
    if (custom != nullptr)
        custom->setBounds (getLocalBounds());
}

std::unique_ptr<juce::AccessibilityHandler> GridView::ItemComponent::createAccessibilityHandler()
{
    class ItemAccessibilityHandler : public juce::AccessibilityHandler
    {
    public:
        explicit ItemAccessibilityHandler (ItemComponent& i)
            : juce::AccessibilityHandler (i,
                juce::AccessibilityRole::listItem,
                juce::AccessibilityActions()
                    .addAction (juce::AccessibilityActionType::focus,
                        [&i]
                        {
                            i.owner.scrollToShow (i.index);
                            i.owner.selectItem (i.index, false, true);
                        })
                    .addAction (juce::AccessibilityActionType::press,
                        [&i]
                        {
                            i.owner.scrollToShow (i.index);
                            i.owner.selectItem (i.index, false, true);
                            i.owner.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
                        })
                    .addAction (juce::AccessibilityActionType::toggle,
                        [&i]
                        {
                            i.owner.flipItemSelection (i.index);
                        })),
              item (i)
        {
        }

        juce::String getTitle() const override
        {
            return item.owner.model != nullptr ? item.owner.model->getTitleForItem (item.index) : juce::String();
        }

        juce::String getHelp() const override { return item.getTooltip(); }

        juce::AccessibleState getCurrentState() const override
        {
            auto* itemModel = item.owner.model;
            if (itemModel != nullptr && item.index >= itemModel->getNumItems())
                return juce::AccessibleState().withIgnored();

            auto state = juce::AccessibilityHandler::getCurrentState().withAccessibleOffscreen();
            state = item.owner.multipleSelection ? state.withMultiSelectable() : state.withSelectable();
            return item.selected ? state.withSelected() : state;
        }

    private:
        ItemComponent& item;
    };

    return std::make_unique<ItemAccessibilityHandler> (*this);
}

//==============================================================================
GridView::GridViewport::GridViewport (GridView& o) : owner (o)
{
    setViewedComponent (new IgnoredComponent(), true);
    setWantsKeyboardFocus (false);
}

GridView::GridViewport::~GridViewport()
{
    stopTimer();
    items.clear();
}

void GridView::GridViewport::paint (juce::Graphics& g)
{
    if (isOpaque())
        g.fillAll (owner.findColour (juce::ListBox::backgroundColourId));
}

bool GridView::GridViewport::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const bool plain = ! mods.isAnyModifierKeyDown() || (mods == juce::ModifierKeys::shiftModifier && owner.multipleSelection);
    if (plain && juce::Viewport::respondsToKey (key))
        return false;
    return juce::Viewport::keyPressed (key);
}

void GridView::GridViewport::visibleAreaChanged (const juce::Rectangle<int>&)
{
    if (owner.model != nullptr)
        owner.model->gridWasScrolled();
    startTimer (50);
}

void GridView::GridViewport::timerCallback()
{
    stopTimer();
    if (auto* handler = owner.getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::structureChanged);
}

//==============================================================================
GridView::GridView (const juce::String& name, GridViewModel* m) : juce::Component (name), model (m)
{
    viewport = std::make_unique<GridViewport> (*this);
    addAndMakeVisible (*viewport);
    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    colourChanged();
}

GridView::~GridView()
{
    mouseMoveSelector.reset();
    header.reset();
    viewport.reset();
}

void GridView::setModel (GridViewModel* newModel)
{
    if (newModel == model)
        return;
    model = newModel;
    repaint();
    updateContent();
}

GridView::ItemComponent* GridView::itemComponent (int index) const { return viewport->items[index]; }

void GridView::updateContent()
{
    initialUpdateDone = true;
    totalItems = model != nullptr ? model->getNumItems() : 0;

    bool selectionChanged = false;
    if (! selected.isEmpty() && selected[selected.size() - 1] >= totalItems)
    {
        selected.removeRange ({ totalItems, std::numeric_limits<int>::max() });
        lastSelected = selected.isEmpty() ? -1 : selected[0];
        selectionChanged = true;
    }

    layout();
    viewport->resized();

    if (selectionChanged)
    {
        if (model != nullptr)
            model->selectedItemsChanged (lastSelected);
        if (auto* handler = getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::rowSelectionChanged);
    }
}

void GridView::refreshItems()
{
    auto& items = viewport->items;
    auto* content = viewport->getViewedComponent();

    while (items.size() > totalItems)
        items.removeLast();
    while (items.size() < totalItems)
        content->addAndMakeVisible (items.add (new ItemComponent (*this)));

    for (int i = 0; i < items.size(); ++i)
        items[i]->update (i, selected.contains (i));

    if (header != nullptr)
        header->setBounds (outlineThickness + content->getX(),
            outlineThickness,
            juce::jmax (content->getWidth(), getWidth() - 2 * outlineThickness),
            header->getHeight());
}

void GridView::layout()
{
    refreshItems();
    auto* content = viewport->getViewedComponent();

    if (model == nullptr || ! model->layoutItems())
    {
        const int available = viewport->getWidth() - getLookAndFeel().getDefaultScrollbarWidth();
        int x = 0, y = 0, rowBottom = 0;
        for (auto* item : viewport->items)
        {
            // An item too wide for the row starts one; a row never starts empty.
            if (x > 0 && x + item->getWidth() > available)
            {
                y = rowBottom + verticalGap;
                x = 0;
                rowBottom = 0;
            }
            item->setTopLeftPosition (x, y);
            x += item->getWidth() + horizontalGap;
            rowBottom = juce::jmax (rowBottom, item->getBottom());
        }
    }

    if (model != nullptr)
        if (auto size = model->getContentSize())
        {
            content->setSize (size->x, size->y);
            return;
        }

    int right = 0, bottom = 0;
    for (auto* item : viewport->items)
    {
        right = juce::jmax (right, item->getRight());
        bottom = juce::jmax (bottom, item->getBottom());
    }
    content->setSize (right, bottom);

    if (model != nullptr)
        model->contentSizeComputed();
}

void GridView::layoutViewport()
{
    const int headerHeight = header != nullptr ? header->getHeight() : 0;
    viewport->setBounds (getLocalBounds().reduced (outlineThickness).withTrimmedTop (headerHeight));
    viewport->setSingleStepSizes (20, 20);
}

juce::Component* GridView::getComponentForItem (int index) const
{
    auto* item = itemComponent (index);
    return item != nullptr ? item->getCustomComponent() : nullptr;
}

int GridView::getIndexOfItemComponent (const juce::Component* component) const
{
    for (int i = 0; i < viewport->items.size(); ++i)
        if (viewport->items[i] == component)
            return i;
    return -1;
}

juce::Rectangle<int> GridView::getItemPosition (int index, bool relativeToComponentTopLeft) const
{
    auto* item = itemComponent (index);
    if (item == nullptr)
        return {};
    return relativeToComponentTopLeft ? getLocalArea (item->getParentComponent(), item->getBounds())
                                      : viewport->getLocalArea (item->getParentComponent(), item->getBounds());
}

int GridView::getItemContainingPosition (int x, int y) const
{
    for (int i = 0; i < viewport->items.size(); ++i)
        if (getItemPosition (i, true).contains (x, y))
            return i;
    return -1;
}

int GridView::getInsertionIndexForPosition (int x, int y) const
{
    const int index = getItemContainingPosition (x, y);
    return index >= 0 ? index + 1 : 0;
}

void GridView::setVerticalPosition (double proportion)
{
    const int range = viewport->getViewedComponent()->getHeight() - viewport->getViewHeight();
    viewport->setViewPosition (viewport->getViewPositionX(), juce::jmax (0, juce::roundToInt (proportion * range)));
}

double GridView::getVerticalPosition() const
{
    const int range = viewport->getViewedComponent()->getHeight() - viewport->getViewHeight();
    return range > 0 ? viewport->getViewPositionY() / (double) range : 0.0;
}

void GridView::scrollToShow (int index)
{
    auto* item = itemComponent (index);
    if (item == nullptr)
        return;

    const auto bounds = item->getBounds();
    const auto visible = viewport->getViewArea();
    if (visible.contains (bounds))
        return;

    if (bounds.getY() < visible.getY())
        viewport->setViewPosition (visible.getX(), bounds.getY());
    else if (bounds.getBottom() > visible.getBottom())
        viewport->setViewPosition (visible.getX(), bounds.getBottom() - visible.getHeight());
}

void GridView::scrollToEnsureItemIsOnscreen (int index) { scrollToShow (index); }

int GridView::getVisibleItemWidth() const { return viewport->getViewWidth(); }

int GridView::getVisibleContentWidth() const { return viewport->getMaximumVisibleWidth(); }

void GridView::setOutlineThickness (int thickness)
{
    outlineThickness = thickness;
    resized();
}

void GridView::setHeaderComponent (juce::Component* newHeader)
{
    header.reset (newHeader);
    if (header != nullptr)
        addAndMakeVisible (*header);
    layoutViewport();
    layout();
    invalidateAccessibilityHandler();
}

bool GridView::hasAccessibleHeaderComponent() const
{
    return header != nullptr && header->getAccessibilityHandler() != nullptr;
}

void GridView::setMouseMoveSelectsItems (bool shouldSelect)
{
    if (shouldSelect && mouseMoveSelector == nullptr)
        mouseMoveSelector = std::make_unique<GridViewMouseMoveSelector> (*this);
    else if (! shouldSelect)
        mouseMoveSelector.reset();
}

//==============================================================================
void GridView::notifySelectionChanged()
{
    if (model != nullptr)
        model->selectedItemsChanged (lastSelected);
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::rowSelectionChanged);
}

void GridView::selectItem (int index, bool dontScroll, bool deselectOthersFirst)
{
    if (! multipleSelection)
        deselectOthersFirst = true;

    if (selected.contains (index) && (! deselectOthersFirst || selected.size() <= 1))
        return;

    if (juce::isPositiveAndBelow (index, totalItems))
    {
        if (deselectOthersFirst)
            selected.clear();
        selected.addRange ({ index, index + 1 });

        refreshItems();
        if (getWidth() != 0 && getHeight() != 0 && ! dontScroll)
            scrollToShow (index);

        lastSelected = index;
        notifySelectionChanged();
    }
    else if (deselectOthersFirst && ! selected.isEmpty())
    {
        deselectAllItems();
    }
}

void GridView::selectRangeOfItems (int first, int last, bool dontScroll)
{
    if (first != last && multipleSelection)
    {
        const int limit = juce::jmax (totalItems - 1, 0);
        first = juce::jlimit (0, limit, first);
        last = juce::jlimit (0, limit, last);
        selected.addRange ({ juce::jmin (first, last), juce::jmax (first, last) + 1 });
        selected.removeRange ({ last, last + 1 });
    }
    selectItem (last, dontScroll, false);
}

void GridView::deselectItem (int index)
{
    if (! selected.contains (index))
        return;

    selected.removeRange ({ index, index + 1 });
    if (index == lastSelected)
        lastSelected = selected.isEmpty() ? -1 : selected[0];
    refreshItems();
    notifySelectionChanged();
}

void GridView::deselectAllItems()
{
    if (selected.isEmpty())
        return;

    selected.clear();
    lastSelected = -1;
    refreshItems();
    notifySelectionChanged();
}

void GridView::flipItemSelection (int index)
{
    if (selected.contains (index))
        deselectItem (index);
    else
        selectItem (index, false, false);
}

void GridView::selectItemsBasedOnModifierKeys (int index, juce::ModifierKeys mods, bool isMouseUpEvent)
{
    if (multipleSelection && (mods.isCommandDown() || clickingTogglesSelection))
        flipItemSelection (index);
    else if (multipleSelection && mods.isShiftDown() && lastSelected >= 0)
        selectRangeOfItems (lastSelected, index, false);
    else if (! (mods.isPopupMenu() && selected.contains (index)))
        selectItem (index, false, ! (multipleSelection && ! isMouseUpEvent && selected.contains (index)));
}

void GridView::setSelectedItems (const juce::SparseSet<int>& items, juce::NotificationType notification)
{
    selected = items;
    selected.removeRange ({ totalItems, std::numeric_limits<int>::max() });
    if (! selected.contains (lastSelected))
        lastSelected = selected.isEmpty() ? -1 : selected[0];
    refreshItems();

    if (notification == juce::sendNotification && model != nullptr)
        model->selectedItemsChanged (lastSelected);
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::rowSelectionChanged);
}

int GridView::getSelectedItem (int n) const
{
    return juce::isPositiveAndBelow (n, selected.size()) ? selected[n] : -1;
}

int GridView::getLastItemSelected() const { return selected.contains (lastSelected) ? lastSelected : -1; }

//==============================================================================
juce::ScaledImage GridView::createSnapshotOfItems (const juce::SparseSet<int>& items, int& x, int& y)
{
    juce::Rectangle<int> area;
    for (int i = 0; i < viewport->items.size(); ++i)
        if (items.contains (i))
        {
            auto* item = viewport->items[i];
            if (item->getWidth() >= 1 && item->getHeight() >= 1)
                area = area.getUnion (getItemPosition (i, true));
        }
    area = area.getIntersection (getLocalBounds());
    x = area.getX();
    y = area.getY();

    const float scale = 2.0f * juce::Component::getApproximateScaleFactorForComponent (this);
    juce::Image image (juce::Image::ARGB,
        juce::jmax (1, juce::roundToInt ((float) area.getWidth() * scale)),
        juce::jmax (1, juce::roundToInt ((float) area.getHeight() * scale)),
        true);
    juce::Graphics g (image);

    for (int i = viewport->items.size(); --i >= 0;)
    {
        if (! items.contains (i))
            continue;
        auto* item = viewport->items[i];
        const auto origin = (getItemPosition (i, true).getPosition() - area.getPosition()) * 2;
        const float itemScale = 2.0f * juce::Component::getApproximateScaleFactorForComponent (item);

        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (origin);
        if (g.reduceClipRegion (item->getLocalBounds().toFloat().transformedBy (juce::AffineTransform::scale (itemScale)).getSmallestIntegerContainer()))
        {
            g.beginTransparencyLayer (0.6f);
            g.addTransform (juce::AffineTransform::scale (itemScale));
            item->paintEntireComponent (g, false);
            g.endTransparencyLayer();
        }
    }

    return { image, 2.0 };
}

void GridView::startDragAndDrop (const juce::MouseEvent& e, const juce::SparseSet<int>& items, const juce::var& description, bool allowDraggingToOtherWindows)
{
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    if (container == nullptr)
        return;

    int x = 0, y = 0;
    const auto snapshot = createSnapshotOfItems (items, x, y);
    const auto p = juce::Point<int> (x, y) - e.getEventRelativeTo (this).position.toInt();
    container->startDragging (description, this, snapshot, allowDraggingToOtherWindows, &p, &e.source);
}

//==============================================================================
void GridView::paint (juce::Graphics& g)
{
    if (! initialUpdateDone)
        updateContent();
    g.fillAll (findColour (juce::ListBox::backgroundColourId));
}

void GridView::paintOverChildren (juce::Graphics& g)
{
    if (outlineThickness > 0)
    {
        g.setColour (findColour (juce::ListBox::outlineColourId));
        g.drawRect (getLocalBounds(), outlineThickness);
    }
}

void GridView::resized()
{
    layoutViewport();
    layout();
}

void GridView::visibilityChanged() { layout(); }

int GridView::nearestItemVertically (int from, bool up) const
{
    auto* origin = itemComponent (from);
    if (origin == nullptr)
        return -1;

    const auto centreOf = [this] (int i)
    {
        const auto b = getItemPosition (i, true);
        return juce::Point<int> (b.getX() + b.getWidth() / 2, b.getY() + b.getHeight() / 2);
    };
    const auto start = centreOf (from);

    int best = -1, bestDistance = std::numeric_limits<int>::max();
    for (int i = 0; i < viewport->items.size(); ++i)
    {
        if (i == from || (model != nullptr && ! model->canSelectItem (i)))
            continue;
        auto* item = viewport->items[i];
        if (item->getWidth() <= 0 || item->getHeight() <= 0)
            continue;

        const auto c = centreOf (i);
        if (up ? c.y >= start.y : c.y <= start.y)
            continue;

        const int distance = (int) start.getDistanceFrom (c);
        if (distance < bestDistance)
        {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

bool GridView::keyPressed (const juce::KeyPress& key)
{
    const int L = lastSelected, N = totalItems;
    const bool shiftRange = multipleSelection && L >= 0 && key.getModifiers().isShiftDown();

    auto moveTo = [&] (int target)
    {
        if (target < 0)
            return;
        if (shiftRange)
            selectRangeOfItems (L, target, false);
        else
            selectItem (target, false, true);
    };

    if (key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::downKey))
    {
        moveTo (nearestItemVertically (L, key.isKeyCode (juce::KeyPress::upKey)));
        return true;
    }

    if (key.isKeyCode (juce::KeyPress::leftKey))
    {
        auto *a = itemComponent (L - 1), *b = itemComponent (L);
        if (L >= 1 && a != nullptr && b != nullptr && a->getRight() <= b->getX())
            moveTo (L - 1);
        return true;
    }

    if (key.isKeyCode (juce::KeyPress::rightKey))
    {
        auto *a = itemComponent (L), *b = itemComponent (L + 1);
        if (L >= 0 && L + 1 < N && a != nullptr && b != nullptr && b->getX() >= a->getRight())
            moveTo (L + 1);
        return true;
    }

    if (key.isKeyCode (juce::KeyPress::pageUpKey))
    {
        if (shiftRange)
            selectRangeOfItems (L, L - 10, false);
        else
            selectItem (juce::jmax (0, L - 10), false, true);
        return true;
    }

    if (key.isKeyCode (juce::KeyPress::pageDownKey))
    {
        if (shiftRange)
            selectRangeOfItems (L, L + 10, false);
        else
            selectItem (juce::jmin (juce::jmax (L, 0) + 10, N - 1), false, true);
        return true;
    }

    if (key.isKeyCode (juce::KeyPress::homeKey))
    {
        if (shiftRange)
            selectRangeOfItems (L, 0, false);
        else
            selectItem (0, false, true);
        return true;
    }

    if (key.isKeyCode (juce::KeyPress::endKey))
    {
        if (shiftRange)
            selectRangeOfItems (L, N - 1, false);
        else
            selectItem (N - 1, false, true);
        return true;
    }

    if (key.isKeyCode (juce::KeyPress::returnKey))
    {
        if (! isItemSelected (L))
            return false;
        if (model != nullptr)
            model->returnKeyPressed (L);
        return true;
    }

    if (key.isKeyCode (juce::KeyPress::deleteKey) || key.isKeyCode (juce::KeyPress::backspaceKey))
    {
        if (! isItemSelected (L))
            return false;
        if (model != nullptr)
            model->deleteKeyPressed (L);
        return true;
    }

    if (multipleSelection && key == juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0))
    {
        selectRangeOfItems (0, std::numeric_limits<int>::max(), false);
        return true;
    }

    return false;
}

bool GridView::keyStateChanged (bool isKeyDown)
{
    if (! isKeyDown)
        return false;
    for (auto code : { juce::KeyPress::upKey, juce::KeyPress::pageUpKey, juce::KeyPress::downKey, juce::KeyPress::pageDownKey,
             juce::KeyPress::leftKey, juce::KeyPress::rightKey, juce::KeyPress::homeKey, juce::KeyPress::endKey,
             juce::KeyPress::returnKey })
        if (juce::KeyPress::isKeyCurrentlyDown (code))
            return true;
    return false;
}

void GridView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    bool used = false;
    if (! juce::approximatelyEqual (wheel.deltaX, 0.0f) && getHorizontalScrollBar().isVisible())
    {
        getHorizontalScrollBar().mouseWheelMove (e, wheel);
        used = true;
    }
    if (! juce::approximatelyEqual (wheel.deltaY, 0.0f) && getVerticalScrollBar().isVisible())
    {
        getVerticalScrollBar().mouseWheelMove (e, wheel);
        used = true;
    }
    if (! used)
        juce::Component::mouseWheelMove (e, wheel);
}

void GridView::mouseUp (const juce::MouseEvent& e)
{
    if (e.mouseWasClicked() && model != nullptr)
        model->backgroundClicked (e);
}

void GridView::colourChanged()
{
    setOpaque (findColour (juce::ListBox::backgroundColourId).isOpaque());
    viewport->setOpaque (isOpaque());
    repaint();
}

void GridView::parentHierarchyChanged() { colourChanged(); }

std::unique_ptr<juce::AccessibilityHandler> GridView::createAccessibilityHandler()
{
    class TableInterface : public juce::AccessibilityTableInterface
    {
    public:
        explicit TableInterface (GridView& g) : grid (g) { }

        int getNumRows() const override { return grid.model != nullptr ? grid.model->getNumItems() : 0; }
        int getNumColumns() const override { return 1; }
        const juce::AccessibilityHandler* getHeaderHandler() const override
        {
            return grid.header != nullptr ? grid.header->getAccessibilityHandler() : nullptr;
        }
        const juce::AccessibilityHandler* getRowHandler (int row) const override
        {
            auto* item = grid.itemComponent (row);
            return item != nullptr ? item->getAccessibilityHandler() : nullptr;
        }
        const juce::AccessibilityHandler* getCellHandler (int, int) const override { return nullptr; }
        juce::Optional<Span> getRowSpan (const juce::AccessibilityHandler& handler) const override
        {
            const int index = grid.getIndexOfItemComponent (&handler.getComponent());
            return index >= 0 ? juce::makeOptional (Span { index, 1 }) : juce::nullopt;
        }
        juce::Optional<Span> getColumnSpan (const juce::AccessibilityHandler&) const override { return Span { 0, 1 }; }
        void showCell (const juce::AccessibilityHandler& handler) const override
        {
            const int index = grid.getIndexOfItemComponent (&handler.getComponent());
            if (index >= 0)
                grid.scrollToShow (index);
        }

    private:
        GridView& grid;
    };

    return std::make_unique<juce::AccessibilityHandler> (*this,
        juce::AccessibilityRole::list,
        juce::AccessibilityActions(),
        juce::AccessibilityHandler::Interfaces { std::make_unique<TableInterface> (*this) });
}

} // namespace Quelm
