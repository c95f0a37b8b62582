#include "tests/products/CatalogueRoad.h"
#include "tests/products/ProductTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlantedAccessList.h"
#include "tests/support/ScopedBoundDrive.h"
#include "tests/support/ScopedCountingLauncher.h"
#include "tests/support/ScopedDriveTables.h"
#include "tests/support/ScopedRaceHook.h"
#include "tests/support/ScopedThread.h"
#include "tests/support/ScopedTmpfsMount.h"
#include "tests/support/UnprivilegedUser.h"

#include "platform/Descriptor.h"
#include "platform/DrivePresence.h"
#include "platform/Locations.h"
#include "products/LibraryPlace.h"
#include "support/Logging.h"
#include "support/SystemQueries.h"

#include <atomic>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using product_tests::makeData;
using testing_support::modeOf;
using testing_support::pumpUntil;
using testing_support::ScopedCountingLauncher;

using product_tests::LogWatch;

struct FolderEventRecorder : ProductManager::Listener
{
    void familyChanged (const juce::String& family) override { families.add (family); }
    void foldersChanged() override { ++foldersChangedCalls; }
    void errorOccurred (const juce::String& m) override { errors.add (m); }

    juce::StringArray families, errors;
    int foldersChangedCalls = 0;
};

class ContentFolders : public product_tests::ManagerFixture
{
protected:
    ContentFolders()
    {
        manager = makeManager();
        manager->addListener (&recorder);
    }

    ~ContentFolders() override
    {
        manager->removeListener (&recorder);
    }

    juce::File at (const juce::String& path) const { return root.get().getChildFile (path); }

    static void writeSetting (const juce::String& family, const juce::String& key, const juce::String& value)
    {
        Quelm::JsonFile file (ProductManager::getFamilySettingsFile (family));
        file.set (key, value);
        ASSERT_TRUE (file.save());
    }

    static juce::String readSetting (const juce::String& family, const juce::String& key)
    {
        return Quelm::JsonFile (ProductManager::getFamilySettingsFile (family)).get<juce::String> (key, {});
    }

    static juce::File defaultFolderFor (const juce::String& family)
    {
        return platform::Locations::system ("/Library/Audio/Presets/Quelm").getChildFile (family + " library");
    }

    std::unique_ptr<ProductManager> manager;
    FolderEventRecorder recorder;
};
} // namespace

//==============================================================================
TEST (LibraryPath, OnlyAbsolutePathsWithoutControlCharactersAreValid)
{
    const struct
    {
        const char* path;
        bool valid;
    } cases[] = {
        { "/Users/Shared/Pelorin library", true },
        { "/", true },
        { "/Volumes/Drive/L\xc3\xbc"
          "ckenf\xc3\xbcller",
            true },
        { "", false },
        { "Volumes/Drive/Lib", false },
        { "~/Library", false },
        { "/Volumes/Drive\t/Lib", false },
        { "/Volumes/Drive/Lib\n", false },
        { "/Volumes/\x1b[31m/Lib", false },
    };

    for (auto& c : cases)
        EXPECT_EQ (isValidLibraryPath (juce::String::fromUTF8 (c.path)), c.valid) << c.path;
}

//==============================================================================
TEST_F (ContentFolders, AMalformedStoredFolderFallsBackToTheDefault)
{
    writeSetting ("Brenmar", "/library_folder", "Volumes/Drive/Lib");
    LogWatch log;

    manager->addFamily ("Brenmar", true);

    EXPECT_EQ (log.count ("Family: Brenmar ignoring malformed library folder \"Volumes/Drive/Lib\"", Quelm::LogLevel::warning), 1);
    EXPECT_EQ (manager->getContentFolder ("Brenmar"), defaultFolderFor ("Brenmar").getFullPathName());
    EXPECT_EQ (readSetting ("Brenmar", "/library_folder"), defaultFolderFor ("Brenmar").getFullPathName());
    EXPECT_EQ (recorder.families, juce::StringArray ({ "Brenmar" }));
    EXPECT_EQ (recorder.foldersChangedCalls, 1); // the default was set

    // No folder is made yet: that waits for the whole list.
    EXPECT_FALSE (defaultFolderFor ("Brenmar").exists());
}

TEST_F (ContentFolders, AWrittenChoiceOfOnesOwnServesWhereNoSettingsAreMadeAndIsNamedWhereTheFamilysOwnOverruleIt)
{
    // The user wrote a library of its own for each family, then happened to
    // run first; Orvant's settings are this user's own already, Corvane's
    // cannot be made (a file is where their folder would be).
    const auto written = at ("Mine/Brenmar");
    settings.set ("/library_folders/brenmar", written.getFullPathName());
    settings.set ("/library_folders/orvant", written.getFullPathName());
    settings.set ("/library_folders/corvane", written.getFullPathName());
    writeSetting ("Orvant", "/library_folder", at ("Recorded/Orvant").getFullPathName());
    ASSERT_TRUE (ProductManager::getFamilySettingsFile ("Corvane").getParentDirectory().replaceWithText ("not a folder"));
    LogWatch log;

    for (const auto* family : { "Brenmar", "Orvant", "Corvane" })
        manager->addFamily (family, true);

    // Nothing shared is made for a family the user has a library of its own for.
    for (const auto* family : { "Brenmar", "Corvane" })
    {
        SCOPED_TRACE (family);
        EXPECT_EQ (manager->getContentFolder (family), written.getFullPathName());
        EXPECT_FALSE (ProductManager::getFamilySettingsFile (family).exists());
    }

    EXPECT_EQ (log.count ("Family: Orvant: the library folder " + written.getFullPathName().quoted() + " in "
                              + settings.getFile().getFullPathName().quoted() + " is not used: the family's settings in "
                              + ProductManager::getFamilySettingsFile ("Orvant").getFullPathName().quoted() + " are this user's own",
                   Quelm::LogLevel::warning),
        1);
    EXPECT_EQ (manager->getContentFolder ("Orvant"), at ("Recorded/Orvant").getFullPathName());
}

TEST_F (ContentFolders, TheFlagshipFallsBackToItsPluginsPreference)
{
    const auto preferred = at ("Drive/Pelorin Content");

    // A preference with a control character is ignored like a bad setting.
    ASSERT_TRUE (Quelm::setPluginPreference ("Quelm", "Pelorin", "ContentPath", "/Drive/Pel\torin"));
    {
        LogWatch log;
        manager->addFamily ("Pelorin", true);
        EXPECT_EQ (log.count ("Family: Pelorin ignoring malformed registry content path \"/Drive/Pel\torin\"", Quelm::LogLevel::warning), 1);
        EXPECT_EQ (manager->getContentFolder ("Pelorin"), defaultFolderFor ("Pelorin").getFullPathName());

        // Setting the default also wrote it back to the preference.
        EXPECT_EQ (juce::String (Quelm::getPluginPreference ("Quelm", "Pelorin", "ContentPath", "")),
            defaultFolderFor ("Pelorin").getFullPathName());
    }

    // A valid preference is taken when the settings file names no folder.
    manager->reset();
    writeSetting ("Pelorin", "/library_folder", "");
    ASSERT_TRUE (Quelm::setPluginPreference ("Quelm", "Pelorin", "ContentPath", preferred.getFullPathName().toStdString()));
    manager->addFamily ("Pelorin", true);

    EXPECT_EQ (manager->getContentFolder ("Pelorin"), preferred.getFullPathName());
    EXPECT_EQ (readSetting ("Pelorin", "/library_folder"), preferred.getFullPathName());

    // Other families never read it.
    manager->addFamily ("Brenmar", true);
    EXPECT_NE (manager->getContentFolder ("Brenmar"), preferred.getFullPathName());
}

