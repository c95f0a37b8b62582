/*
 * Checks where the program keeps its folders and whom it lets prepare them. Tests that touch
 * folders work below a ScopedTestRoot, so that paths such as /Users/Shared are looked up inside
 * it. One disabled test serves as the body of a second process: the test after it starts that
 * process and reads its findings from a report file. The last two tests set up entries with chosen
 * modes and owners, run the code that opens folders, and then look at what changed on disk; they
 * are skipped when no other user can be had.
 */
#include <gtest/gtest.h>

#include "platform/FileReplacement.h"
#include "platform/InstanceLock.h"
#include "platform/Locations.h"
#include "platform/ProgramForRoot.h"
#include "platform/UsersFolder.h"
#include "support/SharedFolder.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestRunnerProcess.h"
#include "tests/support/UnprivilegedUser.h"

#include <string>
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

    // An absolute path has to be mapped below the root, not just passed to getChildFile, which
    // returns an absolute path as it is and would lead out of the root.
    EXPECT_EQ (platform::Locations::system ("/Library/Audio/Plug-Ins/VST3"),
        root.get().getChildFile ("Library/Audio/Plug-Ins/VST3"));
    EXPECT_EQ (platform::Locations::commonDocuments(), root.get().getChildFile ("Users/Shared"));
}

TEST (Locations, TemporaryFoldersArePrivate)
{
    ScopedTestRoot root;
    // An assertion that fails in here leaves only the lambda, and the test goes on with the next
    // check.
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
    // Each call made a new folder, so the test removes both itself.
    first.deleteRecursively();
    second.deleteRecursively();
}

//==============================================================================
TEST (LocationsHelper, DISABLED_ReportsWhereTheProgramFindsItself)
{
    // Disabled so that a normal run passes over it; the next test starts it by name and hands over
    // the report path through this variable. The path is absolute, so the change of folder below
    // does not affect it.
    const juce::File report (testing_support::helperArgument ("ARDENO_LOCATIONS_REPORT"));

    // A program's working folder changes after its start (a file dialog, say).
    ASSERT_EQ (::chdir ("/"), 0);

    // The installer as root's run opens it, named by the kernel from its descriptor.
    juce::String why;
    const auto program = platform::ProgramForRoot::find (::geteuid(), &why);
    ASSERT_TRUE (program.has_value()) << why;
    const auto installer = platform::ProgramForRoot::openInstaller (*program, ::geteuid(), &why);
    ASSERT_TRUE (installer.isValid()) << why;
    char opened[4096] = {};
    // The link in /proc/self/fd leads to the file that is really open, whatever path was used to
    // open it. readlink writes no closing null, hence the explicit length when the text is built.
    const auto length = ::readlink (("/proc/self/fd/" + std::to_string (installer.get())).c_str(), opened, sizeof (opened) - 1);
    ASSERT_GT (length, 0);

    // One line for the program and one for the installer, in the order in which the next test
    // reads them.
    ASSERT_TRUE (report.replaceWithText (platform::Locations::runningProgram().getFullPathName() + "\n"
                                         + juce::String::fromUTF8 (opened, (int) length)));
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
    // A failed assertion in the helper makes its process exit with a value other than 0, so it
    // shows up here.
    ASSERT_EQ (helper.waitForExit(), 0);

    const auto lines = juce::StringArray::fromLines (report.loadFileAsString());
    ASSERT_EQ (lines.size(), 2);

    const juce::File runner (lines[0]);
    const juce::File installer (lines[1]);
    ASSERT_TRUE (runner.existsAsFile()) << lines[0];
    // File identifiers are compared and not paths, so the same file reached through a link still
    // matches.
    EXPECT_EQ (runner.getFileIdentifier(),
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileIdentifier());

    ASSERT_TRUE (installer.existsAsFile()) << lines[1];
    EXPECT_EQ (installer.getFileIdentifier(), build_paths::binary().getChildFile ("quelm-installer").getFileIdentifier());
}

