/*
 * Lays out a page of product cards in a scrolling grid, under a plugin header and an expansions
 * header or, in queue mode, under a queue header. rebuild() filters and sorts the product ids and
 * updates the grid, which gets its components from refreshComponentForItem(); layoutItems() puts
 * them in rows, pinHeader() holds one header at the top while scrolling, and keepIconsNearScreen()
 * tells the icon loader which cards matter. The index arithmetic of the refresh methods must agree
 * with getNumItems(). Resizes and product changes that arrive off screen only mark the page stale,
 * and it is rebuilt when it appears.
 */
#include "app/views/GUI_ContentArea.h"

#include "app/views/GUI_ExpHeader.h"
#include "app/views/GUI_LookAndFeel.h"
#include "app/views/GUI_PluginHeader.h"
#include "app/views/GUI_ProductCard.h"
#include "app/views/GUI_QueueHeader.h"
#include "app/views/Palette.h"

#include <algorithm>
#include <vector>

namespace
{
// Each row starts here. The headers are made narrower by the same amount, so they end exactly at
// the right limit in layoutItems() and the next item goes to a new row.
constexpr int leftMargin = 56;

/** The existing component when it is of the type, else a new one (the old one deleted). */
template <typename Type, typename Make>
Type* reuseOr (juce::Component* existing, Make make)
{
    if (auto* same = dynamic_cast<Type*> (existing))
        return same;

    // A null component fails the cast as well, and deleting null does nothing. After this line the
    // old pointer must not be used again.
    delete existing;
    return make();
}

juce::String sortName (const product::Instance& product)
{
    // A no-break space would sort apart from an ordinary one, so both count as the same character
    // here.
    return product.data.DISPLAY_NAME.replaceCharacter (juce::juce_wchar (0xa0), ' ');
}
} // namespace

GUI_ContentArea::GUI_ContentArea (ProductManager& productManagerToUse, ProgressFormatter& formatterToUse,
    Controller& controllerToUse, Metadata& metadataToUse, juce::String familyToShow)
    : productManager (productManagerToUse),
      formatter (formatterToUse),
      controller (controllerToUse),
      metadata (metadataToUse),
      family (std::move (familyToShow)),
      iconLoader (productManagerToUse, metadataToUse)
{
    setTitle ("content");
    setDescription ("content");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    grid.setWantsKeyboardFocus (false);
    grid.getVerticalScrollBar().setAutoHide (false);
    grid.getViewport().setScrollBarThickness (12);
    grid.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    grid.horizontalGap = 35;
    grid.verticalGap = 35;
    grid.setModel (this);
    addAndMakeVisible (grid);

    // Nothing is prepared before the page knows where its cards are.
    iconLoader.keepOnly ({});
    productManager.addListener (this);
}

// Listening ends before the grid is emptied, so that no product change can start a rebuild on a
// page that is half taken down.
GUI_ContentArea::~GUI_ContentArea()
{
    iconLoader.cancelPendingLoads();
    productManager.removeListener (this);

    // The cards leave the icon loader as they go, so the grid goes first.
    grid.setModel (nullptr);
}

void GUI_ContentArea::setQueueMode (bool shouldShowQueue)
{
    // The lists are not rebuilt here: the new mode takes effect in them at the next rebuild(), for
    // instance through setFilter().
    queueMode = shouldShowQueue;

    if (queueMode)
        grid.getViewport().getProperties().set ("fadeStart", 40);
}

void GUI_ContentArea::setFilter (int code)
{
    filter = code;
    rebuild();
}

void GUI_ContentArea::setSortOrder (int order)
{
    sortOrder = order;
    rebuild();
}

bool GUI_ContentArea::isIconView() const
{
    // The choice of view lives in the expansions header. A page that has none, such as the queue,
    // counts as icon view.
    if (auto* header = dynamic_cast<GUI_ExpHeader*> (pinnedHeader.get()))
        return header->isIconView();

    return true;
}