TEST_F (ContentFolders, TheDefaultFolderSitsBesideAnotherFamilysExistingFolder)
{
    // No other family has a folder: the preset folder of the system.
    EXPECT_EQ (manager->getDefaultLibraryFolder ("Fenwick", true), defaultFolderFor ("Fenwick"));

    const auto brenmar = at ("Volumes/X/Lib/Brenmar library");
    ASSERT_TRUE (brenmar.createDirectory());
    writeSetting ("Brenmar", "/library_folder", brenmar.getFullPathName());
    writeSetting ("Alto", "/library_folder", at ("Volumes/Y/Alto library").getFullPathName());
    ASSERT_TRUE (at ("Volumes/Y/Alto library").createDirectory());

    manager->addFamily ("Alto", false); // first, with a folder, but without content: never a model
    manager->addFamily ("Brenmar", true);
    manager->addFamily ("Fenwick", true);

    EXPECT_EQ (manager->getContentFolder ("Fenwick"), at ("Volumes/X/Lib/Fenwick library").getFullPathName());
    EXPECT_EQ (manager->getDefaultLibraryFolder ("Fenwick", false), defaultFolderFor ("Fenwick"));
}

TEST_F (ContentFolders, AFamilyWithoutContentHasNoFolder)
{
    LogWatch log;
    manager->addFamily ("Orvant", false);

    EXPECT_FALSE (manager->familyHasContent ("Orvant"));
    EXPECT_FALSE (manager->familyHasContent ("ORVANT"));
    EXPECT_TRUE (manager->familyHasContent ("Pelorin"));
    EXPECT_EQ (manager->getContentFolder ("Orvant"), juce::String());
    EXPECT_EQ (log.count ("Family: Orvant has no content folder", Quelm::LogLevel::info), 1);
    EXPECT_EQ (readSetting ("Orvant", "/library_folder"), juce::String());
    EXPECT_TRUE (manager->checkLibraryFolder ("Orvant"));
}

TEST_F (ContentFolders, EachFamilyGetsItsUserFolderBelowTheRoot)
{
    // Before the application has chosen a root nothing is made or recorded,
    // least of all at the top of the disk.
    manager->addFamily ("Pelorin", true);
    EXPECT_EQ (readSetting ("Pelorin", "/user_folder"), juce::String());
    EXPECT_FALSE (juce::File ("/pelorin").isDirectory());

    const auto userRoot = at ("User Content");
    manager->setUserFolder (userRoot, false);
    manager->reset();
    manager->addFamily ("Pelorin", true);

    EXPECT_TRUE (userRoot.getChildFile ("pelorin").isDirectory());
    EXPECT_EQ (manager->getUserFolderSetting ("Pelorin"), userRoot.getChildFile ("pelorin"));

    // The same folder written in other letters counts as the same and is kept.
    writeSetting ("Pelorin", "/user_folder", userRoot.getChildFile ("PELORIN").getFullPathName());
    manager->reset();
    manager->addFamily ("Pelorin", true);
    EXPECT_EQ (readSetting ("Pelorin", "/user_folder"), userRoot.getChildFile ("PELORIN").getFullPathName());
}

TEST_F (ContentFolders, SettingAFolderRecordsItAndMakesIt)
{
    add (*manager, makeData (1, "PELORIN", "exp", "Factory"));
    manager->addFamily ("Pelorin", true);
    const int before = recorder.foldersChangedCalls;

    const auto chosen = at ("Chosen/Pelorin");
    manager->setLibraryFolder ("Pelorin", chosen, true);

    EXPECT_TRUE (chosen.isDirectory());
    EXPECT_EQ (manager->getContentFolder ("Pelorin"), chosen.getFullPathName());
    EXPECT_EQ (manager->expandPath ("$pelorin$/Presets/a.fxp"), chosen.getFullPathName() + "/Presets/a.fxp");
    EXPECT_EQ (manager->getLibraryFolderSetting ("pelorin"), chosen);
    EXPECT_EQ (juce::String (Quelm::getPluginPreference ("Quelm", "Pelorin", "ContentPath", "")), chosen.getFullPathName());
    EXPECT_EQ (recorder.foldersChangedCalls, before + 1);
    EXPECT_TRUE (recorder.errors.isEmpty());

    // Only the flagship has a preference.
    const auto other = at ("Chosen/Brenmar");
    manager->addFamily ("Brenmar", true);
    manager->setLibraryFolder ("Brenmar", other, false);
    EXPECT_FALSE (other.exists());
    EXPECT_EQ (manager->getContentFolder ("Brenmar"), other.getFullPathName());
    EXPECT_EQ (juce::String (Quelm::getPluginPreference ("Quelm", "Pelorin", "ContentPath", "")), chosen.getFullPathName());
}

TEST_F (ContentFolders, ALibraryFolderThatCannotBeRecordedIsNeitherUsedNorReportedAsSet)
{
    if (const auto whyNot = testing_support::AnotherUser().whyNot(); whyNot.isNotEmpty())
        GTEST_SKIP() << whyNot << ": only root can hand a settings file to another user";

    const struct
    {
        const char* what;
        bool byAnotherUser; // else a folder stands where the file belongs
    } cases[] = {
        { "the settings file belongs to another user", true },
        { "a folder stands in the settings file's place", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const juce::String family = c.byAnotherUser ? "Unsaved" : "Blocked";
        const auto settingsFile = ProductManager::getFamilySettingsFile (family);
        const auto recorded = at ("Recorded/" + family);

        writeSetting (family, "/library_folder", recorded.getFullPathName());
        manager->addFamily (family, true);
        ASSERT_EQ (manager->getContentFolder (family), recorded.getFullPathName());

        ASSERT_NO_FATAL_FAILURE (testing_support::makeSettingsFileUnsaveable (settingsFile, c.byAnotherUser));

        const auto changesBefore = recorder.foldersChangedCalls;
        const auto chosen = at ("Chosen/" + family);
        const testing_support::LogCapture log;

        const auto result = manager->setLibraryFolder (family, chosen, true);

        if (c.byAnotherUser)
        {
            // Another user's settings choose that user's library; this
            // user's own choice is kept in its own settings and used.
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_EQ (manager->getContentFolder (family), chosen.getFullPathName());
            EXPECT_EQ (settings.get<juce::String> ("/library_folders/unsaved", {}), chosen.getFullPathName());
            EXPECT_EQ (readSetting (family, "/library_folder"), recorded.getFullPathName());
            EXPECT_EQ (log.count ("Could not save the library folder of " + family, Quelm::LogLevel::error), 0);

            manager->reset();
            manager->addFamily (family, true);
            EXPECT_EQ (manager->getContentFolder (family), chosen.getFullPathName());
            EXPECT_EQ (manager->getLibraryFolderSetting (family), chosen);
            EXPECT_EQ (readSetting (family, "/library_folder"), recorded.getFullPathName());
            continue;
        }

        EXPECT_EQ (result.getErrorMessage(), "Unable to set library to: '" + chosen.getFullPathName() + "'. The settings file "
                                                 + settingsFile.getFullPathName() + " could not be saved.");
        EXPECT_EQ (manager->getContentFolder (family), recorded.getFullPathName());
        EXPECT_EQ (recorder.foldersChangedCalls, changesBefore);
        EXPECT_FALSE (chosen.exists());
        EXPECT_EQ (log.count ("Could not save the library folder of " + family + " in " + settingsFile.getFullPathName(),
                       Quelm::LogLevel::error),
            1);
        EXPECT_TRUE (settingsFile.isDirectory());

        // A start without a window says in its log that the default it uses
        // is not recorded.
        manager->reset();
        manager->addFamily (family, true);
        EXPECT_EQ (log.count ("Could not save the library folder of " + family + " in " + settingsFile.getFullPathName(),
                       Quelm::LogLevel::error),
            2);
        EXPECT_EQ (manager->getContentFolder (family), defaultFolderFor (family).getFullPathName());
    }
}

//==============================================================================
namespace
{
uid_t cfOwnerOf (const juce::File& entry)
{
    struct stat info
    {
    };

    return ::lstat (entry.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_uid : (uid_t) -1;
}
} // namespace

TEST_F (ContentFolders, PreparingAFolderMakesItsContentFoldersAndKeepsThem)
{
    const auto folder = at ("Library");
    ASSERT_TRUE (folder.getChildFile ("Presets").createDirectory());
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0700), 0);

    ASSERT_EQ (::chmod (folder.getChildFile ("Presets").getFullPathName().toRawUTF8(), 0700), 0);

    EXPECT_TRUE (ProductManager::prepareContentFolder (folder));

    // Kept: a name freed again in a library open to all could be taken by
    // another user. Those there keep the modes their owners gave them.
    for (auto* name : { "NKS", "Presets", "Samples", "Skins" })
        EXPECT_EQ (modeOf (folder.getChildFile (name)), juce::String (name) == "Presets" ? 0700 : 0755) << name;

    // Content is shared by every user of the machine.
    EXPECT_EQ (modeOf (folder), 01777);

    // A file where a content folder belongs makes the folder unusable, and stays.
    ASSERT_TRUE (folder.getChildFile ("Samples").deleteRecursively());
    ASSERT_TRUE (folder.getChildFile ("Samples").replaceWithText ("not a folder"));
    EXPECT_FALSE (ProductManager::prepareContentFolder (folder));
    EXPECT_TRUE (folder.getChildFile ("Samples").existsAsFile());

    EXPECT_FALSE (ProductManager::prepareContentFolder (at ("Missing")));
}

