#include "tests/products/ProductTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedCountingLauncher.h"
#include "tests/support/ScopedDriveTables.h"
#include "tests/support/ScopedRaceHook.h"
#include "tests/support/ScopedTmpfsMount.h"
#include "tests/support/UnprivilegedUser.h"

#include "platform/FolderHandle.h"
#include "platform/Locations.h"
#include "platform/TrustRule.h"
#include "products/MoveContentFolderJob.h"
#include "support/FileTree.h"

#include <climits>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Content-folder moves run the real job on the manager's pool A with real
// files below the test's root, on one file system and, where the test may
// mount one, onto a tmpfs.

namespace
{
using namespace testing_support;
using product_tests::entry;
using product_tests::makeData;
using product_tests::writeFile;
using Task = ProductManager::Task;
using State = ProductManager::State;

constexpr int movedProductId = 2101;
const juce::Time movedListedTime (2024, 2, 5, 10, 20, 30, 0, false);

struct MoveRecorder : ProductManager::Listener, juce::ActionListener
{
    void taskStateChanged (Task, State state, float progress) override { tasks.add ({ state, progress }); }
    void errorOccurred (const juce::String& message) override { errors.add (message); }
    void actionListenerCallback (const juce::String& message) override { messages.add (message); }

    bool hasFinished() const { return ! tasks.isEmpty() && tasks.getLast().first == State::finished; }

    juce::Array<float> progressReports() const
    {
        juce::Array<float> values;
        for (auto& [state, progress] : tasks)
            if (state == State::progress)
                values.add (progress);
        return values;
    }

    juce::Array<std::pair<State, float>> tasks;
    juce::StringArray errors, messages;
};

juce::String linkTarget (const juce::File& link)
{
    char target[PATH_MAX] {};
    const auto length = ::readlink (link.getFullPathName().toRawUTF8(), target, sizeof (target) - 1);
    return length > 0 ? juce::String::fromUTF8 (target, (int) length) : juce::String();
}

juce::String snapshotLine (const juce::String& name, const juce::String& content)
{
    return name + " = " + juce::String (content.hashCode64());
}

/** Every entry below the folder, links not followed, with each file's content. */
juce::StringArray snapshot (const juce::File& folder)
{
    juce::StringArray entries;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
             juce::File::FollowSymlinks::no))
    {
        const auto file = entry.getFile();
        auto line = file.getRelativePathFrom (folder);

        if (file.isSymbolicLink())
            line << " -> " << linkTarget (file);
        else if (file.existsAsFile())
            line = snapshotLine (line, file.loadFileAsString());

        entries.add (line);
    }

    entries.sort (false);
    return entries;
}

/** A snapshot of a library with the content folders a target's check makes
    in it added: it holds each of them, empty where nothing arrived. */
juce::StringArray withTargetContentFolders (juce::StringArray entries)
{
    for (const auto* name : { "NKS", "Presets", "Samples", "Skins" })
        entries.addIfNotAlreadyThere (name);

    entries.sort (false);
    return entries;
}

/** What a folder holds, and its mode, the first time the folders are
    said to have changed while it is there. */
struct LibraryMoveTargetAsMade : ProductManager::Listener
{
    explicit LibraryMoveTargetAsMade (const juce::File& folderToWatch) : folder (folderToWatch) { }

    void foldersChanged() override
    {
        if (seen || ! folder.isDirectory())
            return;

        seen = true;
        mode = testing_support::modeOf (folder);

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories,
                 juce::File::FollowSymlinks::no))
            entries.add (entry.getFile().getFileName() + " " + juce::String::formatted ("%o", testing_support::modeOf (entry.getFile())));

        entries.sort (false);
    }

    juce::File folder;
    bool seen = false;
    int mode = -1;
    juce::StringArray entries;
};

void writeFamilySetting (const juce::String& key, const juce::String& value)
{
    Quelm::JsonFile file (ProductManager::getFamilySettingsFile ("Brenmar"));
    file.set (key, value);
    ASSERT_TRUE (file.save());
}

//==============================================================================
/** Brenmar's library with an installed expansion, a link to the user's
    drums elsewhere and a hidden file. */