//==============================================================================
namespace
{
/** The mode and owner of an entry itself; -1 when there is none. */
std::pair<int, int> hmModeAndOwnerOf (const juce::File& entry)
{
    struct stat info
    {
    };

    // lstat does not follow links, so a planted link reports its own owner and not that of the
    // folder it points to.
    if (::lstat (entry.getFullPathName().toRawUTF8(), &info) != 0)
        return { -1, -1 };

    // The mask keeps the sticky bit, so that 01777 and 0777 can be told apart.
    return { (int) (info.st_mode & 07777), (int) info.st_uid };
}

// Missing parents are created with default modes, but the folder itself must not exist yet, or
// mkdir fails. The chmod is needed because the umask narrows the mode given to mkdir: with a umask
// of 022, 0777 would come out as 0755. A group of -1 leaves the group alone. A failed assertion
// ends only this function, not the test that calls it.
void hmMakeFolder (const juce::File& folder, mode_t mode, uid_t owner)
{
    ASSERT_TRUE (folder.getParentDirectory().createDirectory()) << folder.getFullPathName();
    ASSERT_EQ (::mkdir (folder.getFullPathName().toRawUTF8(), mode), 0) << folder.getFullPathName();
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), mode), 0);
    ASSERT_EQ (::chown (folder.getFullPathName().toRawUTF8(), owner, (gid_t) -1), 0);
}
} // namespace

