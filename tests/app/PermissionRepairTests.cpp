#include <gtest/gtest.h>

#include "app/ArdenoApplication.h"
#include "platform/AuthorizationLauncher.h"
#include "platform/Locations.h"
#include "platform/PortSettings.h"
#include "products/PermissionErrorMessage.h"
#include "support/SystemQueries.h"
#include "tests/app/ApplicationProcess.h"
#include "tests/app/MainComponentFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedThread.h"
#include "tests/support/TestRunnerProcess.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace app_tests
{
namespace
{
    using namespace testing_support;

    /** The repair run as the launcher starts it: an empty environment (pkexec
    keeps none of the port's variables), the folder and the arguments that
    the running program adds. */
    ApplicationProcess::Result runRepair (const juce::File& folder, const juce::StringArray& portArguments)
    {
        juce::StringArray arguments { "--fixFileAccess", folder.getFullPathName() };
        arguments.addArray (portArguments);
        return ApplicationProcess::run (arguments, { { "QUELM_ROOT", "" }, { "QUELM_SERVER_URL", "" }, { "QUELM_EXTRA_CA", "" } }, 30000);
    }

    juce::File closedFolder (const juce::File& folder)
    {
        EXPECT_TRUE (folder.createDirectory());
        EXPECT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0700), 0);
        EXPECT_FALSE (Quelm::hasOpenPermissions (folder));
        return folder;
    }

    TEST (PermissionRepair, TheElevatedRunRepairsInTheRootAndForTheUserThatStartedIt)
    {
        ScopedTestRoot root;
        const auto broken = closedFolder (platform::Locations::commonDocuments().getChildFile ("Quelm/Pelorin/Presets"));
        const auto portArguments = platform::PortSettings::getElevatedStartArguments (platform::Locations::userHome().getFileName());
        EXPECT_EQ (portArguments[1], root.get().getFullPathName());

        // Without them the run looks in another root, so the folder is refused (the fault this mends).
        auto run = runRepair (broken, {});
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_FALSE (Quelm::hasOpenPermissions (broken));

        run = runRepair (broken, portArguments);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (Quelm::hasOpenPermissions (broken));

        // Still only inside the folders it may repair.
        const auto elsewhere = closedFolder (root.get().getChildFile ("Users/someone/private"));
        run = runRepair (elsewhere, portArguments);
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_FALSE (Quelm::hasOpenPermissions (elsewhere));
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
        return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }

    struct RepairRunOutsideFolder
    {
        explicit RepairRunOutsideFolder (const juce::File& folderToUse) : folder (folderToUse)
        {
            EXPECT_TRUE (folder.createDirectory());
            EXPECT_TRUE (file.replaceWithText ("secret"));
            reset();
        }

        void reset() const
        {
            EXPECT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0700), 0);
            EXPECT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0600), 0);
        }

        bool untouched() const { return repairRunModeOf (folder) == 0700 && repairRunModeOf (file) == 0600; }

        juce::File folder, file { folder.getChildFile ("secret.txt") };
    };

    bool repairRunRequest (const juce::File& target)
    {
        return ArdenoApplication::repairFileAccess ({ "--fixFileAccess", target.getFullPathName() });
    }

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
        const auto settings = familyFolder.getChildFile ("settings.json");
        ASSERT_TRUE (familyFolder.createDirectory());
        ASSERT_TRUE (settings.replaceWithText ("{ \"library_folder\": " + juce::JSON::toString (library.getFullPathName()) + " }"));
        ASSERT_EQ (::chown (familyFolder.getFullPathName().toRawUTF8(), folderOwner, (gid_t) -1), 0);
        ASSERT_EQ (::chmod (familyFolder.getFullPathName().toRawUTF8(), folderMode), 0);
        ASSERT_EQ (::chown (settings.getFullPathName().toRawUTF8(), fileOwner, (gid_t) -1), 0);
        ASSERT_EQ (::chmod (settings.getFullPathName().toRawUTF8(), fileMode), 0);

        // A group that others may belong to; the owner's private group would do.
        if ((fileMode & S_IWGRP) != 0)
        {
            ASSERT_EQ (::chown (settings.getFullPathName().toRawUTF8(), (uid_t) -1, 100), 0);
        }
    }

    /** Sets PKEXEC_UID for one case, as pkexec does for the program it starts. */
    class RepairRunPkexecUser
    {
    public:
        explicit RepairRunPkexecUser (std::optional<uid_t> uid)
        {
            if (uid.has_value())
                ::setenv ("PKEXEC_UID", std::to_string (*uid).c_str(), 1);
            else
                ::unsetenv ("PKEXEC_UID");
        }

        ~RepairRunPkexecUser() { ::unsetenv ("PKEXEC_UID"); }
    };

    TEST (PermissionRepair, OnlySettingsThatNoOtherUserCanChangeNameAFolderToRepair)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: only root may repair what another user owns";

        ScopedTestRoot root;
        testing_support::TempFolder drive;
        const RepairRunOutsideFolder library (drive / "Pelorin library");
        const auto shared = repairRunSharedFolder();
        ASSERT_TRUE (shared.createDirectory());
        const auto nobody = repairRunNobody();

        const struct
        {
            const char* what;
            uid_t folderOwner;
            mode_t folderMode;
            uid_t fileOwner;
            mode_t fileMode;
            std::optional<uid_t> pkexecUser;
            bool repaired;
        } cases[] = {
            { "written by another user", 0, 0755, nobody, 0644, {}, false },
            { "writable by everyone", 0, 0755, 0, 0666, {}, false },
            { "writable by the group", 0, 0755, 0, 0664, {}, false },
            { "in a folder everyone can write", 0, 0777, 0, 0644, {}, false },
            { "in a folder of another user", nobody, 0755, 0, 0644, {}, false },
            { "written by another user than pkexec names", 0, 0755, nobody, 0644, (uid_t) 1, false },
            // A library folder on another drive stays repairable when it is named so.
            { "owned by root, closed to others", 0, 0755, 0, 0644, {}, true },
            { "owned by the user pkexec names", nobody, 0755, nobody, 0644, nobody, true },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto family = shared.getChildFile ("pelorin");
            family.deleteRecursively();
            repairRunWriteSettings (family, library.folder, c.folderOwner, c.folderMode, c.fileOwner, c.fileMode);
            library.reset();

            const RepairRunPkexecUser pkexec (c.pkexecUser);
            const testing_support::LogCapture log;
            EXPECT_EQ (repairRunRequest (library.folder), c.repaired);

            if (c.repaired)
            {
                EXPECT_EQ (repairRunModeOf (library.file), 0666u);
                EXPECT_EQ (repairRunModeOf (library.folder), 01777u) << "opened to all, and sticky";
            }
            else
            {
                EXPECT_TRUE (library.untouched());
                EXPECT_TRUE (log.contains ("Not reading the library folder from"));
                EXPECT_TRUE (log.contains ("not inside the shared folder or a content folder"));
            }
        }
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
            juce::File library, target;
            const char* why; // null: may be opened
        } cases[] = {
            { "the top of the file system", juce::File ("/"), drive / "Elsewhere", top },
            { "a folder at the top", drive.get().getParentDirectory(), drive / "Elsewhere", top },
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
            ASSERT_TRUE (c.target.createDirectory());

            const testing_support::LogCapture log;
            const auto target = ArdenoApplication::findFixFileAccessTarget ({ "--fixFileAccess", c.target.getFullPathName() });

            if (c.why == nullptr)
            {
                EXPECT_EQ (target, c.target);
                EXPECT_FALSE (log.contains ("Not repairing the library folder"));
                continue;
            }

            EXPECT_EQ (target, juce::File());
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
            EXPECT_EQ (::link (key.getFullPathName().toRawUTF8(), keyName.getFullPathName().toRawUTF8()), 0);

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
        const auto other = (uid_t) 4242;
        const auto key = drive / "keys/key";
        ASSERT_TRUE (key.getParentDirectory().createDirectory());
        ASSERT_TRUE (key.replaceWithText ("secret"));
        ASSERT_EQ (::chown (key.getFullPathName().toRawUTF8(), requester, (gid_t) -1), 0);
        ASSERT_EQ (::chmod (key.getFullPathName().toRawUTF8(), 0600), 0);
        ASSERT_EQ (::chmod (key.getParentDirectory().getFullPathName().toRawUTF8(), 0700), 0);

        // A family's folder in the shared folder, and the library folder its settings name.
        const auto family = repairRunSharedFolder().getChildFile ("pelorin");
        const auto library = drive / "Pelorin library";
        repairRunWriteSettings (family, library, requester, 0755, requester, 0644);
        ASSERT_TRUE (library.createDirectory());
        const RepairRunPkexecUser pkexec (requester);

        for (const auto& folder : { library, family })
        {
            SCOPED_TRACE (folder.getFullPathName());
            const RepairRunMixedFolder mixed (folder, requester, other, key);

            const testing_support::LogCapture log;
            EXPECT_FALSE (repairRunRequest (mixed.theirFolder)) << "a folder another user made";
            EXPECT_TRUE (log.contains ("it belongs to another user")) << log.lines().joinIntoString ("\n");
            EXPECT_EQ (repairRunModeOf (mixed.theirFolder), 0700u);

            EXPECT_TRUE (repairRunRequest (folder));
            EXPECT_EQ (repairRunModeOf (folder), 01777u);
            EXPECT_EQ (repairRunModeOf (mixed.mine), 0666u);
            EXPECT_EQ (repairRunModeOf (mixed.theirFolder), 0700u);
            EXPECT_EQ (repairRunModeOf (mixed.inTheirFolder), 0600u);
            EXPECT_EQ (repairRunModeOf (mixed.theirs), 0600u);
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
        ASSERT_TRUE (drive.get().createSymbolicLink (disk, false));
        repairRunWriteSettings (repairRunSharedFolder().getChildFile ("pelorin"), disk.getChildFile ("Pelorin library"), 0,
            0755, 0, 0644);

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
        const RepairRunOutsideFolder family (repairRunSharedFolder().getChildFile ("pelorin"));

        // The root folder comes from an argument: another user who can change
        // a folder above the shared folder could have put any folder there.
        for (const auto mode : { 0777, 0775 })
        {
            ASSERT_EQ (::chmod (root.get().getFullPathName().toRawUTF8(), (mode_t) mode), 0);
            // A group that others may belong to; the owner's private group would do.
            ASSERT_EQ (::chown (root.get().getFullPathName().toRawUTF8(), (uid_t) -1, 100), 0);
            EXPECT_FALSE (repairRunRequest (family.folder)) << std::oct << mode;
            EXPECT_TRUE (family.untouched()) << std::oct << mode;
        }

        EXPECT_TRUE (log.contains ("can be changed by other users"));

        // Sticky, others may add to it but replace nothing.
        ASSERT_EQ (::chmod (root.get().getFullPathName().toRawUTF8(), 01777), 0);
        EXPECT_TRUE (repairRunRequest (family.folder));
        EXPECT_EQ (repairRunModeOf (family.file), 0666u);
    }

    TEST (PermissionRepair, AFolderSwappedForALinkDuringTheRepairLeadsNowhere)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: only root may repair what another user owns";

        ScopedTestRoot root;
        const testing_support::LogCapture log;
        testing_support::TempFolder drive;
        const RepairRunOutsideFolder outside (drive / "inner");

        // "swap" is a folder with the same "inner" as the outside folder's
        // drive; another user exchanges it with a link to that drive again and
        // again while the repair checks and opens it.
        const auto family = repairRunSharedFolder().getChildFile ("pelorin");
        const auto swap = family.getChildFile ("swap");
        const auto link = family.getChildFile ("link");
        ASSERT_TRUE (swap.getChildFile ("inner").createDirectory());
        ASSERT_TRUE (drive.get().createSymbolicLink (link, false));

        const auto swapPath = swap.getFullPathName().toStdString();
        const auto linkPath = link.getFullPathName().toStdString();

        if (::renameat2 (AT_FDCWD, swapPath.c_str(), AT_FDCWD, linkPath.c_str(), RENAME_EXCHANGE) != 0)
            GTEST_SKIP() << "this file system cannot exchange two names";

        std::atomic<bool> stop { false };
        ScopedThread swapper (
            [&]
            {
                for (int i = 0; i < 20000000 && ! stop.load(); ++i)
                    ::renameat2 (AT_FDCWD, swapPath.c_str(), AT_FDCWD, linkPath.c_str(), RENAME_EXCHANGE);
            },
            [&]
            {
                stop = true;
            });

        for (int run = 0; run < 200; ++run)
            repairRunRequest (swap.getChildFile ("inner"));

        stop = true;
        swapper.join();
        EXPECT_TRUE (outside.untouched());
    }

    TEST (PermissionRepair, ElevatedStartArgumentsTakeOnlyAnAbsoluteRootAndAFolderName)
    {
        ScopedTestRoot root;
        const auto before = platform::Locations::userHome();

        platform::PortSettings::applyElevatedStartArguments ({ "--quelmRoot", "relative/root", "--quelmUser", "../etc" });
        EXPECT_EQ (platform::PortSettings::getRoot(), root.get());
        EXPECT_EQ (platform::Locations::userHome(), before);

        platform::PortSettings::applyElevatedStartArguments ({ "--quelmUser", "alice" });
        EXPECT_EQ (platform::Locations::userHome(), root.get().getChildFile ("Users/alice"));

        // Started through pkexec, the user is the one pkexec names, whatever the argument says.
        if (::geteuid() == 0 && ::getpwnam ("nobody") != nullptr)
        {
            const RepairRunPkexecUser pkexec (repairRunNobody());
            platform::PortSettings::applyElevatedStartArguments ({ "--quelmUser", "alice" });
            EXPECT_EQ (platform::Locations::userHome(), root.get().getChildFile ("Users/nobody"));
        }

        platform::PortSettings::setUserName ({});
    }

    //==============================================================================
    // "Fix" in a permission error starts the program again through the
    // launcher; a launcher that writes down what it was asked to start
    // shows which program that is.

    using PermissionRepairLaunchHelper = MainComponentFixture;

    TEST_F (PermissionRepairLaunchHelper, DISABLED_RepairsAFolderThroughTheLauncher)
    {
        const juce::File record (helperArgument ("ARDENO_REPAIR_LAUNCH_RECORD"));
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
        dialog.getButton (dialog.getButtonTexts().indexOf ("Fix")).triggerClick();

        // Until the repair has ended and said so.
        ASSERT_TRUE (pumpUntil ([&]
            {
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
        ASSERT_TRUE (planted.replaceWithText ("#!/bin/sh\n"));
        ::chmod (planted.getFullPathName().toRawUTF8(), 0755);

        TestRunnerProcess helper ("PermissionRepairLaunchHelper.DISABLED_RepairsAFolderThroughTheLauncher",
            { { "ARDENO_REPAIR_LAUNCH_RECORD", record.getFullPathName().toStdString() } },
            { true, startFolder.get() });
        ASSERT_TRUE (helper.isStarted());
        ASSERT_EQ (helper.waitForExit (120000), 0);

        const auto launched = juce::StringArray::fromLines (record.loadFileAsString().trimEnd());
        ASSERT_GE (launched.size(), 3) << record.loadFileAsString();
        EXPECT_EQ (launched[0], platform::Locations::runningProgram().getFullPathName());
        EXPECT_EQ (launched[1], "--fixFileAccess");
    }

} // namespace
} // namespace app_tests