class LibraryMove : public product_tests::ManagerFixture
{
protected:
    LibraryMove()
    {
        manager->setAutoUpdate (false);
        manager->addListener (&recorder);
        manager->addActionListener (&recorder);

        writeFamilySetting ("/library_folder", library.getFullPathName());
        manager->addFamily ("Brenmar", true);

        juce::Array<juce::var> entries;

        for (int i = 0; i < 40; ++i)
        {
            const auto name = "Presets/Bank " + juce::String (i / 10) + "/BA Preset " + juce::String (i) + ".fxp";
            entries.add (listed (name, juce::String::repeatedString ("preset " + juce::String (i), 20)));
        }

        for (int i = 0; i < 2; ++i)
            entries.add (listed ("Samples/Essentials/Wave " + juce::String (i) + ".plrs",
                juce::String::repeatedString ("sample " + juce::String (i), 20000)));

        auto data = makeData (movedProductId, "BRENMAR", "exp", "Brenmar Essentials");
        data.LAST_MODIFICATION = "2024-06-01";
        add (*manager, std::move (data));
        manager->parseFileList (movedProductId, product_tests::listJson (entries));

        writeFile (drums.getChildFile ("kick.wav"), product_tests::bytesOf ("kick"), movedListedTime);
        drums.createSymbolicLink (library.getChildFile ("Linked Drums"), true);
        library.getChildFile (".hidden").replaceWithText ("the user's");

        verify (false);
    }

    ~LibraryMove() override
    {
        manager->removeListener (&recorder);
        manager->removeActionListener (&recorder);
        manager->stopAll();
    }

    juce::var listed (const juce::String& name, const juce::String& text)
    {
        const auto bytes = product_tests::bytesOf (text);
        writeFile (library.getChildFile (name), bytes, movedListedTime);
        return entry ("$brenmar$/" + name, bytes, movedListedTime);
    }

    ProductState state() const { return manager->getProduct (movedProductId).state.load(); }

    /** The library's entries moved into the folder, which the family then uses, checked. */
    void relocateLibrary (const juce::File& folder)
    {
        const auto from = platform::FolderHandle::open (library.getFullPathName(), ::geteuid());
        const auto to = platform::FolderHandle::open (folder.getFullPathName(), ::geteuid());

        for (const auto& entry : from.list())
        {
            const auto name = juce::String::fromUTF8 (entry.name.c_str());
            ASSERT_EQ (Quelm::FileTree::moveWithoutReplacing (from, name, to, name), Quelm::FileTree::MoveResult::moved) << name;
        }

        writeFamilySetting ("/library_folder", folder.getFullPathName());
        manager->addFamily ("Brenmar", true);
        verify (false);
    }

    /** The user's check of the product, to its end. */
    void verify (bool deep)
    {
        auto& product = manager->getProduct (movedProductId);
        product.verifiedAgainst = {};
        manager->verifyProduct (movedProductId, deep, false);
        ASSERT_TRUE (pumpUntil ([&]
            {
                return product.verifiedAgainst.isNotEmpty() && product.isIdle() && manager->getQueueSize() == 0;
            }));
    }

    void move (const juce::File& target)
    {
        manager->moveContentFolder ("Brenmar", target);
        ASSERT_TRUE (pumpUntil ([this]
            {
                return recorder.hasFinished();
            },
            60000));
    }

    /** Moves the library and checks that all of it, and only it, arrived.
        source: where the library is; a drive's top folder stays, emptied. */
    void moveAndCheck (const juce::File& target, const juce::File& source, bool sourceStays = false)
    {
        const auto before = snapshot (source);
        ASSERT_EQ (state(), ProductState::installed);

        move (target);

        EXPECT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n");
        ASSERT_GE (recorder.tasks.size(), 2);
        EXPECT_EQ (recorder.tasks.getFirst(), std::make_pair (State::started, 0.0f));
        EXPECT_EQ (recorder.tasks.getLast(), std::make_pair (State::finished, 0.0f));

        float last = 0.0f;
        for (auto progress : recorder.progressReports())
        {
            EXPECT_GT (progress, last + 0.005f);
            EXPECT_LE (progress, 1.0f);
            last = progress;
        }

        EXPECT_EQ (source.exists(), sourceStays);
        EXPECT_TRUE (snapshot (source).isEmpty());
        EXPECT_EQ (snapshot (target), withTargetContentFolders (before));
        EXPECT_EQ (linkTarget (target.getChildFile ("Linked Drums")), drums.getFullPathName());
        EXPECT_EQ (snapshot (drums), juce::StringArray ({ snapshotLine ("kick.wav", "kick") }));

        EXPECT_EQ (manager->getLibraryFolderSetting ("Brenmar"), target);
        EXPECT_EQ (manager->getContentFolder ("Brenmar"), target.getFullPathName());

        // Recording the new folder checks the family again; then the user's own deep check.
        ASSERT_TRUE (pumpUntil ([this]
            {
                return manager->getQueueSize() == 0 && manager->getProduct (movedProductId).isIdle();
            }));
        verify (true);
        EXPECT_EQ (state(), ProductState::installed);
    }

