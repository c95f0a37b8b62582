/*
 * Runs a sidebar in a real window on top of a product manager filled with made-up families, and
 * checks what it reports, saves and paints. A test changes the settings or the manager first, then
 * productsChanged() tells the sidebar and pumps messages so that its buttons can be read. Page
 * choices come back through the callback into `selected`, while the remembered family travels
 * through the settings that test and sidebar share. The drawing tests read single pixels, so they
 * depend on the sizes fixed by the window.
 */
#include "app/views/GUI_Sidebar.h"
#include "app/views/Palette.h"
#include "app/views/ProgressFormatter.h"
#include "tests/app/ViewTestSupport.h"
#include "tests/products/ProductTestSupport.h"

using namespace view_testing;
using widget_testing::closeTo;
using widget_testing::pixelAt;

namespace
{
class SidebarTests : public product_tests::ManagerFixture
{
protected:
    void SetUp() override
    {
        // The formatter is built on the manager and the sidebar on both, so this order cannot
        // change.
        manager = makeManager();
        formatter = std::make_unique<ProgressFormatter> (*manager);
        sidebar = std::make_unique<GUI_Sidebar> (settings, *manager, *formatter, [this] (int page)
            {
                selected.add (page);
            });
        window.show (*sidebar, { 0, 0, 168, 700 });
    }

    void TearDown() override
    {
        // Taken down in the reverse order of SetUp, so that nothing is destroyed while an object
        // built on it still exists.
        sidebar.reset();
        formatter.reset();
        manager.reset();
    }

    /** Two families as a product list would give them, and the listeners told. */
    void loadFamilies()
    {
        // Orvant is added first, yet the tests expect Brenmar at index 0: button order does not
        // follow these calls.
        for (auto family : { "Orvant", "Brenmar" })
            manager->addFamily (family, true);

        // Brenmar gets two products but one button, as the sidebar shows families and not
        // products.
        add (*manager, product_tests::makeData (1, "BRENMAR", "main", "Brenmar"));
        add (*manager, product_tests::makeData (2, "BRENMAR", "exp", "Brenmar Essentials"));
        add (*manager, product_tests::makeData (3, "ORVANT", "main", "Orvant"));
        productsChanged();
    }

    void productsChanged()
    {
        sidebar->productsChanged();
        window.pump (50);
    }

    juce::StringArray buttonTexts() const
    {
        juce::StringArray texts;
        for (auto* button : sidebar->getFamilyButtons())
            texts.add (button->getButtonText());
        return texts;
    }

    // Family buttons in their order, then queue, then settings: with two families, { false, true,
    // false, false } means that the second family is selected.
    juce::Array<bool> toggles() const
    {
        juce::Array<bool> states;
        for (auto* button : sidebar->getFamilyButtons())
            states.add (button->getToggleState());
        states.add (sidebar->getQueueButton().getToggleState());
        states.add (sidebar->getSettingsButton().getToggleState());
        return states;
    }

