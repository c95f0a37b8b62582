/*
 * Tests how the product manager carries a user's files over from older layouts: effect presets
 * renamed into module folders, hashed folders merged into their parent, user files moved out of
 * the shared folder, and preset lists rewritten. A fixture registers two products and points their
 * families at folders under the test root; each test then lays out files, often sets the version
 * on offer, runs a migration and compares the folders, the log and sometimes a marker in the
 * settings. Most migrations are called directly, but the old user data moves while a manager is
 * being built, so those tests replace the fixture's manager after planting files. Tests that
 * involve a second user skip themselves where the helper says it can't provide one.
 */
#include "tests/products/ProductTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedRaceHook.h"
#include "tests/support/UnprivilegedUser.h"

#include "platform/Locations.h"
#include "products/PelorinFactoryPresets.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using product_tests::contentOf;
using product_tests::makeData;
using testing_support::LogCapture;

constexpr int flagshipId = 251439;
constexpr int secondId = 227757;

// The members below are initialised before the constructor body runs, so the body can already add
// products to the manager. That first manager is built while the test's own files don't exist yet,
// which is why a test of the migration at startup has to make another one.
class ContentMigration : public product_tests::ManagerFixture
{
protected:
    ContentMigration()
    {
        addProduct (flagshipId, "PELORIN");
        addProduct (secondId, "BRENMAR");

        // Both folders are stored per family, not per product, in the family's own settings file.
        // Without the save the values would stay in the local JsonFile object, which ends with
        // each round of the loop.
        for (auto* family : { "Pelorin", "Brenmar" })
        {
            Quelm::JsonFile file (ProductManager::getFamilySettingsFile (family));
            file.set ("/library_folder", library (family).getFullPathName());
            file.set ("/user_folder", userFolder (family).getFullPathName());
            file.save();
        }
    }

    void addProduct (int id, const juce::String& family)
    {
        add (*manager, makeData (id, family, "main", family));
    }

    // Sets the version straight in the manager's data, so no product list has to be loaded. A test
    // may call it again between two runs to cross a threshold, as from 5.2.9 to 5.3.0.
    void offer (int id, const juce::String& version) { manager->getProduct (id).data.VERSION = version; }

    // The family's case counts here: "Pelorin" gives "Content/Pelorin library", while the user's
    // folder is lower-cased to "User Content/pelorin".
    juce::File library (const juce::String& family) const { return root.get().getChildFile ("Content/" + family + " library"); }
    juce::File userFolder (const juce::String& family) const { return userRoot.getChildFile (family.toLowerCase()); }

    // Makes the missing parent folders, overwrites existing text and returns the file, so that a
    // call can be chained with a chmod or a new date. The default text serves where only the
    // file's place matters.
    static juce::File write (const juce::File& file, const juce::String& text = "preset")
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }

    // A key that was never written reads as false, so a migration that hasn't run looks the same
    // as one whose marker a test has reset to false.
    bool marker (const juce::String& key) const { return settings.get<bool> (key, false); }

    const juce::File userRoot = root.get().getChildFile ("User Content");
    // Lies outside userRoot, under the common documents, so that moves from the shared to the
    // user's folder have two separate ends.
    const juce::File shared = platform::Locations::commonDocuments().getChildFile ("Quelm");
    std::unique_ptr<ProductManager> manager = makeManager();
};
} // namespace

