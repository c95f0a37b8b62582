/*
 * Checks which folders the repair of file permissions opens up and which it refuses, above all
 * when it runs as root on folders that other users can change. Most tests lay out folders with
 * chosen owners and modes below a temporary root, write a family's settings that name a library
 * folder, ask ArdenoApplication in this process for the repair, and then compare the modes on disk
 * and the reason in the log. A few start the whole program instead and judge it by its exit code.
 * Cases that must give files to another user are skipped unless the effective user is root. The
 * last tests follow the Fix button to the program it launches, and run a batch of file operations
 * through that same program.
 */
#include <gtest/gtest.h>

#include "app/ArdenoApplication.h"
#include "platform/AuthorizationLauncher.h"
#include "platform/FolderHandle.h"
#include "platform/Locations.h"
#include "platform/PortSettings.h"
#include "products/PermissionErrorMessage.h"
#include "support/ElevatedOperations.h"
#include "support/SystemQueries.h"
#include "tests/app/ApplicationProcess.h"
#include "tests/app/MainComponentFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedRaceHook.h"
#include "tests/support/TestRunnerProcess.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace app_tests
{
namespace
{
    using namespace testing_support;

    /** The repair run as the launcher starts it: pkexec keeps none of the
    user's environment, so the root folder is root's own (QUELM_ROOT as an
    administrator would set it), beside the folder and the arguments that
    the running program adds. */
    ApplicationProcess::Result runRepair (const juce::File& folder, const juce::File& rootsOwnRoot,
        const juce::StringArray& moreArguments)
    {
        juce::StringArray arguments { "--fixFileAccess", folder.getFullPathName() };
        arguments.addArray (moreArguments);
        return ApplicationProcess::run (arguments,
            { { "QUELM_ROOT", rootsOwnRoot.getFullPathName().toStdString() }, { "QUELM_SERVER_URL", "" },
                { "QUELM_EXTRA_CA", "" } },
            30000);
    }

    /** Whether the entry has every read and write bit (and a folder's search bits). */
    bool RrHasOpenPermissions (const juce::File& path)
    {
        // The word struct is needed because a function is also called stat; the empty braces zero
        // the fields.
        struct stat info
        {
        };
        // Follows links, unlike repairRunModeOf. A missing entry counts as not open, so a false
        // result alone does not prove that the entry exists.
        if (::stat (path.getFullPathName().toRawUTF8(), &info) != 0)
            return false;
        // Other bits are ignored: a folder at 01777 still passes, because 01777 & 0777 is 0777,
        // while 0755 fails for want of the write bits.
        const mode_t wanted = S_ISDIR (info.st_mode) ? 0777 : 0666;
        return (info.st_mode & wanted) == wanted;
    }

    // Makes a folder and a file in it that only their owner may use, and checks that the folder
    // starts out closed. Without that check, a folder that was open from the start would later
    // pass as repaired.
    juce::File closedFolder (const juce::File& folder)
    {
        EXPECT_TRUE (folder.createDirectory());
        EXPECT_TRUE (folder.getChildFile ("private.preset").replaceWithText ("mine"));
        EXPECT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0700), 0);
        EXPECT_EQ (::chmod (folder.getChildFile ("private.preset").getFullPathName().toRawUTF8(), 0600), 0);
        EXPECT_FALSE (RrHasOpenPermissions (folder));
        return folder;
    }

    TEST (PermissionRepair, TheElevatedRunRepairsInItsOwnRootWhateverRootTheArgumentsName)
    {
        // Has to come first: the places asked for below are looked up inside the root that it
        // sets.
        ScopedTestRoot root;
        const auto family = closedFolder (platform::Locations::commonDocuments().getChildFile ("Quelm/pelorin"));

        // A root of the asking user's own, in its home, with the same places.
        const auto named = platform::Locations::userHome().getChildFile ("elsewhere");
        const auto namedFamily = closedFolder (named.getChildFile ("Users/Shared/Quelm/pelorin"));
        const juce::StringArray naming { "--quelmRoot", named.getFullPathName() };

        // The folder would be a family's folder if the root in the arguments counted. The run goes
        // by the root in its environment, where it is no such place, so it ends with 1.
        auto run = runRepair (namedFamily, root.get(), naming);
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_FALSE (RrHasOpenPermissions (namedFamily));

        // The same extra arguments with a folder in the run's own root succeed, so a root named
        // there is ignored and does not make the run fail.
        run = runRepair (family, root.get(), naming);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (RrHasOpenPermissions (family));
        EXPECT_FALSE (RrHasOpenPermissions (family.getChildFile ("private.preset"))) << "the folder alone";

        // Still only inside the folders it may repair.
        const auto elsewhere = closedFolder (root.get().getChildFile ("Users/someone/private"));
        run = runRepair (elsewhere, root.get(), {});
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_FALSE (RrHasOpenPermissions (elsewhere));
    }

    //==============================================================================
    // The repair run as root, against what other users can change in the
    // shared folder: each case keeps a folder that only root may enter, with a
    // file in it, outside every folder the run may repair, and checks that its
    // modes stay as they were.

    mode_t repairRunModeOf (const juce::File& file)
    {
        struct stat info
        {
        };
        // lstat looks at a link itself and not at what it leads to. The mask 07777 keeps the
        // sticky bit, so 01777 and 0777 stay different. A missing entry gives 0, which matches
        // none of the modes the tests expect.
        return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }

    // Puts a folder at 0700 and its file at 0600, and compares both exactly afterwards, so even an
    // added sticky bit (01700) counts as touched. Some tests also use it for a folder that may be
    // repaired, to have a known start.
    struct RepairRunOutsideFolder
    {
        explicit RepairRunOutsideFolder (const juce::File& folderToUse) : folder (folderToUse)
        {
            EXPECT_TRUE (folder.createDirectory());
            EXPECT_TRUE (file.replaceWithText ("secret"));
            reset();
        }

        // Brings back the closed modes between cases, after a repair that was meant to succeed has
        // opened them. It is const because only the disk changes, not the members.
        void reset() const
        {
            EXPECT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0700), 0);
            EXPECT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0600), 0);
        }

        bool untouched() const { return repairRunModeOf (folder) == 0700 && repairRunModeOf (file) == 0600; }

        // The folder must be declared before the file, as members are initialised in this order
        // and the file's path is built from the folder's.
        juce::File folder, file { folder.getChildFile ("secret.txt") };
    };

    // Runs the repair inside the test process, with its effective user and its environment, so
    // PKEXEC_UID and the test root apply to it. True means repaired.
    bool repairRunRequest (const juce::File& target)
    {
        return ArdenoApplication::repairFileAccess ({ "--fixFileAccess", target.getFullPathName() });
    }

    // Supplies an id that is not root's even on a system without an account of this name, as chown
    // needs a number only.
    uid_t repairRunNobody()
    {
        const auto* account = ::getpwnam ("nobody");
        return account != nullptr ? account->pw_uid : (uid_t) 65534;
    }

    juce::File repairRunSharedFolder()
    {
        return platform::Locations::commonDocuments().getChildFile ("Quelm");
    }

    /** A family's settings naming its library folder, with the owners and modes given. */
    void repairRunWriteSettings (const juce::File& familyFolder, const juce::File& library, uid_t folderOwner,
        mode_t folderMode, uid_t fileOwner, mode_t fileMode)
    {
        // The checks below leave only this function when they fail, so the caller carries on and
        // shows the failure in its own results. The file is written before the owners and modes
        // change.
        const auto settings = familyFolder.getChildFile ("settings.json");
        ASSERT_TRUE (familyFolder.createDirectory());
        // JSON::toString puts the quotes around the path and escapes what needs it, so a path with
        // spaces or quotes still gives valid JSON.
        ASSERT_TRUE (settings.replaceWithText ("{ \"library_folder\": " + juce::JSON::toString (library.getFullPathName()) + " }"));
        // A group of -1 leaves the group as it is; the call further down passes -1 as the user to
        // change the group alone.
        ASSERT_EQ (::chown (familyFolder.getFullPathName().toRawUTF8(), folderOwner, (gid_t) -1), 0);
        ASSERT_EQ (::chmod (familyFolder.getFullPathName().toRawUTF8(), folderMode), 0);
        ASSERT_EQ (::chown (settings.getFullPathName().toRawUTF8(), fileOwner, (gid_t) -1), 0);
        ASSERT_EQ (::chmod (settings.getFullPathName().toRawUTF8(), fileMode), 0);

        // A group that others may belong to; the owner's private group would do.
        if ((fileMode & S_IWGRP) != 0)
        {
            // Modes 0664 and 0666 get here, 0644 does not. Without a shared group, the group's
            // write bit might be taken as harmless and the case would not test a refusal.
            ASSERT_EQ (::chown (settings.getFullPathName().toRawUTF8(), (uid_t) -1, 100), 0);
        }
    }

    /** Sets PKEXEC_UID for one case, as pkexec does for the program it starts. */
    class RepairRunPkexecUser
    {
    public:
        // No value stands for a run that root started without pkexec, so a variable inherited from
        // outside has to go as well.
        explicit RepairRunPkexecUser (std::optional<uid_t> uid)
        {
            if (uid.has_value())
                ::setenv ("PKEXEC_UID", std::to_string (*uid).c_str(), 1);
            else
                ::unsetenv ("PKEXEC_UID");
        }

        // Leaves the variable unset whatever it held before, so two of these must not be nested.
        ~RepairRunPkexecUser() { ::unsetenv ("PKEXEC_UID"); }
    };

    TEST (PermissionRepair, OnlySettingsThatNoOtherUserCanChangeNameAFolderToRepair)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: only root may repair what another user owns";

        ScopedTestRoot root;
        testing_support::TempFolder drive;
        // Lies outside the test root, so nothing but a family's settings can make it a folder to
        // repair.
        const RepairRunOutsideFolder library (drive / "srv/x");
        const auto shared = repairRunSharedFolder();
        ASSERT_TRUE (shared.createDirectory());
        const auto nobody = repairRunNobody();

        const auto notRead = "Not reading the library folder from";

        // Each row gives the owners and modes of the family's folder and its settings, the user
        // pkexec names, the library's owner and the expected reason. In the row with uid 1, the
        // library does belong to user 1, but the settings were written by nobody, so they are not
        // read. In the row after it the settings are nobody's own and are read, but the library is
        // root's, so that folder is refused.
        const struct
        {
            const char* what;
            uid_t folderOwner;
            mode_t folderMode;
            uid_t fileOwner;
            mode_t fileMode;
            std::optional<uid_t> pkexecUser;
            uid_t libraryOwner;
            const char* refused; // null: repaired
        } cases[] = {
            { "written by another user", 0, 0755, nobody, 0644, {}, 0, notRead },
            { "writable by everyone", 0, 0755, 0, 0666, {}, 0, notRead },
            { "writable by the group", 0, 0755, 0, 0664, {}, 0, notRead },
            { "in a folder everyone can write", 0, 0777, 0, 0644, {}, 0, notRead },
            { "in a folder of another user", nobody, 0755, 0, 0644, {}, 0, notRead },
            { "written by another user than pkexec names", 0, 0755, nobody, 0644, (uid_t) 1, 1, notRead },
            // The requester's own settings may name only the requester's own folder.
            { "naming a folder of root's", nobody, 0755, nobody, 0644, nobody, 0, "it belongs to root, not to the user" },
            // A library folder on another drive stays repairable when it is named so.
            { "owned by root, closed to others, for root", 0, 0755, 0, 0644, {}, 0, nullptr },
            { "owned by the user pkexec names", nobody, 0755, nobody, 0644, nobody, nobody, nullptr },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto family = shared.getChildFile ("pelorin");
            // Removes the last row's settings together with their owners and modes, so that each
            // row is judged by its own.
            family.deleteRecursively();
            repairRunWriteSettings (family, library.folder, c.folderOwner, c.folderMode, c.fileOwner, c.fileMode);
            // The first repaired row leaves 01777 and 0666 behind; without this the next one would
            // start open and pass with no repair done.
            library.reset();

            for (const auto& entry : { library.folder, library.file })
                ASSERT_EQ (::chown (entry.getFullPathName().toRawUTF8(), c.libraryOwner, (gid_t) -1), 0);

            const RepairRunPkexecUser pkexec (c.pkexecUser);
            const testing_support::LogCapture log;
            EXPECT_EQ (repairRunRequest (library.folder), c.refused == nullptr);

            if (c.refused == nullptr)
            {
                // In a library folder the repair goes on to the files inside, while in the shared
                // folder it stops at the family's folder.
                EXPECT_EQ (repairRunModeOf (library.file), 0666u);
                EXPECT_EQ (repairRunModeOf (library.folder), 01777u) << "opened to all, and sticky";
            }
            else
            {
                EXPECT_TRUE (library.untouched());
                // Two messages are expected: why the settings or the folder they name were turned
                // down, and then that the folder asked for lies in no place that may be repaired.
                EXPECT_TRUE (log.contains (c.refused)) << log.lines().joinIntoString ("\n");
                EXPECT_TRUE (log.contains ("not inside the shared folder or a content folder"));
            }
        }
    }

    /** The folder right below "/" that holds the file, wherever the temporary folder is. */
    juce::File repairRunTopmostFolderOf (juce::File file)
    {
        // Climbs until the parent is the top: /tmp/a/b becomes /tmp/a and then /tmp. The second
        // condition ends the loop for a path that is its own parent.
        while (file.getParentDirectory() != juce::File ("/") && file.getParentDirectory() != file)
            file = file.getParentDirectory();
        return file;
    }

    TEST (PermissionRepair, TheRequestersSettingsReachNoFolderOfTheSystemOrOfAnotherUser)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: only root may repair what another user owns";

        ScopedTestRoot root;
        testing_support::TempFolder drive;
        const auto nobody = repairRunNobody();
        const auto theirs = drive / "Their library";
        ASSERT_TRUE (theirs.createDirectory());
        ASSERT_EQ (::chown (theirs.getFullPathName().toRawUTF8(), nobody, (gid_t) -1), 0);
        ASSERT_TRUE (repairRunSharedFolder().createDirectory());

        const auto top = "it is the top of the file system or a folder right below it";
        const auto holds = "it holds the shared folder or the user's home";

        // Each library folder is only named: the repair is asked for a folder
        // inside it, and nothing is opened.
        const struct
        {
            const char* what;
            // The library is what the settings name, the target what the repair is asked for. In
            // the rows for system folders the target lies elsewhere, so the reason must be logged
            // for the named library whether or not it holds the target.
            juce::File library, target;
            const char* why; // null: may be opened
        } cases[] = {
            { "the top of the file system", juce::File ("/"), drive / "Elsewhere", top },
            { "a folder at the top", repairRunTopmostFolderOf (drive.get()), drive / "Elsewhere", top },
            // Only named, judged by their names: nothing there is looked at.
            { "a folder of the system's programs", juce::File ("/usr/local/bin"), drive / "Elsewhere", "it is a folder of the system" },
            { "a folder of the system's settings", juce::File ("/etc/sudoers.d"), drive / "Elsewhere", "it is a folder of the system" },
            { "the root folder the user's folders are in", root.get(), root.get().getChildFile ("Users/someone"), holds },
            { "the folder of every user's home", root.get().getChildFile ("Users"), root.get().getChildFile ("Users/someone"), holds },
            { "the user's home", platform::Locations::userHome(), platform::Locations::userHome().getChildFile ("Documents"), holds },
            { "another user's home", root.get().getChildFile ("Users/alice"), root.get().getChildFile ("Users/alice/Library"),
                "it lies in another user's home" },
            { "a folder of another user", theirs, theirs.getChildFile ("Presets"), "it belongs to another user" },
            { "a folder of the user's own", drive / "Pelorin library", drive / "Pelorin library/Presets", nullptr },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto family = repairRunSharedFolder().getChildFile ("pelorin");
            family.deleteRecursively();
            repairRunWriteSettings (family, c.library, 0, 0755, 0, 0644);
            // The targets lie in the temporary drive or the test root even where the library is /
            // or /usr/local/bin, so this creates nothing in the system's own folders.
            ASSERT_TRUE (c.target.createDirectory());

            const testing_support::LogCapture log;
            // Gives back the folder asked for when it may be repaired and an empty File when it
            // may not. The modes are left alone, so the result and the log are all there is to
            // check.
            const auto target = ArdenoApplication::findFixFileAccessTarget ({ "--fixFileAccess", c.target.getFullPathName() });

            if (c.why == nullptr)
            {
                EXPECT_EQ (target, c.target);
                EXPECT_FALSE (log.contains ("Not repairing the library folder"));
                continue;
            }

            EXPECT_EQ (target, juce::File());
            // The whole message is compared, with the library, the settings file and the reason,
            // so a refusal for some other cause does not pass.
            EXPECT_TRUE (log.contains ("Not repairing the library folder " + c.library.getFullPathName().quoted() + " that "
                                       + family.getChildFile ("settings.json").getFullPathName().quoted() + " names: " + c.why))
                << log.lines().joinIntoString ("\n");
        }
    }

    /** A folder of the requester's that holds, beside a preset of theirs, what
        another user keeps there and another name of the requester's closed key. */
    struct RepairRunMixedFolder
    {
        RepairRunMixedFolder (const juce::File& folderToUse, uid_t requester, uid_t other, const juce::File& key)
            : folder (folderToUse)
        {
            EXPECT_TRUE (theirFolder.createDirectory());
            EXPECT_TRUE (inTheirFolder.replaceWithText ("mine"));
            EXPECT_TRUE (mine.replaceWithText ("mine"));
            EXPECT_TRUE (theirs.replaceWithText ("theirs"));
            // A hard link is a second name for the same file, so a chmod through this name would
            // open the key as well. It can be made only when both folders are on one file system.
            EXPECT_EQ (::link (key.getFullPathName().toRawUTF8(), keyName.getFullPathName().toRawUTF8()), 0);

            // Owners and modes are set after everything exists. The preset in the other user's
            // folder belongs to the requester, which tells a check of each file's owner alone from
            // one that also minds the folder around it.
            for (const auto& [file, owner, mode] : { std::tuple { folder, requester, 0755 },
                     std::tuple { mine, requester, 0600 }, std::tuple { inTheirFolder, requester, 0600 },
                     std::tuple { theirFolder, other, 0700 }, std::tuple { theirs, other, 0600 } })
            {
                EXPECT_EQ (::chown (file.getFullPathName().toRawUTF8(), owner, (gid_t) -1), 0);
                EXPECT_EQ (::chmod (file.getFullPathName().toRawUTF8(), (mode_t) mode), 0);
            }
        }

        juce::File folder, mine { folder.getChildFile ("mine.preset") }, theirFolder { folder.getChildFile ("Theirs") },
            inTheirFolder { theirFolder.getChildFile ("mine.preset") }, theirs { folder.getChildFile ("their.preset") },
            keyName { folder.getChildFile ("key") };
    };

    TEST (PermissionRepair, TheRepairForOneUserLeavesWhatOthersKeepAndFilesOfSeveralNamesAlone)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: only root may repair what another user owns";

        ScopedTestRoot root;
        testing_support::TempFolder drive;
        const auto requester = repairRunNobody();
        // Needs no account; it only has to differ from root's id and the requester's.
        const auto other = (uid_t) 4242;
        const auto key = drive / "keys/key";
        ASSERT_TRUE (key.getParentDirectory().createDirectory());
        ASSERT_TRUE (key.replaceWithText ("secret"));
        // The key is the requester's own file, so its owner gives no reason to leave it closed.
        // What sets it apart is its second name in the folder under repair.
        ASSERT_EQ (::chown (key.getFullPathName().toRawUTF8(), requester, (gid_t) -1), 0);
        ASSERT_EQ (::chmod (key.getFullPathName().toRawUTF8(), 0600), 0);
        ASSERT_EQ (::chmod (key.getParentDirectory().getFullPathName().toRawUTF8(), 0700), 0);

        // A family's folder in the shared folder, and the library folder its settings name.
        const auto family = repairRunSharedFolder().getChildFile ("pelorin");
        const auto library = drive / "Pelorin library";
        repairRunWriteSettings (family, library, requester, 0755, requester, 0644);
        ASSERT_TRUE (library.createDirectory());
        const RepairRunPkexecUser pkexec (requester);

        // In a library folder the requester's entries are opened up; in the
        // shared folder the family's folder alone.
        const struct
        {
            juce::File folder;
            mode_t mineAfterwards;
            const char* whyNotTheirs;
        } cases[] = {
            { library, 0666, "it belongs to another user" },
            { family, 0600, "only the maker's folder and the families' folders in the shared folder are repaired" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.folder.getFullPathName());
            const RepairRunMixedFolder mixed (c.folder, requester, other, key);
            // Written by the test, which runs as root here, so the file is root's in a folder that
            // belongs to the requester.
            const auto roots = c.folder.getChildFile ("root.preset");
            ASSERT_TRUE (roots.replaceWithText ("root's"));
            ASSERT_EQ (::chmod (roots.getFullPathName().toRawUTF8(), 0600), 0);

            const testing_support::LogCapture log;
            // Asked for first and by itself, the other user's folder is refused: in the library
            // because of its owner, in the shared folder because it lies below a family's folder.
            // The repair of the folder around it must then leave it closed too.
            EXPECT_FALSE (repairRunRequest (mixed.theirFolder)) << "a folder another user made";
            EXPECT_TRUE (log.contains (c.whyNotTheirs)) << log.lines().joinIntoString ("\n");
            EXPECT_EQ (repairRunModeOf (mixed.theirFolder), 0700u);

            EXPECT_TRUE (repairRunRequest (c.folder));
            EXPECT_EQ (repairRunModeOf (c.folder), 01777u);
            EXPECT_EQ (repairRunModeOf (mixed.mine), c.mineAfterwards);
            EXPECT_EQ (repairRunModeOf (mixed.theirFolder), 0700u);
            // The requester owns this preset, but the way to it leads through the other user's
            // folder, which the repair does not open.
            EXPECT_EQ (repairRunModeOf (mixed.inTheirFolder), 0600u);
            EXPECT_EQ (repairRunModeOf (mixed.theirs), 0600u);
            EXPECT_EQ (repairRunModeOf (roots), 0600u) << "root's, outside the program's fixed folders";
            // Read through the key's first name, which shows any change made through the second.
            EXPECT_EQ (repairRunModeOf (key), 0600u);
        }
    }

    TEST (PermissionRepair, ALinkAboveTheLastNameLeadsNowhere)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: only root may repair what another user owns";

        ScopedTestRoot root;
        const testing_support::LogCapture log;
        testing_support::TempFolder drive, otherShared;
        const RepairRunOutsideFolder outside (drive / "Pelorin library");
        const RepairRunOutsideFolder sharedElsewhere (otherShared / "Quelm/pelorin");

        // A family's settings, which only root can change, name a library
        // folder whose path goes through a link (to the outside folder's drive).
        const auto disk = root.get().getChildFile ("Volumes/Disk");
        ASSERT_TRUE (disk.getParentDirectory().createDirectory());
        // The link is made at the path passed in and leads to the drive, so Volumes/Disk/Pelorin
        // library below the root is the outside folder itself.
        ASSERT_TRUE (drive.get().createSymbolicLink (disk, false));
        repairRunWriteSettings (repairRunSharedFolder().getChildFile ("pelorin"), disk.getChildFile ("Pelorin library"), 0,
            0755, 0, 0644);

        // The folder by its real path, the same folder through the link, and the file inside: none
        // may be accepted on the strength of settings whose path crosses a link.
        const juce::File targets[] = { outside.folder, disk.getChildFile ("Pelorin library"), outside.file };

        for (const auto& target : targets)
        {
            EXPECT_FALSE (repairRunRequest (target)) << target.getFullPathName();
            EXPECT_TRUE (outside.untouched()) << target.getFullPathName();
        }

        // The shared folder's own place reached through a link.
        const auto users = root.get().getChildFile ("Users");
        ASSERT_TRUE (users.deleteRecursively());
        ASSERT_TRUE (users.createDirectory());
        // Users/Shared now leads to the other temporary folder, so the usual place of the family's
        // folder is really sharedElsewhere, again asked for by both of its paths.
        ASSERT_TRUE (otherShared.get().createSymbolicLink (users.getChildFile ("Shared"), false));

        for (const auto& target : { sharedElsewhere.folder, repairRunSharedFolder().getChildFile ("pelorin") })
        {
            EXPECT_FALSE (repairRunRequest (target)) << target.getFullPathName();
            EXPECT_TRUE (sharedElsewhere.untouched()) << target.getFullPathName();
        }
    }

    TEST (PermissionRepair, ARootThatOthersCanChangeIsNoPlaceToRepair)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: only root may repair what another user owns";

        ScopedTestRoot root;
        const testing_support::LogCapture log;
        // This folder is normally one to repair, so while it stays untouched only the modes of the
        // root above it can be the cause.
        const RepairRunOutsideFolder family (repairRunSharedFolder().getChildFile ("pelorin"));

        // The root folder comes from an argument: another user who can change
        // a folder above the shared folder could have put any folder there.
        for (const auto mode : { 0777, 0775 })
        {
            // 0777 lets everyone change the root, 0775 only its group, which is why the group is
            // then set to one that others may be in.
            ASSERT_EQ (::chmod (root.get().getFullPathName().toRawUTF8(), (mode_t) mode), 0);
            // A group that others may belong to; the owner's private group would do.
            ASSERT_EQ (::chown (root.get().getFullPathName().toRawUTF8(), (uid_t) -1, 100), 0);
            EXPECT_FALSE (repairRunRequest (family.folder)) << std::oct << mode;
            EXPECT_TRUE (family.untouched()) << std::oct << mode;
        }

        EXPECT_TRUE (log.contains ("can be changed by other users"));

        // Sticky, others may add to it but replace nothing.
        ASSERT_EQ (::chmod (root.get().getFullPathName().toRawUTF8(), 01777), 0);
        // Only the sticky bit has been added since the 0777 round, and the same request now
        // succeeds. The file stays closed, as in the shared folder the family's folder alone is
        // opened.
        EXPECT_TRUE (repairRunRequest (family.folder));
        EXPECT_EQ (repairRunModeOf (family.folder), 01777u);
        EXPECT_EQ (repairRunModeOf (family.file), 0600u);
    }

    TEST (PermissionRepair, AFolderExchangedForALinkDuringTheRepairLeadsNowhere)
    {
        ScopedTestRoot root;
        const testing_support::LogCapture log;
        testing_support::TempFolder drive;
        const RepairRunOutsideFolder outside (drive / "inner");

        // "swap" is a folder with the same "inner" as the outside folder's
        // drive; another user exchanges it with a link to that drive just
        // before the repair opens it, on the way to the folder asked for and
        // inside it.
        const auto contentRoot = platform::Locations::system ("/Library/Audio/Presets/Quelm");
        // Once the two names are exchanged, swap/inner leads to drive/inner, the outside folder.
        // Both have the same name inside, so a repair that follows the path again would find it
        // and open it.
        const auto swap = contentRoot.getChildFile ("swap");
        const auto link = contentRoot.getChildFile ("link");
        ASSERT_TRUE (swap.getChildFile ("inner").createDirectory());
        ASSERT_TRUE (drive.get().createSymbolicLink (link, false));

        const auto swapPath = swap.getFullPathName().toStdString();
        const auto linkPath = link.getFullPathName().toStdString();
        const auto exchange = [&]
        {
            // Exchanges both names in one step, so neither is missing at any moment, and a second
            // call puts them back. It fails on a file system without support for this.
            return ::renameat2 (AT_FDCWD, swapPath.c_str(), AT_FDCWD, linkPath.c_str(), RENAME_EXCHANGE) == 0;
        };

        for (const auto& target : { swap.getChildFile ("inner"), contentRoot })
        {
            SCOPED_TRACE (target.getFullPathName());
            bool exchanged = false;

            {
                const ScopedRaceHook hook ([&] (const char* step, const juce::String& detail)
                    {
                        // Exchanges once only, as the step may be reached again and a second
                        // exchange would put the real folder back.
                        if (! exchanged && juce::String (step) == "repair-before-open" && detail == "swap")
                            exchanged = exchange();
                    });

                // The result is not checked, because refusing and leaving out the link are both
                // acceptable here; what counts is that the outside folder keeps its modes.
                repairRunRequest (target);
            }

            ASSERT_TRUE (exchanged) << "this file system cannot exchange two names, or the step was not reached";
            EXPECT_TRUE (outside.untouched());
            // Puts the real folder back under its name, so the second target starts from the same
            // layout.
            ASSERT_TRUE (exchange());
        }
    }

    TEST (PermissionRepair, TheUsersOwnLinkInALibrarySubfolderStillCountsAfterTheirRepair)
    {
        ScopedTestRoot root;
        testing_support::TempFolder drive;
        const auto user = ::geteuid();
        const auto library = drive / "Pelorin library";
        const auto presets = library.getChildFile ("Presets");
        const auto samples = library.getChildFile ("Samples");
        const auto pack = drive / "Pack";

        // The two library subfolders show two outcomes: Presets at 0700 shuts others out and is
        // opened to 01777, while Samples at 0755 can already be read and keeps its mode.
        for (const auto& [folder, mode] : { std::pair { presets, 0700 }, std::pair { samples, 0755 }, std::pair { pack, 0755 } })
        {
            ASSERT_TRUE (folder.createDirectory());
            ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), (mode_t) mode), 0);
        }

        ASSERT_TRUE (pack.createSymbolicLink (presets.getChildFile ("Pack"), false));
        repairRunWriteSettings (repairRunSharedFolder().getChildFile ("pelorin"), library, user, 0755, user, 0644);

        EXPECT_TRUE (repairRunRequest (library));
        EXPECT_EQ (repairRunModeOf (library), 01777u);
        EXPECT_EQ (repairRunModeOf (presets), 01777u) << "opened, then sticky";
        EXPECT_EQ (repairRunModeOf (samples), 0755u) << "the user's own, as it was";

        juce::String why;
        // Presets is now a folder that everyone can add links to. The one in it belongs to the
        // user the folder is opened for, so it must still be followed; on failure the reason is
        // printed.
        EXPECT_TRUE (platform::FolderHandle::open (presets.getChildFile ("Pack").getFullPathName(), user, &why).isValid())
            << why;
    }

    TEST (PermissionRepair, ElevatedStartArgumentsTakeOnlyAnAbsoluteRootAndAFolderName)
    {
        ScopedTestRoot root;
        const auto before = platform::Locations::userHome();

        // The root folder is never taken from an argument.
        for (const auto* named : { "relative/root", "/tmp/elsewhere" })
        {
            // Both roots are ignored, the relative and the absolute one. The user is not a plain
            // folder name: ../etc would lead out of the folder of homes, so the home stays as it
            // was.
            platform::PortSettings::applyElevatedStartArguments ({ "--quelmRoot", named, "--quelmUser", "../etc" });
            EXPECT_EQ (platform::PortSettings::getRoot(), root.get()) << named;
            EXPECT_EQ (platform::Locations::userHome(), before);
        }

        platform::PortSettings::applyElevatedStartArguments ({ "--quelmUser", "alice" });
        EXPECT_EQ (platform::Locations::userHome(), root.get().getChildFile ("Users/alice"));

        // Started through pkexec, the user is the one pkexec names, whatever
        // the argument says, and the root is the default below that user's
        // home unless root's own environment names one.
        const auto* account = ::getpwnam ("nobody");

        if (::geteuid() == 0 && account != nullptr)
        {
            const RepairRunPkexecUser pkexec (account->pw_uid);
            const auto* environmentRoot = std::getenv ("QUELM_ROOT");
            // Copied into a string because the pointer from getenv may no longer hold the old
            // value after setenv or unsetenv.
            const std::optional<std::string> kept = environmentRoot != nullptr ? std::optional<std::string> (environmentRoot)
                                                                               : std::nullopt;
            ::setenv ("QUELM_ROOT", root.get().getFullPathName().toRawUTF8(), 1);
            platform::PortSettings::applyElevatedStartArguments ({ "--quelmUser", "alice" });
            EXPECT_EQ (platform::Locations::userHome(), root.get().getChildFile ("Users/nobody"));

            ::unsetenv ("QUELM_ROOT");
            platform::PortSettings::applyElevatedStartArguments ({ "--quelmRoot", root.get().getFullPathName() });
            // Built from the account's home in the password database: /home/x would give
            // /home/x/.local/share/quelm-ardeno/root. The root passed as an argument again has no
            // effect.
            EXPECT_EQ (platform::PortSettings::getRoot(),
                juce::File (juce::String::fromUTF8 (account->pw_dir)).getChildFile (".local/share/quelm-ardeno/root"));

            if (kept.has_value())
                ::setenv ("QUELM_ROOT", kept->c_str(), 1);
        }

        // The user name outlives the test, so it is cleared to keep alice or nobody out of the
        // tests that follow.
        platform::PortSettings::setUserName ({});
    }

    //==============================================================================
    // "Fix" in a permission error starts the program again through the
    // launcher; a launcher that writes down what it was asked to start
    // shows which program that is.

    using PermissionRepairLaunchHelper = MainComponentFixture;

    // Runs only as a child process that a later test starts by this name; the DISABLED_ prefix
    // keeps it out of ordinary runs, where the variable with the record's path would not be set.
    TEST_F (PermissionRepairLaunchHelper, DISABLED_RepairsAFolderThroughTheLauncher)
    {
        const juce::File record (helperArgument ("ARDENO_REPAIR_LAUNCH_RECORD"));
        // The shell takes the first word after the script as $0, here the record's path, and the
        // rest as "$@". The program to start and its arguments are thus written to the record, one
        // on each line, and nothing is started.
        platform::AuthorizationLauncher::setCurrent (platform::AuthorizationLauncher (
            { "/bin/sh", "-c", "printf '%s\\n' \"$@\" > \"$0\"", record.getFullPathName() }, 126));

        settings.set ("/eula_version", MainComponent::getEulaHash());
        auto& component = start();
        auto& dialog = component.getMessageDialog();
        component.actionListenerCallback (PermissionErrorMessage { root.get().getFullPathName(), "Failed." }.toMessage());

        ASSERT_TRUE (pumpUntil ([&]
            {
                return dialog.isOpen() && dialog.getTitle() == "File Permission Error";
            }));
        // triggerClick only posts the click, so nothing has happened yet when it returns; the
        // message loop has to be pumped for the launch to begin.
        dialog.getButton (dialog.getButtonTexts().indexOf ("Fix")).triggerClick();

        // Until the repair has ended and said so.
        ASSERT_TRUE (pumpUntil ([&]
            {
                // An empty record may only mean that the shell has opened the file and not written
                // yet, so its size is checked as well as the dialog.
                return record.getSize() > 0 && ! (dialog.isOpen() && dialog.getTitle() == "File Permissions");
            },
            60000));
    }

    TEST (PermissionRepair, FixStartsTheProgramTheKernelRanNotOneInTheWorkingFolder)
    {
        TempFolder work, startFolder;
        const auto record = work / "launched.txt";

        // Started through PATH from a folder that another user can write, in
        // which that user has put a program of the same name.
        const auto planted = startFolder.get().getChildFile (platform::Locations::runningProgram().getFileName());
        // It has the same file name as the real program, so only the full path in the record tells
        // which of them was to be started.
        ASSERT_TRUE (planted.replaceWithText ("#!/bin/sh\n"));
        ::chmod (planted.getFullPathName().toRawUTF8(), 0755);

        TestRunnerProcess helper ("PermissionRepairLaunchHelper.DISABLED_RepairsAFolderThroughTheLauncher",
            { { "ARDENO_REPAIR_LAUNCH_RECORD", record.getFullPathName().toStdString() } },
            { true, startFolder.get() });
        ASSERT_TRUE (helper.isStarted());
        // Allows more than the 60000 that the helper may spend in its last wait, so a slow launch
        // fails there, with the condition named.
        ASSERT_EQ (helper.waitForExit (120000), 0);

        const auto launched = juce::StringArray::fromLines (record.loadFileAsString().trimEnd());
        // At least the program, the switch and the folder; checked first, since the lines are then
        // read by index.
        ASSERT_GE (launched.size(), 3) << record.loadFileAsString();
        EXPECT_EQ (launched[0], platform::Locations::runningProgram().getFullPathName());
        EXPECT_EQ (launched[1], "--fixFileAccess");
    }

    // Root's part of a batch of file operations is this program again, started
    // with the batch as arguments: it does it and ends with an honest code.
    TEST (PermissionRepair, TheProgramStartedWithABatchDoesItAndEnds)
    {
        TempFolder temp;
        ASSERT_TRUE ((temp / "old.txt").replaceWithText ("old"));

        ElevatedOperations ops;
        ops.deleteFile ((temp / "old.txt").getFullPathName());
        ops.createDirectory ((temp / "added/named").getFullPathName());

        const std::map<std::string, std::string> environment { { "QUELM_SERVER_URL", "" }, { "QUELM_EXTRA_CA", "" } };
        auto run = ApplicationProcess::run (ops.toArguments(), environment, 30000);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_FALSE ((temp / "old.txt").exists());
        // Only the folder named in the batch is opened to all; the parent made on the way to it
        // gets ordinary modes.
        EXPECT_EQ (modeOf (temp / "added"), 0755);
        EXPECT_EQ (modeOf (temp / "added/named"), 01777);

        // A copy with a source and no destination is not a complete batch and ends with 2. The
        // next run is complete but its source does not exist, so it ends with 1 and names the
        // operation that failed.
        run = ApplicationProcess::run ({ ElevatedOperations::startArgument, "copy", (temp / "old.txt").getFullPathName() },
            environment, 30000);
        EXPECT_EQ (run.exitCode, 2) << run.output;

        ElevatedOperations failing;
        failing.copyFile ((temp / "no such file").getFullPathName(), (temp / "copy").getFullPathName());
        run = ApplicationProcess::run (failing.toArguments(), environment, 30000);
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains ("Not done with administrator rights: copy")) << run.output;
    }

} // namespace
} // namespace app_tests
