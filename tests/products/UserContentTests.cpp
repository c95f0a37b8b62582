/*
 * Checks how ProductManager::setUserFolder changes the root below which the families keep their
 * user folders, with and without taking the files along. The fixture puts two families, Pelorin
 * and Brenmar, under an old root; a test then asks for a new root and compares the files on disk,
 * the folder recorded in each family's settings file, the result message and often the log. A move
 * that has not ended is described by userFolderMove.json in the application data folder, which
 * some tests write by hand before building a fresh manager to play the next start. The last two
 * tests use UserFolderMove directly, without a manager. Tests that need a second user skip
 * themselves when there is none to be had.
 */
#include "tests/products/ProductTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlantedPipe.h"
#include "tests/support/ScopedTmpfsMount.h"
#include "tests/support/UnprivilegedUser.h"

#include "platform/Locations.h"
#include "platform/UsersFolder.h"
#include "products/UserFolderMove.h"
#include "support/AppGlobals.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using product_tests::contentOf;
// Opens the settings file anew on each call, so it sees what was saved and not what a manager
// holds in memory. A family with no recorded folder gives an empty string. The tests pass both
// "Pelorin" and "pelorin" and expect the same file.
juce::String userFolderOf (const juce::String& family)
{
    return Quelm::JsonFile (ProductManager::getFamilySettingsFile (family)).get<juce::String> ("/user_folder", {});
}

// Starts each test with both families recorded below oldRoot and nothing below newRoot.
class UserContentRoot : public product_tests::ManagerFixture
{
protected:
    UserContentRoot()
    {
        // The families are added before the root is set, so that the call below makes and records
        // a folder for both: oldRoot/pelorin and oldRoot/brenmar. Its false means that no files
        // are to be moved.
        manager->addFamily ("Pelorin", true);
        manager->addFamily ("Brenmar", true);
        manager->setUserFolder (oldRoot, false);
    }

    juce::File write (const juce::File& file, const juce::String& text) const
    {
        // Makes the parent folders first, so a test can name a file in a folder that does not
        // exist yet.
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }

    /** What the user folders hold, and where the families' settings put them. */
    juce::StringArray userFolderState() const
    {
        // Files come first and settings after, in a fixed order, so snapshots taken before and
        // after a call can be compared with EXPECT_EQ. A refused move must leave both parts equal.
        juce::StringArray state;

        // contentOf puts a file's text into its line, as in "likes.csv = mine". The cut at 100
        // characters keeps a failure readable when a test has written 200000 of them.
        for (auto* top : { "Old", "New" })
            for (const auto& line : contentOf (root.get().getChildFile (top)))
                state.add ((juce::String (top) + "/" + line).substring (0, 100));

        for (auto* family : { "pelorin", "brenmar" })
            state.add (juce::String (family) + " @ " + userFolderOf (family));

        return state;
    }

    /** The record a run leaves when it ends before its move did. */
    void writeUnfinishedMoveRecord() const
    {
        juce::Array<juce::var> families;
        for (auto* family : { "brenmar", "pelorin" })
        {
            // The juce::var made by families.add holds a counted reference to the object, so the
            // plain new needs no delete.
            auto* entry = new juce::DynamicObject();
            // The record names a family with a capital while its folder stays in lower case: for
            // "brenmar" the one character at index 0 is replaced by "B", giving "Brenmar", and
            // both paths still end in /brenmar.
            entry->setProperty ("family", juce::String (family).replaceSection (0, 1, juce::String (family).substring (0, 1).toUpperCase()));
            entry->setProperty ("from", oldRoot.getChildFile (family).getFullPathName());
            entry->setProperty ("to", newRoot.getChildFile (family).getFullPathName());
            families.add (entry);
        }

        Quelm::JsonFile record (applicationDataFolder().getChildFile ("userFolderMove.json"));
        record.set ("/from", oldRoot.getFullPathName());
        record.set ("/to", newRoot.getFullPathName());
        // This flag marks the move as still open; the next start is then expected to take it up
        // again.
        record.set ("/finished", false);
        record.set ("/families", juce::var (families));
        EXPECT_TRUE (record.save());
    }

    /** The next start of a run that ended before its move did. */
    void startAgainAfterACrash()
    {
        // Destroys the old manager before the new one is built. Assigning makeManager() alone
        // would have both alive for a moment, over the same settings and the same record.
        manager.reset();
        manager = makeManager();
        // Asks for the old root, as an application would that had not stored the new one. No
        // family is added here, so a test that needs them adds them afterwards.
        EXPECT_TRUE (manager->setUserFolder (oldRoot, false).wasOk());
    }