// Another user tries to make each content folder in a library of the user's
// at every step of its check, from the first, and once after it: the library
// is opened to others only once they are all the user's, and none is freed.
TEST_F (ContentFolders, NoOtherUserMakesAContentFolderInALibraryItsCheckOpensUp)
{
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    // An existing folder the user chooses, and one closed to all but the user.
    for (const auto libraryMode : { 0755, 0700 })
    {
        SCOPED_TRACE (libraryMode);
        const auto library = at ("Drive/Library " + juce::String::formatted ("%o", libraryMode));
        ASSERT_TRUE (library.getChildFile ("Presets").createDirectory());
        ASSERT_EQ (::chmod (library.getFullPathName().toRawUTF8(), (mode_t) libraryMode), 0);

        const platform::Descriptor held (::open (library.getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE (held.isValid());
        juce::StringArray steps, othersMade;

        const auto othersTry = [&] (const juce::String& when)
        {
            steps.add (when);

            for (auto* name : { "NKS", "Presets", "Samples", "Skins" })
                if (other.tries ([&]
                        {
                            return ::mkdirat (held.get(), name, 0755) == 0;
                        }))
                    othersMade.add (when + ": " + name);
        };

        {
            const testing_support::ScopedRaceHook hook ([&] (const char* step, const juce::String&)
                {
                    othersTry (step);
                });

            EXPECT_TRUE (ProductManager::prepareContentFolder (library));
        }

        othersTry ("after the check");

        EXPECT_TRUE (steps.contains ("library-opened")) << steps.joinIntoString (", ");
        EXPECT_TRUE (othersMade.isEmpty()) << othersMade.joinIntoString (", ");
        EXPECT_EQ (modeOf (library), 01777);

        for (auto* name : { "NKS", "Presets", "Samples", "Skins" })
            EXPECT_EQ (cfOwnerOf (library.getChildFile (name)), ::geteuid()) << name;
    }
}

TEST_F (ContentFolders, FoldersThatCanBeMadeNeedNoAdministratorRights)
{
    ScopedCountingLauncher launcher (at ("launches.txt"));

    const auto first = at ("Content/Pelorin library");
    const auto second = at ("Content/Brenmar library");
    const auto unplugged = at ("Volumes/Gone/Fenwick library");
    writeSetting ("Pelorin", "/library_folder", first.getFullPathName());
    writeSetting ("Brenmar", "/library_folder", second.getFullPathName());
    writeSetting ("Fenwick", "/library_folder", unplugged.getFullPathName());
    ASSERT_TRUE (platform::Locations::system ("/Volumes").createDirectory());

    manager->addFamily ("Pelorin", true);
    manager->addFamily ("Brenmar", true);
    manager->addFamily ("Fenwick", true);
    manager->addFamily ("Orvant", false);

    EXPECT_TRUE (manager->createContentFolders (false));

    EXPECT_TRUE (first.isDirectory());
    EXPECT_TRUE (second.isDirectory());
    EXPECT_FALSE (at ("Volumes/Gone").exists());
    EXPECT_EQ (launcher.launches(), 0);
    EXPECT_TRUE (recorder.errors.isEmpty());
}

TEST_F (ContentFolders, AFolderThatCannotBeMadeAsksOnceAndReportsWhatIsStillMissing)
{
    ScopedCountingLauncher launcher (at ("launches.txt"));

    // Not even root can make a folder below a file.
    ASSERT_TRUE (at ("Blocked").replaceWithText ("a file"));
    const auto blocked = at ("Blocked/Pelorin library");
    writeSetting ("Pelorin", "/library_folder", blocked.getFullPathName());

    // Everything else the check looks at exists.
    ASSERT_TRUE (platform::Locations::sharedApplicationSupport().getChildFile ("Quelm").createDirectory());
    platform::Locations::temporaryFolder();

    manager->addFamily ("Pelorin", true);
    LogWatch log;

    EXPECT_TRUE (manager->createContentFolders (true)); // told not to ask
    EXPECT_EQ (launcher.launches(), 0);

    const int before = recorder.foldersChangedCalls;
    EXPECT_FALSE (manager->createContentFolders (false));
    EXPECT_EQ (launcher.launches(), 1);
    EXPECT_EQ (log.count ("Requesting admin access to create " + blocked.getFullPathName(), Quelm::LogLevel::warning), 2);
    EXPECT_EQ (recorder.foldersChangedCalls, before + 1);
    EXPECT_EQ (recorder.errors, juce::StringArray ({ "Library folder not found: \n" + blocked.getFullPathName() }));
}

TEST_F (ContentFolders, AfterTheRootShellMadeTheFoldersTheTemporaryFolderStaysPrivate)
{
    // Here the rights of the root shell are what removes the obstacle.
    const auto obstacle = at ("Blocked");
    ScopedCountingLauncher launcher (at ("launches.txt"), obstacle);
    ASSERT_TRUE (obstacle.replaceWithText ("a file"));
    const auto library = at ("Blocked/Pelorin library");
    writeSetting ("Pelorin", "/library_folder", library.getFullPathName());

    ASSERT_TRUE (platform::Locations::sharedApplicationSupport().getChildFile ("Quelm").createDirectory());
    const auto temporary = platform::Locations::temporaryFolder();
    const auto modeBefore = modeOf (temporary);

    manager->addFamily ("Pelorin", true);
    EXPECT_TRUE (manager->createContentFolders (false));

    EXPECT_EQ (launcher.launches(), 1);
    EXPECT_TRUE (library.isDirectory());
    EXPECT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString (" | ");

    // Born closed, holding its content folders before it was opened to all.
    EXPECT_EQ (modeOf (library), 01777);
    for (const auto* name : { "NKS", "Presets", "Samples", "Skins" })
        EXPECT_TRUE (library.getChildFile (name).isDirectory()) << name;

    // Installer packages wait there for a root process: nobody else may write it.
    EXPECT_EQ (modeOf (temporary), modeBefore);
    EXPECT_EQ (modeOf (temporary) & 0077, 0);
}

//==============================================================================
TEST_F (ContentFolders, FamilySettingsWrittenFromSeveralThreadsKeepEveryKey)
{
    manager->setUserFolder (at ("User"), false);

    // Jobs write their own keys into the same files while the message thread
    // sets folders; a read-change-save under the lock must never lose one.
    std::atomic<bool> go { false };
    std::vector<testing_support::ScopedThread> writers;

    for (int t = 0; t < 4; ++t)
    {
        writers.emplace_back ([t, &go]
            {
                while (! go)
                    std::this_thread::yield();

                for (int i = 0; i < 40; ++i)
                {
                    const juce::ScopedLock sl (ProductManager::getFamilySettingsLock());
                    Quelm::JsonFile file (ProductManager::getFamilySettingsFile ("Pelorin"));
                    file.set ("/writer" + juce::String (t), i);
                    file.save();
                }
            });
    }

    go = true;

    for (int i = 0; i < 40; ++i)
    {
        manager->reset();
        manager->addFamily ("Pelorin", true);
        manager->setLibraryFolder ("Pelorin", at ("Lib" + juce::String (i)), false);
    }

    for (auto& writer : writers)
        writer.join();

    const Quelm::JsonFile file (ProductManager::getFamilySettingsFile ("Pelorin"));
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ (file.get<int> ("/writer" + juce::String (t), -1), 39) << t;

    EXPECT_EQ (file.get<juce::String> ("/library_folder", {}), at ("Lib39").getFullPathName());
    EXPECT_EQ (file.get<juce::String> ("/user_folder", {}), at ("User/pelorin").getFullPathName());
}

//==============================================================================
TEST_F (ContentFolders, FreeSpaceCountsWhatIsStillToComeOfEveryActiveDownload)
{
    const auto library = at ("Library");
    ASSERT_TRUE (library.createDirectory());
    writeSetting ("Pelorin", "/library_folder", library.getFullPathName());
    manager->addFamily ("Pelorin", true);
    manager->addFamily ("Orvant", false);

    add (*manager, makeData (1, "PELORIN", "exp", "Small"));
    add (*manager, makeData (2, "PELORIN", "exp", "Huge, queued"));
    add (*manager, makeData (3, "PELORIN", "exp", "Huge, all present"));
    add (*manager, makeData (4, "ORVANT", "main", "Effect"));
    add (*manager, makeData (5, "FENWICK", "exp", "No folder"));

    const auto listOf = [] (juce::int64 size, juce::int64 present)
    {
        auto list = std::make_shared<product::FileList>();
        list->addFile ("$pelorin$/a.plrs", size, 0u, {}).bytesPresent = present;
        list->totalLength = size;
        return list;
    };

    const juce::int64 huge = (juce::int64) 1 << 60;
    manager->getProduct (1).replaceFileList (listOf (1000, 0));
    manager->getProduct (2).replaceFileList (listOf (huge, 0));
    manager->getProduct (3).replaceFileList (listOf (huge, huge));
    manager->getProduct (4).replaceFileList (listOf (1000, 0));

    // Products without content are measured on the temporary folder's drive.
    EXPECT_TRUE (manager->hasEnoughFreeSpace (4));
    EXPECT_TRUE (manager->hasEnoughFreeSpace (1));

    // Nothing left to fetch needs no space, however full the drive.
    EXPECT_TRUE (manager->hasEnoughFreeSpace (3));
    EXPECT_TRUE (recorder.errors.isEmpty());

    EXPECT_FALSE (manager->hasEnoughFreeSpace (2));
    ASSERT_EQ (recorder.errors.size(), 1);
    EXPECT_TRUE (recorder.errors[0].startsWith ("Insufficent free space on content drive. ")) << recorder.errors[0];
    EXPECT_TRUE (recorder.errors[0].endsWith (" avaliable. 1.1 EB required.")) << recorder.errors[0];

    // A queued download of the huge one leaves no room for the small one.
    manager->getProduct (2).action = product::Instance::ProdAction::queued;
    EXPECT_FALSE (manager->hasEnoughFreeSpace (1));
    manager->getProduct (2).action = product::Instance::ProdAction::downloading;
    EXPECT_FALSE (manager->hasEnoughFreeSpace (4));
    manager->getProduct (2).action = product::Instance::ProdAction::none;
    EXPECT_TRUE (manager->hasEnoughFreeSpace (1));

    // A product asked about while queued counts once: three quarters of the
    // drive fit, twice that would not.
    manager->getProduct (1).replaceFileList (listOf (library.getBytesFreeOnVolume() / 4 * 3, 0));
    manager->getProduct (1).action = product::Instance::ProdAction::queued;
    recorder.errors.clear();
    EXPECT_TRUE (manager->hasEnoughFreeSpace (1)) << recorder.errors.joinIntoString (" | ");
    manager->getProduct (1).action = product::Instance::ProdAction::none;
    manager->getProduct (1).replaceFileList (listOf (1000, 0));

    recorder.errors.clear();
    EXPECT_FALSE (manager->hasEnoughFreeSpace (5));
    EXPECT_EQ (recorder.errors, juce::StringArray ({ "Library folder can not be found." }));
}

TEST_F (ContentFolders, ALibraryFolderIsUsableOnlyWhenItExistsAndCanBeWritten)
{
    const auto library = at ("Library");
    writeSetting ("Pelorin", "/library_folder", library.getFullPathName());
    manager->addFamily ("Pelorin", true);

    EXPECT_FALSE (manager->checkLibraryFolder ("Pelorin"));
    ASSERT_TRUE (library.createDirectory());
    EXPECT_TRUE (manager->checkLibraryFolder ("Pelorin"));
    EXPECT_TRUE (manager->checkLibraryFolder ("PELORIN"));

    ASSERT_TRUE (library.getChildFile ("Skins").replaceWithText ("in the way"));
    EXPECT_FALSE (manager->checkLibraryFolder ("Pelorin"));

    // A family with content whose placeholder was never set.
    EXPECT_FALSE (manager->checkLibraryFolder ("Brenmar"));
}

TEST_F (ContentFolders, RelocatedFoldersAndMissingDrivesAreFoundPerFamily)
{
    const auto volumes = platform::Locations::system ("/Volumes");
    ASSERT_TRUE (volumes.getChildFile ("Mounted").createDirectory());

    const struct
    {
        const char* family;
        juce::File folder;
        bool content;
    } families[] = {
        { "Alpha", at ("Users/Shared/Relocated Items/Security/Alpha library"), true },
        { "Bravo", volumes.getChildFile ("Unplugged/Content/Bravo library"), true },
        { "Charlie", volumes.getChildFile ("Mounted/Charlie library"), true },
        { "Delta", at ("Content/Delta library"), true },
        { "Echo", volumes.getChildFile ("Gone/Echo library"), false },
        { "Foxtrot", at ("Users/Shared/relocated items/Foxtrot library"), true },
    };

    for (auto& f : families)
    {
        writeSetting (f.family, "/library_folder", f.folder.getFullPathName());
        manager->addFamily (f.family, f.content);
    }

    const auto relocated = manager->findRelocatedFamilies();
    EXPECT_FALSE (relocated.none);
    EXPECT_EQ (relocated.families, juce::StringArray ({ "Alpha" }));

    const auto missing = manager->findMissingDrives();
    EXPECT_FALSE (missing.none);
    EXPECT_EQ (missing.families, juce::StringArray ({ "Bravo" }));

    // Once the drive is back, nothing is missing.
    ASSERT_TRUE (volumes.getChildFile ("Unplugged").createDirectory());
    const auto nothing = manager->findMissingDrives();
    EXPECT_TRUE (nothing.none);
    EXPECT_TRUE (nothing.families.isEmpty());
}

//==============================================================================
// Another user of the machine plants a family's settings in the shared folder,
// naming a folder of this user's: what they could have written is ignored.

namespace
{
/** "users": a group that other users may be members of. */
constexpr gid_t plantedSettingsSharedGroup = 100;

enum class PlantedSettingsKind
{
    otherOwner,
    worldWritable,
    groupWritable,
    linkToPrivateFile,
    pipe,
    linkToZeroDevice,
    folderOthersCanWrite,
    folderOfOtherUser,
    listedForOtherUser,
    folderListedForOtherUser,
    own,
    ownInStickyFolder
};

juce::String plantedSettingsText (const juce::File& library)
{
    return "{ \"library_folder\": " + juce::JSON::toString (library.getFullPathName()) + " }";
}

/** Puts the kind of settings file in the family's folder, naming the library. */
void plantSettings (PlantedSettingsKind kind, const juce::File& settings, const juce::File& library,
    const juce::File& privateFile)
{
    const auto other = testing_support::AnotherUser().uid();
    const auto family = settings.getParentDirectory();
    const auto path = settings.getFullPathName().toStdString();
    ASSERT_TRUE (family.createDirectory());

    if (kind == PlantedSettingsKind::linkToPrivateFile)
    {
        ASSERT_TRUE (privateFile.replaceWithText (plantedSettingsText (library)));
        ASSERT_EQ (::chmod (privateFile.getFullPathName().toRawUTF8(), 0600), 0);
        ASSERT_EQ (::symlink (privateFile.getFullPathName().toRawUTF8(), path.c_str()), 0);
        ASSERT_EQ (::lchown (path.c_str(), other, (gid_t) -1), 0);
        return;
    }

    if (kind == PlantedSettingsKind::linkToZeroDevice)
    {
        ASSERT_EQ (::symlink ("/dev/zero", path.c_str()), 0);
        ASSERT_EQ (::lchown (path.c_str(), other, (gid_t) -1), 0);
        return;
    }

    if (kind == PlantedSettingsKind::pipe)
    {
        ASSERT_EQ (::mkfifo (path.c_str(), 0666), 0);
        ASSERT_EQ (::chown (path.c_str(), other, (gid_t) -1), 0);
        return;
    }

    const auto fileMode = kind == PlantedSettingsKind::worldWritable                                                      ? 0666
                          : kind == PlantedSettingsKind::groupWritable || kind == PlantedSettingsKind::listedForOtherUser ? 0664
                                                                                                                          : 0644;
    const auto familyMode = kind == PlantedSettingsKind::folderOthersCanWrite ? 0777 : kind == PlantedSettingsKind::ownInStickyFolder ? 01777
                                                                                                                                      : 0755;
    ASSERT_TRUE (settings.replaceWithText (plantedSettingsText (library)));
    ASSERT_EQ (::chmod (path.c_str(), (mode_t) fileMode), 0);

    // A group that others may belong to; the owner's private group would do.
    if (kind == PlantedSettingsKind::groupWritable)
    {
        ASSERT_EQ (::chown (path.c_str(), (uid_t) -1, plantedSettingsSharedGroup), 0);
    }
    ASSERT_EQ (::chmod (family.getFullPathName().toRawUTF8(), (mode_t) familyMode), 0);
    ASSERT_EQ (::chown (path.c_str(), kind == PlantedSettingsKind::otherOwner ? other : 0, (gid_t) -1), 0);
    ASSERT_EQ (::chown (family.getFullPathName().toRawUTF8(), kind == PlantedSettingsKind::folderOfOtherUser ? other : 0, (gid_t) -1), 0);

    // The user's own, of the user's private group, yet named for the other user to write.
    using Acl = testing_support::PlantedAccessList;

    if (kind == PlantedSettingsKind::listedForOtherUser)
    {
        ASSERT_TRUE (Acl::give (settings, Acl::Named::user, other, 06, 06, 06));
    }

    if (kind == PlantedSettingsKind::folderListedForOtherUser)
    {
        ASSERT_TRUE (Acl::give (family, Acl::Named::user, other, 07, 07, 05));
    }
}

} // namespace

TEST_F (ContentFolders, FamilySettingsThatAnotherUserCouldHaveWrittenAreIgnored)
{
    if (const auto whyNot = testing_support::AnotherUser().whyNot(); whyNot.isNotEmpty())
        GTEST_SKIP() << whyNot << ": only root can plant files as another user";

    const auto others = "it can be changed by other users";
    const auto noFile = "not a file reached without links";
    const auto folderAbove = "a folder above it is a link, is missing or can be changed by other users";

    const struct
    {
        const char* what;
        PlantedSettingsKind kind;
        const char* why; // null: honoured
    } cases[] = {
        { "written by another user", PlantedSettingsKind::otherOwner, others },
        { "writable by everyone", PlantedSettingsKind::worldWritable, others },
        { "writable by the group", PlantedSettingsKind::groupWritable, others },
        { "a link to a private file", PlantedSettingsKind::linkToPrivateFile, noFile },
        { "a pipe", PlantedSettingsKind::pipe, noFile },
        { "a link to /dev/zero", PlantedSettingsKind::linkToZeroDevice, noFile },
        { "in a folder everyone can write", PlantedSettingsKind::folderOthersCanWrite, folderAbove },
        { "in a folder of another user", PlantedSettingsKind::folderOfOtherUser, "its folder cannot be used: \"planted7\" is another user's (nobody)" },
        { "the user's own, with an access list that lets another user write", PlantedSettingsKind::listedForOtherUser, others },
        { "in a folder with an access list that lets another user write", PlantedSettingsKind::folderListedForOtherUser, folderAbove },
        { "the user's own", PlantedSettingsKind::own, nullptr },
        { "the user's own in a sticky folder", PlantedSettingsKind::ownInStickyFolder, nullptr },
    };

    int index = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto family = "Planted" + juce::String (index++);
        const auto settingsFile = ProductManager::getFamilySettingsFile (family);

        // A folder of the user's that nobody else may read, with a key in it.
        const auto library = at ("Users/root/Private " + family);
        const auto key = library.getChildFile ("key.pem");
        ASSERT_TRUE (library.createDirectory());
        ASSERT_TRUE (key.replaceWithText ("secret"));
        ASSERT_EQ (::chmod (library.getFullPathName().toRawUTF8(), 0700), 0);
        ASSERT_EQ (::chmod (key.getFullPathName().toRawUTF8(), 0600), 0);

        const auto privateFile = at ("Users/root/private " + family + ".json");
        plantSettings (c.kind, settingsFile, library, privateFile);
        const auto privateBefore = testing_support::bytesAsTextOf (privateFile);
        // Read only as a plain file: a pipe or /dev/zero would never end.
        const auto plantedNow = [&settingsFile]
        {
            struct stat info
            {
            };
            const auto plain = ::lstat (settingsFile.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
            return (plain ? testing_support::bytesAsTextOf (settingsFile) : juce::String ("-")) + " " + juce::String (modeOf (settingsFile));
        };
        const auto plantedBefore = plantedNow();

        const testing_support::LogCapture log;
        manager->addFamily (family, true);
        manager->createContentFolders (true);

        if (c.why == nullptr)
        {
            EXPECT_EQ (manager->getContentFolder (family), library.getFullPathName());
            EXPECT_FALSE (log.contains ("Ignoring the settings in"));
            continue;
        }

        EXPECT_TRUE (log.contains ("Ignoring the settings in " + settingsFile.getFullPathName().quoted() + ": " + c.why)) << log.lines().joinIntoString ("\n");
        EXPECT_EQ (manager->getContentFolder (family), defaultFolderFor (family).getFullPathName());
        EXPECT_EQ (modeOf (library), 0700);
        EXPECT_EQ (modeOf (key), 0600);

        // Nothing is written through a link, nor into another user's file;
        // what the run writes stays its owner's alone.
        EXPECT_EQ (testing_support::bytesAsTextOf (privateFile), privateBefore);

        // What the read refused is kept as it is, not saved over.
        EXPECT_EQ (plantedNow(), plantedBefore);
    }
}

TEST_F (ContentFolders, PreparingALibraryFolderOpensThatFolderOnly)
{
    // A library folder an earlier version left open without the sticky bit,
    // and an existing folder the user chooses as a library, each holding the
    // user's own presets.
    for (const auto libraryMode : { 0777, 0755 })
    {
        SCOPED_TRACE (libraryMode);
        const auto library = at ("Drive/Library " + juce::String (libraryMode));
        const auto presets = library.getChildFile ("Presets");
        const auto preset = presets.getChildFile ("mine.preset");
        ASSERT_TRUE (presets.createDirectory());
        ASSERT_TRUE (preset.replaceWithText ("mine"));
        ASSERT_EQ (::chmod (preset.getFullPathName().toRawUTF8(), 0600), 0);
        ASSERT_EQ (::chmod (presets.getFullPathName().toRawUTF8(), 0700), 0);
        ASSERT_EQ (::chmod (library.getFullPathName().toRawUTF8(), (mode_t) libraryMode), 0);

        EXPECT_TRUE (ProductManager::prepareContentFolder (library));
        EXPECT_EQ (modeOf (library), 01777);
        EXPECT_EQ (modeOf (presets), 0700);
        EXPECT_EQ (modeOf (preset), 0600);
    }
}

TEST_F (ContentFolders, NoOtherUserCanRenameWhatALibraryFolderHolds)
{
    const testing_support::UnprivilegedUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    const auto library = at ("Drive/Pelorin library");
    ASSERT_TRUE (library.getChildFile ("Presets").createDirectory());

    // The other user must reach the folder to try.
    for (auto folder = at ("Drive"); folder != root.get().getParentDirectory(); folder = folder.getParentDirectory())
        ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0755), 0);

    ASSERT_TRUE (ProductManager::prepareContentFolder (library));
    EXPECT_EQ (modeOf (library), 01777);

    // The other user may add to it, but not move the user's presets aside
    // to put a folder of their own in their place.
    for (const auto& step : { juce::StringArray { "/bin/mkdir", library.getChildFile ("Theirs").getFullPathName() },
             juce::StringArray { "/bin/mv", library.getChildFile ("Presets").getFullPathName(),
                 library.getChildFile ("Aside").getFullPathName() } })
        EXPECT_EQ (nobody.succeeds (step), step[0] == "/bin/mkdir") << step.joinIntoString (" ");

    EXPECT_TRUE (library.getChildFile ("Presets").isDirectory());
    EXPECT_FALSE (library.getChildFile ("Aside").exists());
}

