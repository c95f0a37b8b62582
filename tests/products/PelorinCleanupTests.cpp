/*
 * Builds Pelorin libraries in a temporary folder, runs the clean-up job over them and compares
 * what is left on disk and in the log with what should be there. The fixture's helpers write files
 * below one content folder and run the job on the calling thread, so results can be checked as
 * soon as it returns; one test starts it through the product manager instead and has to wait.
 * Names of factory presets come from the move table, so expected paths follow it when it changes.
 * Tests that bring in another user are skipped, in whole or by case, where that user cannot be
 * had. A few tests look directly at the tables, the restore function and the file comparison.
 */
#include "tests/products/ProductTestSupport.h"

#include "platform/Descriptor.h"
#include "platform/LogText.h"
#include "products/CleanupPelorinContentJob.h"
#include "products/PelorinFactoryPresets.h"
#include "support/TextUtilities.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlantedPipe.h"
#include "tests/support/ScopedRaceHook.h"
#include "tests/support/UnprivilegedUser.h"

#include <atomic>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using product_tests::contentOf;
using testing_support::pumpUntil;
using testing_support::TempFolder;

// Lets expected lists be written in reading order: StringArray equality depends on order, so they
// take the same case-sensitive order as the listing they are compared with.
juce::StringArray sorted (std::initializer_list<juce::String> entries)
{
    juce::StringArray result;

    for (const auto& entry : entries)
        result.add (entry);

    result.sort (false);
    return result;
}

/** The name part of a table entry ("Folder/XX Name" gives "XX Name"). */
juce::String presetName (const juce::String& entry)
{
    // The trailing star is a mark of the table and no part of the name: "Folder/XX Name*" gives
    // "XX Name". An entry without a slash gives an empty string.
    return entry.fromFirstOccurrenceOf ("/", false, false).trimCharactersAtEnd ("*");
}

// Gives an empty string when no entry fits, so a test that depends on the find has to assert it
// before building paths from it.
juce::String firstEntryWhere (const std::function<bool (const juce::String&)>& wanted)
{
    for (const auto& entry : factoryPresetMoveTable)
        if (wanted (entry))
            return entry;

    return {};
}

class PelorinCleanup : public product_tests::ManagerFixture
{
protected:
    // Makes the missing parent folders first, so a test can name a deep path directly. The default
    // text shows up in folder listings as " = preset".
    juce::File write (const juce::String& relativePath, const juce::String& text = "preset") const
    {
        const auto file = content.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }

    // Calls the job's body directly rather than queueing it, so the disk holds the result when
    // this returns and no test using it has to pump messages.
    void runCleanup() const
    {
        ProductManager::CleanupPelorinContentJob job (*manager, presetFolder());
        job.runJob();
    }

    // The job and the restore function are both given this form of the path, with the slash at its
    // end.
    juce::String presetFolder() const { return content.getFullPathName() + "/Presets/"; }

    // The job only tells it of its end.
    const std::unique_ptr<ProductManager> manager = makeManager();

    // Has to be declared before content, whose initialiser reads it; members are initialised in
    // order of declaration.
    TempFolder temp;
    // A drive whose name holds a volume mark: only preset folders' own names lose theirs.
    const juce::File content = temp.get().getChildFile ("Vol.2 Drive/Pelorin library");
};
} // namespace

// Covers the outcomes of a move in one run: a clash with different bytes, a redundant copy, two
// presets of one name from different folders, and a preset that is not in the table.
TEST_F (PelorinCleanup, FactoryPresetsLeaveTheirCategoryFolders)
{
    const auto arpeggio = factoryPresetMoveTable[0];
    // A starred entry gets " SL" added to its name in the factory folder. Without that it would
    // land on the file of its twin, the unstarred entry with the same name in another folder.
    const auto singleLayer = firstEntryWhere ([] (const juce::String& e)
        {
            return e.endsWithChar ('*');
        });
    const auto twin = firstEntryWhere ([&] (const juce::String& e)
        {
            return ! e.endsWithChar ('*') && presetName (e) == presetName (singleLayer);
        });
    // Covers both searches: with no starred entry the name looked for would be empty, and no twin
    // would be found.
    ASSERT_TRUE (twin.isNotEmpty());
    ASSERT_NE (twin.upToFirstOccurrenceOf ("/", false, false), singleLayer.upToFirstOccurrenceOf ("/", false, false));

    const auto copied = factoryPresetMoveTable[1];
    // The expected list names this folder once, and it stays there because of the arpeggio preset
    // kept in it. The two entries therefore have to share it.
    ASSERT_EQ (copied.upToFirstOccurrenceOf ("/", false, false), arpeggio.upToFirstOccurrenceOf ("/", false, false));

    // A copy already in the factory folder: the same bytes make the old one
    // redundant; other bytes are the user's, and both stay.
    write ("Presets/" + arpeggio + ".fxp", "from its category");
    write ("Presets/Factory Presets/" + presetName (arpeggio) + ".fxp", "the user's edit");
    write ("Presets/" + copied + ".fxp", "same");
    write ("Presets/Factory Presets/" + presetName (copied) + ".fxp", "same");
    // Drops the star, which the file on disk does not carry.
    write ("Presets/" + singleLayer.dropLastCharacters (1) + ".fxp", "single layer");
    write ("Presets/" + twin + ".fxp", "twin");
    // The user's own preset lies in the twin's category folder, so that folder has to outlive the
    // move of the twin.
    const auto users = write ("Presets/" + twin.upToFirstOccurrenceOf ("/", true, false) + "AR Mine.fxp", "the user's");

    testing_support::LogCapture log;
    runCleanup();

    const juce::String factory ("Presets/Factory Presets/");
    // Category folders are listed where a file stays in them: the arpeggio's for the clash, the
    // twin's for the user's preset. The listing covers folders too, so an emptied one left behind
    // would fail here.
    EXPECT_EQ (contentOf (content), sorted ({ "Presets", "Presets/Factory Presets",
                                        factory + presetName (arpeggio) + ".fxp = the user's edit",
                                        "Presets/" + arpeggio.upToFirstOccurrenceOf ("/", false, false),
                                        "Presets/" + arpeggio + ".fxp = from its category",
                                        factory + presetName (copied) + ".fxp = same",
                                        factory + presetName (singleLayer) + " SL.fxp = single layer",
                                        factory + presetName (twin) + ".fxp = twin",
                                        "Presets/" + twin.upToFirstOccurrenceOf ("/", false, false),
                                        users.getRelativePathFrom (content) + " = the user's" }));
    // One warning for the clash with different bytes; dropping the identical copy is not worth
    // one.
    EXPECT_EQ (log.count ("Kept both", Quelm::LogLevel::warning), 1);
    // The warning has to name the old file by its full path, quoted the way the log quotes paths.
    EXPECT_EQ (log.count (Quelm::quotedForLog (content.getChildFile ("Presets/" + arpeggio + ".fxp").getFullPathName()),
                   Quelm::LogLevel::warning),
        1);
}