    // The two roots have different parents, Old and New, so a test can delete all of New without
    // touching Old. The manager is made by its member initialiser and so exists before the
    // constructor's body uses it.
    const juce::File oldRoot = root.get().getChildFile ("Old/Quelm User Content");
    const juce::File newRoot = root.get().getChildFile ("New/Quelm User Content");
    std::unique_ptr<ProductManager> manager = makeManager();
};
} // namespace

TEST_F (UserContentRoot, WithoutMovingOnlyTheNewFoldersAreMadeAndRecorded)
{
    // The fixture's constructor has recorded this already; checking it here shows that the later
    // value is a change.
    EXPECT_EQ (userFolderOf ("Pelorin"), oldRoot.getChildFile ("pelorin").getFullPathName());
    write (oldRoot.getChildFile ("pelorin/likes.csv"), "mine");

    // With false the call says where files go from now on and leaves the existing ones alone,
    // which is why likes.csv is looked for in the old root at the end.
    manager->setUserFolder (newRoot, false);

    for (auto* family : { "pelorin", "brenmar" })
    {
        EXPECT_EQ (userFolderOf (family), newRoot.getChildFile (family).getFullPathName());
        EXPECT_TRUE (newRoot.getChildFile (family).isDirectory());
    }

    // contentOf lists folders as well as files, so two bare names mean that both folders were made
    // and are empty.
    EXPECT_EQ (contentOf (newRoot), juce::StringArray ({ "brenmar", "pelorin" }));
    EXPECT_TRUE (oldRoot.getChildFile ("pelorin/likes.csv").existsAsFile());
}

TEST_F (UserContentRoot, MovingTakesEveryFileAlongAndClearsOnlyTheOldRoot)
{
    // Three ways for a file to arrive. The name is taken by another text (likes.csv), so the old
    // one becomes likes(2).csv and the new one keeps its name. An identical file is there already
    // (same.csv), so one copy remains. Nothing is in the way (Deep.fxp), so it moves with its
    // folders.
    write (oldRoot.getChildFile ("pelorin/likes.csv"), "old likes");
    write (newRoot.getChildFile ("pelorin/likes.csv"), "new likes");
    write (oldRoot.getChildFile ("pelorin/same.csv"), "identical");
    write (newRoot.getChildFile ("pelorin/same.csv"), "identical");
    write (oldRoot.getChildFile ("pelorin/User presets/Bass/Deep.fxp"), "preset");
    // Stale and brenmar hold nothing but the litter that desktop systems leave, so they are
    // cleared as if they were empty. Other holds a real file and must outlive the move together
    // with the old root.
    write (oldRoot.getChildFile ("Stale/.DS_Store"), "litter");
    write (oldRoot.getChildFile ("brenmar/Thumbs.db"), "litter"); // no longer Brenmar's folder, see below
    write (oldRoot.getChildFile ("Other/keep.txt"), "not a family's");

    // Brenmar's folder was recorded outside the old root, in the home, whose
    // files and empty folders are the user's business.
    const auto home = platform::Locations::userHome();
    // This empty folder lies beside the recorded brenmar folder. It would vanish if the clearing
    // of empty folders reached from a family's folder to its parent.
    ASSERT_TRUE (home.getChildFile ("Empty Project").createDirectory());
    write (home.getChildFile ("brenmar/bookmarks.csv"), "bookmarks");
    {
        // Changes the settings file without telling the manager, so what follows depends on the
        // manager going by the file and not by what it recorded earlier.
        Quelm::JsonFile file (ProductManager::getFamilySettingsFile ("Brenmar"));
        file.set ("/user_folder", home.getChildFile ("brenmar").getFullPathName());
        ASSERT_TRUE (file.save());
    }

    // Brenmar's folder stays where its files are, and says so.
    EXPECT_EQ (manager->setUserFolder (newRoot, true).getErrorMessage(),
        "Brenmar's files stay in " + home.getChildFile ("brenmar").getFullPathName() + ", outside the old user folder.");

    // The order is contentOf's own: "User presets" before the lower case names, and "likes(2).csv"
    // before "likes.csv". There is no brenmar folder in the list, as that family did not come
    // along.
    const juce::StringArray expected { "pelorin",
        "pelorin/User presets", "pelorin/User presets/Bass", "pelorin/User presets/Bass/Deep.fxp = preset",
        "pelorin/likes(2).csv = old likes", "pelorin/likes.csv = new likes", "pelorin/same.csv = identical" };
    EXPECT_EQ (contentOf (newRoot), expected);

    // The old root keeps only what still holds files; the home keeps everything.
    EXPECT_EQ (contentOf (oldRoot), juce::StringArray ({ "Other", "Other/keep.txt = not a family's" }));
    // The home is no user folder root, so neither its empty folder nor the family folder in it may
    // be cleared.
    EXPECT_TRUE (home.getChildFile ("Empty Project").isDirectory());
    EXPECT_EQ (home.getChildFile ("brenmar/bookmarks.csv").loadFileAsString(), "bookmarks");

    EXPECT_EQ (userFolderOf ("pelorin"), newRoot.getChildFile ("pelorin").getFullPathName());
    EXPECT_EQ (userFolderOf ("brenmar"), home.getChildFile ("brenmar").getFullPathName());

    // The same root again changes nothing.
    write (oldRoot.getChildFile ("pelorin/late.csv"), "written after the move");
    // The new root is already the one in use, so this call has no old root to empty, and late.csv
    // stays although it lies where Pelorin's files used to be.
    manager->setUserFolder (newRoot, true);
    EXPECT_EQ (contentOf (newRoot), expected);
    EXPECT_TRUE (oldRoot.getChildFile ("pelorin/late.csv").existsAsFile());

    // Once everything has left it, the old root goes too.
    manager->setUserFolder (oldRoot, false);
    // Going back without moving has made the old root the source again. With these two files gone
    // it holds nothing but folders, and the next move takes those away together with the root
    // itself.
    oldRoot.getChildFile ("pelorin/late.csv").deleteFile();
    oldRoot.getChildFile ("Other/keep.txt").deleteFile();
    manager->setUserFolder (newRoot, true);
    EXPECT_FALSE (oldRoot.exists());
}

