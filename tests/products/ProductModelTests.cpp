/*
 * Checks how product data is read from a server list entry, and how a product's run-time record
 * behaves once threads share it. The first tests parse JSON literals through one helper and
 * compare the fields, defaults and colours that come out. The next ones swap the file list of an
 * instance while a reader still holds the old one, on one thread and then on two. The last ones
 * feed progress values with made-up clock times to the report throttle, and sort products by
 * display name through a real manager.
 */
#include "tests/products/ProductTestSupport.h"
#include "tests/support/ScopedThread.h"

#include <thread>

namespace
{
using product_tests::makeData;

// U+00A0, built from its code point so that the expected names don't depend on the encoding of
// this source file.
const juce::String nbsp = juce::String::charToString ((juce::juce_wchar) 0x00a0);

// The literal has to be valid JSON: on a syntax error juce::JSON::parse returns a void var rather
// than failing the test. The family name comes from the caller, not from the entry, hence the
// fixed text.
ProductData parseListEntry (const juce::String& json)
{
    return ProductData::fromListEntry (juce::JSON::parse (json), "Family Name");
}
} // namespace

TEST (ProductData, AnEmptyObjectGivesTheDefaults)
{
    const auto data = parseListEntry ("{}");

    EXPECT_EQ (data.PRODUCT_ID, 0);
    EXPECT_EQ (data.familyName, "Family Name");
    EXPECT_TRUE (data.FAMILY.isEmpty());
    EXPECT_TRUE (data.DISPLAY_NAME.isEmpty());
    // This default stands for a missing key only; a VERSION that is present but empty stays empty,
    // as the next test expects.
    EXPECT_EQ (data.VERSION, "0.0.0");
    EXPECT_FALSE (data.HAS_VST2 || data.HAS_VST3 || data.HAS_AU || data.HAS_AAX || data.HAS_CLAP);
    // The one HAS_ flag that is true when the list doesn't mention it.
    EXPECT_TRUE (data.HAS_CONTENT);
    EXPECT_FALSE (data.FREE);
    EXPECT_FALSE (data.inDevelopment);
    EXPECT_EQ (data.PRIMARY_COLOR, juce::Colour ((juce::uint8) 80, (juce::uint8) 82, (juce::uint8) 84, (juce::uint8) 255));
    EXPECT_TRUE (data.PAYMENT_DATE.isEmpty());
    EXPECT_TRUE (data.PLUGIN_FILES.isEmpty());
    EXPECT_TRUE (data.ARDENO_REQUIREMENTS.isEmpty());
}

