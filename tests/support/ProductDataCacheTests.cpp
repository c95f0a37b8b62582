#include <gtest/gtest.h>

#include "platform/UsersFolder.h"
#include "support/AppGlobals.h"
#include "support/ProductDataCache.h"
#include "tests/support/ScopedThread.h"
#include "tests/support/TestHelpers.h"

#include <vector>

// The picture, list and record threads all reach a cache whose folders are
// not there yet: each folder is made and judged once, and every file lands.
TEST (ProductDataCacheThreads, FirstWritesFromSeveralThreadsAtOnceKeepEveryFile)
{
    using Part = Quelm::ProductDataCache::Part;
    const testing_support::ScopedTestRoot root;
    const Quelm::ProductDataCache cache (platform::UsersFolder::openPrivate (applicationDataFolder(), 0700));
    constexpr int pdcThreads = 6;
    constexpr int pdcFilesEach = 20;
    const Part parts[] = { Part::products, Part::verified, Part::images };
    std::vector<juce::String> failures (pdcThreads);

    {
        std::vector<testing_support::ScopedThread> threads;

        for (int t = 0; t < pdcThreads; ++t)
            threads.emplace_back ([&, t]
                {
                    for (int i = 0; i < pdcFilesEach; ++i)
                    {
                        const auto part = parts[(t + i) % 3];
                        const auto name = juce::String (t) + "-" + juce::String (i) + ".json";
                        const auto text = name + " of thread " + juce::String (t);
                        juce::String why;
                        bool refused = false;

                        if (! cache.write (part, name, text.toRawUTF8(), text.getNumBytesAsUTF8(), why, refused))
                            failures[(size_t) t] << "write " << name << ": " << why << "\n";
                        else if (cache.read (part, name, 1024, why).value_or ("") != text.toStdString())
                            failures[(size_t) t] << "read " << name << ": " << why << "\n";
                    }
                });
    }

    for (const auto& failure : failures)
        EXPECT_TRUE (failure.isEmpty()) << failure;

    int kept = 0;
    for (const auto part : parts)
        kept += applicationDataFolder().getChildFile ("cache/" + Quelm::ProductDataCache::nameOf (part)).getNumberOfChildFiles (juce::File::findFiles);

    EXPECT_EQ (kept, pdcThreads * pdcFilesEach);
}