TEST (FolderSize, CountsEveryEntryBelowTheFolderButNotWhatLinksPointTo)
{
    testing_support::TempFolder temp;
    const auto folder = temp / "Content";
    ASSERT_TRUE (folder.getChildFile ("Sub/Deeper").createDirectory());

    juce::MemoryBlock block (10000, true);
    ASSERT_TRUE (folder.getChildFile ("a.bin").replaceWithData (block.getData(), 10000));
    ASSERT_TRUE (folder.getChildFile ("Sub/Deeper/b.bin").replaceWithData (block.getData(), 2500));

    const auto big = temp / "big.bin";
    juce::MemoryBlock large (4000000, true);
    ASSERT_TRUE (big.replaceWithData (large.getData(), large.getSize()));
    ASSERT_TRUE (big.createSymbolicLink (folder.getChildFile ("link-to-big"), true));
    ASSERT_TRUE (temp.get().createSymbolicLink (folder.getChildFile ("link-to-outside"), true));

    const auto size = getFolderSize (folder);
    EXPECT_GE (size, 12500);
    EXPECT_LT (size, 1000000);
    EXPECT_EQ (getFolderSize (temp / "missing"), 0);
}

TEST_F (ContentFolders, PreparingRefusesASubfolderNameThatAnotherUserLinkedElsewhere)
{
    const testing_support::AnotherUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    for (auto* kind : { "Skins", "Presets", "Samples", "NKS" })
    {
        for (const bool anotherUsers : { true, false })
        {
            SCOPED_TRACE (juce::String (kind) + (anotherUsers ? ", another user's link" : ", the user's own link"));
            const auto folder = at ("Claimed Library");
            folder.deleteRecursively();
            ASSERT_TRUE (folder.createDirectory());
            ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 01777), 0);

            const auto mine = at ("Private " + juce::String (kind));
            mine.deleteRecursively();
            ASSERT_TRUE (mine.createDirectory());
            ASSERT_TRUE (mine.getChildFile ("kept.zip").replaceWithText ("the user's own"));
            ASSERT_EQ (::chmod (mine.getChildFile ("kept.zip").getFullPathName().toRawUTF8(), 0600), 0);
            ASSERT_EQ (::chmod (mine.getFullPathName().toRawUTF8(), 0700), 0);

            const auto link = folder.getChildFile (kind);
            ASSERT_EQ (::symlink (mine.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
            if (anotherUsers)
            {
                ASSERT_EQ (::lchown (link.getFullPathName().toRawUTF8(), nobody.uid(), nobody.gid()), 0);
            }

            const testing_support::LogCapture log;
            EXPECT_EQ (ProductManager::prepareContentFolder (folder), ! anotherUsers);

            // Nothing made, tried or opened up where the link leads.
            EXPECT_EQ (modeOf (mine), 0700);
            EXPECT_EQ (modeOf (mine.getChildFile ("kept.zip")), 0600);
            EXPECT_EQ (mine.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false).size(), 1);
            EXPECT_EQ (log.contains ("Refused " + link.getFullPathName() + ": \"" + kind + "\" is a link of another user"), anotherUsers)
                << log.lines().joinIntoString ("\n");
        }
    }
}