TEST (ProductData, ConvertsEachKeyTheWayTheListMeansIt)
{
    const auto data = parseListEntry (R"({
        "PRODUCT_ID": "123", "FAMILY": "PELORIN", "CATEGORY": "exp", "STATUS": "IN DEVELOPMENT",
        "DISPLAY_NAME": "Bass_Pack_2", "DISPLAY_NAME_SHORT": "Bass_2", "VERSION": "",
        "HAS_VST3": true, "HAS_AU": 1, "HAS_CONTENT": false, "PLUGIN_FILES": "A, B,,C",
        "PRIMARY_COLOR": "#12345678", "ARDENO_PARENTS": [123, "456", 7.9], "ARDENO_REQUIREMENTS": 5,
        "PAYMENT_DATE": "0000-00-00", "RELEASEDATE": "2024-02-03", "LAST_MODIFICATION": "stamp"
    })");

    EXPECT_EQ (data.PRODUCT_ID, 123);
    EXPECT_EQ (data.FAMILY, "PELORIN");
    EXPECT_EQ (data.CATEGORY, "exp");
    EXPECT_TRUE (data.inDevelopment);
    // Underscores become no-break spaces in the long name, while the short name below keeps its
    // underscore.
    EXPECT_EQ (data.DISPLAY_NAME, "Bass" + nbsp + "Pack" + nbsp + "2");
    EXPECT_EQ (data.DISPLAY_NAME_SHORT, "Bass_2");
    EXPECT_EQ (data.VERSION, "");
    EXPECT_TRUE (data.HAS_VST3);
    EXPECT_TRUE (data.HAS_AU);
    EXPECT_FALSE (data.HAS_VST2);
    EXPECT_FALSE (data.HAS_CONTENT);
    // Split at the commas, trimmed, and the empty piece between the two commas dropped: four
    // pieces give three names.
    EXPECT_EQ (data.PLUGIN_FILES, juce::StringArray ({ "A", "B", "C" }));
    // Of eight digits the first two stand where alpha would be. 0x12 is discarded and the colour
    // is made opaque.
    EXPECT_EQ (data.PRIMARY_COLOR, juce::Colour ((juce::uint8) 0x34, (juce::uint8) 0x56, (juce::uint8) 0x78, (juce::uint8) 255));
    // Numbers and numeric text may be mixed in one array, and a fraction is cut off, not rounded:
    // 7.9 gives 7.
    EXPECT_EQ (data.ARDENO_PARENTS, juce::Array<int> ({ 123, 456, 7 }));
    // A bare 5 where an array belongs gives an empty list, not a list of one.
    EXPECT_TRUE (data.ARDENO_REQUIREMENTS.isEmpty());
    // An all-zero payment date counts as none, so the release date takes its place.
    EXPECT_EQ (data.PAYMENT_DATE, "2024-02-03");
    EXPECT_EQ (data.LAST_MODIFICATION, "stamp");
}