    const juce::File library = root.get().getChildFile ("Content/Brenmar library");
    const juce::File drums = root.get().getChildFile ("Drums");
    std::unique_ptr<ProductManager> manager = makeManager();
    MoveRecorder recorder;
};
} // namespace

//==============================================================================
TEST_F (LibraryMove, WithinOneFileSystemTheProductStillVerifies)
{
    struct stat before
    {
    }, after {};
    ASSERT_EQ (::lstat (library.getChildFile ("Presets").getFullPathName().toRawUTF8(), &before), 0);

    const auto target = root.get().getChildFile ("Elsewhere/Brenmar library");
    moveAndCheck (target, library);

    // Renamed in whole, in place of the empty one the target's check made.
    ASSERT_EQ (::lstat (target.getChildFile ("Presets").getFullPathName().toRawUTF8(), &after), 0);
    EXPECT_EQ (after.st_ino, before.st_ino);
}

TEST_F (LibraryMove, AnEntryGoneFromTheOldFolderBeforeItsTurnIsNoFailure)
{
    // An empty content subfolder removed once the move has listed it.
    const auto tried = library.getChildFile ("NKS");
    ASSERT_TRUE (tried.createDirectory());
    const testing_support::ScopedRaceHook removed ([&tried] (const char* step, const juce::String& entry)
        {
            if (std::strcmp (step, "move-entry") == 0 && entry == tried.getFullPathName())
                ::rmdir (entry.toRawUTF8());
        });

    const auto target = root.get().getChildFile ("Elsewhere/Brenmar library");
    move (target);

    EXPECT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n");
    EXPECT_FALSE (library.exists());
    EXPECT_EQ (manager->getLibraryFolderSetting ("Brenmar"), target);
    EXPECT_TRUE (target.getChildFile ("Presets/Bank 0/BA Preset 0.fxp").existsAsFile());
}

TEST_F (LibraryMove, FoldersMadeForTheTargetGetTheirModeWhateverTheUmask)
{
    const auto elsewhere = root.get().getChildFile ("Elsewhere");
    {
        const testing_support::ScopedUmask noMask (0);
        moveAndCheck (elsewhere.getChildFile ("Brenmar library"), library);
    }
    EXPECT_EQ (testing_support::modeOf (elsewhere), 0755);
}

TEST_F (LibraryMove, ToAnotherFileSystemTheProductStillVerifies)
{
    const ScopedTmpfsMount mount (root.get().getChildFile ("Fast Drive"));

    if (! mount.isMounted())
        GTEST_SKIP() << mount.getError().toStdString();

    moveAndCheck (root.get().getChildFile ("Fast Drive/Brenmar library"), library);
}

// Where only administrator rights can make the target, root's batch makes
// it as a library born closed, its empty content folders in it before
// anyone else may write there: the move merges the content into them.
TEST_F (LibraryMove, IntoATargetMadeWithAdministratorRightsTheContentArrives)
{
    const auto obstacle = root.get().getChildFile ("Blocked");
    ScopedCountingLauncher launcher (root.get().getChildFile ("launches.txt"), obstacle);
    ASSERT_TRUE (obstacle.replaceWithText ("a file"));
    const auto target = obstacle.getChildFile ("Brenmar library");
    const auto before = snapshot (library);
    struct stat presets
    {
    };
    ASSERT_EQ (::lstat (library.getChildFile ("Presets").getFullPathName().toRawUTF8(), &presets), 0);

    LibraryMoveTargetAsMade asMade (target);
    manager->addListener (&asMade);
    move (target);
    manager->removeListener (&asMade);

    // As root's batch left it, before the move touched it: open to all, with
    // the user's content folders in it from the start.
    EXPECT_TRUE (asMade.seen);
    EXPECT_EQ (asMade.mode, 01777);
    EXPECT_EQ (asMade.entries, juce::StringArray ({ "NKS 755", "Presets 755", "Samples 755", "Skins 755" }));

    EXPECT_EQ (launcher.launches(), 1);
    EXPECT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n");
    EXPECT_FALSE (library.exists());
    EXPECT_EQ (modeOf (target), 01777);

    auto expected = before;
    for (const auto* bornWith : { "NKS", "Presets", "Samples", "Skins" })
        expected.addIfNotAlreadyThere (bornWith);
    expected.sort (false);
    EXPECT_EQ (snapshot (target), expected);
    EXPECT_EQ (linkTarget (target.getChildFile ("Linked Drums")), drums.getFullPathName());

    // On one drive the folder itself moved, in place of the empty one: nothing was copied.
    struct stat arrived
    {
    };
    ASSERT_EQ (::lstat (target.getChildFile ("Presets").getFullPathName().toRawUTF8(), &arrived), 0);
    EXPECT_EQ (arrived.st_ino, presets.st_ino);
    EXPECT_EQ (manager->getLibraryFolderSetting ("Brenmar"), target);

    ASSERT_TRUE (pumpUntil ([this]
        {
            return manager->getQueueSize() == 0 && manager->getProduct (movedProductId).isIdle();
        }));
    verify (true);
    EXPECT_EQ (state(), ProductState::installed);
}