TEST_F (PelorinCleanup, RenamesNeverReplaceTheUsersFiles)
{
    // Each rename's new name is taken already: by the user's own preset, a
    // file where the renamed folder would go, a link.
    write ("Presets/Names/kb Keys.fxp", "old code");
    write ("Presets/Names/SY Keys.fxp", "the user's");
    write ("Presets/Names/fl Air.fxp", "old code");
    // The link's target does not exist, so a check that follows links would take the name for
    // free. The rename has to look at the link itself.
    ASSERT_EQ (::symlink ("elsewhere.fxp", content.getChildFile ("Presets/Names/WW Air.fxp").getFullPathName().toRawUTF8()), 0);
    // "Trance Vol.1" would become "Trance", which is a plain file here, so the folder keeps its
    // old name and its preset stays inside.
    write ("Presets/Trance Vol.1/AR One.fxp", "in the volume");
    write ("Presets/Trance", "a file of the user's");

    testing_support::LogCapture log;
    runCleanup();

    EXPECT_EQ (content.getChildFile ("Presets/Names/kb Keys.fxp").loadFileAsString(), "old code");
    EXPECT_EQ (content.getChildFile ("Presets/Names/SY Keys.fxp").loadFileAsString(), "the user's");
    EXPECT_EQ (content.getChildFile ("Presets/Names/fl Air.fxp").loadFileAsString(), "old code");
    // Asks about the link itself, since reading through it would find nothing whether or not it
    // had been replaced.
    EXPECT_TRUE (content.getChildFile ("Presets/Names/WW Air.fxp").isSymbolicLink());
    EXPECT_EQ (content.getChildFile ("Presets/Trance Vol.1/AR One.fxp").loadFileAsString(), "in the volume");
    EXPECT_EQ (content.getChildFile ("Presets/Trance").loadFileAsString(), "a file of the user's");
    // One for "kb Keys", one for "fl Air" and one for the volume folder. Counted before the second
    // run, which meets two of these clashes again.
    EXPECT_EQ (log.count ("Kept both", Quelm::LogLevel::warning), 3);

    // Once the name is free, the next run renames.
    content.getChildFile ("Presets/Names/SY Keys.fxp").deleteFile();
    // A clash is not remembered: the next run looks at the disk afresh and finishes the rename
    // that was held back.
    runCleanup();
    EXPECT_EQ (content.getChildFile ("Presets/Names/SY Keys.fxp").loadFileAsString(), "old code");
    EXPECT_FALSE (content.getChildFile ("Presets/Names/kb Keys.fxp").exists());
}