TEST (ProductData, SmallConversionsTable)
{
    struct Case
    {
        const char* json;
        int id;
        bool inDevelopment;
        int pluginFiles;
        juce::String paymentDate;
    };

    // The columns for keys a row leaves out hold the defaults. Number text is read up to the first
    // character that doesn't fit, so " -42x" gives -42 and "abc" gives 0. The status must match in
    // case: "in development" in small letters leaves the flag false.
    const Case cases[] = {
        { R"({"PRODUCT_ID": 123})", 123, false, 0, "" },
        { R"({"PRODUCT_ID": "abc"})", 0, false, 0, "" },
        { R"({"PRODUCT_ID": " -42x"})", -42, false, 0, "" },
        { R"({"STATUS": "in development"})", 0, false, 0, "" },
        { R"({"PLUGIN_FILES": " , "})", 0, false, 0, "" },
        { R"({"PLUGIN_FILES": "One"})", 0, false, 1, "" },
        { R"({"PAYMENT_DATE": "2023-01-01", "RELEASEDATE": "2020-01-01"})", 0, false, 0, "2023-01-01" },
        { R"({"RELEASEDATE": "2020-01-01"})", 0, false, 0, "2020-01-01" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        const auto data = parseListEntry (c.json);
        EXPECT_EQ (data.PRODUCT_ID, c.id);
        EXPECT_EQ (data.inDevelopment, c.inDevelopment);
        EXPECT_EQ (data.PLUGIN_FILES.size(), c.pluginFiles);
        EXPECT_EQ (data.PAYMENT_DATE, c.paymentDate);
    }
}

TEST (ProductData, ColourTable)
{
    const auto grey = ProductData::defaultColour();

    // Black and unreadable text fall back to the default grey just as an empty text does. In the
    // last row the eight digits that count are ABCDEF12; AB is then replaced by ff, which leaves
    // ffcdef12.
    const std::pair<const char*, juce::Colour> cases[] = {
        { "", grey },
        { "#000000", grey },
        { "zzz", grey },
        { "#00ff00", juce::Colour (0xff00ff00) },
        { "#12345678", juce::Colour (0xff345678) },
        { "0x00ABCDEF12", juce::Colour (0xffcdef12) }, // only the last eight digits count
    };

    for (auto& [text, expected] : cases)
    {
        SCOPED_TRACE (text);
        EXPECT_EQ (ProductData::parseColour (text), expected);
        EXPECT_EQ (ProductData::parseColour (text).getAlpha(), 255);
    }
}

//==============================================================================
TEST (ProductInstance, StartsIdleWithAnEmptyListThatIsNeverNull)
{
    product::Instance instance;

    EXPECT_EQ (instance.state.load(), ProductState::unknown);
    EXPECT_EQ (instance.action.load(), product::Instance::ProdAction::none);
    EXPECT_TRUE (instance.isIdle());
    EXPECT_TRUE (instance.visible);
    EXPECT_FALSE (instance.fileListParsing.load());
    EXPECT_EQ (instance.progress.completion.load(), 0.0);

    const auto list = instance.getFileList();
    ASSERT_NE (list, nullptr);
    EXPECT_TRUE (list->files.empty());
    EXPECT_TRUE (list->urls.empty());
    EXPECT_EQ (list->totalLength, 0);

    // The action alone decides this here: the state is still unknown, as it was when the instance
    // counted as idle.
    instance.action = product::Instance::ProdAction::verifying;
    EXPECT_FALSE (instance.isIdle());
}

TEST (ProductInstance, AReaderKeepsItsListWhenTheListIsReplaced)
{
    product::Instance instance;

    auto first = std::make_shared<product::FileList>();
    first->addFile ("$pelorin$/a.plrs", 10, 0x1234u, {});
    // Addresses are keyed by the number given to addFile as its third argument; getUrl finds the
    // file's address through it.
    first->urls[0x1234u] = "https://127.0.0.1/a";
    first->totalLength = 10;
    instance.replaceFileList (first);

    const auto held = instance.getFileList();

    auto second = std::make_shared<product::FileList>();
    second->addFile ("$pelorin$/b.plrs", 20, 0x5678u, {});
    instance.replaceFileList (second);

    // The copy still sees the list it took, whole; new readers see the new one.
    ASSERT_EQ (held->files.size(), 1u);
    EXPECT_EQ (held->files.front().name, "$pelorin$/a.plrs");
    EXPECT_EQ (held->getUrl (held->files.front()), "https://127.0.0.1/a");
    EXPECT_EQ (instance.getFileList()->files.front().name, "$pelorin$/b.plrs");
    // Nothing was stored under 0x5678, so the lookup gives an empty text.
    EXPECT_EQ (instance.getFileList()->getUrl (instance.getFileList()->files.front()), "");

    // Working fields change through the const list, and every holder sees them.
    held->files.front().bytesDownloaded = 7;
    held->files.front().isValid = true;
    // Seen through the pointer the test kept, which shows that the instance shares the very list
    // it was given and makes no copy.
    EXPECT_EQ (first->files.front().bytesDownloaded.load(), 7);
    EXPECT_TRUE (first->files.front().isValid.load());
}

TEST (ProductInstance, ReplacingTheListWhileOthersReadIsSafe)
{
    product::Instance instance;
    std::atomic<bool> stop { false };
    std::atomic<juce::int64> seen { 0 };

    testing_support::ScopedThread reader (
        [&]
        {
            while (! stop)
            {
                // Taken once per pass and held in a local, so the list outlives its replacement
                // while the loop walks it.
                const auto list = instance.getFileList();
                for (auto& file : list->files)
                    seen += file.size;
            }
        },
        [&]
        {
            stop = true;
        });

    for (int round = 0; round < 2000; ++round)
    {
        // A new list each round, filled before it is handed over; a list that readers may already
        // hold is not added to.
        auto list = std::make_shared<product::FileList>();
        for (int i = 0; i < 8; ++i)
            list->addFile ("f" + juce::String (i), 1, (juce::uint32) i, {});
        instance.replaceFileList (std::move (list));
    }

    // Set before the join, which would otherwise wait for a loop that doesn't end.
    stop = true;
    reader.join();
    EXPECT_EQ (instance.getFileList()->files.size(), 8u);
    // Read after the join, when no pass is half done. A pass adds 8 (eight files of size 1), or 0
    // for the initial empty list, so the sum stays a multiple of 8.
    EXPECT_EQ (seen.load() % 8, 0); // never a half-built list
}

//==============================================================================
TEST (ProgressThrottle, ReportsFirstCompletionOnceAndSmallOrQuickStepsNever)
{
    product::Instance::Progress progress;
    auto& field = progress.actionProgress;

    struct Step
    {
        double value;
        juce::int64 now;
        bool reported;
        double fieldAfter;
    };

    // The rows run in order on one progress object, so each depends on the reports before it, and
    // moving or removing one changes what later rows should expect.
    const Step steps[] = {
        { 0.0005, 1000, false, 0.0 },    // grew less than 0.001
        { 0.0010, 1000, true, 0.0010 },  // 0.001 and long after the last report (time 0)
        { 0.5000, 1049, false, 0.0010 }, // big step, but only 49 ms later
        { 0.5000, 1050, true, 0.5000 },  // 50 ms later
        { 0.5005, 2000, false, 0.5000 }, // too small however late
        { 0.4000, 3000, false, 0.5000 }, // never backwards
        { 1.0000, 3001, true, 1.0000 },  // reaching 1 is reported at once
        { 1.0000, 9000, false, 1.0000 }, // and only the first time
        { 1.2000, 9999, false, 1.0000 },
    };

    for (auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.value) + " at " + juce::String (step.now));
        const auto before = progress.lastProgressTime.load();
        EXPECT_EQ (progress.claimReport (field, step.value, step.now), step.reported);
        EXPECT_DOUBLE_EQ (field.load(), step.fieldAfter);
        // A refused step must leave the time alone. If the refusal at 1049 had moved it, the step
        // at 1050 would come 1 ms later, not 50, and be refused too.
        EXPECT_EQ (progress.lastProgressTime.load(), step.reported ? step.now : before);
    }
}

