/*
 * Checks what the manager answers when asked for products by id, for content folders by family
 * name, and for the products that match a search and a filter. Products are added straight to the
 * manager, and state and action are set by hand, so no job runs. One test reads paths on a second
 * thread while folders change. The filter tests pass in the current time, which keeps their day
 * counts exact.
 */
#include "tests/products/ProductTestSupport.h"
#include "tests/support/ScopedThread.h"

#include "support/Logging.h"

#include <atomic>
#include <thread>

namespace
{
using product_tests::makeData;
using Action = product::Instance::ProdAction;

// Keeps only the day and drops the time. A negative count gives a future date: -3 is three days
// from now.
juce::String dateDaysBefore (juce::Time now, int days)
{
    return (now - juce::RelativeTime::days (days)).formatted ("%Y-%m-%d");
}

bool logHolds (const juce::String& text)
{
    for (auto& entry : Quelm::Logging::getInstance()->getEntries())
        if (entry.text == text && entry.level == Quelm::LogLevel::error)
            return true;

    return false;
}
} // namespace

using ProductLookup = product_tests::ManagerFixture;

TEST_F (ProductLookup, AnUnknownIdGivesTheSharedEmptyProductAndLogs)
{
    auto manager = makeManager();
    add (*manager, makeData (5, "F", "exp", "Five"));

    auto& first = manager->getProduct (0);
    auto& second = manager->getProduct (0);

    // The same address twice: a miss hands out one shared object, so callers get a valid reference
    // for an unknown id too.
    EXPECT_EQ (&first, &second);
    EXPECT_EQ (first.state.load(), ProductState::unknown);
    EXPECT_EQ (first.action.load(), Action::none);
    EXPECT_EQ (first.data.PRODUCT_ID, 0);
    EXPECT_TRUE (logHolds ("Unknown product id: 0"));

    EXPECT_EQ (&manager->getProgress (0), &first.progress);
    EXPECT_EQ (manager->getProduct (5).data.DISPLAY_NAME, "Five");
    EXPECT_TRUE (manager->hasProduct (5));
    // Asked after several lookups of id 0, so it also shows that a miss adds nothing to the list.
    EXPECT_FALSE (manager->hasProduct (0));
}

TEST_F (ProductLookup, IdsKeepListOrderAndDuplicates)
{
    auto manager = makeManager();
    add (*manager, makeData (3, "F", "exp", "Three"));
    add (*manager, makeData (1, "F", "exp", "One"));
    add (*manager, makeData (3, "F", "exp", "Three again"));

    EXPECT_EQ (manager->getProductIds(), juce::Array<int> ({ 3, 1, 3 }));
    // With a repeated id the lookup gives the product added last, while the id list keeps both
    // entries.
    EXPECT_EQ (manager->getProduct (3).data.DISPLAY_NAME, "Three again");
}

TEST_F (ProductLookup, ContentFolderComesFromTheLowerCasePlaceholder)
{
    auto manager = makeManager();
    manager->placeholders["$brenmar$"] = "/Library/Brenmar Content";

    EXPECT_EQ (manager->getContentFolder ("Brenmar"), "/Library/Brenmar Content");
    EXPECT_EQ (manager->getContentFolder ("BRENMAR"), "/Library/Brenmar Content");
    EXPECT_EQ (manager->getContentFolder ("Quiet"), "");
    EXPECT_EQ (manager->getContentFolder ("tmp"), manager->placeholders["$tmp$"]);
}

TEST_F (ProductLookup, PathsExpandOnAPoolThreadWhileFoldersAreSet)
{
    auto manager = makeManager();
    const auto library = root.get().getChildFile ("Libraries");
    std::atomic<bool> stop { false };
    std::atomic<int> rounds { 0 };

    // A pool job's reading, while the message thread adds families (the map
    // grows and rehashes) and changes a folder that is being read.
    testing_support::ScopedThread reader (
        [&]
        {
            while (! stop)
            {
                const auto path = manager->expandPath ("$family3$/Samples/a.plrs");
                // Empty until Family3 is first set, and from then on a whole path. Anything else
                // would be a value read in the middle of a change.
                EXPECT_TRUE (path.isEmpty() || path.endsWith ("/Samples/a.plrs")) << path;
                manager->getContentFolder ("Family7");
                ++rounds;
            }
        },
        [&]
        {
            // Ends the loop if the ASSERT below leaves the test before stop is set there.
            stop = true;
        });

    // Waits for one full round of the reader; otherwise the 120 writes could be over before the
    // thread had started.
    ASSERT_TRUE (testing_support::pumpUntil ([&]
        {
            return rounds > 0;
        }));

    for (int i = 0; i < 120; ++i)
    {
        manager->setLibraryFolder ("Family" + juce::String (i), library.getChildFile (juce::String (i)), false);
        // Overwrites the same key in each round, also when i is 3 and the line above has just set
        // it to "3". The last round, i = 119, leaves "3-119".
        manager->setLibraryFolder ("Family3", library.getChildFile ("3-" + juce::String (i)), false);
    }

    stop = true;
    reader.join();
    EXPECT_EQ (manager->getContentFolder ("Family119"), library.getChildFile ("119").getFullPathName());
    EXPECT_EQ (manager->expandPath ("$family3$/x"), library.getChildFile ("3-119/x").getFullPathName());
}