TEST_F (UserContentRoot, AMoveThatCannotHappenIsRefusedAndChangesNothing)
{
    write (oldRoot.getChildFile ("pelorin/likes.csv"), "mine");
    // 200000 one-byte characters do not fit into the 64 KiB (65536 bytes) of the small drive
    // mounted below, so the check of free space has something to refuse.
    write (oldRoot.getChildFile ("brenmar/Big.fxp"), juce::String::repeatedString ("x", 200000));

    // A file stands where the parent of a new root would have to be a folder, so no folder can be
    // made below it.
    const auto blocker = write (root.get().getChildFile ("New/a file"), "not a folder");
    const auto tiny = root.get().getChildFile ("New/Tiny");
    // Stays mounted until the end of the test, since the last case needs it.
    const testing_support::ScopedTmpfsMount mount (tiny, "size=64k");

    // The first two roots lie inside the old one and the third contains it, so a move would work
    // on its own source. The last two could hold the files but cannot be written to or are too
    // small.
    struct
    {
        juce::File newRoot;
        juce::String refusal;
    } const cases[] = {
        { oldRoot.getChildFile ("pelorin/Quelm User Content"), "Destination folder can not be inside source folder." },
        { oldRoot.getChildFile ("brenmar"), "Destination folder can not be inside source folder." },
        { root.get().getChildFile ("Old"), "Destination folder can not contain the source folder." },
        { blocker.getChildFile ("Quelm User Content"),
            "Unable to set user folder to: '" + blocker.getChildFile ("Quelm User Content").getFullPathName()
                + "'. Unable to write to folder." },
        { tiny.getChildFile ("Quelm User Content"), "The destination drive does not have enough free space for the user folder." },
    };

    // Taken once for all cases: each refusal has to leave the files and settings as they were, so
    // the same snapshot must fit after each of them.
    const auto before = userFolderState();

    for (const auto& refused : cases)
    {
        SCOPED_TRACE (refused.newRoot.getFullPathName().toStdString());

        // If the small drive could not be mounted, tiny is a plain folder with the space of the
        // disk around it and the move would succeed. This case is then left out and the others
        // still run.
        if (refused.newRoot.isAChildOf (tiny) && ! mount.isMounted())
            continue;

        const auto result = manager->setUserFolder (refused.newRoot, true);

        EXPECT_EQ (result.getErrorMessage(), refused.refusal);
        EXPECT_EQ (userFolderState(), before);
        // The manager's own idea of the root has to agree with the files and settings, or the next
        // move would start from the wrong place.
        EXPECT_EQ (manager->getUserContentRoot(), oldRoot);
        // A refusal has to come before any family folder is made at the refused place.
        EXPECT_FALSE (refused.newRoot.getChildFile ("pelorin").exists());
    }
}