TEST (ProgressThrottle, ReachingOneIsReportedEvenRightAfterAnotherReport)
{
    product::Instance::Progress progress;
    EXPECT_TRUE (progress.claimReport (progress.completion, 0.9, 100));
    // Only 1 ms after the last report, which would be too soon for a value below 1.
    EXPECT_TRUE (progress.claimReport (progress.completion, 1.0, 101));
    EXPECT_FALSE (progress.claimReport (progress.completion, 1.0, 500));
}

//==============================================================================
using ProductNameOrder = product_tests::ManagerFixture;

TEST_F (ProductNameOrder, SortsNaturallyIgnoringCaseAndNoBreakSpaces)
{
    auto manager = makeManager();

    // Products 1 and 5 differ only in case and in the kind of space, so they compare as equal.
    // "Pack 10" comes after both because 10 is compared as a number; by characters it would come
    // first.
    const std::pair<int, juce::String> names[] = {
        { 1, "Pack" + nbsp + "2" }, { 2, "Pack 10" }, { 3, "alpha" }, { 4, "Beta" }, { 5, "pack 2" }
    };

    for (auto& [id, name] : names)
        add (*manager, makeData (id, "F", "exp", name));

    auto ids = manager->getProductIds();
    std::stable_sort (ids.begin(), ids.end(), [&] (int a, int b)
        {
            return manager->compareProductNames (a, b);
        });

    // That 1 stands before 5 rests on the stable sort keeping equal names in the order
    // getProductIds gave them.
    EXPECT_EQ (ids, juce::Array<int> ({ 3, 4, 1, 5, 2 }));

    // Equal names sort before each other neither way.
    EXPECT_FALSE (manager->compareProductNames (1, 5));
    // Sorting needs this: a comparison that put equal names before each other both ways would
    // break the strict weak ordering std::stable_sort requires.
    EXPECT_FALSE (manager->compareProductNames (5, 1));
}