juce::String GUI_ContentArea::getSearchText() const
{
    if (auto* header = dynamic_cast<GUI_ExpHeader*> (pinnedHeader.get()))
        return header->getSearchText();

    return {};
}

int GUI_ContentArea::getItemWidth()
{
    // A viewport 700 wide with a scroll bar of 12 gives 660.
    return grid.getViewport().getWidth() - grid.getVerticalScrollBar().getWidth() - 28;
}

//==============================================================================
bool GUI_ContentArea::comesBefore (const ProductManager& manager, int order, int a, int b)
{
    const auto& first = manager.getProduct (a);
    const auto& second = manager.getProduct (b);

    const auto byName = [&]
    {
        // Natural order compares runs of digits as numbers, so "Pack 2" comes before "Pack 10";
        // false makes it ignore case.
        return sortName (first).compareNatural (sortName (second), false) < 0;
    };

    switch (order)
    {
        case 4:
            return manager.getQueuePosition (a) < manager.getQueuePosition (b);

        case 3:
            // Dates are compared as text, the greater first, which means newest first as long as
            // they are written year first. Equal dates fall back to the name, so the order stays
            // definite.
            if (first.data.RELEASEDATE != second.data.RELEASEDATE)
                return first.data.RELEASEDATE.compare (second.data.RELEASEDATE) > 0;
            return byName();

        case 2:
            if (first.data.PAYMENT_DATE != second.data.PAYMENT_DATE)
                return first.data.PAYMENT_DATE.compare (second.data.PAYMENT_DATE) > 0;
            return byName();

        default:
            return byName();
    }
}

void GUI_ContentArea::rebuild()
{
    stale = false;
    // The filter is applied before the loop below reads the products' visible flags.
    productManager.applyFilter (getSearchText(), filter);

    mainIds.clearQuick();
    expansionIds.clearQuick();
    hasExpansions = false;

    for (auto id : productManager.getProductIds())
    {
        const auto& product = productManager.getProduct (id);

        // The list names families as the sidebar shows them; products carry the key in capitals.
        if (family.isNotEmpty() && ! product.data.isOfFamily (family))
            continue;

        if (product.data.CATEGORY == "main")
        {
            // Outside queue mode a main product is listed whatever the filter says; in the queue
            // it must be visible.
            if (! queueMode || product.visible)
                mainIds.add (id);
        }
        else if (product.data.CATEGORY == "exp")
        {
            // Set before the visibility test, so the expansions header stays when a search matches
            // nothing. Otherwise the search box would vanish along with the last card.
            hasExpansions = true;

            if (product.visible)
                expansionIds.add (id);
        }
    }

    if (sortOrder == 4)
    {
        // One look at the queue, not one search of it per comparison.
        const auto positions = productManager.getQueuePositions();
        const auto positionOf = [&positions] (int id)
        {
            const auto found = positions.find (id);
            // A product that is not queued gets -1 and so comes before the queued ones, and the
            // stable sort keeps such products in their existing order. With 7 at position 0 and 9
            // at position 1, the ids 9, 4, 7 become 4, 7, 9.
            return found != positions.end() ? found->second : -1;
        };

        std::stable_sort (expansionIds.begin(), expansionIds.end(), [&positionOf] (int a, int b)
            {
                return positionOf (a) < positionOf (b);
            });
    }
    else
    {
        std::sort (expansionIds.begin(), expansionIds.end(), [this] (int a, int b)
            {
                return comesBefore (productManager, sortOrder, a, b);
            });
    }

    // Holds pinHeader() back while the grid replaces its components. The old value is kept so that
    // a rebuild started inside another leaves the flag set, and only the outermost one pins the
    // header.
    const auto wasRebuilding = std::exchange (rebuilding, true);
    grid.updateContent();
    grid.repaint();
    rebuilding = wasRebuilding;

    if (! wasRebuilding)
        pinHeader();
}