TEST_F (ProductLookup, SearchAndFilterTable)
{
    auto manager = makeManager();
    const auto now = juce::Time::getCurrentTime();

    struct Product
    {
        int id;
        const char* name;
        ProductState state;
        Action action;
        bool free;
        juce::String paid;
    };

    const Product catalogue[] = {
        { 1, "Bass_Pack_2", ProductState::installed, Action::none, false, dateDaysBefore (now, 400) },
        { 2, "Keys", ProductState::updateAvailable, Action::verifying, true, dateDaysBefore (now, 30) },
        { 3, "Drums", ProductState::notInstalled, Action::queued, false, dateDaysBefore (now, 31) },
        { 4, "Pads", ProductState::unknown, Action::uninstalling, false, "" },
        { 5, "Leads", ProductState::notAvailable, Action::downloading, false, dateDaysBefore (now, -3) },
        { 6, "Strings", ProductState::incompatible, Action::none, true, "0000-00-00" },
    };

    for (auto& p : catalogue)
    {
        auto data = ProductData::fromListEntry (juce::JSON::parse ("{}"), "F");
        data.PRODUCT_ID = p.id;
        // The underscores in the table become no-break spaces, so the search "pack 2" with a plain
        // space must still find "Bass_Pack_2".
        data.DISPLAY_NAME = juce::String (p.name).replaceCharacter ('_', (juce::juce_wchar) 0x00a0);
        data.FREE = p.free;
        data.PAYMENT_DATE = p.paid;
        add (*manager, std::move (data));

        // State and action belong to the manager's product and not to its data, so they can be set
        // only after add.
        manager->getProduct (p.id).state = p.state;
        manager->getProduct (p.id).action = p.action;
    }

    struct Case
    {
        const char* search;
        int filter;
        std::set<int> visible;
    };

    // Searches ignore case and accept ? and * as wildcards; "A" finds Bass, Pads and Leads. Filter
    // 1 shows installed products, including those with an update, and 2 the rest. Filter 4 shows
    // verifying, queued and downloading products but not the one uninstalling. Filter 6 takes
    // payments 30 days old or in the future, not 31 days old. Unknown filters such as 7 and -1
    // show nothing.
    const Case cases[] = {
        { "", 0, { 1, 2, 3, 4, 5, 6 } },
        { "bass", 0, { 1 } },
        { "b?ss", 0, { 1 } },
        { "pack 2", 0, { 1 } },
        { "**ass", 0, { 1 } },
        { "A", 0, { 1, 4, 5 } },
        { "", 1, { 1, 2 } },
        { "", 2, { 3, 4, 5, 6 } },
        { "", 3, { 2 } },
        { "", 4, { 2, 3, 5 } },
        { "", 5, { 2, 6 } },
        { "", 6, { 2, 5 } },
        { "keys", 6, { 2 } },
        { "drums", 6, {} },
        { "", 7, {} },
        { "", -1, {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("search \"") + c.search + "\" filter " + juce::String (c.filter));
        manager->applyFilter (c.search, c.filter, now);

        std::set<int> visible;
        for (auto id : manager->getProductIds())
            if (manager->getProduct (id).visible)
                visible.insert (id);

        EXPECT_EQ (visible, c.visible);
    }
}

TEST_F (ProductLookup, NewMeansFewerThanThirtyOneDaysSinceLocalMidnightOfThePaymentDay)
{
    auto manager = makeManager();

    auto data = makeData (1, "F", "exp", "One");
    data.PAYMENT_DATE = "2024-03-01 12:34:56";
    add (*manager, std::move (data));

    // Months count from 0 in juce::Time, so 2 is March; the last argument asks for local time.
    const juce::Time midnight (2024, 2, 1, 0, 0, 0, 0, true);

    // One second short of 31 full days still counts as new, and exactly 31 days does not. The
    // 12:34:56 of the payment is ignored; counted in, it would keep the product new for half a day
    // longer.
    manager->applyFilter ({}, 6, midnight + juce::RelativeTime::days (31) - juce::RelativeTime::seconds (1));
    EXPECT_TRUE (manager->getProduct (1).visible);

    manager->applyFilter ({}, 6, midnight + juce::RelativeTime::days (31));
    EXPECT_FALSE (manager->getProduct (1).visible);
}
