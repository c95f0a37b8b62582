#include <gtest/gtest.h>

#include "products/ArrivingFile.h"
#include "tests/support/ScopedThread.h"
#include "tests/support/TestHelpers.h"

#include <atomic>
#include <thread>
#include <vector>

using testing_support::TempFolder;

// Downloads and content jobs run on different threads and may make the same
// new folder at the same moment; each file must still arrive.
TEST (ArrivingFile, FilesStartingTogetherInOneNewFolderAllArrive)
{
    TempFolder temp;
    constexpr int writers = 6;
    constexpr int rounds = 40;

    for (int round = 0; round < rounds; ++round)
    {
        const auto folder = temp.get().getChildFile ("round " + juce::String (round) + "/Presets/Factory Presets");
        std::atomic<int> waiting { writers };
        std::vector<juce::String> problems (writers);
        std::vector<testing_support::ScopedThread> threads;

        for (int i = 0; i < writers; ++i)
        {
            threads.emplace_back ([&, i]
                {
                    ProductManager::DownloadJob::ArrivingFile file (folder.getChildFile ("p" + juce::String (i) + ".fxp"));

                    // All start at once, so their folder requests meet.
                    --waiting;
                    while (waiting.load() > 0)
                        std::this_thread::yield();

                    file.append ("abc", 3);

                    if (file.hasFailed())
                        problems[(size_t) i] = file.getProblem();
                    else if (! file.commit ({}, false).written)
                        problems[(size_t) i] = "not committed";
                });
        }

        for (auto& thread : threads)
            thread.join();

        for (int i = 0; i < writers; ++i)
        {
            EXPECT_EQ (problems[(size_t) i], juce::String()) << "round " << round << ", writer " << i;
            EXPECT_EQ (folder.getChildFile ("p" + juce::String (i) + ".fxp").loadFileAsString(), "abc");
        }
    }
}

// The folder of the last file is kept open on its thread; a folder renamed
// since, and another made under its old name, must not take the next file.
TEST (ArrivingFile, AFolderRenamedSinceTheLastFileDoesNotTakeTheNext)
{
    TempFolder temp;
    const auto folder = temp.get().getChildFile ("Presets");
    const auto renamed = temp.get().getChildFile ("Presets (old)");

    const auto arrive = [] (const juce::File& target)
    {
        ProductManager::DownloadJob::ArrivingFile file (target);
        file.append ("abc", 3);
        EXPECT_TRUE (file.commit ({}, false).written) << file.getProblem();
    };

    arrive (folder.getChildFile ("first.fxp"));
    ASSERT_TRUE (folder.moveFileTo (renamed));
    ASSERT_TRUE (folder.createDirectory().wasOk());
    arrive (folder.getChildFile ("second.fxp"));

    EXPECT_TRUE (folder.getChildFile ("second.fxp").existsAsFile());
    EXPECT_FALSE (renamed.getChildFile ("second.fxp").exists());
    EXPECT_TRUE (renamed.getChildFile ("first.fxp").existsAsFile());

    // Moved away with no new folder in its place: the next file makes one.
    ASSERT_TRUE (folder.moveFileTo (temp.get().getChildFile ("Presets (older)")));
    arrive (folder.getChildFile ("third.fxp"));
    EXPECT_TRUE (folder.getChildFile ("third.fxp").existsAsFile());
}