// Another user's loop makes "Presets" in a new library at the first moment
// it can: the library is open to others only once its content folders are
// the run's own, so theirs is never made there.
TEST_F (ContentFolders, AnotherUsersContentFolderIsNeverMadeInANewLibraryBeforeTheRunsOwn)
{
    for (const bool asUser : { false, true })
    {
        SCOPED_TRACE (asUser ? "run by an ordinary user" : "run by root");
        const testing_support::AnotherUser runner (asUser ? "nobody" : "root");
        const testing_support::AnotherUser other (asUser ? "daemon" : "nobody");
        if (other.whyNot().isNotEmpty() || runner.whyNot().isNotEmpty())
            GTEST_SKIP() << other.whyNot() << runner.whyNot();

        // The root as the README has an administrator prepare it, reachable by the user.
        product_tests::prepareSharedRoot (root.get());
        ASSERT_EQ (::chmod (root.get().getFullPathName().toRawUTF8(), 0755), 0);
        for (const auto* folder : { "Library", "Library/Audio", "Library/Audio/Presets" })
            ASSERT_EQ (::chmod (at (folder).getFullPathName().toRawUTF8(), 0755), 0);

        const auto library = defaultFolderFor (asUser ? "Brenmar" : "Corvane");
        const auto presets = library.getChildFile ("Presets");
        int othersMade = -1;

        {
            const testing_support::ScopedRaceHook hook ([&] (const char* step, const juce::String& folder)
                {
                    if (juce::String (step) != "library-opened" || othersMade >= 0)
                        return;

                    const auto user = ::geteuid();
                    ASSERT_EQ (::seteuid (0), 0);
                    othersMade = ::mkdir (juce::File (folder).getChildFile ("Presets").getFullPathName().toRawUTF8(), 0755) == 0;
                    if (othersMade == 1)
                        other.giveAway (presets);
                    ASSERT_EQ (::seteuid (user), 0);
                });

            std::optional<testing_support::ScopedEffectiveUser> as;
            if (asUser)
                as.emplace (runner.uid(), runner.gid());

            EXPECT_TRUE (ProductManager::makeContentFolder ("$library$", library));
            EXPECT_TRUE (ProductManager::prepareContentFolder (library));
        }

        EXPECT_EQ (othersMade, 0);
        EXPECT_EQ (cfOwnerOf (presets), runner.uid());
        EXPECT_EQ (cfOwnerOf (library), runner.uid());
        EXPECT_EQ (modeOf (library), 01777);
        EXPECT_EQ (modeOf (presets), 0755);
    }
}