TEST_F (LibraryMove, ALibraryThatFillsAWholeDriveLeavesTheDriveEmpty)
{
    const auto drive = root.get().getChildFile ("Sample Drive");
    const ScopedTmpfsMount mount (drive);

    if (! mount.isMounted())
        GTEST_SKIP() << mount.getError().toStdString();

    relocateLibrary (drive);

    moveAndCheck (root.get().getChildFile ("Elsewhere/Brenmar library"), drive, true);
}

TEST_F (LibraryMove, ATargetThatIsTheSourceOrInsideOrAroundItIsRefused)
{
    const auto before = snapshot (library);
    const auto shortcut = root.get().getChildFile ("Shortcut");
    ASSERT_TRUE (library.createSymbolicLink (shortcut, true));

    // The user's own mount point for a drive, left empty while it is away.
    const auto machine = root.get().getChildFile ("machine");
    const auto drive = machine.getChildFile ("home/ann/usb");
    const auto onDrive = drive.getChildFile ("Brenmar library");
    ASSERT_TRUE (drive.createDirectory());
    ASSERT_TRUE (machine.getChildFile ("mounts").replaceWithText ("overlay / overlay rw 0 0\n"));
    ASSERT_TRUE (machine.getChildFile ("fstab").replaceWithText ("/dev/sdb1 " + drive.getFullPathName() + " vfat noauto,user 0 0\n"));
    const ScopedDriveTables tables ({ machine.getChildFile ("mounts"), machine.getChildFile ("fstab"), machine });

    const std::pair<juce::File, juce::String> cases[] = {
        { library, "Content folder is already in this location." },
        { library.getChildFile ("Presets/Inner"), "Destination folder can not be inside source folder." },
        { shortcut.getChildFile ("Inner"), "Destination folder can not be inside source folder." },
        { library.getParentDirectory(), "Destination folder can not contain the source folder." },
        { onDrive, "Unable to move content to: '" + onDrive.getFullPathName() + "': the drive of " + onDrive.getFullPathName()
                       + " is not connected (" + drive.getFullPathName() + " is not mounted). Connect the drive, then try again." },
    };

    for (const auto& [target, error] : cases)
    {
        SCOPED_TRACE (target.getFullPathName().toStdString());
        recorder.errors.clear();

        manager->moveContentFolder ("Brenmar", target);
        // Whatever the refusal posted is handled before the check of what arrived.
        ASSERT_TRUE (testing_support::pumpUntilDelivered ([]
            {
                return true;
            }));

        EXPECT_EQ (recorder.errors, juce::StringArray ({ error }));
        EXPECT_TRUE (recorder.tasks.isEmpty());
        EXPECT_FALSE (library.getChildFile ("Presets/Inner").exists());
        EXPECT_FALSE (onDrive.exists());
        EXPECT_EQ (snapshot (library), before);
        EXPECT_EQ (state(), ProductState::installed); // nothing was stopped or checked again
    }

    // The job refuses by itself, should the folder have changed since the check.
    recorder.errors.clear();
    ProductManager::MoveContentFolderJob inside (*manager, "Brenmar", library.getChildFile ("Inner"), {});
    inside.runJob();

    EXPECT_EQ (recorder.errors, juce::StringArray ({ "Failed to move content folder" }));
    EXPECT_EQ (recorder.tasks.getLast().first, State::finished);
    EXPECT_EQ (snapshot (library), before);
    EXPECT_EQ (manager->getLibraryFolderSetting ("Brenmar"), library);

    // A library folder that is the user's home would take the home with it.
    const auto home = platform::Locations::userHome();
    ASSERT_TRUE (home.getChildFile ("Documents/letter.txt").create());
    writeFamilySetting ("/library_folder", home.getFullPathName());

    ProductManager::MoveContentFolderJob fromHome (*manager, "Brenmar", root.get().getChildFile ("Away"), {});
    fromHome.runJob();

    EXPECT_TRUE (home.getChildFile ("Documents/letter.txt").existsAsFile());
    EXPECT_FALSE (root.get().getChildFile ("Away/Documents").exists());
    EXPECT_EQ (recorder.errors[recorder.errors.size() - 1], "Failed to move content folder");
}