TEST_F (PelorinCleanup, FolderAndPresetNamesTakeTheirCurrentForm)
{
    // Pairs of old and new paths below Presets. Case matters: "SYN" becomes "SY", while "syn" just
    // has its first two letters raised to "SYn". A first volume loses its number, "Trance Vol.1"
    // to "Trance", and later ones keep it, "Trance Vol.2" to "Trance 2". The pair with equal sides
    // checks that a current name is left as it is.
    const std::pair<const char*, const char*> renames[] = {
        { "Names/SYN Lead.fxp", "Names/SY Lead.fxp" },
        { "Names/syn Lead.fxp", "Names/SYn Lead.fxp" },
        { "Names/FL Soft Flute.fxp", "Names/WW Soft Flute.fxp" },
        { "Names/kb Keys.fxp", "Names/SY Keys.fxp" },
        { "Names/XP Trance AR Name.fxp", "Names/AR [Trance] Name.fxp" },
        { "Names/AR Name (120 BPM).fxp", "Names/AR Name 120 BPM.fxp" },
        { "Names/zz Thing.fxp", "Names/ZZ Thing.fxp" },
        { "Names/AR Current.fxp", "Names/AR Current.fxp" },
        { "Trance Vol.2/AR One.fxp", "Trance 2/AR One.fxp" },
        { "Trance Vol.1/AR One.fxp", "Trance/AR One.fxp" },
        { "trance vol.3/AR One.fxp", "trance 3/AR One.fxp" },
    };

    // Writes the old path into the file as its text, so the check after the run shows which file
    // arrived under a new name and not just that some file did.
    for (const auto& [from, to] : renames)
        write (juce::String ("Presets/") + from, from);

    runCleanup();

    for (const auto& [from, to] : renames)
    {
        const auto renamed = content.getChildFile (juce::String ("Presets/") + to);
        EXPECT_EQ (renamed.loadFileAsString(), from) << to;
    }

    // Dropping the volume mark from the full path instead of from a preset folder's own name would
    // turn "Vol.2 Drive" into "2 Drive" and take the library to another place.
    EXPECT_FALSE (temp.get().getChildFile ("2 Drive").exists());
}

// A preview beside a preset goes when the previews folder of the same category holds a file of
// that name that is not empty. The contents need not match, as the differing texts here show.
TEST_F (PelorinCleanup, DuplicatePreviewsAndRetiredSkinsGo)
{
    write ("Presets/Pads/AR Shown.ogg");
    write ("Presets/Pads/AR Empty Twin.ogg");
    write ("Presets/Pads/AR Alone.ogg");
    write ("NKS/Pads/.previews/AR Shown.nksf.ogg", "the kept preview");
    // Zero bytes: a preview that cannot be played is no replacement, so the one beside the preset
    // has to stay.
    write ("NKS/Pads/.previews/AR Empty Twin.nksf.ogg", "");

    // The two archives marked "[real]" go. The picture with the same base name and the unmarked
    // archive show that both the mark and the .zip ending are needed.
    write ("Skins/Carbon [real].zip");
    write ("Skins/Walnut [real].zip");
    write ("Skins/Carbon [real].png");
    write ("Skins/Graphite.zip");

    runCleanup();

    EXPECT_FALSE (content.getChildFile ("Presets/Pads/AR Shown.ogg").exists());
    EXPECT_TRUE (content.getChildFile ("Presets/Pads/AR Empty Twin.ogg").existsAsFile());
    EXPECT_TRUE (content.getChildFile ("Presets/Pads/AR Alone.ogg").existsAsFile());

    // Compares the whole folder, so a skin removed by mistake fails the test just as one left
    // behind does.
    EXPECT_EQ (contentOf (content.getChildFile ("Skins")), juce::StringArray ({ "Carbon [real].png = preset", "Graphite.zip = preset" }));
}

// A library already in its current form has to come through a run unchanged, as the job may meet
// the same folder many times.
TEST_F (PelorinCleanup, TheCurrentLayoutStaysAsItIs)
{
    write ("Presets/Factory Presets/" + presetName (factoryPresetMoveTable[0]) + ".fxp");
    write ("Presets/Glass Horizons/PD Glass 0001.fxp");
    write ("Skins/Graphite.zip");
    // Taken before the run and holding texts as well as names, so a file rewritten with other
    // content would show too.
    const auto before = contentOf (content);

    runCleanup();
    EXPECT_EQ (contentOf (content), before);

    // A library on a drive that is not connected is not started afresh.
    content.deleteRecursively();
    runCleanup();
    EXPECT_FALSE (content.exists());
}

// The way back from the factory folder, with the three states a preset can be in: missing from its
// category, there with the same bytes, or there with other bytes.
TEST_F (PelorinCleanup, RestoringPutsFactoryPresetsAndPreviewsBack)
{
    const auto moved = factoryPresetMoveTable[0];
    const auto kept = factoryPresetMoveTable[1];
    const auto clash = factoryPresetMoveTable[2];
    // The expected list names one category folder, so the first three entries of the table have to
    // share it. They must not be starred either, as they are used as file names just as they
    // stand.
    const auto folder = moved.upToFirstOccurrenceOf ("/", false, false);

    write ("Presets/Factory Presets/" + presetName (moved) + ".fxp", "moved");
    write ("NKS/Factory Presets/.previews/" + presetName (moved) + ".nksf.ogg", "preview");
    write ("Presets/Factory Presets/" + presetName (kept) + ".fxp", "same");
    write ("Presets/" + kept + ".fxp", "same");
    write ("Presets/Factory Presets/" + presetName (clash) + ".fxp", "newer");
    write ("Presets/" + clash + ".fxp", "older");

    restorePelorinPresetCategories (presetFolder());

    // The moved preset takes its preview along, the identical factory copy goes, and the differing
    // pair stays in both places. The emptied previews folder of the factory presets remains.
    EXPECT_EQ (contentOf (content), sorted ({ "NKS", "NKS/Factory Presets", "NKS/Factory Presets/.previews", "NKS/" + folder, "NKS/" + folder + "/.previews", "NKS/" + folder + "/.previews/" + presetName (moved) + ".nksf.ogg = preview", "Presets", "Presets/Factory Presets", "Presets/Factory Presets/" + presetName (clash) + ".fxp = newer", "Presets/" + folder, "Presets/" + clash + ".fxp = older", "Presets/" + kept + ".fxp = same", "Presets/" + moved + ".fxp = moved" }));
}

