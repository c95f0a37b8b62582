#include <gtest/gtest.h>

#include "support/AppGlobals.h"
#include "support/HomeFolders.h"
#include "tests/support/ScopedTmpfsMount.h"
#include "tests/support/TestHelpers.h"

// The product-data cache's folders at the start: those that are there are
// judged, and none is made, so that a full disk costs what the cache would
// have kept, not the start.
TEST (HomeFoldersStart, AFullDiskWithoutTheCacheFoldersStillOpensTheHomeAndMakesNone)
{
    struct HfStartCase
    {
        const char* what;
        juce::StringArray there; // below the application-data folder
    };

    const HfStartCase cases[] = {
        // The log folder of a home that has run before, which the start holds.
        { "no cache", { "log" } },
        { "the cache without its folders", { "cache", "log" } },
        { "the cache without one of them", { "cache", "cache/images", "cache/products", "log" } },
        // Without it, the run only goes without a log file.
        { "neither the cache nor the log folder", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const testing_support::ScopedTestRoot root;
        const auto data = applicationDataFolder();
        const testing_support::ScopedTmpfsMount full (data, "size=64k,nr_inodes=16,mode=0700");

        if (! full.isMounted())
        {
            GTEST_SKIP() << full.getError();
        }

        for (const auto& folder : c.there)
        {
            ASSERT_TRUE (data.getChildFile (folder).createDirectory());
        }

        full.fill();
        ASSERT_FALSE (data.getChildFile ("made").createDirectory()) << "the disk is not full";

        juce::String why;
        const auto home = Quelm::HomeFolders::open (&why);
        EXPECT_TRUE (home.isValid()) << why;
        EXPECT_TRUE (why.isEmpty()) << why;

        juce::StringArray found;
        for (const auto& entry : juce::RangedDirectoryIterator (data, true, "*", juce::File::findDirectories))
            found.add (entry.getFile().getRelativePathFrom (data));

        found.sort (false);
        EXPECT_EQ (found.joinIntoString (", "), c.there.joinIntoString (", "));
        EXPECT_EQ (home.applicationDataLog.isValid(), c.there.contains ("log"));
    }
}