TEST_F (LibraryMove, AFailedMoveLeavesTheOldFolderWholeAndInUse)
{
    const auto before = snapshot (library);
    const auto target = root.get().getChildFile ("Elsewhere/Brenmar library");

    // Where the user's hidden file belongs there is a folder: that entry cannot arrive.
    ASSERT_TRUE (target.getChildFile (".hidden/inside").createDirectory());

    LogCapture log;
    move (target);

    EXPECT_EQ (recorder.errors, juce::StringArray ({ "Failed to move content folder" }));
    EXPECT_EQ (log.count ("Failed to copy " + library.getChildFile (".hidden").getFullPathName() + " to "
                              + target.getChildFile (".hidden").getFullPathName(),
                   Quelm::LogLevel::error),
        1);

    EXPECT_EQ (snapshot (library), before);
    EXPECT_EQ (snapshot (target), withTargetContentFolders ({ ".hidden", ".hidden/inside" }));
    EXPECT_EQ (manager->getLibraryFolderSetting ("Brenmar"), library);
    EXPECT_EQ (manager->getContentFolder ("Brenmar"), library.getFullPathName());

    verify (true);
    EXPECT_EQ (state(), ProductState::installed);
}

TEST_F (LibraryMove, AMoveWhoseNewPlaceCouldNotBeRecordedIsRefusedBeforeAnythingMoves)
{
    if (const auto whyNot = testing_support::AnotherUser().whyNot(); whyNot.isNotEmpty())
        GTEST_SKIP() << whyNot << ": only root can hand a settings file to another user";

    const auto settingsFile = ProductManager::getFamilySettingsFile ("Brenmar");
    // A folder in the file's place: another user's file would leave the
    // choice to this user's own settings.
    ASSERT_NO_FATAL_FAILURE (testing_support::makeSettingsFileUnsaveable (settingsFile, false));

    const auto before = snapshot (library);
    const auto target = root.get().getChildFile ("Elsewhere/Brenmar library");

    manager->moveContentFolder ("Brenmar", target);
    // Whatever the refusal posted is handled before the check of what arrived.
    ASSERT_TRUE (testing_support::pumpUntilDelivered ([]
        {
            return true;
        }));

    EXPECT_EQ (recorder.errors, juce::StringArray ({ "Unable to move content to: '" + target.getFullPathName()
                                                     + "'. The settings file " + settingsFile.getFullPathName() + " could not be saved." }));
    EXPECT_TRUE (recorder.tasks.isEmpty());
    EXPECT_FALSE (target.exists());
    EXPECT_EQ (snapshot (library), before);
    EXPECT_EQ (manager->getContentFolder ("Brenmar"), library.getFullPathName());
}

TEST_F (LibraryMove, TheTargetsOwnFilesAreNeverReplacedByTheMerge)
{
    const auto before = snapshot (library);
    const auto target = root.get().getChildFile ("Elsewhere/Brenmar library");

    // The target holds the user's own presets; one has a library file's name.
    const auto clash = target.getChildFile ("Presets/Bank 0/BA Preset 0.fxp");
    writeFile (clash, product_tests::bytesOf ("the user's own"), movedListedTime);
    writeFile (target.getChildFile ("Presets/Mine.fxp"), product_tests::bytesOf ("mine"), movedListedTime);

    move (target);

    EXPECT_EQ (recorder.errors, juce::StringArray ({ "Failed to move content folder" }));
    EXPECT_EQ (clash.loadFileAsString(), "the user's own");
    EXPECT_EQ (snapshot (library), before);
    EXPECT_EQ (manager->getLibraryFolderSetting ("Brenmar"), library);

    // Without the clash the move goes through; what the first try copied
    // counts as arrived, and the user's other file stays.
    ASSERT_TRUE (clash.deleteFile());
    recorder.tasks.clear();
    recorder.errors.clear();
    auto expected = before;
    expected.add (snapshotLine ("Presets/Mine.fxp", "mine"));
    expected.sort (false);

    move (target);

    EXPECT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n");
    EXPECT_EQ (snapshot (target), withTargetContentFolders (expected));
    EXPECT_EQ (manager->getLibraryFolderSetting ("Brenmar"), target);
}