    AppWindow window;
    std::unique_ptr<ProductManager> manager;
    std::unique_ptr<ProgressFormatter> formatter;
    std::unique_ptr<GUI_Sidebar> sidebar;
    // Pages the callback was given, oldest first: a family's button index, or -1 for the queue. It
    // is not cleared within a test.
    juce::Array<int> selected;
};

TEST_F (SidebarTests, FamiliesAppearWithTheListAndTheRememberedOneIsSelected)
{
    EXPECT_TRUE (sidebar->getFamilyButtons().isEmpty());
    EXPECT_EQ (toggles(), juce::Array<bool> ({ false, false }));

    // Set before the families load, because the sidebar looks for the remembered name when it is
    // told of them.
    settings.set ("/ui/selectedFamily", "Orvant");
    loadFamilies();

    EXPECT_EQ (buttonTexts(), juce::StringArray ({ "Brenmar", "Orvant" }));
    EXPECT_EQ (selected, juce::Array<int> ({ 1 }));
    EXPECT_EQ (toggles(), juce::Array<bool> ({ false, true, false, false }));

    // 39 high, 5 apart; the queue and settings buttons at the bottom.
    EXPECT_EQ (sidebar->getFamilyButtons()[1]->getBounds(), juce::Rectangle<int> (11, 44, 146, 39));
    // In the 700-pixel height the queue button runs from 571 to 638, and the settings button from
    // 643 to 682, which leaves the same 5-pixel gap between them and 18 pixels below.
    EXPECT_EQ (sidebar->getQueueButton().getBounds(), juce::Rectangle<int> (11, 700 - 129, 146, 67));
    EXPECT_EQ (sidebar->getSettingsButton().getBounds(), juce::Rectangle<int> (11, 700 - 57, 146, 39));

    // The queue page turns every other button off and is not remembered.
    window.click (sidebar->getQueueButton());
    EXPECT_EQ (selected.getLast(), -1);
    EXPECT_EQ (toggles(), juce::Array<bool> ({ false, false, true, false }));
    EXPECT_EQ (settings.get<juce::String> ("/ui/selectedFamily", {}), "Orvant");

    window.click (*sidebar->getFamilyButtons()[0]);
    EXPECT_EQ (selected.getLast(), 0);
    // Parsed from the file and not asked of `settings`, which shows that the click also saved the
    // choice to disk.
    EXPECT_EQ (juce::JSON::parse (settings.getFile())["ui"]["selectedFamily"].toString(), "Brenmar");

    // A remembered family that has gone: the first one, written back.
    settings.set ("/ui/selectedFamily", "Pelorin");
    productsChanged();
    EXPECT_EQ (selected.getLast(), 0);
    EXPECT_EQ (settings.get<juce::String> ("/ui/selectedFamily", {}), "Brenmar");
}

TEST_F (SidebarTests, WithoutFamiliesTheFirstPageIsAskedForAndNothingIsSaved)
{
    productsChanged();
    EXPECT_EQ (selected, juce::Array<int> ({ 0 }));
    // A save would have created the file, so its absence shows that page 0 was not stored as a
    // choice.
    EXPECT_FALSE (settings.getFile().existsAsFile());
}

TEST_F (SidebarTests, AFamilyWithAnUpdateGetsADot)
{
    // Neither a first-run check nor an automatic update may take the
    // product's state from under the test: it has no file list to check.
    for (auto family : { "Orvant", "Brenmar" })
        manager->setDeepVerified (family);
    manager->setAutoUpdate (false);
    loadFamilies();

    // Adding a family with its library folder queues a first-run pass, which
    // checks what is marked for update: it ends before the mark is set.
    ASSERT_TRUE (testing_support::pumpUntil ([this]
        {
            return ! manager->isCheckingProducts();
        }));

    // The reference is used again after the update, so the test relies on the sidebar keeping its
    // buttons when a product's state changes.
    auto& brenmar = *sidebar->getFamilyButtons()[0];
    // This gives (127, 19). The 116 is the width of the caption as drawn, so another font or
    // family name moves the dot.
    const juce::Point<int> dot (7 + 116 + 4, 19); // the dot's centre: x + 7 + text width, in the middle

    EXPECT_FALSE (brenmar.badge);
    EXPECT_FALSE (closeTo (pixelAt (brenmar, dot.x, dot.y), color::updateBadge, 10));

    // One of Brenmar's two products is enough to mark the family. The sidebar is not told by hand
    // here: the badge has to arrive through the message loop, hence the wait.
    manager->updateProduct (2, [] (product::Instance& product)
        {
            product.state = ProductState::updateAvailable;
        });
    EXPECT_TRUE (testing_support::pumpUntil ([&brenmar]
        {
            return brenmar.badge;
        }));
    EXPECT_FALSE (sidebar->getFamilyButtons()[1]->badge);
    EXPECT_TRUE (closeTo (pixelAt (brenmar, dot.x, dot.y), color::updateBadge, 10));
}

TEST_F (SidebarTests, TheQueueCountIsACircleForOneDigitAndAPillForMore)
{
    auto& queue = sidebar->getQueueButton();
    const auto w = queue.getWidth();

    // The size is set directly, without real downloads, so the button has to be repainted and the
    // window pumped before its pixels are read.
    formatter->queueSize = 5;
    queue.repaint();
    window.pump();
    EXPECT_TRUE (closeTo (pixelAt (queue, w - 27, 20), color::sidebarText, 10)) << "left edge of the 16-pixel circle";
    // Just outside the circle for one digit. The same pixel is read again with 12 queued, when the
    // pill has to cover it.
    EXPECT_TRUE (closeTo (pixelAt (queue, w - 32, 20), color::queueBox, 10));

    formatter->queueSize = 12;
    queue.repaint();
    window.pump();
    EXPECT_TRUE (closeTo (pixelAt (queue, w - 32, 20), color::sidebarText, 10)) << "the pill grows to the left";
}
} // namespace