TEST_F (UserContentRoot, AFileThatCannotArriveMovesEveryFamilyBack)
{
    // Nothing hinders Brenmar's files, while Pelorin's preset cannot arrive. One family's failure
    // must also bring back what has already arrived for the other.
    write (oldRoot.getChildFile ("brenmar/bookmarks.csv"), "moves first");
    write (oldRoot.getChildFile ("brenmar/Bass/Deep.fxp"), "and this");
    write (oldRoot.getChildFile ("pelorin/Presets/Lead.fxp"), "cannot arrive");

    // Where Pelorin's presets folder belongs the new root has a file.
    write (newRoot.getChildFile ("pelorin/Presets"), "in the way");
    // Taken with the blocking file in place, so the comparison after the failure also shows that
    // this file was kept and that no brenmar folder was left behind in the new root.
    const auto before = userFolderState();

    const auto result = manager->setUserFolder (newRoot, true);

    // The message names the file that could not move by its full old path, but the target by the
    // family's folder.
    EXPECT_EQ (result.getErrorMessage(), "Failed to move user folder: " + oldRoot.getChildFile ("pelorin/Presets/Lead.fxp").getFullPathName()
                                             + " could not be moved to " + newRoot.getChildFile ("pelorin").getFullPathName()
                                             + ". The user folder stays at " + oldRoot.getFullPathName() + ".");
    EXPECT_EQ (userFolderState(), before);
    EXPECT_EQ (manager->getUserContentRoot(), oldRoot);
    // A record left behind would make the next start take up a move that has already been undone.
    EXPECT_FALSE (applicationDataFolder().getChildFile ("userFolderMove.json").exists());

    // Once the way is clear, everything moves.
    ASSERT_TRUE (newRoot.getChildFile ("pelorin/Presets").deleteFile());
    // The same manager tries again, which shows that the failed move left nothing in its way.
    EXPECT_TRUE (manager->setUserFolder (newRoot, true).wasOk());
    EXPECT_EQ (contentOf (newRoot), juce::StringArray ({ "brenmar", "brenmar/Bass", "brenmar/Bass/Deep.fxp = and this",
                                        "brenmar/bookmarks.csv = moves first", "pelorin", "pelorin/Presets",
                                        "pelorin/Presets/Lead.fxp = cannot arrive" }));
    // Without leftovers from the undone move, the old root empties completely and is removed.
    EXPECT_FALSE (oldRoot.exists());
}