// Only an empty folder of the user's own that nobody else may write is
// replaced by the library's: another user's empty one at a content
// folder's name stays theirs, and the move cannot go into it; one that
// others may write is merged into, as any folder there.
TEST_F (LibraryMove, OnlyAnEmptyFolderNobodyElseCanWriteGivesWayToTheLibrarys)
{
    const testing_support::AnotherUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    const auto before = snapshot (library);
    const auto target = makeFolderWithMode (root.get().getChildFile ("Elsewhere/Brenmar library"), 01777);
    const auto theirs = makeFolderWithMode (target.getChildFile ("Presets"), 0755);
    nobody.giveAway (theirs);
    const auto openToAll = makeFolderWithMode (target.getChildFile ("Samples"), 0777);

    const auto statusOf = [] (const juce::File& folder)
    {
        struct stat info
        {
        };
        EXPECT_EQ (::lstat (folder.getFullPathName().toRawUTF8(), &info), 0) << folder.getFullPathName();
        return info;
    };
    const auto openToAllBefore = statusOf (openToAll);

    // The job itself: the check before it refuses such a target already.
    ProductManager::MoveContentFolderJob (*manager, "Brenmar", target, {}).runJob();

    EXPECT_EQ (recorder.errors, juce::StringArray ({ "Failed to move content folder" }));
    EXPECT_EQ (snapshot (library), before);
    EXPECT_EQ (statusOf (theirs).st_uid, nobody.uid());
    EXPECT_TRUE (snapshot (theirs).isEmpty());
    EXPECT_EQ (manager->getLibraryFolderSetting ("Brenmar"), library);

    // Without their folder, the samples arrive in the one that was there,
    // emptied again of the copies the failed move left.
    ASSERT_TRUE (theirs.deleteRecursively());
    for (const auto& copied : openToAll.findChildFiles (juce::File::findFilesAndDirectories, false))
        ASSERT_TRUE (copied.deleteRecursively());
    recorder.tasks.clear();
    recorder.errors.clear();
    move (target);

    EXPECT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n");
    EXPECT_EQ (statusOf (openToAll).st_ino, openToAllBefore.st_ino);
    EXPECT_EQ (snapshot (target), withTargetContentFolders (before));
}

TEST_F (LibraryMove, AnotherUsersEntriesStayInTheOldFolder)
{
    const testing_support::AnotherUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    // A folder of the user's that nobody else may read.
    const auto privateFolder = root.get().getChildFile ("Users/root/Private");
    ASSERT_TRUE (privateFolder.createDirectory());
    ASSERT_TRUE (privateFolder.getChildFile ("key.pem").replaceWithText ("secret"));
    ASSERT_EQ (::chmod (privateFolder.getFullPathName().toRawUTF8(), 0700), 0);

    const struct
    {
        const char* what;
        const char* planted; // relative to the library
        bool link;
    } cases[] = {
        { "another user's link in the library", "Their Link", true },
        { "another user's file in a sticky folder of the library", "Presets/Planted.fxp", false },
    };

    auto current = library;
    int index = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto planted = current.getChildFile (c.planted);

        if (c.link)
        {
            ASSERT_EQ (::symlink (privateFolder.getFullPathName().toRawUTF8(), planted.getFullPathName().toRawUTF8()), 0);
        }
        else
        {
            ASSERT_TRUE (planted.replaceWithText ("planted"));
            ASSERT_EQ (::chmod (planted.getParentDirectory().getFullPathName().toRawUTF8(), 01777), 0);
        }

        ASSERT_NO_FATAL_FAILURE (nobody.giveAway (planted));

        const auto target = root.get().getChildFile ("Elsewhere " + juce::String (index++) + "/Brenmar library");
        ASSERT_TRUE (target.createDirectory());
        auto expected = snapshot (current);
        expected.removeString (c.link ? juce::String (c.planted) + " -> " + privateFolder.getFullPathName()
                                      : snapshotLine (c.planted, "planted"));

        recorder.tasks.clear();
        LogCapture log;
        move (target);

        EXPECT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n");
        EXPECT_EQ (snapshot (target), withTargetContentFolders (expected));
        EXPECT_EQ (manager->getLibraryFolderSetting ("Brenmar"), target);
        EXPECT_TRUE (planted.isSymbolicLink() || planted.existsAsFile()); // theirs, left where it was
        EXPECT_EQ (snapshot (privateFolder), juce::StringArray ({ snapshotLine ("key.pem", "secret") }));
        EXPECT_TRUE (log.contains ("it belongs to another user")) << log.lines().joinIntoString ("\n");
        current = target;
    }
}