// Root can write a library that holds another user's content folder, but
// root's rights would not make that folder its own: it is named, with its
// owner, and no administrator rights are asked for.
TEST_F (ContentFolders, ALibraryHoldingAnotherUsersContentFolderNamesItInsteadOfAskingForRights)
{
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    ScopedCountingLauncher launcher (at ("launches.txt"));
    const auto library = testing_support::makeFolderWithMode (at ("Content/Pelorin library"), 01777);
    const auto presets = testing_support::makeFolderWithMode (library.getChildFile ("Presets"), 0755);
    other.giveAway (presets);
    writeSetting ("Pelorin", "/library_folder", library.getFullPathName());
    ASSERT_TRUE (platform::Locations::sharedApplicationSupport().getChildFile ("Quelm").createDirectory());
    platform::Locations::temporaryFolder();

    manager->addFamily ("Pelorin", true);
    EXPECT_FALSE (manager->createContentFolders (false));

    EXPECT_EQ (launcher.launches(), 0);
    ASSERT_EQ (recorder.errors.size(), 1) << recorder.errors.joinIntoString ("\n");
    EXPECT_TRUE (recorder.errors[0].contains ("its folder \"Presets\" belongs to the user " + other.login())) << recorder.errors[0];
    EXPECT_FALSE (recorder.errors[0].contains ("No write access")) << recorder.errors[0];
    EXPECT_EQ (cfOwnerOf (presets), other.uid());
}

