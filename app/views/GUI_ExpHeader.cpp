/*
 * Lays out the expansions header and runs its two menus. The filter menu stores the choice and
 * passes it on through onFilterChanged; the bulk menu calls the product manager directly for each
 * id last given to setProductIds. Both menus open asynchronously, so their actions run after the
 * method that built them has returned and reach the header only through whileAlive. The download
 * status supplies its own children, while the header places its bar and draws its text.
 */
#include "app/views/GUI_ExpHeader.h"

#include "app/views/AppIcons.h"
#include "app/views/Palette.h"
#include "products/ProductManager.h"

namespace
{
/** A menu action that runs only while the header still exists: the grid
    may replace its header while a menu is open. */
template <typename Action>
std::function<void()> whileAlive (GUI_ExpHeader& header, Action action)
{
    // SafePointer becomes null when the header is deleted, so a late choice does nothing. The
    // action receives the live header as its argument and should not capture this.
    return [safe = juce::Component::SafePointer<GUI_ExpHeader> (&header), action]
    {
        if (auto* h = safe.getComponent())
            action (*h);
    };
}
} // namespace

GUI_ExpHeader::GUI_ExpHeader (ProductManager& productManagerToUse, ProgressFormatter& formatter)
    : productManager (productManagerToUse),
      status (*this, productManagerToUse, formatter)
{
    setTitle ("expansions");
    setDescription ("expansions");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    // The height is what resized() fills: a title of 40, a gap of 14 and a row of 47 make 101. The
    // width is a placeholder until the header is laid out.
    setSize (10, 101);

    addAndMakeVisible (title);
    addAndMakeVisible (searchBox);
    addAndMakeVisible (filterButton);
    menuButton.icon = AppIcons::menu();
    addAndMakeVisible (menuButton);
    // Added hidden, unlike the others, so it shows only once something makes it visible.
    addChildComponent (viewToggle);

    filterButton.onClick = [this]
    {
        showFilterMenu();
    };
    menuButton.onClick = [this]
    {
        showBulkMenu();
    };

    // The status children go in front of the rest, where the header draws them.
    status.progressBar.toFront (false);
    status.cancelButton.toFront (false);
}

GUI_ExpHeader::~GUI_ExpHeader() = default;

void GUI_ExpHeader::setProductIds (juce::Array<int> ids)
{
    // A bulk menu already open acts on the new list, as its actions read it when they run.
    productIds = std::move (ids);
}

//==============================================================================
void GUI_ExpHeader::resized()
{
    const auto w = getWidth();

    title.setBounds (0, 0, 471, 40);
    searchBox.setBounds (0, title.getBottom() + 14, 472, 47);
    filterButton.setBounds (searchBox.getRight() + 10, searchBox.getY(), 85, 47);
    menuButton.setBounds (filterButton.getRight() + 10, searchBox.getY(), 47, 47);

    // Right-aligned with the card columns below: c columns of 137-pixel cards 35 apart end at c × 172 - 35.
    auto right = w - 20;

    // n ignores the gaps, so it is an upper bound. From 6 on, the gaps need at least 175 pixels
    // and the division leaves at most 136, so n columns cannot fit and the search starts at n - 1.
    if (const auto n = w / 137; n >= 6)
    {
        for (int c = n - 1; c >= 5; --c)
        {
            // Counting down finds the widest fit first. At a width of 1000, n is 7 and 6 columns
            // end at 997, so the toggle does too; at 900, 5 columns end at 825. If none fits, as
            // at 823, the 20 pixel margin stays.
            if (c * 172 - 35 <= w)
            {
                right = c * 172 - 35;
                break;
            }
        }
    }

    viewToggle.setTopRightPosition (right, filterButton.getBottom() - viewToggle.getHeight());
    // Ends 90 pixels before the right edge. The text in paint() sits 2 pixels above the bar and is
    // inset by 2 on both sides, so the two must be moved together.
    status.setBarBounds ({ 230, 28, w - 320, 4 });
}