//==============================================================================
int GUI_ContentArea::getNumItems()
{
    const auto m = mainIds.size();
    const auto e = expansionIds.size();

    // In the queue each main product has a card of its own: 2 main products and 5 expansions make
    // 8 items with the header.
    if (queueMode)
        return m + e + 1;

    // Here all main products share one plugin header, so their number does not matter: with 5
    // visible expansions there are 7 items, both headers included. Without a main product the
    // plugin header is dropped, which leaves 6.
    if (m > 0)
        return hasExpansions ? e + 2 : 1;

    return hasExpansions ? e + 1 : 0;
}

juce::Component* GUI_ContentArea::refreshComponentForItem (int index, bool isSelected, juce::Component* existing)
{
    return queueMode ? refreshQueueItem (index, isSelected, existing) : refreshItem (index, isSelected, existing);
}

juce::Component* GUI_ContentArea::cardFor (int productId, bool isSelected, bool iconView, juce::Component* existing)
{
    auto* card = reuseOr<GUI_ProductCard> (existing, [this]
        {
            return new GUI_ProductCard (productManager, controller, iconLoader);
        });

    card->setProduct (productId, isSelected, iconView);

    // A list card takes the full item width. Placed at the left margin it would pass the right
    // limit, so layoutItems() gives each one a row of its own.
    if (! iconView)
        card->setSize (getItemWidth(), card->getHeight());

    return card;
}

juce::Component* GUI_ContentArea::refreshItem (int index, bool isSelected, juce::Component* existing)
{
    // Without main products there is no plugin header, so the grid's item 0 is treated as index 1,
    // the expansions header, and item 1 as index 2, the first card.
    if (mainIds.isEmpty() && hasExpansions)
        ++index;

    if (index == 0)
    {
        auto* header = reuseOr<GUI_PluginHeader> (existing, [this]
            {
                return new GUI_PluginHeader (controller, productManager, metadata);
            });
        pluginHeader = header;
        header->update (juce::Array<int> (mainIds));
        header->setSize (getItemWidth() - leftMargin, header->getHeight());
        header->setAlwaysOnTop (true);
        return header;
    }

    if (index == 1)
    {
        auto* header = reuseOr<GUI_ExpHeader> (existing, [this]
            {
                auto* made = new GUI_ExpHeader (productManager, formatter);
                // The callbacks are set only when the header is made, and a reused header keeps
                // them. rebuild() reads the search text and the view from the header itself, while
                // the filter and sort order are stored in this page first.
                made->searchBox.onTextChanged = [this] (const juce::String&)
                {
                    rebuild();
                };
                made->onFilterChanged = [this] (int newFilter, int newSortOrder)
                {
                    filter = newFilter;
                    sortOrder = newSortOrder;
                    rebuild();
                };
                made->viewToggle.iconViewButton.onClick = [this]
                {
                    rebuild();
                };
                made->viewToggle.listViewButton.onClick = [this]
                {
                    rebuild();
                };
                return made;
            });
        pinnedHeader = header;
        header->setSize (getItemWidth() - leftMargin, header->getHeight());
        header->setAlwaysOnTop (true);
        header->setProductIds (juce::Array<int> (expansionIds));
        return header;
    }

    const auto k = index - 2;
    // An index past the end gives product id 0, which keepIconsNearScreen() skips.
    return cardFor (juce::isPositiveAndBelow (k, expansionIds.size()) ? expansionIds[k] : 0, isSelected, isIconView(),
        existing);
}

