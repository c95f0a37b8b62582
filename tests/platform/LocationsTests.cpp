#include <gtest/gtest.h>

#include "platform/Locations.h"
#include "tests/support/TestHelpers.h"

#include <sys/stat.h>

using testing_support::ScopedTestRoot;

TEST (Locations, EveryFolderLivesBelowTheRoot)
{
    ScopedTestRoot root;
    for (const auto& folder : { platform::Locations::userHome(),
             platform::Locations::userLibrary(),
             platform::Locations::userDesktop(),
             platform::Locations::commonDocuments(),
             platform::Locations::sharedApplicationSupport(),
             platform::Locations::temporaryFolder(),
             platform::Locations::crashReportFolder(),
             platform::Locations::system ("/Library/Audio/Plug-Ins/VST3/") })
        EXPECT_TRUE (folder.isAChildOf (root.get())) << folder.getFullPathName();

    EXPECT_EQ (platform::Locations::system ("/Library/Audio/Plug-Ins/VST3"),
        root.get().getChildFile ("Library/Audio/Plug-Ins/VST3"));
    EXPECT_EQ (platform::Locations::commonDocuments(), root.get().getChildFile ("Users/Shared"));
}

TEST (Locations, TemporaryFoldersArePrivate)
{
    ScopedTestRoot root;
    const auto check = [] (const juce::File& folder)
    {
        struct stat info
        {
        };
        ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0700u) << folder.getFullPathName();
    };

    check (platform::Locations::temporaryFolder());

    const auto first = platform::Locations::createPrivateTemporaryFolder();
    const auto second = platform::Locations::createPrivateTemporaryFolder();
    check (first);
    EXPECT_NE (first, second);
    first.deleteRecursively();
    second.deleteRecursively();
}