// Walks one product through three versions, since the two preset migrations start at different
// ones and each keeps a marker of its own.
TEST_F (ContentMigration, FxPresetsMoveIntoModuleFoldersOnceTheListOffersTheirVersion)
{
    const auto fx = library ("Pelorin").getChildFile ("FX Presets");
    const auto user = userFolder ("Pelorin").getChildFile ("User presets");

    // Each file holds its own old name, so the listing after the move shows where it came from.
    // "CH " leads to chorus and "DL2 " to ping_pong_delay; an unknown prefix, a name without a
    // blank and another extension must stay.
    for (auto* name : { "CH Warm Pad.plfx", "CH Default.plfx", "DL2 Echo.insert", "ZZ Unknown.plfx", "NoBlank.plfx",
             "Notes.txt", "Default.pltp" })
        write (fx.getChildFile (name), name);

    // In the user's folder the extension names the module instead of a prefix: "Wide.widener"
    // becomes "FX Presets/widener/Wide.plrfxp". Pump.pltp is left for the trance gate migration.
    for (auto* name : { "Default.chorus", "Wide.widener", "Pump.pltp" })
        write (user.getChildFile (name), name);

    // Older versions convert nothing and leave no marker.
    offer (flagshipId, "5.2.9");
    manager->migrateFxPresets (flagshipId);
    manager->migrateTranceGatePresets (flagshipId);
    EXPECT_FALSE (fx.getChildFile ("chorus").exists());
    // A marker set too early would block the real conversion once 5.3.0 is offered.
    EXPECT_FALSE (marker ("/rename/pelorin"));

    offer (flagshipId, "5.3.0");
    LogCapture log;
    manager->migrateFxPresets (flagshipId);
    manager->migrateTranceGatePresets (flagshipId); // not before 5.3.7

    // Entries without " = " are folders. "CH Default.plfx" loses only its prefix and becomes
    // Default.plrfxp, and Default.pltp is still in place because the trance gate migration hasn't
    // begun at 5.3.0.
    EXPECT_EQ (contentOf (fx), juce::StringArray ({ "Default.pltp = Default.pltp", "NoBlank.plfx = NoBlank.plfx",
                                   "Notes.txt = Notes.txt", "ZZ Unknown.plfx = ZZ Unknown.plfx", "chorus",
                                   "chorus/Default.plrfxp = CH Default.plfx", "chorus/Warm Pad.plrfxp = CH Warm Pad.plfx",
                                   "ping_pong_delay", "ping_pong_delay/Echo.plrfxp = DL2 Echo.insert" }));
    // Converted user presets go into an "FX Presets" folder made inside "User presets".
    // Default.chorus turns into 0Default.plrfxp, unlike the library's "CH Default.plfx", which
    // gets no leading 0.
    EXPECT_EQ (contentOf (user), juce::StringArray ({ "FX Presets", "FX Presets/chorus", "FX Presets/chorus/0Default.plrfxp = Default.chorus",
                                     "FX Presets/widener", "FX Presets/widener/Wide.plrfxp = Wide.widener", "Pump.pltp = Pump.pltp" }));
    EXPECT_EQ (log.count (fx.getChildFile ("CH Warm Pad.plfx").getFullPathName() + " >> "
                              + fx.getChildFile ("chorus/Warm Pad.plrfxp").getFullPathName(),
                   Quelm::LogLevel::info),
        1);
    EXPECT_TRUE (marker ("/rename/pelorin"));
    EXPECT_FALSE (marker ("/rename_tg/pelorin"));

    // Once is enough: a preset that turns up later stays where it is.
    write (fx.getChildFile ("CH Later.plfx"));
    // The version still qualifies and the name has a known prefix, so the marker alone holds this
    // preset back.
    manager->migrateFxPresets (flagshipId);
    EXPECT_TRUE (fx.getChildFile ("CH Later.plfx").existsAsFile());

    offer (flagshipId, "5.3.7");
    // Runs although /rename/pelorin is already set, as it looks to /rename_tg/pelorin. The
    // library's preset lands directly in trancegate, the user's under "FX Presets/trancegate".
    manager->migrateTranceGatePresets (flagshipId);
    EXPECT_TRUE (fx.getChildFile ("trancegate/0Default.plrfxp").existsAsFile());
    EXPECT_TRUE (user.getChildFile ("FX Presets/trancegate/Pump.plrfxp").existsAsFile());
    EXPECT_TRUE (marker ("/rename_tg/pelorin"));
}

// A conversion must not overwrite: the preset that arrives second gets "(2)" before its extension,
// whether the name was taken in the same run or long before.
TEST_F (ContentMigration, PresetsThatMeetUnderOneNewNameAreAllKept)
{
    const auto fx = library ("Pelorin").getChildFile ("FX Presets");
    const auto user = userFolder ("Pelorin").getChildFile ("User presets");

    // Two old presets of one new name, and a preset whose new name is taken.
    write (fx.getChildFile ("CH Warm Pad.plfx"), "plfx");
    // Differs from the file above only in its extension, so both want to be "chorus/Warm
    // Pad.plrfxp".
    write (fx.getChildFile ("CH Warm Pad.insert"), "insert");
    write (fx.getChildFile ("CH Deep.plfx"), "old deep");
    write (fx.getChildFile ("chorus/Deep.plrfxp"), "converted before");
    write (user.getChildFile ("Pump.pltp"), "pump");
    write (user.getChildFile ("FX Presets/trancegate/Pump.plrfxp"), "the user's pump");

    // 5.3.7 is high enough for both migrations, so one offer covers the two calls.
    offer (flagshipId, "5.3.7");
    LogCapture log;
    manager->migrateFxPresets (flagshipId);
    manager->migrateTranceGatePresets (flagshipId);

    // Which of the two arrives first is the folder listing's order.
    const auto chorus = fx.getChildFile ("chorus");
    juce::StringArray warmPads { chorus.getChildFile ("Warm Pad.plrfxp").loadFileAsString(),
        chorus.getChildFile ("Warm Pad(2).plrfxp").loadFileAsString() };
    // Sorting takes the listing order out of the comparison: whichever text got the plain name,
    // the pair must be "insert" and "plfx".
    warmPads.sort (false);
    EXPECT_EQ (warmPads, juce::StringArray ({ "insert", "plfx" }));

    EXPECT_EQ (chorus.getChildFile ("Deep.plrfxp").loadFileAsString(), "converted before");
    EXPECT_EQ (chorus.getChildFile ("Deep(2).plrfxp").loadFileAsString(), "old deep");
    EXPECT_EQ (user.getChildFile ("FX Presets/trancegate/Pump.plrfxp").loadFileAsString(), "the user's pump");
    EXPECT_EQ (user.getChildFile ("FX Presets/trancegate/Pump(2).plrfxp").loadFileAsString(), "pump");
    EXPECT_EQ (contentOf (fx).size(), 5); // chorus and its four presets, nothing left behind
    // One warning for each clash: Warm Pad, Deep and Pump.
    EXPECT_EQ (log.count ("exists already; kept both", Quelm::LogLevel::warning), 3);
}