juce::Component* GUI_ContentArea::refreshQueueItem (int index, bool isSelected, juce::Component* existing)
{
    if (index == 0)
    {
        auto* header = reuseOr<GUI_QueueHeader> (existing, [this]
            {
                return new GUI_QueueHeader (productManager, formatter);
            });
        pinnedHeader = header;
        header->setSize (getItemWidth() - leftMargin, header->getHeight());
        header->setAlwaysOnTop (true);
        return header;
    }

    const auto m = mainIds.size();
    // Item 0 is the header, so with 2 main products item 2 is mainIds[1] and item 3 is
    // expansionIds[0].
    const auto id = index <= m ? mainIds[index - 1] : expansionIds[index - 1 - m];
    return cardFor (id, isSelected, true, existing);
}

//==============================================================================
bool GUI_ContentArea::layoutItems()
{
    const auto iconView = isIconView();
    const auto rightLimit = getItemWidth();
    int x = leftMargin, rowTop = 0, rowBottom = 0;
    juce::Component* previous = nullptr;

    for (int i = 0; i < getNumItems(); ++i)
    {
        auto* c = grid.getComponentForItem (i);

        if (c == nullptr || c->getParentComponent() == nullptr)
            continue;

        // The grid wraps each component in an item, and it is the item that is placed.
        auto* w = c->getParentComponent();

        // With a right limit of 660, items 120 wide start at 56, 211, 366 and 521; a fifth would
        // start at 676, so it opens a new row.
        if (rightLimit < x + w->getWidth())
        {
            const auto afterCard = dynamic_cast<GUI_ProductCard*> (previous) != nullptr;
            // The last item of the finished row decides the gap. With a vertical gap of 35, a row
            // of cards is followed by 15 in icon view and 5 in list view, and a header by 35 in
            // both.
            const auto gap = iconView ? (afterCard ? grid.verticalGap - 20 : grid.verticalGap)
                                      : (afterCard ? 5 : grid.verticalGap);
            rowTop = rowBottom + gap;
            rowBottom = 0;
            x = leftMargin;
        }

        // Remembers where the header belongs in the layout, before pinHeader() moves it. Without
        // this, the header could not return to its place when scrolling back up.
        if (c == pinnedHeader.get())
            headerY = rowTop;

        w->setTopLeftPosition (x, rowTop);
        rowBottom = juce::jmax (rowBottom, w->getBottom());
        x += w->getWidth() + grid.horizontalGap;
        previous = c;
    }

    pinHeader();
    keepIconsNearScreen();
    return true;
}

void GUI_ContentArea::pinHeader()
{
    if (rebuilding)
        return;

    auto* header = pinnedHeader.get();

    if (header == nullptr)
        return;

    if (auto* item = dynamic_cast<Quelm::GridView::ItemComponent*> (header->getParentComponent()))
    {
        // The header stays at its own place until the view scrolls past it: with headerY 300, a
        // view at 120 leaves it at 300 and a view at 450 moves it to 450.
        item->setTopLeftPosition (item->getX(), juce::jmax (grid.getViewport().getViewPositionY(), headerY));
        item->setAlwaysOnTop (true);
    }
}

void GUI_ContentArea::gridWasScrolled()
{
    pinHeader();
    keepIconsNearScreen();
}