TEST (Locations, NothingOfTheUsersGoesWhereAnotherUserPlantedTheHomeOrItsCaches)
{
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    struct HmPlantCase
    {
        const char* what;
        const char* belowHome; // where the other user's entry stands; "" for the home itself
        bool link;
    };

    // The first two cases spoil the home itself, so everything below it is refused. In the other
    // two the home is in order and only the caches folder is foreign, so the lock must still work.
    const HmPlantCase cases[] = {
        { "another user's folder as the home", "", false },
        { "another user's link as the home", "", true },
        { "another user's link at the caches folder", "Library/Caches/Quelm Ardeno", true },
        { "another user's folder at the caches folder", "Library/Caches/Quelm Ardeno", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const testing_support::ScopedTestRoot root;
        const auto home = platform::Locations::userHome();
        const juce::String below (c.belowHome);
        const auto planted = below.isEmpty() ? home : home.getChildFile (below);

        // A folder of root's that the other user points at: it keeps its mode and holds nothing new.
        const auto victim = root.get().getChildFile ("victim");
        hmMakeFolder (victim, 0755, 0);
        hmMakeFolder (planted.getParentDirectory(), 0755, 0);

        if (c.link)
            other.plantLink (planted, victim);
        else
            hmMakeFolder (planted, 0777, other.uid());

        // Where a careless write would land: behind the link, or in the planted folder itself.
        const auto intoPlanted = c.link ? victim : planted;

        // The caches, the instance lock and a settings file below the home.
        platform::Locations::temporaryFolder();
        platform::InstanceLock lock ("HmLock");
        juce::String why;
        const bool homeRefused = below.isEmpty();
        EXPECT_EQ (lock.enter (&why), ! homeRefused);

        if (homeRefused)
        {
            // The message has to name the home folder and the account that owns it, so that the
            // user can tell what to put right.
            EXPECT_TRUE (why.contains (home.getFileName().quoted()) && why.contains ("(nobody)")) << why;
            EXPECT_FALSE (platform::overwriteFileWithText (home.getChildFile ("Library/Application Support/Quelm/ardeno/settings.json"), "{}"));
        }

        // A chmod or chown that followed the link would show up here as a changed mode or owner.
        EXPECT_EQ (hmModeAndOwnerOf (victim), std::make_pair (0755, 0));
        EXPECT_EQ (intoPlanted.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        // The planted entry must also still belong to the other user: it is neither taken over nor
        // replaced.
        EXPECT_EQ (hmModeAndOwnerOf (planted).second, (int) other.uid());
    }
}

TEST (Locations, UsersAndTheSharedFolderInARootOthersCanWriteAreOnlyRootsAndEachHomeIsPrivate)
{
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    struct HmUsersCase
    {
        const char* what;
        mode_t rootMode;
        int usersMode; // -1: missing
        uid_t usersOwner;
        int sharedMode; // -1: missing
        bool usable;
        bool homeUsable;
        const char* why;
    };

    // In a sticky folder only the owner of an entry, the folder's owner or root may rename or
    // remove it. Without that bit on the root, a well-prepared Users could still be swapped for
    // another, so those cases fail even with all else in place. A home needs only a good Users, so
    // it can be opened in the fourth case although the shared folder is missing.
    const HmUsersCase cases[] = {
        { "a root of the user's own, nothing made yet", 0700, -1, 0, -1, true, true, "" },
        { "open to all, nothing prepared", 01777, -1, 0, -1, false, false, "an administrator must prepare" },
        { "open to all, Users of another user's", 01777, 01777, other.uid(), -1, false, false, "(nobody)" },
        { "open to all, Users root's but no shared folder", 01777, 01777, 0, -1, false, true, "an administrator must prepare" },
        { "open to all, Users root's but open without the sticky bit", 01777, 0777, 0, 01777, false, false, "can be changed by other users" },
        { "open to all without the sticky bit, all else prepared", 0777, 01777, 0, 01777, false, false, "must only make the root sticky: chmod +t" },
        { "open to all without the sticky bit, nothing prepared", 0777, -1, 0, -1, false, false, "and make the root sticky: chmod +t" },
        { "open to all, both prepared as root's", 01777, 01777, 0, 01777, true, true, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const testing_support::ScopedTestRoot root;
        const auto users = root.get().getChildFile ("Users");
        ASSERT_EQ (::chmod (root.get().getFullPathName().toRawUTF8(), c.rootMode), 0);

        // A mode of -1 makes nothing, and the owner in the case then has no effect.
        if (c.usersMode >= 0)
            hmMakeFolder (users, (mode_t) c.usersMode, c.usersOwner);

        if (c.sharedMode >= 0)
            hmMakeFolder (users.getChildFile ("Shared"), (mode_t) c.sharedMode, 0);

        juce::String why;
        const auto top = Quelm::SharedFolder::openTop (&why);
        EXPECT_EQ (top.isValid(), c.usable) << why;
        EXPECT_TRUE (why.contains (c.why)) << why;

        // What is already prepared is not asked for again.
        if (c.usersMode == 01777 && c.sharedMode == 01777 && c.usersOwner == 0)
        {
            EXPECT_FALSE (why.contains ("must prepare")) << why;
        }

        juce::String whyNotHome;
        // The 0755 is asked for the folder below the home; the home made on the way must still
        // come out as 0700, which is checked below.
        const auto caches = platform::UsersFolder::openInHome ("Library/Caches", 0755, &whyNotHome);
        platform::Locations::temporaryFolder();
        EXPECT_EQ (caches.isValid(), c.homeUsable) << whyNotHome;

        // Nothing was made for one user where all of them keep their folders.
        if (! c.usable)
        {
            // The helper returns -1 for a missing entry, the same value as in the table, so one
            // comparison covers both "still missing" and "mode unchanged".
            EXPECT_EQ (hmModeAndOwnerOf (users).first, c.usersMode);
            EXPECT_EQ (hmModeAndOwnerOf (users.getChildFile ("Shared")).first, c.sharedMode);
        }

        if (c.homeUsable)
        {
            EXPECT_EQ (hmModeAndOwnerOf (platform::Locations::userHome()), std::make_pair (0700, 0));
            EXPECT_EQ (hmModeAndOwnerOf (platform::Locations::temporaryFolder()).first, 0700);
        }
        else
        {
            // A refused home must not be left behind half made.
            EXPECT_FALSE (platform::Locations::userHome().exists());
        }
    }
}