//==============================================================================
// Libraries on drives that are not connected: nothing is made on the disk
// below their mount points, and each is named with where its drive belongs.

TEST_F (ContentFolders, ALibraryOnADriveThatIsAwayIsNeverMadeOnTheDiskBelow)
{
    const auto machine = at ("machine");
    const auto mounts = machine.getChildFile ("mounts");
    const auto fstab = machine.getChildFile ("fstab");
    ASSERT_TRUE (machine.getChildFile ("media/ann/Stick").createDirectory());
    ASSERT_TRUE (machine.getChildFile ("srv/usb").createDirectory());
    ASSERT_TRUE (at ("Users/ann").createDirectory());
    ASSERT_EQ (::symlink (machine.getChildFile ("srv/usb").getFullPathName().toRawUTF8(),
                   at ("Users/ann/usb").getFullPathName().toRawUTF8()),
        0);
    ASSERT_TRUE (mounts.replaceWithText ("overlay / overlay rw 0 0\n"));
    ASSERT_TRUE (fstab.replaceWithText ("/dev/sdc1 " + machine.getChildFile ("srv/usb").getFullPathName() + " ext4 noauto,user 0 0\n"));
    testing_support::ScopedDriveTables tables ({ mounts, fstab, machine });

    const struct
    {
        const char* family;
        juce::File library;
        juce::File drive;
    } cases[] = {
        // The empty, root-owned mount point a removable drive leaves behind.
        { "Alpha", machine.getChildFile ("media/ann/Stick/Alpha library"), machine.getChildFile ("media/ann/Stick") },
        // Through the user's link to an fstab mount point.
        { "Bravo", at ("Users/ann/usb/Bravo library"), machine.getChildFile ("srv/usb") },
    };

    // Said once, from the family's start to its folders' checks.
    const testing_support::LogCapture log;

    for (const auto& c : cases)
    {
        writeSetting (c.family, "/library_folder", c.library.getFullPathName());
        manager->addFamily (c.family, true);
    }

    EXPECT_TRUE (manager->createContentFolders (false));
    EXPECT_TRUE (manager->verifyContentFolders());
    const auto missing = manager->findMissingDrives();
    EXPECT_EQ (missing.families, juce::StringArray ({ "Alpha", "Bravo" }));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.family);
        const auto named = "the drive of " + c.library.getFullPathName() + " is not connected (" + c.drive.getFullPathName() + " is not mounted)";
        EXPECT_FALSE (c.library.exists());
        EXPECT_TRUE (missing.details.contains (named)) << missing.details.joinIntoString ("\n");
        EXPECT_EQ (log.count ("Family: " + juce::String (c.family) + " skipped: " + named, Quelm::LogLevel::warning), 1);

        // No advice that would lead to writing onto the disk below.
        const auto advice = ProductManager::describeUnwritableFolder (c.library, ProductManager::getFamilySettingsFile (c.family));
        EXPECT_TRUE (advice.contains (named)) << advice;
        EXPECT_FALSE (advice.contains ("make it writable")) << advice;
    }

    EXPECT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n");

    // Both drives back: the libraries are made on them.
    ASSERT_TRUE (mounts.replaceWithText ("overlay / overlay rw 0 0\n/dev/sdb1 " + machine.getChildFile ("media/ann/Stick").getFullPathName()
                                         + " exfat rw 0 0\n/dev/sdc1 " + machine.getChildFile ("srv/usb").getFullPathName() + " ext4 rw 0 0\n"));
    EXPECT_TRUE (manager->findMissingDrives().none);
    EXPECT_TRUE (manager->createContentFolders (false));

    for (const auto& c : cases)
        EXPECT_TRUE (c.library.isDirectory()) << c.family;
}

TEST_F (ContentFolders, ALibraryFoundOnADriveOfItsOwnIsKnownAsAwayOnceThatDriveIsUnmounted)
{
    const auto drive = at ("Users/ann/drive");
    auto mount = std::make_unique<testing_support::ScopedTmpfsMount> (drive, "size=16m");
    if (! mount->isMounted())
        GTEST_SKIP() << mount->getError();

    const auto emptyFstab = at ("fstab");
    ASSERT_TRUE (emptyFstab.replaceWithText (""));
    testing_support::ScopedDriveTables tables ({ juce::File ("/proc/self/mounts"), emptyFstab, at ("no removable drives") });

    // The first run fills the library on its drive and records the drive.
    const auto library = drive.getChildFile ("Pelorin");
    writeSetting ("Pelorin", "/library_folder", library.getFullPathName());
    manager->addFamily ("Pelorin", true);
    EXPECT_TRUE (manager->createContentFolders (false));
    ASSERT_TRUE (library.isDirectory());
    EXPECT_EQ (settings.get<juce::var> ("/library_drives", {})[juce::Identifier (library.getFullPathName())].toString(),
        drive.getFullPathName());

    // Unmounted, the next run (which learns the drive from this user's
    // settings alone) makes nothing on the home's disk.
    mount.reset();
    ASSERT_FALSE (library.exists());
    manager.reset();
    platform::DrivePresence::setRecordedDrives ({});
    manager = makeManager();
    manager->addListener (&recorder);
    manager->addFamily ("Pelorin", true);

    EXPECT_TRUE (manager->createContentFolders (false));
    EXPECT_FALSE (library.exists());
    const auto missing = manager->findMissingDrives();
    EXPECT_EQ (missing.details, juce::StringArray ({ "the drive of " + library.getFullPathName() + " is not connected ("
                                                     + drive.getFullPathName() + " is not mounted)" }));

    // Mounted again, what is missing is made there.
    mount = std::make_unique<testing_support::ScopedTmpfsMount> (drive, "size=16m");
    ASSERT_TRUE (mount->isMounted()) << mount->getError();
    EXPECT_TRUE (manager->findMissingDrives().none);
    EXPECT_TRUE (manager->createContentFolders (false));
    EXPECT_TRUE (library.isDirectory());
}

