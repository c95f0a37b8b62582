/*
 * Checks three things with fixed inputs: the sort order between two products, the version and
 * badge texts of the plug-in header, and the pictures that header loads from disk. The first two
 * tests fill a fresh manager through addProduct and refer to the products by the ids it returns.
 * The last one leaves the manager's products alone: it writes picture files first and then opens a
 * cache to read them by URL.
 */
#include "app/views/GUI_ContentArea.h"
#include "app/views/GUI_PluginHeader.h"
#include "net/Metadata.h"
#include "platform/UsersFolder.h"
#include "tests/products/ProductTestSupport.h"

// The orders of a page's expansions and the plug-in header's texts.

namespace
{
// GoogleTest builds a new fixture for each test, so the manager starts anew and ids restart at 1.
class ContentOrder : public product_tests::ManagerFixture
{
protected:
    void SetUp() override { manager = makeManager(); }

    int addProduct (const juce::String& name, const juce::String& released = "2024-01-01",
        const juce::String& paid = "2024-01-01")
    {
        // The id is raised before use, so the value returned below is the one this product was
        // stored under.
        auto data = product_tests::makeData (++lastId, "PELORIN", "exp", name);
        data.RELEASEDATE = released;
        data.PAYMENT_DATE = paid;
        add (*manager, std::move (data));
        return lastId;
    }

    bool before (int order, int a, int b) const { return GUI_ContentArea::comesBefore (*manager, order, a, b); }

    std::unique_ptr<ProductManager> manager;
    int lastId = 0;
};

TEST_F (ContentOrder, NamesCompareNaturallyWithoutCaseAndDatesPutTheLatestFirst)
{
    // Compared character by character, "pad 10" would come first, as '1' sorts before '9'.
    const auto pad9 = addProduct ("Pad 9");
    const auto pad10 = addProduct ("pad 10");
    const auto spaced = addProduct ("Glass Horizons");
    const auto noBreak = addProduct (juce::String ("Glass") + juce::String::charToString (0xa0) + "Horizons");
    // The two dates run in opposite directions: Zebra was released earlier but paid for later than
    // Alpha. Mixing up orders 2 and 3 would therefore flip the results.
    const auto older = addProduct ("Zebra", "2023-05-01", "2024-06-01");
    const auto newer = addProduct ("Alpha", "2024-05-01", "2023-06-01");
    // Shares both dates with Alpha, which leaves the name to decide.
    const auto sameDay = addProduct ("Beta", "2024-05-01", "2023-06-01");

    struct Case
    {
        int order, a, b;
        bool expected;
    };

    // Pairs that are false both ways round are ties: a strict ordering, as sorting needs, must not
    // put either one first.
    for (auto [order, a, b, expected] : std::initializer_list<Case> {
             { 1, pad9, pad10, true }, // digits by value, case ignored
             { 1, pad10, pad9, false },
             { 1, spaced, noBreak, false }, // a no-break space is a space
             { 1, noBreak, spaced, false },
             { 3, newer, older, true }, // release date, latest first
             { 3, older, newer, false },
             { 3, newer, sameDay, true }, // the same day: by name
             { 2, older, newer, true },   // purchase date
             { 2, sameDay, newer, false },
         })
    {
        EXPECT_EQ (before (order, a, b), expected) << "order " << order << ": " << a << " before " << b;
    }
}

TEST_F (ContentOrder, ThePluginHeadersVersionAndBadge)
{
    const juce::String arrow = juce::String::fromUTF8 (" \xe2\x86\x92 ");

    // The arrow takes both the update state and two differing versions; otherwise the second
    // version stands alone.
    EXPECT_EQ (GUI_PluginHeader::versionText (ProductState::updateAvailable, "1.0", "1.1"), "1.0" + arrow + "1.1");
    EXPECT_EQ (GUI_PluginHeader::versionText (ProductState::updateAvailable, "1.1", "1.1"), "1.1");
    EXPECT_EQ (GUI_PluginHeader::versionText (ProductState::updateAvailable, "", "1.1"), arrow + "1.1");
    EXPECT_EQ (GUI_PluginHeader::versionText (ProductState::installed, "1.0", "1.1"), "1.1");

    // This is 20 May, 10 days after the payment date below.
    const auto now = juce::Time (2024, 4, 20, 12, 0); // months count from 0
    const auto id = addProduct ("Pelorin", "2024-05-01", "2024-05-10");
    auto& product = manager->getProduct (id);

    EXPECT_EQ (GUI_PluginHeader::badgeFor (product, now), "NEW");
    product.state = ProductState::updateAvailable;
    EXPECT_EQ (GUI_PluginHeader::badgeFor (product, now), "UPDATE") << "an update wins over new";
    product.state = ProductState::installed;
    // Now 49 days before the clock, while the release is still 19 days old: the payment date alone
    // removes the badge.
    product.data.PAYMENT_DATE = "2024-04-01";
    EXPECT_EQ (GUI_PluginHeader::badgeFor (product, now), "");
}
TEST_F (ContentOrder, ThePluginHeaderReadsOnlyPicturesFromTheCache)
{
    const auto write = [] (const juce::String& name, const juce::String& text)
    {
        const auto file = Metadata::getPictureFile (name);
        EXPECT_TRUE (file.getParentDirectory().createDirectory());
        EXPECT_TRUE (file.replaceWithText (text));
    };

    // 20000 levels, none closed: a parser that recurses per element would go that deep into the
    // stack.
    juce::String deep;
    for (int i = 0; i < 20000; ++i)
        deep << "<g>";

    write ("logo.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10"><rect width="20" height="10"/></svg>)");
    write ("deep.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\">" + deep);
    write ("stuck.svg", "<svg><g><?pi?></g></svg");
    write ("shot.png", "not a picture");

    const Quelm::ProductDataCache cache (platform::UsersFolder::openPrivate (applicationDataFolder(), 0700));
    // The file written as logo.svg answers for logo_1714640400.svg, so the underscore and number
    // are not part of the cached name.
    auto logo = GUI_PluginHeader::loadPicture (cache, "https://cdn.quelm.test/images/logo_1714640400.svg");
    // Stops the test here on null, since the bounds are read through the pointer next. They come
    // from 20 x 10 scaled by 27.6.
    ASSERT_NE (logo, nullptr);
    // Drawn at its own proportions, as large as the header asks.
    EXPECT_EQ (logo->getDrawableBounds(), juce::Rectangle<float> (0.0f, 0.0f, 552.0f, 276.0f));

    // Deeply nested or malformed text, something that is no picture, a file
    // not fetched yet: nothing, at once.
    for (auto url : { "https://cdn.quelm.test/images/deep_1.svg", "https://cdn.quelm.test/images/stuck_1.svg",
             "https://cdn.quelm.test/images/7_shot_1.png", "https://cdn.quelm.test/images/absent_1.svg" })
        EXPECT_EQ (GUI_PluginHeader::loadPicture (cache, url), nullptr) << url;
}
} // namespace
