#pragma once

#include "app/views/DownloadStatus.h"
#include "app/views/GUI_HeaderText.h"
#include "app/views/GUI_SearchBox.h"
#include "app/views/GUI_ViewButton.h"

#include <functional>

/** The header above a family's expansion cards, pinned while the page
    scrolls: the search field, the filter and sort menu, a menu of bulk
    actions on the expansions on show, and while downloads run their status
    with a stop-all cross. Every choice goes to the content area through
    the callbacks; the content area reads the search text and the view. */
class GUI_ExpHeader : public juce::Component
{
public:
    GUI_ExpHeader (ProductManager& productManager, ProgressFormatter& formatter);
    ~GUI_ExpHeader() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::String getSearchText() const { return searchBox.getText(); }
    bool isIconView() const { return viewToggle.iconViewButton.getToggleState(); }

    /** The expansions the bulk actions act on. */
    void setProductIds (juce::Array<int> ids);

    void showFilterMenu();
    void showBulkMenu();

    /** filter, sort order */
    std::function<void (int, int)> onFilterChanged;

    ProductManager& productManager;
    juce::Array<int> productIds;
    GUI_HeaderText title { "Expansions" };
    GUI_SearchBox searchBox;
    GUI_Button filterButton { "Filter" };
    GUI_Button menuButton { "menu" };
    GUI_ViewButton viewToggle;
    DownloadStatus status;
    int filter = 0;
    int sortOrder = 1;

private:
    void choose (int newFilter, int newSortOrder);

    JUCE_DECLARE_NON_COPYABLE (GUI_ExpHeader)
};
