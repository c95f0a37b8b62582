#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/views/GUI_IconLoader.h"
#include "products/ProductManager.h"
#include "widgets/grid/GridView.h"

class Controller;
class Metadata;
class ProgressFormatter;

/** One page of the window's content: a family's page (its plug-in header,
    the expansions header and a card per expansion that passes the filter
    and the search) or, in queue mode, the download queue (the queue header
    and a card per product with an action queued or running).

    The page is its grid's model and places the items itself, keeping the
    expansions or queue header pinned at the top while the cards scroll
    beneath it. It reads products only through the product manager.
*/
class GUI_ContentArea : public juce::Component,
                        public Quelm::GridViewModel,
                        public ProductManager::Listener
{
public:
    GUI_ContentArea (ProductManager& productManager, ProgressFormatter& formatter, Controller& controller,
        Metadata& metadata, juce::String family);
    ~GUI_ContentArea() override;

    /** The queue page: every family, and the cards fade out 40 pixels from the top. */
    void setQueueMode (bool shouldShowQueue);
    void setFilter (int code);
    void setSortOrder (int order);

    /** Recomputes the products on show and refreshes the grid. */
    void rebuild();

    bool isIconView() const;
    juce::String getSearchText() const;
    int getItemWidth();

    const juce::String& getFamily() const noexcept { return family; }
    const juce::Array<int>& getMainIds() const noexcept { return mainIds; }
    const juce::Array<int>& getExpansionIds() const noexcept { return expansionIds; }
    Quelm::GridView& getGrid() noexcept { return grid; }
    GUI_IconLoader& getIconLoader() noexcept { return iconLoader; }

    /** Whether product a goes before product b in the sort order (1 name,
        2 purchase date, 3 release date, 4 queue position). */
    static bool comesBefore (const ProductManager& manager, int sortOrder, int a, int b);

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    int getNumItems() override;
    juce::Component* refreshComponentForItem (int index, bool isSelected, juce::Component* existing) override;
    bool layoutItems() override;
    void gridWasScrolled() override;
    std::optional<juce::Point<int>> getContentSize() override;

    void stateUpdated (int productId) override;
    void queueSizeChanged (int size) override;

private:
    juce::Component* refreshItem (int index, bool isSelected, juce::Component* existing);
    juce::Component* refreshQueueItem (int index, bool isSelected, juce::Component* existing);
    juce::Component* cardFor (int productId, bool isSelected, bool iconView, juce::Component* existing);
    void pinHeader();

    /** Tells the icon loader which cards are on screen or within a screen of
        it, and lets it keep the images of some it scrolled past; a hidden
        page keeps none. */
    void keepIconsNearScreen();
    /** A change of the products or of the size: rebuilt now when the page
        is on screen, else when it comes on screen. */
    void rebuildWhenShown();
    bool isOnScreen() const;

    ProductManager& productManager;
    ProgressFormatter& formatter;
    Controller& controller;
    Metadata& metadata;
    juce::String family;
    int filter = 0;
    int sortOrder = 1;
    bool queueMode = false;
    juce::Array<int> mainIds;
    juce::Array<int> expansionIds;
    bool hasExpansions = false;
    GUI_IconLoader iconLoader;
    Quelm::GridView grid { {}, nullptr };
    int headerY = 0;
    bool rebuilding = false;
    bool stale = false;
    juce::WeakReference<juce::Component> pluginHeader;
    juce::WeakReference<juce::Component> pinnedHeader;

    JUCE_DECLARE_NON_COPYABLE (GUI_ContentArea)
};
