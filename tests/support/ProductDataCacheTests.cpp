#include <gtest/gtest.h>

#include "platform/UsersFolder.h"
#include "support/AppGlobals.h"
#include "support/ProductDataCache.h"
#include "tests/support/ScopedRaceHook.h"
#include "tests/support/ScopedThread.h"
#include "tests/support/TestHelpers.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

// The picture, list and record threads all reach a cache whose folders are
// not there yet: each folder is looked for, made and judged by one thread at
// a time, and every file lands. The first thread to find the cache folder
// missing is held before it makes it while the others start writing: none
// of them may look for the folder meanwhile.
TEST (ProductDataCacheThreads, FirstWritesFromSeveralThreadsAtOnceKeepEveryFile)
{
    using Part = Quelm::ProductDataCache::Part;
    const testing_support::ScopedTestRoot root;
    const Quelm::ProductDataCache cache (platform::UsersFolder::openPrivate (applicationDataFolder(), 0700));
    constexpr int pdcThreads = 6;
    constexpr int pdcFilesEach = 20;
    const Part parts[] = { Part::products, Part::verified, Part::images };
    const auto cacheFolder = applicationDataFolder().getChildFile ("cache").getFullPathName();
    std::vector<juce::String> failures (pdcThreads);

    std::mutex lock;
    std::condition_variable changed;
    std::map<juce::String, int> makings; // by folder: threads that found it missing and went to make it
    int writing = 0;
    bool released = false;

    const testing_support::ScopedRaceHook hook ([&] (const char* step, const juce::String& folder)
        {
            if (juce::String (step) != "cache-before-make")
                return;

            std::unique_lock<std::mutex> sl (lock);
            changed.notify_all();

            if (++makings[folder] == 1 && folder == cacheFolder)
                changed.wait_for (sl, std::chrono::seconds (30), [&]
                    {
                        return released;
                    });
        });

    const auto writeFiles = [&] (int t)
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
    };

    {
        std::vector<testing_support::ScopedThread> threads;
        threads.emplace_back ([&]
            {
                writeFiles (0);
            });

        std::unique_lock<std::mutex> sl (lock);
        EXPECT_TRUE (changed.wait_for (sl, std::chrono::seconds (30), [&]
            {
                return makings[cacheFolder] == 1;
            }));

        for (int t = 1; t < pdcThreads; ++t)
            threads.emplace_back ([&, t]
                {
                    {
                        const std::lock_guard<std::mutex> started (lock);
                        ++writing;
                        changed.notify_all();
                    }
                    writeFiles (t);
                });

        // Once the others write, a look of theirs for the folder would come
        // at once; with the first thread holding the cache, none comes.
        changed.wait (sl, [&]
            {
                return writing == pdcThreads - 1;
            });
        changed.wait_for (sl, std::chrono::seconds (1), [&]
            {
                return makings[cacheFolder] > 1;
            });
        released = true;
        changed.notify_all();
    }

    for (const auto& failure : failures)
        EXPECT_TRUE (failure.isEmpty()) << failure;

    EXPECT_EQ (makings.size(), 4u); // the cache folder and its three parts
    for (const auto& [folder, times] : makings)
        EXPECT_EQ (times, 1) << folder;

    int kept = 0;
    for (const auto part : parts)
        kept += applicationDataFolder().getChildFile ("cache/" + Quelm::ProductDataCache::nameOf (part)).getNumberOfChildFiles (juce::File::findFiles);

    EXPECT_EQ (kept, pdcThreads * pdcFilesEach);
}