// Runs the conversion on folders of three different modes. A bad entry inside an acceptable folder
// is passed over and the run still counts, while an unacceptable folder stops the run and leaves
// it unmarked.
TEST_F (ContentMigration, FxPresetsNeverMoveThroughOrTakeAlongWhatAnotherUserPlanted)
{
    const testing_support::AnotherUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    const auto fx = library ("Pelorin").getChildFile ("FX Presets");
    const auto privateFolder = root.get().getChildFile ("root only");

    const struct
    {
        const char* what;
        mode_t mode;    // of the presets' folder
        bool plantLink; // another user's link where the module folder goes
        // A piece of text that has to turn up in the log, so a case can't pass for some other
        // reason than the one it is about.
        const char* line;
        // The first tells whether the user's own preset reaches the chorus folder, the second
        // whether the marker gets set. They differ in the first case, where the run goes through
        // but the link keeps the preset where it was.
        bool converted, ran;
    } cases[] = {
        { "another user's link at the module folder's name", 01777, true, "\"chorus\" is a link of another user", false, true },
        { "a folder open to all without the sticky bit", 0777, false, "it can be changed by other users", false, false },
        { "the user's own, umask 002", 0775, false, " >> ", true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from nothing. The marker has to be reset as well, or the migration
        // would do nothing after the first case that sets it.
        fx.deleteRecursively();
        privateFolder.deleteRecursively();
        settings.set ("/rename/pelorin", false);
        ASSERT_TRUE (privateFolder.createDirectory());
        ASSERT_EQ (::chmod (privateFolder.getFullPathName().toRawUTF8(), 0700), 0);

        write (fx.getChildFile ("CH Warm Pad.plfx"), "the user's");
        // Its name qualifies for chorus just like Warm Pad's, so only its owner can be the reason
        // it stays.
        const auto theirs = write (fx.getChildFile ("CH Theirs.plfx"), "theirs");
        ASSERT_NO_FATAL_FAILURE (nobody.giveAway (theirs));
        // Set explicitly after the files are written, because the mode of a newly made folder
        // depends on the umask. The leading 1 in 01777 is the sticky bit, which keeps users from
        // renaming or removing each other's entries in a folder open to all.
        ASSERT_EQ (::chmod (fx.getFullPathName().toRawUTF8(), c.mode), 0);

        if (c.plantLink)
        {
            const auto link = fx.getChildFile ("chorus");
            ASSERT_NO_FATAL_FAILURE (nobody.plantLink (link, privateFolder));
        }

        offer (flagshipId, "5.3.0");
        LogCapture log;
        manager->migrateFxPresets (flagshipId);

        // A preset moved through the planted link would show up here.
        EXPECT_EQ (contentOf (privateFolder), juce::StringArray());
        EXPECT_TRUE (theirs.existsAsFile()); // never the user's to move
        // Together with the next line this says the preset is in exactly one of its two places:
        // neither lost nor doubled.
        EXPECT_EQ (fx.getChildFile ("CH Warm Pad.plfx").existsAsFile(), ! c.converted);
        EXPECT_EQ (fx.getChildFile ("chorus/Warm Pad.plrfxp").existsAsFile(), c.converted);
        EXPECT_EQ (marker ("/rename/pelorin"), c.ran); // tried again at the next start
        EXPECT_TRUE (log.contains (c.line)) << log.lines().joinIntoString ("\n");
    }
}

// Covers both outcomes of the date comparison: a hashed file newer than its counterpart replaces
// it, an older one doesn't. A hashed file with no counterpart is simply copied.
TEST_F (ContentMigration, HashedFoldersMergeUpWhereTheirFilesAreNewer)
{
    const juce::String hash ("0123456789abcdef0123456789abcdef");
    // Months count from 0 in juce::Time, so these are 1 January 2023 and 1 January 2024.
    const auto older = juce::Time (2023, 0, 1, 0, 0);
    const auto newer = juce::Time (2024, 0, 1, 0, 0);
    const auto family = shared.getChildFile ("pelorin");

    write (family.getChildFile (hash + "/Sub/fresh.txt"), "fresh").setLastModificationTime (newer);
    write (family.getChildFile ("Sub/fresh.txt"), "stale").setLastModificationTime (older);
    write (family.getChildFile (hash + "/old.txt"), "from the hashed folder").setLastModificationTime (older);
    write (family.getChildFile ("old.txt"), "kept").setLastModificationTime (newer);
    // The name is one character short, 31 instead of 32, and must not be taken for a hashed
    // folder.
    write (family.getChildFile (hash.dropLastCharacters (1) + "/short.txt"), "not a hashed folder");
    // The family's user folder is merged in the same call as the shared one.
    write (userFolder ("Pelorin").getChildFile (hash + "/user.txt"), "user");

    offer (flagshipId, "4.5.5");
    offer (secondId, "2.0.4");
    LogCapture log;
    manager->mergeContentFolders (flagshipId);
    manager->mergeContentFolders (secondId);

    EXPECT_EQ (family.getChildFile ("Sub/fresh.txt").loadFileAsString(), "fresh");
    EXPECT_EQ (family.getChildFile ("old.txt").loadFileAsString(), "kept");
    EXPECT_FALSE (family.getChildFile ("short.txt").exists());
    EXPECT_EQ (userFolder ("Pelorin").getChildFile ("user.txt").loadFileAsString(), "user");
    // The merge copies and doesn't move, so even a file that lost the comparison is still there
    // afterwards.
    EXPECT_TRUE (family.getChildFile (hash + "/old.txt").existsAsFile()); // the hashed folders stay

    EXPECT_EQ (log.count ("No need to copy " + family.getChildFile (hash + "/old.txt").getFullPathName(), Quelm::LogLevel::info), 1);
    EXPECT_EQ (log.count ("Copy " + family.getChildFile (hash + "/Sub/fresh.txt").getFullPathName(), Quelm::LogLevel::info), 1);
    EXPECT_TRUE (marker ("/merge/pelorin"));
    // Markers are kept per family, so the merge for Pelorin must leave Brenmar's unset.
    EXPECT_FALSE (marker ("/merge/brenmar"));
}

// Plants the same hashed folder five times and varies who owns the family folder, its mode, and
// whether another user's link sits where the subfolder "x" should go. Only files that are the
// user's own and have no second name may be merged.
TEST_F (ContentMigration, HashedFoldersMergeOnlyTheUsersOwnFilesAndOnlyAMergeThatRanIsMarked)
{
    const testing_support::AnotherUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    const juce::String hash ("0123456789abcdef0123456789abcdef");
    const auto family = shared.getChildFile ("pelorin");
    const auto privateFolder = root.get().getChildFile ("root only");
    const auto owner = nobody.uid();

    enum class Planted
    {
        familyOfAnotherUser, // the family folder did not exist yet: the other user made it
        familyOpenToAll,     // root's at 01777, as the program makes it
        familyOpenToAllWithoutStickyBit,
        linkOfAnotherUserInTrustedFamily,
        ownFamilyUnderUmask002, // 0775 with the owner's private group
    };

    const struct
    {
        const char* what;
        Planted planted;
        const char* line; // the line logged
        // The first is true when "x/evil" arrives in a real folder "x", the second when the merge
        // ran, which shows in the marker and in the copied favorites.csv. A link at "x" keeps back
        // that one subfolder, not the rest of the merge.
        bool linkedFolderMerged, ran;
    } cases[] = {
        { "family folder of another user", Planted::familyOfAnotherUser, "\"pelorin\" is another user's (nobody)", false, false },
        { "family folder open to all, sticky", Planted::familyOpenToAll, "is a link of another user", false, true },
        { "family folder open to all without the sticky bit", Planted::familyOpenToAllWithoutStickyBit,
            "it can be changed by other users", false, false },
        { "another user's link at a destination name", Planted::linkOfAnotherUserInTrustedFamily,
            "is a link of another user", false, true },
        { "the user's own, umask 002", Planted::ownFamilyUnderUmask002, "Copy ", true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        family.deleteRecursively();
        privateFolder.deleteRecursively();
        settings.set ("/merge/pelorin", false);

        ASSERT_TRUE (privateFolder.createDirectory());
        ASSERT_EQ (::chmod (privateFolder.getFullPathName().toRawUTF8(), 0700), 0);
        ASSERT_TRUE (family.createDirectory());

        // A date in the future rules out that the file is left behind for being too old.
        const auto tomorrow = juce::Time::getCurrentTime() + juce::RelativeTime::days (1);
        const auto evil = write (family.getChildFile (hash + "/x/evil"), "planted");
        evil.setLastModificationTime (tomorrow);
        const auto favourites = write (family.getChildFile (hash + "/favorites.csv"), "the user's");
        // Writable by everyone at the source; the merged copy is expected with 0644, so group and
        // others lose the right to write.
        ASSERT_EQ (::chmod (favourites.getFullPathName().toRawUTF8(), 0666), 0);
        const auto theirs = write (family.getChildFile (hash + "/theirs.csv"), "theirs");
        ASSERT_NO_FATAL_FAILURE (nobody.giveAway (theirs));
        const auto rootOnly = write (privateFolder.getChildFile ("root only.csv"), "secret");
        // A hard link: this name and "root only.csv" are one and the same file, owned by the user.
        // A check of the owner alone would let its contents through into the family folder.
        ASSERT_EQ (::link (rootOnly.getFullPathName().toRawUTF8(), family.getChildFile (hash + "/linked.csv").getFullPathName().toRawUTF8()), 0);
        const auto link = family.getChildFile ("x");

        if (c.planted != Planted::ownFamilyUnderUmask002)
        {
            ASSERT_EQ (::symlink (privateFolder.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
            // lchown changes the link itself, where chown would change the folder it leads to. A
            // group of -1 leaves the group as it is.
            ASSERT_EQ (::lchown (link.getFullPathName().toRawUTF8(), owner, (gid_t) -1), 0);
        }

        if (c.planted == Planted::familyOfAnotherUser)
        {
            // favorites.csv isn't handed over, yet it must stay unmerged too, because the family
            // folder as a whole is refused.
            for (const auto& entry : { family, family.getChildFile (hash), family.getChildFile (hash + "/x"), evil })
                ASSERT_EQ (::lchown (entry.getFullPathName().toRawUTF8(), owner, (gid_t) -1), 0);
        }

        // The two cases not named here, another user's family folder and the link in an ordinary
        // one, get 0755. Their outcome then rests on ownership and not on the mode.
        const auto familyMode = c.planted == Planted::familyOpenToAll                   ? 01777
                                : c.planted == Planted::familyOpenToAllWithoutStickyBit ? 0777
                                : c.planted == Planted::ownFamilyUnderUmask002          ? 0775
                                                                                        : 0755;
        ASSERT_EQ (::chmod (family.getFullPathName().toRawUTF8(), (mode_t) familyMode), 0);

        offer (flagshipId, "4.5.5");
        LogCapture log;
        manager->mergeContentFolders (flagshipId);

        EXPECT_FALSE (privateFolder.getChildFile ("evil").exists());
        // existsAsFile follows links, so the file must be there and "x" must be a real folder
        // before this counts as merged.
        EXPECT_EQ (family.getChildFile ("x/evil").existsAsFile() && ! link.isSymbolicLink(), c.linkedFolderMerged);
        EXPECT_FALSE (family.getChildFile ("theirs.csv").exists()); // never made the user's
        EXPECT_FALSE (family.getChildFile ("linked.csv").exists()); // a second name of a file kept elsewhere
        // -1 is the value expected where the merge didn't run and there is no copy to ask for a
        // mode.
        EXPECT_EQ (testing_support::modeOf (family.getChildFile ("favorites.csv")), c.ran ? 0644 : -1);
        EXPECT_EQ (marker ("/merge/pelorin"), c.ran);
        EXPECT_TRUE (log.contains (c.line)) << log.lines().joinIntoString ("\n");
    }
}

// Unlike the merge, this takes files away from the shared folder. A file already at the
// destination wins unless it is empty.
TEST_F (ContentMigration, UserFilesMoveFromTheSharedFolderUnlessTheirPlaceIsTaken)
{
    manager->setUserFolder (userRoot, false);
    const auto source = shared.getChildFile ("pelorin");
    const auto destination = userRoot.getChildFile ("pelorin");

    write (source.getChildFile ("likes.csv"), "old likes");
    write (destination.getChildFile ("likes.csv"), "newer");
    write (source.getChildFile ("favorites.csv"), "favourites");
    // An empty file doesn't count as taken and is replaced, while the five bytes of likes.csv
    // above keep their place.
    write (destination.getChildFile ("favorites.csv"), "");
    write (source.getChildFile ("User presets/Deep.fxp"));
    // Neither this file nor the "Other" folder belongs to what is moved, so both are expected to
    // stay in the shared folder.
    write (source.getChildFile ("settings.json"), "{}");
    write (source.getChildFile ("Other/notes.txt"), "notes");
    ASSERT_EQ (::chmod (source.getFullPathName().toRawUTF8(), 01777), 0); // as the program makes it

    // Just below 4.5.0, so the call must leave everything in place.
    offer (flagshipId, "4.4.9");
    manager->moveUserContent (flagshipId);
    EXPECT_TRUE (source.getChildFile ("favorites.csv").existsAsFile());

    offer (flagshipId, "4.5.0");
    LogCapture log;
    manager->moveUserContent (flagshipId);

    // "User presets" remains as an empty folder: its file is moved, the folder isn't removed. The
    // old likes stay as well, since their place was taken.
    EXPECT_EQ (contentOf (source), juce::StringArray ({ "Other", "Other/notes.txt = notes", "User presets",
                                       "likes.csv = old likes", "settings.json = {}" }));
    EXPECT_EQ (contentOf (destination), juce::StringArray ({ "User presets", "User presets/Deep.fxp = preset",
                                            "favorites.csv = favourites", "likes.csv = newer" }));
    // Size 5 is the length of "newer", the text that was already at the destination.
    EXPECT_EQ (log.count ("Destination already exists with size 5 and date ", Quelm::LogLevel::error), 1);
    EXPECT_EQ (log.count ("Destination already exists but is 0 bytes, replacing", Quelm::LogLevel::info), 1);
    // likes.csv, favorites.csv and Deep.fxp. The attempt is logged before the outcome is known, so
    // the one that fails counts too.
    EXPECT_EQ (log.count ("Attempting to move user file: ", Quelm::LogLevel::info), 3);
}

// Mixes the user's files with another user's under names that the migration moves. Ownership is
// decided entry by entry, so the foreign ones must not hold up the rest.
TEST_F (ContentMigration, OldUserDataMovesOnlyTheUsersOwnFilesAndNoOneElseCanWriteThemWhereTheyArrive)
{
    const testing_support::AnotherUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    const auto oldFolder = shared.getChildFile ("pelorin"); // root's, open to all and sticky, as the program makes it
    const auto newFolder = userFolder ("Pelorin");
    const auto privateFile = write (root.get().getChildFile ("root only/id_key"), "secret");
    ASSERT_EQ (::chmod (privateFile.getFullPathName().toRawUTF8(), 0600), 0);

    // The two modes show both sides of the rule: 0666 arrives as 0644, but 0600 stays 0600, so a
    // move takes rights away and never adds them.
    ASSERT_EQ (::chmod (write (oldFolder.getChildFile ("favorites.csv"), "favourites").getFullPathName().toRawUTF8(), 0666), 0);
    ASSERT_EQ (::chmod (write (oldFolder.getChildFile ("user_tags.csv"), "tags").getFullPathName().toRawUTF8(), 0600), 0);

    // The other user's: a folder with a link to the user's key under a moved
    // name, their own preferences and a link.
    const auto planted = oldFolder.getChildFile ("bookmarks.csv");
    // A folder under the name of a file. Moving it, or changing modes inside it, could reach the
    // private file through the link "key", hence the checks on that link and on the file's mode
    // below.
    ASSERT_TRUE (planted.createDirectory());
    ASSERT_NO_FATAL_FAILURE (nobody.plantLink (planted.getChildFile ("key"), privateFile));
    ASSERT_NO_FATAL_FAILURE (nobody.giveAway (planted));
    ASSERT_NO_FATAL_FAILURE (nobody.giveAway (write (oldFolder.getChildFile ("preferences.json"), "{\"theirs\": true}")));
    ASSERT_NO_FATAL_FAILURE (nobody.plantLink (oldFolder.getChildFile ("likes.csv"), privateFile));
    ASSERT_EQ (::chmod (oldFolder.getFullPathName().toRawUTF8(), 01777), 0);

    LogCapture log;
    // The move happens during this call, so the files must be planted and the log capture started
    // before it.
    manager = makeManager();

    EXPECT_EQ (contentOf (newFolder), juce::StringArray ({ "favorites.csv = favourites", "user_tags.csv = tags" }));
    EXPECT_EQ (testing_support::modeOf (newFolder.getChildFile ("favorites.csv")), 0644);
    EXPECT_EQ (testing_support::modeOf (newFolder.getChildFile ("user_tags.csv")), 0600);
    EXPECT_TRUE (planted.getChildFile ("key").isSymbolicLink());
    EXPECT_TRUE (oldFolder.getChildFile ("likes.csv").isSymbolicLink());
    EXPECT_TRUE (oldFolder.getChildFile ("preferences.json").existsAsFile());
    EXPECT_EQ (testing_support::modeOf (privateFile), 0600);
    // One each for bookmarks.csv, preferences.json and likes.csv.
    EXPECT_EQ (log.count ("it is not a file of the user's own", Quelm::LogLevel::warning), 3) << log.lines().joinIntoString ("\n");
}

// Swaps both folders for links in the middle of the move. The files must still go from the
// original old folder to the original new one, wherever these now are, and not to what the paths
// have come to mean.
TEST_F (ContentMigration, OldUserDataGoesNowhereElseWhenBothFoldersAreExchangedForLinksWhileItMoves)
{
    const testing_support::AnotherUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    const auto oldFolder = shared.getChildFile ("pelorin");
    const auto newFolder = userFolder ("Pelorin");
    const auto theirFolder = root.get().getChildFile ("theirs");

    write (oldFolder.getChildFile ("favorites.csv"), "favourites");
    ASSERT_EQ (::chmod (write (oldFolder.getChildFile ("user_tags.csv"), "private tags").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::chmod (oldFolder.getFullPathName().toRawUTF8(), 01777), 0);

    // Where the other user's links lead: their folder, with their own file
    // under a moved name, that they can read.
    const auto theirFile = write (theirFolder.getChildFile ("user_tags.csv"), "their tags");
    ASSERT_NO_FATAL_FAILURE (nobody.giveAway (theirFile));
    ASSERT_NO_FATAL_FAILURE (nobody.giveAway (theirFolder));

    const auto oldAside = oldFolder.getSiblingFile ("pelorin aside");
    const auto newAside = newFolder.getSiblingFile ("pelorin aside");
    int exchanges = 0;

    {
        // The hook lives only in this block, so it is gone before the results are checked. It
        // captures by reference and must not outlast the variables it uses.
        const testing_support::ScopedRaceHook hook ([&] (const char* step, const juce::String&)
            {
                // Other steps return before the counter is touched. The first matching one sees 0
                // and makes the exchange, later ones only count, since a second exchange would
                // move the links themselves.
                if (juce::String (step) != "migrate-before-move" || exchanges++ > 0)
                    return;

                // Both folders are where the move began; now links lead elsewhere.
                EXPECT_TRUE (oldFolder.moveFileTo (oldAside));
                EXPECT_TRUE (newFolder.moveFileTo (newAside));
                nobody.plantLink (oldFolder, theirFolder);
                nobody.plantLink (newFolder, theirFolder);
            });

        manager = makeManager();
    }

    // Without this the test would pass unnoticed if the step were never reached and nothing had
    // been exchanged.
    EXPECT_GT (exchanges, 0);
    EXPECT_EQ (contentOf (theirFolder), juce::StringArray ({ "user_tags.csv = their tags" }));
    // The files arrived in the folder that was moved aside, which shows that the move holds on to
    // the folders it began with.
    EXPECT_EQ (contentOf (newAside), juce::StringArray ({ "favorites.csv = favourites", "user_tags.csv = private tags" }));
    EXPECT_FALSE (oldAside.getChildFile ("favorites.csv").exists());
    EXPECT_FALSE (oldAside.getChildFile ("user_tags.csv").exists());
}

// The same exchange for the merge, where source and destination lie in one family folder, so a
// single swap displaces both.
TEST_F (ContentMigration, AHashedFolderMergesIntoTheFamilyFolderItBeganInWhenThatIsExchangedForALinkWhileItCopies)
{
    const testing_support::AnotherUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    const juce::String hash ("0123456789abcdef0123456789abcdef");
    const auto family = shared.getChildFile ("pelorin");
    const auto theirFolder = root.get().getChildFile ("theirs");
    ASSERT_TRUE (theirFolder.createDirectory());
    ASSERT_NO_FATAL_FAILURE (nobody.giveAway (theirFolder));

    ASSERT_EQ (::chmod (write (family.getChildFile (hash + "/favorites.csv"), "favourites").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::chmod (family.getFullPathName().toRawUTF8(), 01777), 0);

    const auto aside = family.getSiblingFile ("pelorin aside");
    int exchanges = 0;

    {
        const testing_support::ScopedRaceHook hook ([&] (const char* step, const juce::String&)
            {
                if (juce::String (step) != "migrate-before-copy" || exchanges++ > 0)
                    return;

                // The hashed folder goes along inside the family folder, so the copy has to find
                // its source and its destination under the new name.
                EXPECT_TRUE (family.moveFileTo (aside));
                nobody.plantLink (family, theirFolder);
            });

        offer (flagshipId, "4.5.5");
        manager->mergeContentFolders (flagshipId);
    }

    EXPECT_GT (exchanges, 0);
    EXPECT_EQ (contentOf (theirFolder), juce::StringArray());
    EXPECT_EQ (aside.getChildFile ("favorites.csv").loadFileAsString(), "favourites");
    // The copy keeps the private mode of its source and isn't opened to others on the way.
    EXPECT_EQ (testing_support::modeOf (aside.getChildFile ("favorites.csv")), 0600);
}

// Rewrites entries by the preset's name: what follows the last "/" is looked up in the table and
// the path from "Factory Presets/" on is replaced by the current one.
TEST_F (ContentMigration, FactoryPresetListsPointAtTheCurrentPaths)
{
    manager->setUserFolder (userRoot, false);
    const auto entry = factoryPresetTable[0];
    const auto name = entry.fromLastOccurrenceOf ("/", false, false);
    const auto folder = userRoot.getChildFile ("pelorin");

    // One line of each kind: a known preset below the "Mine/" prefix, an empty line, one of
    // blanks, an unknown preset, and a known name outside "Factory Presets". Only the first may be
    // rewritten, and the two blank lines are dropped.
    const auto bookmarks = write (folder.getChildFile ("bookmarks.csv"),
        "\"Mine/Factory Presets/" + name + "\"\n\n   \n\"Mine/Factory Presets/Unknown\"\n\"Mine/Other/" + name + "\"");
    // Here the path starts with "Factory Presets/", so there is no prefix to carry over.
    const auto likes = write (folder.getChildFile ("likes.csv"), "\"Factory Presets/" + name + "\"\n\"Elsewhere/" + name + "\"");

    manager->updateFactoryPresetLists (flagshipId);

    EXPECT_EQ (bookmarks.loadFileAsString(), "\"Mine/" + entry + "\"\n\"Mine/Factory Presets/Unknown\"\n\"Mine/Other/" + name + "\"");
    EXPECT_EQ (likes.loadFileAsString(), "\"" + entry + "\"\n\"Elsewhere/" + name + "\"");
}

// A list is left unchanged if it is reached through another user's link or if others may write to
// it, even when it is the user's own file.
TEST_F (ContentMigration, FactoryPresetListsThatAnotherUserCouldHaveChangedAreLeftAlone)
{
    const testing_support::AnotherUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    manager->setUserFolder (userRoot, false);
    const auto name = factoryPresetTable[0].fromLastOccurrenceOf ("/", false, false);
    const auto folder = userRoot.getChildFile ("pelorin");
    const auto privateFile = root.get().getChildFile ("root only/likes.csv");
    // An entry that an ordinary run would look up and rewrite, so unchanged text means the list
    // was really passed over.
    const juce::String listed = "\"Factory Presets/" + name + "\"";

    const struct
    {
        const char* what;
        bool link; // another user's link to a private file of the user's, or the user's list open to all
    } cases[] = {
        { "another user's link at the list's name", true },
        { "the user's list, writable by everyone", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        write (privateFile, listed);
        ASSERT_EQ (::chmod (privateFile.getFullPathName().toRawUTF8(), 0600), 0);
        const auto likes = folder.getChildFile ("likes.csv");
        // Clears the link of the round before, so that the second case writes a real list and not
        // one through the link.
        likes.deleteFile();
        ASSERT_TRUE (folder.createDirectory());

        if (c.link)
        {
            ASSERT_NO_FATAL_FAILURE (nobody.plantLink (likes, privateFile));
        }
        else
        {
            write (likes, listed);
            ASSERT_EQ (::chmod (likes.getFullPathName().toRawUTF8(), 0666), 0);
        }

        LogCapture log;
        manager->updateFactoryPresetLists (flagshipId);

        EXPECT_EQ (privateFile.loadFileAsString(), listed);
        // In the first case this reads the private file through the link, in the second the list
        // itself, and both hold the same text.
        EXPECT_EQ (likes.loadFileAsString(), listed);
        EXPECT_TRUE (log.contains ("Left " + likes.getFullPathName() + " unchanged: ")) << log.lines().joinIntoString ("\n");
    }
}