TEST_F (UserContentRoot, AnotherUsersLinksAreNeitherMovedNorFollowed)
{
    const testing_support::AnotherUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    // A folder of the user's that nobody else may read.
    const auto privateFolder = root.get().getChildFile ("Private");
    // Another user can name this folder in a link but cannot look inside. If the move followed
    // such a link, the user's own run would carry the key out or drop files in.
    write (privateFolder.getChildFile ("key.pem"), "secret");
    ASSERT_EQ (::chmod (privateFolder.getFullPathName().toRawUTF8(), 0700), 0);

    const struct
    {
        const char* what;
        bool inNewRoot; // at the name of a folder the files go to, or among the files that leave
        const char* line;
    } cases[] = {
        { "another user's link among the files that move", false, "it belongs to another user" },
        { "another user's link where a folder of the new root goes", true, "is a link of another user" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The first case ends with the new root in use, so the manager goes back to the old one
        // before New is deleted; otherwise the folders in use would be removed under it.
        manager->setUserFolder (oldRoot, false);
        newRoot.getParentDirectory().deleteRecursively();
        write (oldRoot.getChildFile ("pelorin/User presets/Deep.fxp"), "preset");

        // The link stands either beside the folder that moves or exactly where that folder has to
        // arrive in the new root.
        const auto planted = c.inNewRoot ? newRoot.getChildFile ("pelorin/User presets") : oldRoot.getChildFile ("pelorin/Their Link");
        ASSERT_TRUE (planted.getParentDirectory().createDirectory());
        ASSERT_NO_FATAL_FAILURE (nobody.plantLink (planted, privateFolder));

        // Made anew in each round, so the line looked for comes from this round's move.
        const testing_support::LogCapture log;
        const auto result = manager->setUserFolder (newRoot, true);

        EXPECT_EQ (contentOf (privateFolder), juce::StringArray ({ "key.pem = secret" }));
        EXPECT_TRUE (planted.isSymbolicLink());
        EXPECT_TRUE (log.contains (c.line)) << log.lines().joinIntoString ("\n");
        // A link among the files that leave is passed over and the move succeeds without it. A
        // link at a destination folder makes the whole move fail, so the preset is then read from
        // the old root.
        EXPECT_EQ (result.wasOk(), ! c.inNewRoot) << result.getErrorMessage();
        EXPECT_EQ ((c.inNewRoot ? oldRoot : newRoot).getChildFile ("pelorin/User presets/Deep.fxp").loadFileAsString(), "preset");
        EXPECT_FALSE (newRoot.getChildFile ("pelorin/Their Link").exists());
        // Removes the link itself and not what it leads to, so the private folder is intact for
        // the next round.
        ASSERT_TRUE (planted.deleteFile());
    }
}

TEST_F (UserContentRoot, TheNextStartFinishesAMoveThatACrashInterrupted)
{
    // The run crashed halfway: Brenmar's list had arrived, its presets not,
    // and a copy of Pelorin's likes to another drive was half written.
    write (newRoot.getChildFile ("brenmar/bookmarks.csv"), "arrived");
    write (oldRoot.getChildFile ("brenmar/Bass/Deep.fxp"), "still in the old folder");
    write (oldRoot.getChildFile ("pelorin/likes.csv"), "whole likes");
    // A hidden partial copy beside the final name, with 8 of the 11 characters of "whole likes".
    // It must not be taken for the file: the whole one still lies in the old folder, and the
    // partial one has to be gone at the end.
    write (newRoot.getChildFile ("pelorin/.likes.csv.quelm-partial"), "whole li");

    // The record must be on disk before the new manager starts, as it is what tells of the move.
    writeUnfinishedMoveRecord();

    // The next start: the application had not yet stored the new root.
    startAgainAfterACrash();

    // The start asked for the old root, yet the finished move decides which root is in use.
    EXPECT_EQ (manager->getUserContentRoot(), newRoot);
    EXPECT_EQ (contentOf (newRoot), juce::StringArray ({ "brenmar", "brenmar/Bass", "brenmar/Bass/Deep.fxp = still in the old folder",
                                        "brenmar/bookmarks.csv = arrived", "pelorin", "pelorin/likes.csv = whole likes" }));
    EXPECT_FALSE (oldRoot.exists());
    // With the record gone, a later start has no move to finish.
    EXPECT_FALSE (applicationDataFolder().getChildFile ("userFolderMove.json").exists());

    // The product list's rule finds every family where its files are.
    manager->addFamily ("Pelorin", true);
    // Adding the families again must not record them below the old root the start asked for.
    manager->addFamily ("Brenmar", true);
    for (auto* family : { "pelorin", "brenmar" })
        EXPECT_EQ (userFolderOf (family), newRoot.getChildFile (family).getFullPathName());
}

TEST_F (UserContentRoot, ANewFolderLeadingIntoAFolderBeingLeftIsRefusedBeforeAnythingMoves)
{
    write (oldRoot.getChildFile ("pelorin/likes.csv"), "likes");
    write (oldRoot.getChildFile ("pelorin/User presets/Lead.fxp"), "lead");
    write (oldRoot.getChildFile ("brenmar/User presets/Lead.fxp"), "lead");
    write (oldRoot.getChildFile ("brenmar/bookmarks.csv"), "bookmarks");

    // A link where Pelorin's presets arrive: through it each preset would
    // land on itself, or on Brenmar's identical one, and count as moved.
    const auto link = newRoot.getChildFile ("pelorin/User presets");
    // Makes the folder above the link but not the link itself, whose name has to stay free for
    // each round.
    ASSERT_TRUE (link.getParentDirectory().createDirectory());

    for (auto* target : { "pelorin/User presets", "brenmar/User presets" })
    {
        SCOPED_TRACE (target);
        // The call is made on the target and takes the place of the link as its argument.
        ASSERT_TRUE (oldRoot.getChildFile (target).createSymbolicLink (link, true));
        const auto before = userFolderState();

        const auto result = manager->setUserFolder (newRoot, true);

        // The message names both ends, since the root itself looks harmless: the link inside the
        // new root and the old folder it leads into.
        EXPECT_EQ (result.getErrorMessage(), "Destination folder can not be inside source folder: " + link.getFullPathName()
                                                 + " leads into " + oldRoot.getChildFile (target).getFullPathName() + ".");
        EXPECT_EQ (userFolderState(), before);
        EXPECT_EQ (manager->getUserContentRoot(), oldRoot);
        EXPECT_FALSE (applicationDataFolder().getChildFile ("userFolderMove.json").exists());
        // unlink takes away the link and leaves the presets behind it, so the next target can use
        // the same place.
        ASSERT_EQ (::unlink (link.getFullPathName().toRawUTF8()), 0);
    }
}

TEST_F (UserContentRoot, ASecondNameOfTheSameFileDoesNotCountAsAlreadyMoved)
{
    for (const bool afterACrash : { false, true })
    {
        SCOPED_TRACE (afterACrash ? "finished at the next start" : "moved at once");
        // Clears what the round before left in New. When there is nothing yet, deleteRecursively
        // succeeds as well.
        ASSERT_TRUE (newRoot.getParentDirectory().deleteRecursively());
        const auto likes = write (oldRoot.getChildFile ("pelorin/likes.csv"), "likes");
        const auto secondName = newRoot.getChildFile ("pelorin/likes.csv");
        ASSERT_TRUE (secondName.getParentDirectory().createDirectory());
        // A hard link: both names stand for one file, so their bytes agree without there being a
        // second copy. Dropping the old name as a duplicate, as is right for a real copy such as
        // same.csv in the earlier test, would be wrong here.
        ASSERT_EQ (::link (likes.getFullPathName().toRawUTF8(), secondName.getFullPathName().toRawUTF8()), 0);

        if (afterACrash)
        {
            // The same situation met by a resumed move, which has to judge the second name just as
            // a direct one does.
            writeUnfinishedMoveRecord();
            startAgainAfterACrash();
        }
        else
        {
            EXPECT_TRUE (manager->setUserFolder (newRoot, true).wasOk());
        }

        // The file arrives as one of the user's own, beside the second name.
        EXPECT_EQ (contentOf (newRoot.getChildFile ("pelorin")), juce::StringArray ({ "likes(2).csv = likes", "likes.csv = likes" }));
        EXPECT_FALSE (likes.exists());
        // Makes the old root the source again for the next round, which writes likes.csv afresh.
        ASSERT_TRUE (manager->setUserFolder (oldRoot, false).wasOk());
    }
}

TEST_F (UserContentRoot, AFamilyFolderOutsideTheOldRootStaysRecordedWhereItIsAndIsNamed)
{
    // Where Brenmar's settings say its folder is, and where its files really are.
    struct
    {
        const char* what;
        // recorded is the path in the settings and holder the folder that really has the files;
        // they differ where recorded is a link. Each case has a new root of its own, so its
        // content is not mixed with the round before.
        juce::File recorded, holder, newRoot;
    } const cases[] = {
        { "a folder whose name only starts like the old root's", oldRoot.getSiblingFile (oldRoot.getFileName() + " brenmar"),
            oldRoot.getSiblingFile (oldRoot.getFileName() + " brenmar"), root.get().getChildFile ("New 1/Quelm User Content") },
        { "a link in the old root to a folder elsewhere", oldRoot.getChildFile ("brenmar"),
            root.get().getChildFile ("Elsewhere/brenmar"), root.get().getChildFile ("New 2/Quelm User Content") },
    };

    for (const auto& outside : cases)
    {
        SCOPED_TRACE (outside.what);
        ASSERT_TRUE (manager->setUserFolder (oldRoot, false).wasOk());
        write (oldRoot.getChildFile ("pelorin/likes.csv"), "likes");
        write (outside.holder.getChildFile ("bookmarks.csv"), "not in the user folder");
        // Litter of this kind is cleared from the old root after a move. Here it lies outside and
        // must stay, which the comparison with holderBefore shows.
        write (outside.holder.getChildFile (".DS_Store"), "not in the user folder either");
        const auto holderBefore = contentOf (outside.holder);

        // For the link case, the folder that setUserFolder has just made is removed so that the
        // link can take its name.
        if (outside.recorded != outside.holder)
        {
            ASSERT_TRUE (outside.recorded.deleteRecursively());
            ASSERT_TRUE (outside.holder.createSymbolicLink (outside.recorded, true));
        }

        {
            // Written after setUserFolder above, which records oldRoot/brenmar and would otherwise
            // overwrite this path.
            Quelm::JsonFile file (ProductManager::getFamilySettingsFile ("Brenmar"));
            file.set ("/user_folder", outside.recorded.getFullPathName());
            ASSERT_TRUE (file.save());
        }

        const testing_support::LogCapture log;
        const auto result = manager->setUserFolder (outside.newRoot, true);

        // The others move; its files stay where its settings still find them.
        EXPECT_EQ (result.getErrorMessage(), "Brenmar's files stay in " + outside.recorded.getFullPathName() + ", outside the old user folder.");
        EXPECT_EQ (manager->getUserContentRoot(), outside.newRoot);
        EXPECT_EQ (contentOf (outside.holder), holderBefore);
        EXPECT_EQ (contentOf (outside.newRoot), juce::StringArray ({ "pelorin", "pelorin/likes.csv = likes" }));
        EXPECT_EQ (userFolderOf ("Pelorin"), outside.newRoot.getChildFile ("pelorin").getFullPathName());
        EXPECT_EQ (userFolderOf ("Brenmar"), outside.recorded.getFullPathName());
        // Looked up through the recorded path, so in the link case the link must still be there
        // and still lead to the files.
        EXPECT_TRUE (outside.recorded.getChildFile ("bookmarks.csv").existsAsFile());
        // The log names the real folder as well when the recorded path is only a link to it.
        const auto leadsTo = outside.recorded != outside.holder ? ", which leads to " + outside.holder.getFullPathName() : juce::String();
        EXPECT_EQ (log.count ("User folder: leaving Brenmar's files in " + outside.recorded.getFullPathName() + leadsTo
                                  + ", outside the user folder " + oldRoot.getFullPathName(),
                       Quelm::LogLevel::warning),
            1);
    }
}

TEST_F (UserContentRoot, AUserFolderThatCouldNotBeMadeIsNeverRecorded)
{
    const testing_support::AnotherUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    // Another user made the user content folder in the shared folder first.
    const auto theirRoot = platform::Locations::commonDocuments().getChildFile ("Quelm/User Content");
    ASSERT_TRUE (theirRoot.createDirectory());
    // With 0755 only the owner may create anything inside, and the next step makes another user
    // the owner.
    ASSERT_EQ (::chmod (theirRoot.getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE (nobody.giveAway (theirRoot));

    const auto result = manager->setUserFolder (theirRoot, false);
    // The families' folders cannot be made below this root, and the call has to say so.
    EXPECT_TRUE (result.getErrorMessage().contains ("could not be made")) << result.getErrorMessage();

    // A family found later is not recorded there either.
    manager = makeManager();
    // No family has been added to this manager yet, so there is no folder to make and the call
    // succeeds. The trouble shows only when addFamily wants one.
    EXPECT_TRUE (manager->setUserFolder (theirRoot, false).wasOk());
    testing_support::LogCapture log;
    manager->addFamily ("Pelorin", true);
    manager->addFamily ("Velt", true);

    // Folders recorded earlier stay as they are. Velt had none, and an empty entry is right for
    // it: a path to a folder that does not exist would be a false record.
    EXPECT_EQ (userFolderOf ("pelorin"), oldRoot.getChildFile ("pelorin").getFullPathName());
    EXPECT_EQ (userFolderOf ("brenmar"), oldRoot.getChildFile ("brenmar").getFullPathName());
    EXPECT_EQ (userFolderOf ("velt"), juce::String());
    EXPECT_EQ (contentOf (theirRoot), juce::StringArray());
    EXPECT_TRUE (log.contains ("User folder: not making")) << log.lines().joinIntoString ("\n");
}

TEST_F (UserContentRoot, AFamilySettingsFileThatCannotBeSavedFailsTheChangeAndRecordsNothingFalsely)
{
    // The second user is asked for here only to learn whether there is one; the temporary object
    // is gone before the cases start.
    if (const auto whyNot = testing_support::AnotherUser().whyNot(); whyNot.isNotEmpty())
        GTEST_SKIP() << whyNot << ": only root can hand a settings file to another user";

    const auto brenmarSettings = ProductManager::getFamilySettingsFile ("Brenmar");

    const struct
    {
        const char* what;
        bool byAnotherUser; // else a folder stands where the file belongs
        bool move;
    } cases[] = {
        { "moving, Brenmar's settings belong to another user", true, true },
        { "moving, a folder stands in Brenmar's settings file's place", false, true },
        { "not moving, Brenmar's settings belong to another user", true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Comes before setUserFolder because the round before left a file or folder here that
        // cannot be saved over; with it in place the old root could not be recorded.
        ASSERT_TRUE (brenmarSettings.deleteRecursively());
        ASSERT_TRUE (manager->setUserFolder (oldRoot, false).wasOk());
        ASSERT_TRUE (newRoot.deleteRecursively());
        write (oldRoot.getChildFile ("pelorin/likes.csv"), "likes");
        write (oldRoot.getChildFile ("brenmar/bookmarks.csv"), "bookmarks");

        ASSERT_NO_FATAL_FAILURE (testing_support::makeSettingsFileUnsaveable (brenmarSettings, c.byAnotherUser));

        // Taken after the settings file was made unsaveable, because a folder in its place changes
        // what userFolderOf reads for Brenmar.
        const auto before = userFolderState();
        const testing_support::LogCapture log;
        const auto result = manager->setUserFolder (newRoot, c.move);

        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains ("settings file " + brenmarSettings.getFullPathName() + " could not be saved"))
            << result.getErrorMessage();
        // The wording tells which step failed: "settings" when a move was asked for, "user folder"
        // when the new place was only to be recorded. One line is expected, so the failure is not
        // reported twice.
        EXPECT_EQ (log.count ("Could not save the " + juce::String (c.move ? "settings" : "user folder") + " of Brenmar in "
                                  + brenmarSettings.getFullPathName(),
                       Quelm::LogLevel::error),
            1);

        if (c.move)
        {
            // Nothing moved, nothing recorded, the old root still in use.
            EXPECT_EQ (result.getErrorMessage(), "The user folder was not moved to " + newRoot.getFullPathName() + ": the settings file "
                                                     + brenmarSettings.getFullPathName() + " could not be saved.");
            // The unsaveable file has to stop the move before any file leaves, or files would lie
            // where no settings point to.
            EXPECT_EQ (userFolderState(), before);
            EXPECT_EQ (manager->getUserContentRoot(), oldRoot);
        }
        else
        {
            // Nothing moves anyway; Pelorin's new folder is recorded, Brenmar's is not.
            EXPECT_EQ (userFolderOf ("Pelorin"), newRoot.getChildFile ("pelorin").getFullPathName());
            // Brenmar's files have not left the old folder, so the old entry is still the true
            // one.
            EXPECT_EQ (userFolderOf ("Brenmar"), oldRoot.getChildFile ("brenmar").getFullPathName());
            EXPECT_TRUE (oldRoot.getChildFile ("brenmar/bookmarks.csv").existsAsFile());
        }
    }
}

TEST (UserFolderMoveRecord, IsNotRemovedThroughAnotherUsersLinkBelowTheHome)
{
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    const testing_support::ScopedTestRoot root;
    const auto data = applicationDataFolder();
    const auto victim = root.get().getChildFile ("victim");
    ASSERT_TRUE (victim.createDirectory());
    ASSERT_TRUE (victim.getChildFile ("move.json").replaceWithText ("{}"));
    // Makes only the parent, since the link itself takes the name of the data folder.
    ASSERT_TRUE (data.getParentDirectory().createDirectory());
    other.plantLink (data, victim);

    // The record's path runs through the link, so removing it by path would delete the file of the
    // same name in victim. The old and new folders are never made; forget is all that is asked
    // for.
    UserFolderMove (data.getChildFile ("move.json"), root.get().getChildFile ("old"), root.get().getChildFile ("new"), {})
        .forget();

    EXPECT_TRUE (victim.getChildFile ("move.json").existsAsFile());
}

// Read through the data folder the run holds: another user's pipe at the
// record's name is neither waited on nor removed.
TEST (UserFolderMoveRecord, AnotherUsersPipeAtTheRecordIsNotWaitedOn)
{
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    const testing_support::ScopedTestRoot root;
    // Opened while the data folder holds nothing foreign, and handed to load below, which reads
    // the record through it.
    const auto folder = platform::UsersFolder::openPrivate (applicationDataFolder(), 0700);
    ASSERT_TRUE (folder.isValid());
    const auto record = applicationDataFolder().getChildFile ("userFolderMove.json");
    // Opening a pipe for reading normally blocks until somebody opens it for writing, and here
    // nobody does.
    const testing_support::PlantedPipe pipe (record);
    ASSERT_TRUE (pipe.isMade());
    other.giveAway (record);

    EXPECT_TRUE (pipe.runsWithoutWaiting ([&]
        {
            bool finished = false;
            // The pipe counts as no record at all, so load returns nothing and a start is not held
            // up.
            EXPECT_FALSE (UserFolderMove::load (record, finished, &folder).has_value());
        }));
    EXPECT_TRUE (record.exists());
}