// Opening a pipe for reading waits until someone opens it for writing. A comparison that opened
// this one in the ordinary way would hold up the clean-up for good.
TEST_F (PelorinCleanup, APipePlantedWhereItComparesDoesNotHoldItUp)
{
    // An empty preset of the user's, and a pipe where its copy in the
    // factory folder would be: the same size, 0, as far as a look can tell.
    const auto preset = factoryPresetMoveTable[0];
    const auto users = write ("Presets/" + preset + ".fxp", "");
    const testing_support::PlantedPipe pipe (content.getChildFile ("Presets/Factory Presets/" + presetName (preset) + ".fxp"));
    ASSERT_TRUE (pipe.isMade());

    testing_support::LogCapture log;
    // Run under a guard against waiting, so a blocked job shows as a failed expectation rather
    // than a test that hangs.
    EXPECT_TRUE (pipe.runsWithoutWaiting ([this]
        {
            runCleanup();
        }));

    // A pipe is no copy of the preset: both stay.
    EXPECT_TRUE (users.existsAsFile());
    EXPECT_EQ (log.count ("Kept both", Quelm::LogLevel::warning), 1);
}

namespace
{
/** Who can add names to the folder that holds a planted link. */
struct PelorinLinkFolderCase
{
    const char* folder;
    // Permission bits set on the folder; write access for others is what lets them add names to
    // it.
    mode_t mode;
    bool someoneElses; // needs root, to hand it to another user
    // The expected result: whether a link in such a folder may stand for the file it leads to.
    bool followed;
};

// Owning the folder is not enough: with mode 0777 anyone can plant a link in it, so the second
// case is refused like the third.
const PelorinLinkFolderCase pelorinLinkFolderCases[] = {
    { "the user's own", 0755, false, true },
    { "open to all", 0777, false, false },
    { "another user's", 0755, true, false },
};

/** Why the case cannot be made here; empty when it can. */
juce::String pelorinWhyNotLinkFolder (const PelorinLinkFolderCase& c)
{
    // Handing a folder to another user takes root and an account to hand it to. The other cases
    // can be made by anyone, so they pass at once.
    if (! c.someoneElses || (::geteuid() == 0 && ::getpwnam ("nobody") != nullptr))
        return {};
    return juce::String (c.folder) + " folder: needs root and the user nobody";
}

/** Gives the folder the case's mode and owner. */
bool pelorinPrepareLinkFolder (const juce::File& folder, const PelorinLinkFolderCase& c)
{
    // Sets the mode separately because the process's umask cuts the one a new folder gets: with
    // umask 022 the 0777 case would end up as 0755 and test nothing of its own.
    if (! folder.createDirectory() || ::chmod (folder.getFullPathName().toRawUTF8(), c.mode) != 0)
        return false;

    if (! c.someoneElses)
        return true;

    const auto* nobody = ::getpwnam ("nobody");
    return nobody != nullptr && ::chown (folder.getFullPathName().toRawUTF8(), nobody->pw_uid, nobody->pw_gid) == 0;
}
} // namespace

TEST_F (PelorinCleanup, ALinkCountsAsTheKeptPreviewOnlyInTheUsersOwnFolder)
{
    // Collects the cases that cannot be made. Skipping ends a test at once, so it waits until the
    // remaining cases have run.
    juce::StringArray leftOut;

    for (const auto& c : pelorinLinkFolderCases)
    {
        SCOPED_TRACE (c.folder);
        if (const auto whyNot = pelorinWhyNotLinkFolder (c); whyNot.isNotEmpty())
        {
            leftOut.add (whyNot);
            continue;
        }

        // Starts from nothing, so a link or preview of the previous case cannot decide this one.
        content.deleteRecursively();
        const auto preview = write ("Presets/Pads/AR Shown.ogg");
        // A real file with content, so if the preview beside the preset stays, that is due to the
        // folder holding the link and not to an empty or missing target.
        const auto elsewhere = write ("Elsewhere/AR Shown.nksf.ogg", "any preview");
        const auto previews = content.getChildFile ("NKS/Pads/.previews");
        ASSERT_TRUE (pelorinPrepareLinkFolder (previews, c));

        ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(),
                       previews.getChildFile ("AR Shown.nksf.ogg").getFullPathName().toRawUTF8()),
            0);

        runCleanup();
        // A link that may be followed counts as the kept preview, which makes the one beside the
        // preset redundant; otherwise that one has to survive.
        EXPECT_EQ (preview.existsAsFile(), ! c.followed);
    }

    if (! leftOut.isEmpty())
        GTEST_SKIP() << leftOut.joinIntoString ("; ");
}

