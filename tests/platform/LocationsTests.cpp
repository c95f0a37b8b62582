#include <gtest/gtest.h>

#include "platform/Locations.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestRunnerProcess.h"

#include <sys/stat.h>
#include <unistd.h>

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

//==============================================================================
TEST (LocationsHelper, DISABLED_ReportsWhereTheProgramFindsItself)
{
    const juce::File report (testing_support::helperArgument ("ARDENO_LOCATIONS_REPORT"));

    // A program's working folder changes after its start (a file dialog, say).
    ASSERT_EQ (::chdir ("/"), 0);
    ASSERT_TRUE (report.replaceWithText (platform::Locations::runningProgram().getFullPathName() + "\n"
                                         + platform::Locations::systemInstaller().getFullPathName()));
}

TEST (Locations, TheProgramFindsItselfAndTheInstallerHoweverItWasStarted)
{
    testing_support::TempFolder work;
    const auto report = work / "where.txt";

    // As a shell starts a program that it found through PATH: argv[0] is the
    // bare name, which names nothing in the working folder.
    testing_support::TestRunnerProcess helper ("LocationsHelper.DISABLED_ReportsWhereTheProgramFindsItself",
        { { "ARDENO_LOCATIONS_REPORT", report.getFullPathName().toStdString() } },
        { true, work.get() });
    ASSERT_TRUE (helper.isStarted());
    ASSERT_EQ (helper.waitForExit(), 0);

    const auto lines = juce::StringArray::fromLines (report.loadFileAsString());
    ASSERT_EQ (lines.size(), 2);

    const juce::File runner (lines[0]);
    const juce::File installer (lines[1]);
    ASSERT_TRUE (runner.existsAsFile()) << lines[0];
    EXPECT_EQ (runner.getFileIdentifier(),
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileIdentifier());

    ASSERT_TRUE (installer.existsAsFile()) << lines[1];
    EXPECT_EQ (installer.getFileIdentifier(), build_paths::binary().getChildFile ("quelm-installer").getFileIdentifier());
}