// A drive unmounted between the look at it and the making of its library,
// or of the folders above it: they are made through the folder held on the
// drive, after a second look, so none is made on the disk below, and the
// drive's record stays. Back by the second look, the drive is not the
// folder held: that is refused too.
TEST_F (ContentFolders, ADriveUnmountedWhileItsLibraryIsMadeLeavesNothingOnTheDiskAndKeepsItsRecord)
{
    const auto drive = at ("Drives/studio");
    const auto emptyFstab = at ("fstab");
    ASSERT_TRUE (emptyFstab.replaceWithText (""));
    testing_support::ScopedDriveTables tables ({ juce::File ("/proc/self/mounts"), emptyFstab, at ("no removable drives") });

    const struct
    {
        const char* path;
        bool comesBack; // plugged again once the folder above the library is held
    } cases[] = {
        { "Pelorin", false },
        { "Libraries/Pelorin", false },
        { "Pelorin", true },
        { "Libraries/Pelorin", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.path) + (c.comesBack ? ", the drive back" : ", the drive away"));
        testing_support::ScopedBoundDrive studio (at ("studio store"), drive, "size=16m");
        if (studio.whyNot().isNotEmpty())
            GTEST_SKIP() << studio.whyNot();
        ASSERT_TRUE (studio.plug());

        const auto library = drive.getChildFile (c.path);
        ASSERT_TRUE (library.createDirectory());
        manager->recordLibraryDrive (library);
        ASSERT_TRUE (drive.getChildFile (juce::String (c.path).upToFirstOccurrenceOf ("/", false, false)).deleteRecursively());

        int unmounted = -1;
        bool plugged = false;
        const testing_support::LogCapture log;
        {
            const testing_support::ScopedRaceHook hook ([&] (const char* step, const juce::String& name)
                {
                    if (juce::String (step) == "walk-before-open" && name == "studio" && unmounted < 0)
                        unmounted = studio.unplug (0);
                    else if (juce::String (step) == "content-folder-held" && c.comesBack && unmounted == 0 && ! plugged)
                        plugged = studio.plug();
                });
            EXPECT_FALSE (ProductManager::makeContentFolder ("$pelorin$", library));
        }

        EXPECT_EQ (unmounted, 0);
        EXPECT_EQ (plugged, c.comesBack);
        EXPECT_EQ (log.contains ("was moved or replaced while it was opened"), c.comesBack) << log.lines().joinIntoString ("\n");

        // Nothing on the drive, nor on the disk below it.
        EXPECT_EQ (drive.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
        if (plugged)
        {
            EXPECT_EQ (studio.unplug (0), 0);
        }
        EXPECT_EQ (drive.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);

        manager->recordLibraryDrive (library);
        EXPECT_EQ (settings.get<juce::var> ("/library_drives", {})[juce::Identifier (library.getFullPathName())].toString(),
            drive.getFullPathName());
        EXPECT_FALSE (platform::DrivePresence::isPresent (library.getFullPathName()));
    }
}

// The drive goes and comes back while a job opens its library: the folder
// opened, on the disk below, is not the one the path leads to, and is not
// held.
TEST_F (ContentFolders, ALibraryOpenedWhileItsDriveWentAndCameBackIsNotHeld)
{
    const auto drive = at ("Drives/studio");
    testing_support::ScopedBoundDrive studio (at ("studio store"), drive, "size=16m");
    if (studio.whyNot().isNotEmpty())
        GTEST_SKIP() << studio.whyNot();

    const auto emptyFstab = at ("fstab");
    ASSERT_TRUE (emptyFstab.replaceWithText (""));
    testing_support::ScopedDriveTables tables ({ juce::File ("/proc/self/mounts"), emptyFstab, at ("no removable drives") });

    // A leftover of the same name on the disk below the mount point.
    const auto library = drive.getChildFile ("Pelorin");
    ASSERT_TRUE (library.createDirectory());
    ASSERT_TRUE (studio.plug());
    ASSERT_TRUE (library.createDirectory());
    manager->recordLibraryDrive (library);

    int unmounted = -1;
    bool plugged = false;
    LibraryPlace place;
    juce::String why;
    bool away = true;
    {
        const testing_support::ScopedRaceHook hook ([&] (const char* step, const juce::String& name)
            {
                if (juce::String (step) != "walk-before-open")
                    return;
                if (name == "studio" && unmounted < 0)
                    unmounted = studio.unplug (0);
                else if (name == "Pelorin" && ! plugged)
                    plugged = studio.plug();
            });
        place = LibraryPlace::hold ("$pelorin$", library.getFullPathName(), false, why, away);
    }

    EXPECT_EQ (unmounted, 0);
    EXPECT_TRUE (plugged);
    EXPECT_FALSE (place.isHeld());
    EXPECT_FALSE (away);
    EXPECT_TRUE (why.contains ("was moved or replaced")) << why;
}

// Below "/mnt" a place a library was once seen on a drive at stays that
// drive's only while the library is gone: an administrator who retired the
// drive and kept the library on the disk finds it used, and a library
// folder chosen again there is judged as it is now.
TEST_F (ContentFolders, ARetiredDriveBelowMntIsForgottenOnceItsLibraryIsOnTheDiskOrChosenAgain)
{
    const auto machine = at ("machine");
    const auto mounts = machine.getChildFile ("mounts");
    const auto fstab = machine.getChildFile ("fstab");
    const auto place = machine.getChildFile ("mnt/samples");
    const auto library = place.getChildFile ("Brenmar library");
    ASSERT_TRUE (library.createDirectory());
    ASSERT_TRUE (mounts.replaceWithText ("overlay / overlay rw 0 0\n"));
    ASSERT_TRUE (fstab.replaceWithText (""));
    testing_support::ScopedDriveTables tables ({ mounts, fstab, machine });
    writeSetting ("Brenmar", "/library_folder", library.getFullPathName());

    const auto recorded = [this]
    {
        return settings.get<juce::var> ("/library_drives", {}).getDynamicObject() != nullptr
               && settings.get<juce::var> ("/library_drives", {}).getDynamicObject()->getProperties().size() > 0;
    };

    const auto startWithTheRecord = [&]
    {
        auto* drives = new juce::DynamicObject();
        drives->setProperty (library.getFullPathName(), place.getFullPathName());
        settings.set ("/library_drives", juce::var (drives));
        ASSERT_TRUE (settings.save());

        manager->removeListener (&recorder);
        manager.reset();
        platform::DrivePresence::setRecordedDrives ({});
        manager = makeManager();
        manager->addListener (&recorder);
        manager->addFamily ("Brenmar", true);
    };

    // The library empty, as an unplugged drive leaves its place: away.
    startWithTheRecord();
    EXPECT_FALSE (manager->findMissingDrives().none);
    EXPECT_TRUE (recorded());

    // Chosen again in the settings: the record goes, and the folder is used.
    ASSERT_TRUE (manager->setLibraryFolder ("Brenmar", library, true).wasOk());
    EXPECT_FALSE (recorded()) << juce::JSON::toString (settings.get<juce::var> ("/library_drives", {}));
    EXPECT_TRUE (manager->findMissingDrives().none);
    EXPECT_TRUE (manager->createContentFolders (false));

    // Kept on the disk with what it holds: present, and the next run that
    // sees it there drops the record by itself.
    ASSERT_TRUE (library.getChildFile ("Presets").createDirectory());
    ASSERT_TRUE (library.getChildFile ("Presets/kept.fxp").replaceWithText ("kept"));
    startWithTheRecord();
    EXPECT_TRUE (manager->findMissingDrives().none);
    EXPECT_TRUE (manager->createContentFolders (false));
    EXPECT_FALSE (recorded()) << juce::JSON::toString (settings.get<juce::var> ("/library_drives", {}));
}