TEST_F (LibraryMove, ADriveWithoutRoomForWhatIsCopiedIsRefusedOnOneDriveToo)
{
    const auto drive = root.get().getChildFile ("Small Drive");
    const ScopedTmpfsMount mount (drive, "size=4m");

    if (! mount.isMounted())
        GTEST_SKIP() << mount.getError().toStdString();

    const auto source = drive.getChildFile ("Brenmar library");
    ASSERT_TRUE (source.createDirectory());
    relocateLibrary (source);

    // The target on the same drive has a samples folder already, so the
    // samples are copied into it rather than renamed; the drive has room
    // for less than they need.
    const auto target = drive.getChildFile ("Elsewhere/Brenmar library");
    ASSERT_TRUE (target.getChildFile ("Samples/Other").createDirectory());
    const auto filler = drive.getChildFile ("filler");
    const auto free = drive.getBytesFreeOnVolume();
    ASSERT_GT (free, 200000);
    ASSERT_TRUE (filler.replaceWithText (juce::String::repeatedString ("f", (int) free - 200000)));

    const auto before = snapshot (source);
    move (target);

    EXPECT_EQ (recorder.errors, juce::StringArray ({ "The destination drive does not have enough free space for the content folder." }));
    EXPECT_EQ (snapshot (source), before);
    EXPECT_EQ (snapshot (target), withTargetContentFolders ({ "Samples", "Samples/Other" }));
    EXPECT_EQ (manager->getLibraryFolderSetting ("Brenmar"), source);
}

TEST_F (LibraryMove, ProgressFollowsTheFilesThatArriveInTheTarget)
{
    const auto target = root.get().getChildFile ("Arriving");
    ASSERT_TRUE (target.createDirectory());

    // Whole folders of five files are renamed in, so every count the thread
    // takes is one of 0, 5 or 10.
    auto arrive = [&] (const juce::String& name)
    {
        const auto staging = root.get().getChildFile ("Staging/" + name);
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE (staging.getChildFile (juce::String (i)).create());
        ASSERT_TRUE (staging.moveFileTo (target.getChildFile (name)));
    };

    {
        ProductManager::MoveContentFolderJob::ProgressThread progress (*manager, target, 10);
        progress.startThread();

        arrive ("first");
        ASSERT_TRUE (pumpUntil ([&]
            {
                return recorder.progressReports().size() == 1;
            }));

        arrive ("second");
        ASSERT_TRUE (pumpUntil ([&]
            {
                return recorder.progressReports().size() == 2;
            }));
    }

    pumpUntil ([]
        {
            return false;
        },
        300);
    EXPECT_EQ (recorder.progressReports(), juce::Array<float> ({ 0.5f, 1.0f }));

    // Files the target held before count as moved, but only the whole is 1.
    {
        ProductManager::MoveContentFolderJob::ProgressThread progress (*manager, target, 0);
        progress.startThread();
        ASSERT_TRUE (pumpUntil ([&]
            {
                return recorder.progressReports().size() == 3;
            }));
    }

    EXPECT_EQ (recorder.progressReports().getLast(), 0.99f);
}

//==============================================================================
class ContentFolderCheck : public product_tests::ManagerFixture
{
protected:
    ContentFolderCheck()
    {
        manager->addActionListener (&recorder);
        platform::Locations::sharedApplicationSupport().getChildFile ("Quelm").createDirectory();
    }

    ~ContentFolderCheck() override { manager->removeActionListener (&recorder); }

    juce::String awaitAnswer()
    {
        EXPECT_TRUE (pumpUntil ([this]
            {
                return ! recorder.messages.isEmpty();
            }));
        pumpUntil ([]
            {
                return false;
            },
            100); // a second answer would be here by now
        return recorder.messages.joinIntoString ("\n");
    }

    static int modeOf (const juce::File& file)
    {
        struct stat info;
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
    }

    std::unique_ptr<ProductManager> manager = makeManager();
    MoveRecorder recorder;
};

TEST_F (ContentFolderCheck, FoldersThatExistOrCanBeMadeNeedNoJob)
{
    manager->placeholders["$pelorin$"] = root.get().getChildFile ("Content/Pelorin library").getFullPathName();

    EXPECT_TRUE (manager->verifyContentFolders());
    EXPECT_TRUE (root.get().getChildFile ("Content/Pelorin library").isDirectory());

    pumpUntil ([]
        {
            return false;
        },
        200);
    EXPECT_TRUE (recorder.messages.isEmpty());
}