void GUI_ExpHeader::paint (juce::Graphics& g)
{
    if (! status.isShowing())
        return;

    auto text = status.makeText (juce::Colour (0xffacbdd5).withAlpha (0.6f));
    // Anchored at the bottom, so a single line sits next to the bar and further lines grow
    // upwards.
    text.setJustification (juce::Justification::bottomLeft);
    text.setWordWrap (juce::AttributedString::byWord);
    text.draw (g, { 232.0f, 0.0f, (float) getWidth() - 324.0f, 26.0f });
}

//==============================================================================
void GUI_ExpHeader::choose (int newFilter, int newSortOrder)
{
    // Stored before the callback runs, so that a listener reading the fields sees the new values
    // and the next menu ticks them.
    filter = newFilter;
    sortOrder = newSortOrder;

    if (onFilterChanged)
        onFilterChanged (filter, sortOrder);
}

void GUI_ExpHeader::showFilterMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());

    // The outer lambda may capture by reference because it is used only within this method. The
    // inner one outlives it, so it copies the code, and it takes the sort order from the header at
    // the time of the choice.
    const auto addFilter = [&] (const char* name, int code)
    {
        menu.addItem (name, true, filter == code, whileAlive (*this, [code] (GUI_ExpHeader& h)
                                                      {
                                                          h.choose (code, h.sortOrder);
                                                      }));
    };
    const auto addSort = [&] (const char* name, int order)
    {
        menu.addItem (name, true, sortOrder == order, whileAlive (*this, [order] (GUI_ExpHeader& h)
                                                          {
                                                              h.choose (h.filter, order);
                                                          }));
    };

    addFilter ("Owned", 0);
    addFilter ("Installed", 1);
    menu.addSeparator();
    addFilter ("New", 6);
    addFilter ("Free", 5);
    addFilter ("Not installed", 2);
    addFilter ("Outdated", 3);
    menu.addSeparator();
    addSort ("Alphabetical", 1);
    addSort ("Purchase Date", 2);
    addSort ("Release Date", 3);

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&filterButton));
}

void GUI_ExpHeader::showBulkMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());

    // Each action takes the ids on show when it runs; the product manager
    // skips what it cannot do, so these ask nobody.
    menu.addItem ("Install All", whileAlive (*this, [] (GUI_ExpHeader& h)
                                     {
                                         // Loops over a copy, so that a call leading back to
                                         // setProductIds() cannot change the list under the loop.
                                         for (auto id : juce::Array<int> (h.productIds))
                                             h.productManager.download (id, false);
                                     }));
    menu.addItem ("Update All", whileAlive (*this, [] (GUI_ExpHeader& h)
                                    {
                                        for (auto id : juce::Array<int> (h.productIds))
                                        {
                                            // The list may hold an id the manager does not know,
                                            // so this comes before getProduct().
                                            if (! h.productManager.hasProduct (id))
                                                continue;

                                            // Read once, so that both comparisons see the same
                                            // value even if the state changes in between.
                                            const auto state = h.productManager.getProduct (id).state.load();

                                            // Products that are not installed are downloaded here
                                            // too, not only those with an update.
                                            if (state == ProductState::updateAvailable || state == ProductState::notInstalled)
                                                h.productManager.download (id, false);
                                        }
                                    }));
    menu.addSeparator();
    menu.addItem ("Verify All", whileAlive (*this, [] (GUI_ExpHeader& h)
                                    {
                                        for (auto id : juce::Array<int> (h.productIds))
                                            h.productManager.verifyProduct (id, true, true);
                                    }));
    menu.addItem ("Uninstall All", whileAlive (*this, [] (GUI_ExpHeader& h)
                                       {
                                           for (auto id : juce::Array<int> (h.productIds))
                                           {
                                               if (! h.productManager.hasProduct (id))
                                                   continue;

                                               // A busy product is stopped instead, and the run ends there.
                                               if (! h.productManager.getProduct (id).isIdle())
                                               {
                                                   // With 1 idle, 2 busy and 3 idle, 1 is deleted if it
                                                   // can be, 2 is cancelled and 3 is left alone.
                                                   h.productManager.cancelDownload (id, true);
                                                   break;
                                               }

                                               if (h.productManager.canUninstall (id))
                                                   h.productManager.deleteProduct (id);
                                           }
                                       }));

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton));
}