TEST (SameFileContent, ALinkIsACopyOnlyInTheUsersOwnFolder)
{
    juce::StringArray leftOut;

    for (const auto& c : pelorinLinkFolderCases)
    {
        SCOPED_TRACE (c.folder);
        if (const auto whyNot = pelorinWhyNotLinkFolder (c); whyNot.isNotEmpty())
        {
            leftOut.add (whyNot);
            continue;
        }

        TempFolder temp;
        const auto mine = temp / "mine.fxp", other = temp / "other.fxp", folder = temp / "folder";
        // Both files hold the same bytes, so a "not the same" can come only from the link.
        mine.replaceWithText ("same bytes");
        other.replaceWithText ("same bytes");
        ASSERT_TRUE (pelorinPrepareLinkFolder (folder, c));

        ASSERT_EQ (::symlink (other.getFullPathName().toRawUTF8(), folder.getChildFile ("link.fxp").getFullPathName().toRawUTF8()), 0);
        // Checked in both orders, as the rule about links has to hold for either argument.
        EXPECT_EQ (isSameFileContent (mine, folder.getChildFile ("link.fxp")), c.followed);
        EXPECT_EQ (isSameFileContent (folder.getChildFile ("link.fxp"), mine), c.followed);
    }

    if (! leftOut.isEmpty())
        GTEST_SKIP() << leftOut.joinIntoString ("; ");
}

// Guards the order and size of the two tables, which other tests rely on when they take entries by
// index.
TEST (PelorinPresetTables, HoldTheMovedPresetsAndTheirSingleLayerNames)
{
    ASSERT_EQ (factoryPresetMoveTable.size(), 763);
    ASSERT_EQ (factoryPresetTable.size(), 769);

    // Blocks by folder in alphabetical order; the six new names stand together before their folder's first preset.
    juce::StringArray folders;
    // Keeps each folder at its first appearance, so being equal to the sorted copy means that the
    // folders first appear in alphabetical order.
    for (const auto& entry : factoryPresetMoveTable)
        folders.addIfNotAlreadyThere (entry.upToFirstOccurrenceOf ("/", false, false));
    // Hides the helper function of the same name for the rest of this test.
    auto sorted = folders;
    sorted.sort (false);
    EXPECT_EQ (folders, sorted);
    EXPECT_EQ (folders.size(), 16);

    juce::StringArray withoutNewNames;
    int firstNewName = -1;

    for (int i = 0; i < factoryPresetTable.size(); ++i)
    {
        // Entries ending in " SL" are the names the second table has beyond the first: 769 - 763 =
        // 6. Without them the two must agree entry for entry, stars and order included.
        if (! factoryPresetTable[i].endsWith (" SL"))
            withoutNewNames.add (factoryPresetTable[i]);
        else if (firstNewName < 0)
            firstNewName = i;
    }

    EXPECT_EQ (withoutNewNames, factoryPresetMoveTable);
    // Fails both for -1, when no new name was found, and for 0, when there would be no entry
    // before it to look at below.
    ASSERT_GT (firstNewName, 0);

    // Keeps the slash, so a folder whose name merely begins with this one does not match.
    const auto folder = factoryPresetTable[firstNewName].upToFirstOccurrenceOf ("/", true, false);
    // The new names take up positions firstNewName to firstNewName + 5, so the entry at + 6 is the
    // first older preset of the same folder, and the one before the block belongs to another.
    EXPECT_TRUE (factoryPresetTable[firstNewName + 6].startsWith (folder));
    EXPECT_FALSE (factoryPresetTable[firstNewName - 1].startsWith (folder));
}

TEST (SameFileContent, ComparesEveryByte)
{
    TempFolder temp;
    const auto a = temp / "a", b = temp / "b", c = temp / "c", d = temp / "d";
    a.replaceWithText ("0123456789");
    b.replaceWithText ("0123456789");
    // Same length, with just the last byte different: a comparison by size, or one that stops
    // early, would call it equal.
    c.replaceWithText ("0123456780");
    // The first nine bytes of the others, so a comparison up to the shorter length would call it
    // equal.
    d.replaceWithText ("012345678");

    EXPECT_TRUE (isSameFileContent (a, b));
    EXPECT_FALSE (isSameFileContent (a, c));
    EXPECT_FALSE (isSameFileContent (a, d));
}

// Does not run the job itself: the move has to come from registering the family, with the library
// folder taken from the family's settings.
TEST_F (PelorinCleanup, RunsWhenAProductListRegistersTheFlagshipsFolder)
{
    Quelm::JsonFile family (ProductManager::getFamilySettingsFile ("Pelorin"));
    family.set ("/library_folder", content.getFullPathName());
    // Saved before the family is added, so that the folder can be read from disk at that point.
    ASSERT_TRUE (family.save());

    const auto preset = factoryPresetMoveTable[0];
    write ("Presets/" + preset + ".fxp");

    manager->addFamily ("Pelorin", true);

    // The job runs in its own time here, so the test pumps until the preset turns up in the
    // factory folder.
    EXPECT_TRUE (pumpUntil ([&]
        {
            return content.getChildFile ("Presets/Factory Presets/" + presetName (preset) + ".fxp").existsAsFile();
        }));
    // Members are destroyed in reverse order, so the temporary folder goes before the manager
    // does. It is stopped here, while the folder still stands.
    manager->stopAll();
}