TEST_F (ContentFolderCheck, AFolderThatStaysMissingIsNamedOnce)
{
    ScopedCountingLauncher launcher (root.get().getChildFile ("launches.txt"));
    const auto temporary = platform::Locations::temporaryFolder();
    const auto temporaryMode = modeOf (temporary);

    // Not even root can make a folder below a file.
    ASSERT_TRUE (root.get().getChildFile ("Blocked").replaceWithText ("a file"));
    const auto blocked = root.get().getChildFile ("Blocked/Pelorin library").getFullPathName();
    manager->placeholders["$pelorin$"] = blocked;

    LogCapture log;
    EXPECT_FALSE (manager->verifyContentFolders());
    EXPECT_EQ (log.count ("Content folder " + blocked + " missing", Quelm::LogLevel::error), 1);

    EXPECT_EQ (awaitAnswer(), "verifycontent:fail: " + blocked);
    EXPECT_EQ (launcher.launches(), 1);
    EXPECT_EQ (log.count ("Requesting admin access to create content folders", Quelm::LogLevel::warning), 1);

    // Installer packages wait in the temporary folder for a root process:
    // the check never opens it to others.
    EXPECT_EQ (modeOf (temporary), temporaryMode);
    EXPECT_EQ (modeOf (temporary) & 0077, 0);
}

// Another user's entry put where root's library goes, in a folder of root's:
// named with what it is and whose, as theirs to remove, never as a library
// root should leave to a run as that user.
TEST_F (ContentFolderCheck, AnEntryOfAnotherUserAtTheLibrarysNameIsNamedAsSuchNotAsMissing)
{
    const AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    const struct
    {
        const char* kind;
        juce::String named;
    } cases[] = {
        { "folder", "the folder belongs to the user " + other.login() },
        { "file", "a file of the user " + other.login() + " stands at its name" },
        { "FIFO", "a FIFO of the user " + other.login() + " stands at its name" },
        { "link", "a link of the user " + other.login() + " stands at its name" },
    };

    ScopedCountingLauncher launcher (root.get().getChildFile ("launches.txt"));
    ASSERT_TRUE (root.get().getChildFile ("Content").createDirectory());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kind);
        const auto library = root.get().getChildFile ("Content/" + juce::String (c.kind) + " library");
        const juce::String kind (c.kind);

        if (kind == "folder")
            ASSERT_TRUE (library.createDirectory());
        else if (kind == "file")
            ASSERT_TRUE (library.replaceWithText ("theirs"));
        else if (kind == "FIFO")
            ASSERT_EQ (::mkfifo (library.getFullPathName().toRawUTF8(), 0666), 0);
        else
            ASSERT_EQ (::symlink (root.get().getFullPathName().toRawUTF8(), library.getFullPathName().toRawUTF8()), 0);

        other.giveAway (library);
        manager->placeholders["$pelorin$"] = library.getFullPathName();

        LogCapture log;
        EXPECT_FALSE (manager->verifyContentFolders());
        EXPECT_EQ (log.count ("Content folder " + library.getFullPathName() + " is not used by root: " + c.named
                                  + "; its owner or an administrator can remove it, then run again",
                       Quelm::LogLevel::error),
            1)
            << log.lines().joinIntoString ("\n");
        EXPECT_EQ (log.count (" missing", Quelm::LogLevel::error), 0);
        EXPECT_FALSE (log.contains ("run the install as that user"));
        awaitAnswer();
    }
}

TEST_F (ContentFolderCheck, AFolderOnlyAdministratorsCanMakeIsMadeWithTheirRights)
{
    const auto obstacle = root.get().getChildFile ("Blocked");
    ScopedCountingLauncher launcher (root.get().getChildFile ("launches.txt"), obstacle);
    ASSERT_TRUE (obstacle.replaceWithText ("a file"));
    const auto library = root.get().getChildFile ("Blocked/Pelorin library");
    manager->placeholders["$pelorin$"] = library.getFullPathName();

    EXPECT_FALSE (manager->verifyContentFolders());
    EXPECT_EQ (awaitAnswer(), "verifycontent:ok");
    EXPECT_TRUE (library.isDirectory());
    EXPECT_EQ (launcher.launches(), 1);

    // Born closed, holding its content folders before it was opened to all.
    EXPECT_EQ (modeOf (library), 01777);
    for (const auto* name : { "NKS", "Presets", "Samples", "Skins" })
        EXPECT_TRUE (library.getChildFile (name).isDirectory()) << name;
}