void GUI_ContentArea::keepIconsNearScreen()
{
    std::vector<std::pair<int, int>> near; // distance from the screen, product id

    // A hidden page skips the search, so the loader is given an empty list and no spare room.
    if (isVisible())
    {
        auto& viewport = grid.getViewport();
        const auto screen = viewport.getViewArea();

        // A screen's height either way: far enough ahead that cards arrive
        // prepared when scrolled at a normal speed.
        const auto reach = screen.expanded (0, juce::jmax (screen.getHeight(), 200));

        for (int i = 0; i < getNumItems(); ++i)
        {
            auto* card = dynamic_cast<GUI_ProductCard*> (grid.getComponentForItem (i));
            auto* item = card != nullptr ? card->getParentComponent() : nullptr;

            if (item == nullptr || card->getProductId() == 0 || ! item->getBounds().intersects (reach))
                continue;

            const auto bounds = item->getBounds();
            // One of the two differences is negative for a card off the screen, and the greater is
            // the real distance. With the screen at 1000 to 1600, a card at 1700 to 1850 gives
            // 100, and so does one at 700 to 900.
            const auto distance = bounds.intersects (screen) ? 0
                                                             : juce::jmax (screen.getY() - bounds.getBottom(),
                                                                 bounds.getY() - screen.getBottom());
            near.emplace_back (distance, card->getProductId());
        }

        // Nearest cards come first in the list, and those at equal distances keep the grid's
        // order.
        std::stable_sort (near.begin(), near.end(), [] (const auto& a, const auto& b)
            {
                return a.first < b.first;
            });
    }

    juce::Array<int> ids;
    for (const auto& [distance, id] : near)
        ids.add (id);

    // Room for the images of about three screens of cards scrolled past, so
    // that coming back finds them; a hidden page holds nothing.
    constexpr size_t spareBytes = 48 * 1024 * 1024;
    iconLoader.keepOnly (ids, isVisible() ? spareBytes : 0);
}

std::optional<juce::Point<int>> GUI_ContentArea::getContentSize()
{
    // The size is measured from the items where they now stand, so it is right only after
    // layoutItems() has placed them.
    int right = 0, bottom = 0;

    for (int i = 0; i < getNumItems(); ++i)
    {
        if (auto* c = grid.getComponentForItem (i))
        {
            if (auto* item = c->getParentComponent())
            {
                right = juce::jmax (right, item->getRight());
                bottom = juce::jmax (bottom, item->getBottom());
            }
        }
    }

    // Room enough below for the expansions header to reach the top.
    if (! queueMode && hasExpansions)
        bottom = juce::jmax (bottom, grid.getHeight() + 267);

    // For example, a grid 600 high with expansions reports a height of at least 867, however few
    // cards a search leaves.
    return juce::Point<int> { right, bottom };
}

//==============================================================================
void GUI_ContentArea::paint (juce::Graphics& g)
{
    // A single item in queue mode is the header alone, so nothing is queued. The text shows
    // through the grid because its background is transparent.
    if (! queueMode || getNumItems() != 1)
        return;

    g.setColour (color::headerText);
    g.setFont (GUI_LookAndFeel::fontFor (*this, 500, 14.0f));
    g.drawText ("The download queue is currently empty.", getLocalBounds(), juce::Justification::centred, true);
}

void GUI_ContentArea::resized()
{
    grid.setBounds (getLocalBounds());
    // A new width needs a rebuild and not just a new layout, because the headers and list cards
    // get their widths in the refresh methods.
    rebuildWhenShown();
}

void GUI_ContentArea::visibilityChanged()
{
    if (stale && isOnScreen())
        rebuild();

    // Runs on hiding as well as on showing: when hidden, it lets the loader drop the page's
    // images.
    keepIconsNearScreen();
}

void GUI_ContentArea::parentHierarchyChanged()
{
    // A page can be visible before it is in a window, where it has no peer and only becomes stale.
    // Joining a window brings the rebuild it missed.
    if (stale && isOnScreen())
        rebuild();
}

bool GUI_ContentArea::isOnScreen() const
{
    return isVisible() && getPeer() != nullptr;
}

void GUI_ContentArea::rebuildWhenShown()
{
    // A rebuild walks the whole catalogue and makes a card per product: a
    // hidden page (or a run without a window) that did so at every change
    // would slow a long install down.
    if (isOnScreen())
        rebuild();
    else
        stale = true;
}

void GUI_ContentArea::stateUpdated (int)
{
    // Under filter 0 a product's change of state leaves the lists alone; under another filter it
    // may alter which products are shown.
    if (filter != 0)
        rebuildWhenShown();
}

void GUI_ContentArea::queueSizeChanged (int)
{
    // Only the queue page takes its contents from the queue, so other pages skip the work.
    if (queueMode)
        rebuildWhenShown();
}
