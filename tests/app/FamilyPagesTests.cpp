#include "app/views/GUI_ContentArea.h"
#include "app/views/GUI_ExpHeader.h"
#include "app/views/GUI_PluginHeader.h"
#include "app/views/GUI_ProductCard.h"
#include "app/views/GUI_QueueHeader.h"
#include "app/views/Palette.h"
#include "tests/app/FamilyPagesFixture.h"

// The family pages and the queue page of the signed-in window, with the real
// product manager against the local servers and the demo catalogue: three
// families (Pelorin with three expansions, Brenmar with two, Orvant alone).

namespace
{
using namespace testing_support;
using namespace view_testing;
using FamilyPages = app_tests::FamilyPagesFixture;

constexpr int factoryLibrary = 1101, glassHorizons = 1102, skins = 1103;

TEST_F (FamilyPages, PagesFollowTheCatalogue)
{
    juce::StringArray families;
    for (auto* button : main->getSidebar().getFamilyButtons())
        families.add (button->getButtonText());
    EXPECT_EQ (families, juce::StringArray ({ "Brenmar", "Orvant", "Pelorin" }));

    // Pelorin: the plug-in, the expansions header, then its expansions by name.
    auto& first = showFamily ("Pelorin");
    const auto shownItems = items (first);
    ASSERT_EQ (shownItems.size(), 5u);
    EXPECT_NE (dynamic_cast<GUI_PluginHeader*> (shownItems[0]), nullptr);
    EXPECT_NE (dynamic_cast<GUI_ExpHeader*> (shownItems[1]), nullptr);
    EXPECT_EQ (cardIds (first), juce::Array<int> ({ factoryLibrary, glassHorizons, skins }));

    // Each card paints its product's name and state label.
    ASSERT_TRUE (waitUntilShown (first, factoryLibrary, "download"));
    EXPECT_TRUE (waitUntilShown (first, skins, "download"));

    auto* card = cardFor (first, factoryLibrary);
    const auto labelPixel = widget_testing::pixelAt (*card, 12, card->getWidth() - 28);
    EXPECT_TRUE (widget_testing::closeTo (labelPixel, color::sidebarButton.overlaidWith (juce::Colour (0xff01e789).withAlpha (0.3f))))
        << labelPixel.toDisplayString (true);

    // The icons arrive from the picture cache, once fetched.
    EXPECT_TRUE (pumpUntil ([&]
        {
            for (auto id : cardIds (first))
                if (! first.getIconLoader().getIcon (id).colour.isValid())
                    return false;
            return true;
        }));

    auto* header = dynamic_cast<GUI_PluginHeader*> (shownItems[0]);
    EXPECT_EQ (header->downloadButton.getButtonText(), "Install");
    EXPECT_TRUE (header->downloadButton.isEnabled());
    EXPECT_EQ (header->versionLabel.getText(), "3.2.1");

    // Orvant has no expansions: its plug-in alone; the sidebar shows exactly one page.
    const auto orvant = items (showFamily ("Orvant"));
    ASSERT_EQ (orvant.size(), 1u);
    EXPECT_NE (dynamic_cast<GUI_PluginHeader*> (orvant[0]), nullptr);
    EXPECT_FALSE (first.isVisible());

    // The page out of sight keeps none of its icons' images, not even as spares.
    for (auto id : cardIds (first))
        EXPECT_FALSE (first.getIconLoader().getIcon (id).colour.isValid()) << id;
}

TEST_F (FamilyPages, AClickDownloadsAndCardAndQueueShowTheProgressUntilInstalled)
{
    slowGlassHorizons();

    auto& first = showFamily ("Pelorin");
    click (*cardFor (first, glassHorizons));
    ASSERT_TRUE (waitUntilShown (first, glassHorizons, "cancel"));
    EXPECT_FALSE (products().getProduct (glassHorizons).isIdle());

    click (main->getSidebar().getQueueButton());
    auto& queue = *main->getQueuePage();
    ASSERT_TRUE (queue.isVisible());
    EXPECT_TRUE (cardIds (queue).contains (glassHorizons));
    ASSERT_TRUE (waitUntilShown (queue, glassHorizons, "cancel"));

    auto* queueHeader = dynamic_cast<GUI_QueueHeader*> (items (queue)[0]);
    ASSERT_NE (queueHeader, nullptr);
    EXPECT_TRUE (pumpUntil ([&]
        {
            return queueHeader->status.progressBar.isVisible() && queueHeader->status.progressBar.progress > 0.0;
        }));

    ASSERT_TRUE (pumpUntil ([&]
        {
            const auto& product = products().getProduct (glassHorizons);
            return product.state.load() == ProductState::installed && product.isIdle();
        },
        120000));

    // Installed, with the plug-in it needs: the queue empties and the card says so without a label.
    ASSERT_TRUE (waitUntilSettled());
    EXPECT_EQ (queue.getNumItems(), 1);
    EXPECT_TRUE (pumpUntil ([&]
        {
            return ! queueHeader->status.progressBar.isVisible();
        }));
    EXPECT_TRUE (waitUntilShown (showFamily ("Pelorin"), glassHorizons, "installed"));
}

TEST_F (FamilyPages, AClickOnARunningDownloadAsksAndCancelsIt)
{
    slowGlassHorizons();
    auto& first = showFamily ("Pelorin");

    click (*cardFor (first, glassHorizons));
    ASSERT_TRUE (waitUntilShown (first, glassHorizons, "cancel"));

    click (*cardFor (first, glassHorizons));
    ASSERT_TRUE (waitForDialog ("Cancel"));
    EXPECT_FALSE (products().getProduct (glassHorizons).isIdle()) << "nothing stops before the answer";
    answer ("Stop");

    // Stopped, and what it had fetched removed.
    ASSERT_TRUE (pumpUntil ([&]
        {
            const auto& product = products().getProduct (glassHorizons);
            return product.isIdle() && product.state.load() == ProductState::notInstalled;
        }));
    EXPECT_TRUE (waitUntilShown (first, glassHorizons, "download"));
}

TEST_F (FamilyPages, TheCardsMenuVerifiesAndUninstalls)
{
    auto& first = showFamily ("Pelorin");

    openMenuOf (first, skins);
    EXPECT_EQ (openMenuTexts(), juce::StringArray ({ "Verify (disabled)", "Download", "Uninstall (disabled)" }));
    ASSERT_TRUE (closeMenus());

    install (skins);
    ASSERT_TRUE (waitUntilShown (first, skins, "installed"));

    openMenuOf (first, skins);
    EXPECT_EQ (openMenuTexts(), juce::StringArray ({ "Verify", "Uninstall" }));
    ASSERT_TRUE (chooseMenuItem ("Verify"));
    ASSERT_TRUE (pumpUntil ([&]
        {
            return products().getProduct (skins).isIdle() && ! products().isQueuedForVerify (skins);
        },
        30000));
    EXPECT_EQ (products().getProduct (skins).state.load(), ProductState::installed);

    openMenuOf (first, skins);
    ASSERT_TRUE (chooseMenuItem ("Uninstall"));
    ASSERT_TRUE (waitForDialog ("Uninstall"));
    answer ("Uninstall");

    ASSERT_TRUE (waitUntilShown (first, skins, "download"));
    EXPECT_EQ (products().getProduct (skins).state.load(), ProductState::notInstalled);
}

TEST_F (FamilyPages, SearchAndFilterInTheExpansionsHeader)
{
    auto& first = showFamily ("Pelorin");
    auto* header = dynamic_cast<GUI_ExpHeader*> (items (first)[1]);
    ASSERT_NE (header, nullptr);

    // Typed into the search field, key by key.
    click (header->searchBox.editor);
    for (auto character : juce::String ("glass"))
        header->searchBox.editor.keyPressed (juce::KeyPress (character, {}, character));
    settle();
    EXPECT_EQ (cardIds (first), juce::Array<int> ({ glassHorizons }));

    header->searchBox.editor.setText ({}, true);
    settle();
    EXPECT_EQ (cardIds (first), juce::Array<int> ({ factoryLibrary, glassHorizons, skins }));

    // "Free" in the filter menu, ticked thereafter; a filter that hides
    // everything keeps the header so the filter can be changed back.
    focusWindow();
    ASSERT_TRUE (openMenuWith (header->filterButton));
    ASSERT_TRUE (chooseMenuItem ("Free"));
    EXPECT_EQ (cardIds (first), juce::Array<int> ({ skins }));

    header->searchBox.editor.setText ("factory", true);
    settle();
    EXPECT_TRUE (cardIds (first).isEmpty());
    ASSERT_EQ (items (first).size(), 2u);
    EXPECT_EQ (items (first)[1], header);
}

TEST_F (FamilyPages, AProductThatLeavesTheCatalogueWhileItsMenuIsOpenIsLeftAlone)
{
    openMenuOf (showFamily ("Pelorin"), glassHorizons);

    // The account no longer holds the product, and the list is fetched again.
    auto owned = catalogue["owned"];
    auto* pelorinData = owned["data"]["PELORIN"].getDynamicObject();
    juce::Array<juce::var> expansions;
    for (auto& product : *pelorinData->getProperty ("exp").getArray())
        if ((int) product["PRODUCT_ID"] != glassHorizons)
            expansions.add (product);
    pelorinData->setProperty ("exp", expansions);
    server->setCatalogue (catalogue);

    main->actionListenerCallback ("load_data");
    ASSERT_TRUE (pumpUntil ([&]
        {
            return main->getFamilyPages().size() == 3 && ! products().hasProduct (glassHorizons);
        },
        30000));

    // The menu outlived its card; its choice now does nothing.
    EXPECT_TRUE (chooseMenuItem ("Download"));
    pumpUntil ([]
        {
            return false;
        },
        200);

    EXPECT_FALSE (products().hasDownloadsQueued());
    EXPECT_FALSE (main->getMessageDialog().isOpen());
    EXPECT_EQ (cardIds (showFamily ("Pelorin")), juce::Array<int> ({ factoryLibrary, skins }));
}
TEST_F (FamilyPages, TheExpansionsHeaderStaysPinnedWhileCardsFadeOutBeneathIt)
{
    auto& first = showFamily ("Pelorin");
    auto* header = dynamic_cast<GUI_ExpHeader*> (items (first)[1]);
    auto* card = cardFor (first, factoryLibrary);
    ASSERT_TRUE (header != nullptr && card != nullptr);
    auto& viewport = first.getGrid().getViewport();
    const auto restingY = header->getParentComponent()->getY();

    // A short page, scrolled until the first row of cards reaches 10 pixels into the fade under the header.
    first.setSize (first.getWidth(), 300);
    settle();
    const auto cardTop = card->getParentComponent()->getY();
    viewport.setViewPosition (0, cardTop - 105);
    settle();

    ASSERT_EQ (viewport.getViewPositionY(), cardTop - 105);
    EXPECT_EQ (header->getParentComponent()->getY(), viewport.getViewPositionY()) << "the header is at the top";
    EXPECT_EQ (widget_testing::pixelAt (*card, 12, 2).getAlpha(), 0) << "above the fade the card is not drawn";
    EXPECT_GT (widget_testing::pixelAt (*card, 12, 60).getAlpha(), 0) << "below it the card is";

    viewport.setViewPosition (0, 0);
    settle();
    EXPECT_EQ (header->getParentComponent()->getY(), restingY) << "back in its row";
    EXPECT_GT (widget_testing::pixelAt (*card, 12, 2).getAlpha(), 0);
}

TEST_F (FamilyPages, ThePluginHeaderInstallsItsPlugin)
{
    auto& orvant = showFamily ("Orvant");
    auto* header = dynamic_cast<GUI_PluginHeader*> (items (orvant)[0]);
    ASSERT_NE (header, nullptr);
    EXPECT_EQ (header->versionLabel.getText(), "1.0.4");

    click (header->downloadButton);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return header->downloadButton.getButtonText() == "Latest Version";
        },
        60000));
    EXPECT_TRUE (header->downloadButton.isEnabled());
    EXPECT_EQ (products().getProduct (3001).state.load(), ProductState::installed);

    // Clicking "Latest Version" does nothing; the menu offers the rest.
    click (header->downloadButton);
    EXPECT_FALSE (products().hasDownloadsQueued());
    focusWindow();
    ASSERT_TRUE (openMenuWith (header->menuButton));
    EXPECT_EQ (openMenuTexts(), juce::StringArray ({ "Install (disabled)", "Uninstall", "Verify", "Version History" }));
}
} // namespace