namespace
{
/** Everything below the folder, each with its mode and content. */
juce::StringArray pelorinPrivateState (const juce::File& folder)
{
    juce::StringArray entries;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
    {
        // Zero-initialised, so an entry that can no longer be looked up reads as mode 0 instead of
        // leftover memory.
        struct stat info
        {
        };
        ::lstat (entry.getFile().getFullPathName().toRawUTF8(), &info);
        // Keeps the permission, set-id and sticky bits and drops the file type. The number is in
        // hex: a file of mode 0600 reads as 180, a folder of mode 0700 as 1c0.
        entries.add (entry.getFile().getRelativePathFrom (folder) + " " + juce::String::toHexString ((int) (info.st_mode & 07777))
                     + " " + (entry.isDirectory() ? juce::String() : entry.getFile().loadFileAsString()));
    }

    // A folder is listed in no fixed order, so two snapshots could differ without a change if they
    // were not sorted.
    entries.sort (false);
    return entries;
}
} // namespace

// Another user fills the place of a missing library folder with a link to a private folder of the
// user's. Following it would make the job rename and delete there with the user's own rights.
TEST_F (PelorinCleanup, AMissingFolderThatAnotherUserLinkedToTheUsersOwnIsLeftAlone)
{
    const testing_support::AnotherUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    const auto movedPreset = factoryPresetMoveTable[0];

    struct PelorinClaimedCase
    {
        const char* kind;
        juce::StringArray privateFiles; // what the user keeps in the folder the link leads to
    };

    // The folders hold things the clean-up acts on in an ordinary library: a retired skin, a
    // preset to move, a volume folder, a kept preview. An unchanged folder thus means that the
    // link was not followed.
    const PelorinClaimedCase cases[] = {
        { "Skins", { "Carbon [real].zip", "Graphite.zip" } },
        { "Presets", { movedPreset.trimCharactersAtEnd ("*") + ".fxp", "Pads Vol.1/AR Pad.fxp", "Pads/AR Shown.ogg" } },
        { "NKS", { "Pads/.previews/AR Shown.nksf.ogg" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kind);
        content.deleteRecursively();
        ASSERT_TRUE (content.createDirectory());
        // The sticky bit with write access for all: anyone can add a name, as needed to claim a
        // missing folder, but not remove those of others.
        ASSERT_EQ (::chmod (content.getFullPathName().toRawUTF8(), 01777), 0);

        // The user's own preview beside the presets, which a kept preview of the same name would let go.
        const auto usersPreview = juce::String (c.kind) == "NKS" ? write ("Presets/Pads/AR Shown.ogg") : juce::File();

        const auto mine = temp.get().getChildFile ("Private " + juce::String (c.kind));
        // Lies outside the content folder, so clearing that one does not clear this.
        mine.deleteRecursively();
        for (const auto& name : c.privateFiles)
        {
            ASSERT_TRUE (mine.getChildFile (name).getParentDirectory().createDirectory());
            ASSERT_TRUE (mine.getChildFile (name).replaceWithText ("the user's own " + name));
            ::chmod (mine.getChildFile (name).getFullPathName().toRawUTF8(), 0600);
        }
        ::chmod (mine.getFullPathName().toRawUTF8(), 0700);
        // Taken once the modes are set, so a change of permissions by the job would show as well
        // as a change of content.
        const auto before = pelorinPrivateState (mine);

        const auto link = content.getChildFile (c.kind);
        ASSERT_EQ (::symlink (mine.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
        // Changes the owner of the link itself; chown would follow it and give away the user's
        // private folder.
        ASSERT_EQ (::lchown (link.getFullPathName().toRawUTF8(), nobody.uid(), nobody.gid()), 0);

        // Made anew for each case, so a line logged for an earlier folder cannot satisfy this one.
        const testing_support::LogCapture log;
        runCleanup();

        EXPECT_EQ (pelorinPrivateState (mine), before);
        EXPECT_TRUE (log.contains ("\"" + juce::String (c.kind) + "\" is a link of another user")) << log.lines().joinIntoString ("\n");

        if (usersPreview != juce::File())
        {
            EXPECT_TRUE (usersPreview.existsAsFile());
        }
    }
}

namespace
{
// Fatal assertions need a function returning void and leave just this function, so callers wrap it
// in ASSERT_NO_FATAL_FAILURE to stop as well.
void pelorinWriteFile (const juce::File& file, const juce::String& text)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (text));
}

/** What another user of the machine put in a library whose subfolders the
    user's own repair left open to all, and what of it must stay. */
struct PelorinPlantedCase
{
    const char* what;
    juce::StringArray theirs;  // files of the other user's, below the content folder
    juce::StringArray folders; // folders handed to the other user with what they hold
    bool linkedCategory;       // another user's link to "Elsewhere" in the category folder's place
    juce::StringArray users;   // files of the user's own
    juce::StringArray kept;    // still there afterwards
    juce::StringArray absent;  // never made
};
} // namespace

TEST_F (PelorinCleanup, WhatAnotherUserPutInTheLibraryStaysTheirs)
{
    const testing_support::AnotherUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    const auto preset = factoryPresetMoveTable[0];
    const auto category = "Presets/" + preset.upToFirstOccurrenceOf ("/", false, false);
    // Despite its name, the preset's place before a move; inFactory is where a move would put it.
    const auto moved = "Presets/" + preset + ".fxp";
    const auto inFactory = "Presets/Factory Presets/" + presetName (preset) + ".fxp";
    const auto elsewhere = "Elsewhere/" + presetName (preset) + ".fxp";

    // In most rows the thing to move or rename is the other user's. The factory folder row is the
    // other way round: the preset is the user's, but its destination is not. In the two preview
    // rows the other user's file must not count as the kept preview, or the user's own would go.
    const PelorinPlantedCase cases[] = {
        { "a preset in a category folder open to all", { moved }, {}, false, {}, { moved }, { inFactory } },
        { "a category folder", { moved }, { category }, false, {}, { moved }, { inFactory } },
        { "a link in a category folder's place", { elsewhere }, { "Elsewhere" }, true, {}, { elsewhere }, { inFactory } },
        { "the factory folder", {}, { "Presets/Factory Presets" }, false, { moved }, { moved }, { inFactory } },
        { "a preset of an old name", { "Presets/Names/kb Keys.fxp" }, {}, false, {}, { "Presets/Names/kb Keys.fxp" },
            { "Presets/Names/SY Keys.fxp" } },
        { "a folder of an old name", { "Presets/Trance Vol.1/AR One.fxp" }, { "Presets/Trance Vol.1" }, false, {},
            { "Presets/Trance Vol.1/AR One.fxp" }, { "Presets/Trance" } },
        { "a preview in the user's previews folder", { "NKS/Pads/.previews/AR Shown.nksf.ogg" }, {}, false,
            { "Presets/Pads/AR Shown.ogg" }, { "Presets/Pads/AR Shown.ogg" }, {} },
        { "a previews folder", { "NKS/Pads/.previews/AR Shown.nksf.ogg" }, { "NKS/Pads/.previews" }, false,
            { "Presets/Pads/AR Shown.ogg" }, { "Presets/Pads/AR Shown.ogg" }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        content.deleteRecursively();

        for (const auto& name : c.users)
            ASSERT_NO_FATAL_FAILURE (pelorinWriteFile (content.getChildFile (name), "the user's"));
        for (const auto& name : c.theirs)
            ASSERT_NO_FATAL_FAILURE (pelorinWriteFile (content.getChildFile (name), "theirs"));
        for (const auto& name : c.folders)
            ASSERT_TRUE (content.getChildFile (name).createDirectory());
        // The row with the link makes no other file below Presets, and the link needs its parent
        // folder to exist.
        ASSERT_TRUE (content.getChildFile ("Presets").createDirectory());
        if (c.linkedCategory)
        {
            ASSERT_NO_FATAL_FAILURE (nobody.plantLink (content.getChildFile (category), content.getChildFile ("Elsewhere")));
        }

        for (const auto& name : c.theirs)
            ASSERT_NO_FATAL_FAILURE (nobody.giveAway (content.getChildFile (name)));
        for (const auto& name : c.folders)
            ASSERT_NO_FATAL_FAILURE (nobody.giveAway (content.getChildFile (name)));

        // Every folder the user has is open to all, as the user's repair leaves them.
        for (const auto& entry : juce::RangedDirectoryIterator (content, true, "*", juce::File::findDirectories,
                 juce::File::FollowSymlinks::no))
        {
            // Chmod follows links, so without the first check it would reach the other user's
            // folder through the planted one. The second leaves folders given away with the mode
            // they had.
            if (! entry.getFile().isSymbolicLink() && ! c.folders.contains (entry.getFile().getRelativePathFrom (content)))
            {
                ASSERT_EQ (::chmod (entry.getFile().getFullPathName().toRawUTF8(), 0777), 0);
            }
        }

        runCleanup();

        for (const auto& name : c.kept)
            EXPECT_TRUE (content.getChildFile (name).existsAsFile()) << name;
        for (const auto& name : c.absent)
            EXPECT_FALSE (content.getChildFile (name).exists()) << name;
    }
}

namespace
{
/** A folder that another user exchanges with a link to their own folder at
    a step of the clean-up, once. */
struct PelorinExchangeCase
{
    const char* what;
    const char* step;
    juce::String trigger; // the end of the step's detail
    juce::String folder;  // below the content folder
    juce::String planted; // a file of the other user's in the link's target, or empty
};
} // namespace

// Checks made before a move or rename are not enough if the folder can be exchanged between the
// check and the action. The hook makes that exchange at exactly that point.
TEST_F (PelorinCleanup, AFolderExchangedWithALinkMidwayTakesNothingAcross)
{
    const testing_support::AnotherUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    const auto preset = factoryPresetMoveTable[0];
    const auto name = presetName (preset) + ".fxp";
    const auto category = "Presets/" + preset.upToFirstOccurrenceOf ("/", false, false);

    // Where the link takes the source's place, its target holds a file of the expected name, so
    // that a misdirected move would find something to take. For the factory folder the target is
    // empty, and a preset arriving there would show.
    const PelorinExchangeCase cases[] = {
        { "the factory folder before a move", "cleanup-before-move", name, "Presets/Factory Presets", {} },
        { "the category folder before a move", "cleanup-before-move", name, category, name },
        { "a preset folder before a rename", "cleanup-before-rename", "kb Keys.fxp", "Presets/Names", "kb Keys.fxp" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        content.deleteRecursively();
        write ("Presets/" + preset + ".fxp", "the user's");
        write ("Presets/Names/kb Keys.fxp", "the user's");
        ASSERT_TRUE (content.getChildFile ("Presets/Factory Presets").createDirectory());
        // Open to all, as otherwise no other user could exchange a folder here.
        for (const auto& entry : juce::RangedDirectoryIterator (content, true, "*", juce::File::findDirectories))
            ASSERT_EQ (::chmod (entry.getFile().getFullPathName().toRawUTF8(), 0777), 0);

        const auto theirs = temp.get().getChildFile ("Elsewhere");
        theirs.deleteRecursively();
        ASSERT_TRUE (theirs.createDirectory());
        if (c.planted.isNotEmpty())
        {
            ASSERT_NO_FATAL_FAILURE (pelorinWriteFile (theirs.getChildFile (c.planted), "theirs"));
            ASSERT_NO_FATAL_FAILURE (nobody.giveAway (theirs.getChildFile (c.planted)));
        }
        ASSERT_NO_FATAL_FAILURE (nobody.giveAway (theirs));
        // Taken after the folder is filled and given away, just before the run it is compared
        // across.
        const auto before = pelorinPrivateState (theirs);

        std::atomic<bool> exchanged { false };
        {
            const testing_support::ScopedRaceHook hook ([&] (const char* step, const juce::String& detail)
                {
                    // Acts on the first matching step and then no more. The step is made a String
                    // because comparing two char pointers would compare addresses.
                    if (exchanged || juce::String (step) != c.step || ! detail.endsWith (c.trigger))
                        return;

                    const auto folder = content.getChildFile (c.folder);
                    // Moving the folder aside frees its name for the link. The flag takes the
                    // result, so an exchange that failed is not counted as made.
                    exchanged = folder.moveFileTo (folder.getSiblingFile (folder.getFileName() + " aside"));
                    nobody.plantLink (folder, theirs);
                });
            runCleanup();
        }

        // Without this the test would pass unnoticed if the step were renamed or not reached,
        // since nothing would have been exchanged.
        EXPECT_TRUE (exchanged);
        // Holds in both directions: nothing of the user's has arrived in the other user's folder,
        // and nothing in it was taken or renamed.
        EXPECT_EQ (pelorinPrivateState (theirs), before);
    }
}

TEST_F (PelorinCleanup, ANameThatIsNoTextIsLeftAloneWithALine)
{
    write ("Presets/Names/kb Keys.fxp", "old code");
    const auto presets = content.getChildFile ("Presets").getFullPathName();

    // Overlong forms, which JUCE takes for UTF-8 and copies past the end of a
    // substring; as a preset of an old name, and as a folder of one.
    std::string overlong;
    juce::String escaped;

    // Enough of them to reach past the padding of JUCE's string buffer.
    for (int i = 0; i < 40; ++i)
    {
        // Forty times four bytes make 160, so the whole name still fits the usual limit of 255
        // bytes for a file name.
        overlong += "\xF0\x8C\x8B\x93";
        // The same bytes as the log has to spell them: a backslash, an x and two lower-case hex
        // digits for each.
        escaped += "\\xf0\\x8c\\x8b\\x93";
    }

    // Built as std::string and made with system calls, so that the bytes reach the disk without
    // passing through JUCE's text handling.
    const auto file = presets.toStdString() + "/Names/fl " + overlong + ".fxp";
    const auto folder = presets.toStdString() + "/" + overlong + " Vol.1";
    const platform::Descriptor made (::open (file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_TRUE (made.isValid());
    ASSERT_EQ (::mkdir (folder.c_str(), 0755), 0);

    testing_support::LogCapture log;
    runCleanup();

    struct stat info;
    // Looked up by the raw bytes for the same reason; both names have to be there unchanged.
    EXPECT_EQ (::lstat (file.c_str(), &info), 0);
    EXPECT_EQ (::lstat (folder.c_str(), &info), 0);
    EXPECT_TRUE (content.getChildFile ("Presets/Names/SY Keys.fxp").existsAsFile()) << "the walk went on";

    EXPECT_TRUE (log.contains ("Left " + Quelm::quotedForLog (presets + "/Names/fl " + escaped + ".fxp") + " alone: its name is not UTF-8 text"));
    EXPECT_TRUE (log.contains ("Left " + Quelm::quotedForLog (presets + "/" + escaped + " Vol.1") + " alone: its name is not UTF-8 text"));

    // Gone before the temporary folder is removed through JUCE, which would overflow on them.
    EXPECT_EQ (::unlink (file.c_str()), 0);
    EXPECT_EQ (::rmdir (folder.c_str()), 0);
}
