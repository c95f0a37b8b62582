/*
 * Loads product catalogues from a local content server and checks what a product manager makes of
 * them: families, products and their states, and files fetched, deleted and renamed in the user's
 * folders. A few tests hand JSON straight to the list parser; the rest run a whole load through
 * the fixture. There the order matters: settings and remembered states are put on disk first, then
 * the server starts and signs in, then the manager is made and loads. File work goes on behind the
 * reply, so a test waits for pool A or for an expected file before it looks at the disk.
 */
#include <gtest/gtest.h>

#include "net/ServerLogin.h"
#include "platform/Locations.h"
#include "platform/TrustRule.h"
#include "products/ProductListData.h"
#include "products/ProductManager.h"
#include "support/AppGlobals.h"
#include "support/JsonFile.h"
#include "support/Logging.h"
#include "support/SystemQueries.h"
#include "support/TextUtilities.h"
#include "tests/demo/DemoCatalogue.h"
#include "tests/products/CatalogueRoad.h"
#include "tests/servers/TestServers.h"
#include "tests/support/ScopedDriveTables.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/UnprivilegedUser.h"

#include <memory>
#include <string>
#include <unistd.h>

using namespace testing_support;
using product_tests::CatalogueRoad;
using product_tests::contentOf;
using product_tests::LogWatch;

namespace
{
// For JSON that is meant to be sound: JUCE gives a void value for text it can't parse, and the
// assertion stops a debug build at a mistyped literal. Tests of broken text call juce::JSON::parse
// themselves.
juce::var parse (const juce::String& json)
{
    const auto value = juce::JSON::parse (json);
    jassert (! value.isVoid());
    return value;
}

// A missing or unreadable file gives a void value, whose size() is 0, so a caller that asserts on
// the size fails there and not further on.
juce::var readJson (const juce::File& file)
{
    return juce::JSON::parse (file.loadFileAsString());
}

/** The demo catalogue at small sizes. */
juce::var makeDemoCatalogue (const juce::File& out)
{
    return demo_catalogue::make (out);
}

// Entries made here share one payload, so a test tells them apart by where they land and not by
// their text.
juce::var autoDownload (const juce::String& name)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("NAME", name);
    entry->setProperty ("URL", "{{server}}/files/payload.txt");
    return juce::var (entry);
}

/** A catalogue of one flagship expansion whose list carries the server's
    delete and rename lists and automatic downloads. */
juce::var catalogueWithLists (const juce::StringArray& deleteList, const juce::StringArray& renameList,
    const juce::Array<juce::var>& autoDownloads = {})
{
    // The product leaves out HAS_CONTENT, which the parser counts as having content. The family
    // therefore gets a content folder, and "$pelorin$" in the lists has something to stand for.
    auto owned = parse (R"({
        "families": [ "PELORIN" ],
        "familyNames": { "PELORIN": "Pelorin" },
        "categories": { "PELORIN": [ "exp" ] },
        "data": { "PELORIN": { "exp": [ { "PRODUCT_ID": 1101, "FAMILY": "PELORIN", "CATEGORY": "exp" } ] } }
    })");
    // The three lists belong beside "families" inside "owned", the object the parser is given, not
    // at the top of the server's data.
    owned.getDynamicObject()->setProperty ("delete-list", deleteList);
    owned.getDynamicObject()->setProperty ("rename-list", renameList);
    owned.getDynamicObject()->setProperty ("auto-downloads", autoDownloads);

    auto catalogue = parse ("{}");
    catalogue.getDynamicObject()->setProperty ("owned", owned);
    return catalogue;
}

// The family and category must be in the data; only an unknown id gives an empty string. The
// caller asserts that the result isn't empty, or a changed demo catalogue would quietly turn the
// "same stamp" case into another one.
juce::String lastModificationOf (const juce::var& owned, const char* familyKey, const char* category, int id)
{
    for (auto& product : *owned["data"][familyKey][category].getArray())
        if ((int) product["PRODUCT_ID"] == id)
            return product["LAST_MODIFICATION"].toString();

    return {};
}
} // namespace

//==============================================================================
TEST (ProductListParser, ReadsFamiliesProductsAndTheServersLists)
{
    LogWatch log;

    // Sound and odd entries are mixed so that each oddity has to be passed over without harm to
    // its neighbours: a family given as the number 7 is looked up as "7", categories that are no
    // array count as none, "missing" has no data behind it, and a product id may come as text.
    const auto result = parseProductList (parse (R"({
        "families": [ "EMPTY", "NOCONTENT", "MIXED", "NONAME", "LOST", 7 ],
        "familyNames": { "EMPTY": "Empty", "NOCONTENT": "Quiet", "MIXED": "Mixed", "LOST": "", "7": "Seven" },
        "categories": { "NOCONTENT": [ "main" ], "MIXED": [ "main", "exp", "missing" ], "NONAME": [ "exp" ],
                        "7": "not an array" },
        "data": {
            "NOCONTENT": { "main": [ { "PRODUCT_ID": 1, "FAMILY": "NOCONTENT", "CATEGORY": "main", "HAS_CONTENT": false } ] },
            "MIXED": { "main": [ { "PRODUCT_ID": "2", "CATEGORY": "main", "HAS_CONTENT": false } ],
                       "exp":  [ { "PRODUCT_ID": 3, "CATEGORY": "exp" }, { "PRODUCT_ID": 4, "CATEGORY": "exp" } ] },
            "NONAME": { "exp": [ { "PRODUCT_ID": 5 } ] }
        },
        "auto-downloads": [ { "NAME": "$empty$/a.txt", "URL": "https://host/a" }, { "URL": 12 } ],
        "delete-list": [ "$mixed$/old.fxp", 42 ],
        "rename-list": [ "a > b", "no arrow", "a > b > c", ">", " > " ]
    })"));

    EXPECT_EQ (result.families, juce::StringArray ({ "Empty", "Quiet", "Mixed", "Seven" }));

    // No products at all still means content; products that all lack it do not.
    EXPECT_TRUE (result.familyContent.at ("Empty"));
    EXPECT_FALSE (result.familyContent.at ("Quiet"));
    // Product 2 says it has no content, while 3 and 4 don't say. One product that isn't marked as
    // lacking content is enough for the family.
    EXPECT_TRUE (result.familyContent.at ("Mixed"));
    EXPECT_TRUE (result.familyContent.at ("Seven"));

    // Four of the five products: 5 goes with NONAME, which is dropped for want of a name. The rest
    // keep the order of the families and, within MIXED, of its categories, so "main" (2) comes
    // before "exp" (3, 4).
    ASSERT_EQ (result.products.size(), 4u);
    EXPECT_EQ (result.products[0].PRODUCT_ID, 1);
    EXPECT_EQ (result.products[1].PRODUCT_ID, 2);
    EXPECT_EQ (result.products[2].PRODUCT_ID, 3);
    EXPECT_EQ (result.products[3].PRODUCT_ID, 4);
    EXPECT_EQ (result.products[3].familyName, "Mixed");

    EXPECT_EQ (log.count ("NONAME is missing a family name", Quelm::LogLevel::error), 1);
    EXPECT_EQ (log.count ("LOST is missing a family name", Quelm::LogLevel::error), 1);

    ASSERT_EQ (result.autoDownloads.size(), 2u);
    EXPECT_EQ (result.autoDownloads[0], std::make_pair (juce::String ("$empty$/a.txt"), juce::String ("https://host/a")));
    // Wrong types are turned into text, not dropped: the missing NAME becomes an empty string and
    // the number 12 becomes "12". Whoever uses these pairs must be ready for an empty name.
    EXPECT_EQ (result.autoDownloads[1], std::make_pair (juce::String(), juce::String ("12")));

    EXPECT_EQ (result.deleteList, juce::StringArray ({ "$mixed$/old.fxp", "42" }));

    // Five entries give three pairs. The split is at the first arrow with its spaces, so "a > b >
    // c" becomes "a" and "b > c". "no arrow" and ">" hold no such arrow and are dropped, while " >
    // " gives two empty names.
    const std::vector<std::pair<juce::String, juce::String>> renames { { "a", "b" }, { "a", "b > c" }, { "", "" } };
    EXPECT_EQ (result.renameList, renames);
}

TEST (ProductListParser, AnythingButAnObjectGivesAnEmptyList)
{
    // The last text is a proper object whose fields have the wrong types. Its "rename-list" is a
    // string that would be a valid entry, and still must not be taken for a list of one.
    for (auto* text : { "", "not json", "[1, 2]", "42", "{ \"families\": {}, \"auto-downloads\": {}, \"rename-list\": \"a > b\" }" })
    {
        SCOPED_TRACE (text);
        const auto result = parseProductList (juce::JSON::parse (juce::String (text)));
        EXPECT_TRUE (result.families.isEmpty());
        EXPECT_TRUE (result.products.empty());
        EXPECT_TRUE (result.autoDownloads.empty());
        EXPECT_TRUE (result.deleteList.isEmpty());
        EXPECT_TRUE (result.renameList.empty());
    }
}

TEST (ProductListParser, FamilyNamesThatWouldLeaveTheirFoldersAreRefused)
{
    LogWatch log;

    // Family names become parts of folder names, so "..", a path, a tab and a backslash are
    // refused: four errors for A, B, C and E. B also takes its product 1 along, which leaves
    // product 2 of "Good Name". The escapes are JSON's: "a\\b" reaches the parser as a single
    // backslash.
    const auto result = parseProductList (parse (R"({
        "families": [ "A", "B", "C", "D", "E" ],
        "familyNames": { "A": "..", "B": "../../Library", "C": "Tab\tName", "D": "Good Name", "E": "a\\b" },
        "categories": { "B": [ "exp" ], "D": [ "exp" ] },
        "data": { "B": { "exp": [ { "PRODUCT_ID": 1 } ] }, "D": { "exp": [ { "PRODUCT_ID": 2 } ] } }
    })"));

    EXPECT_EQ (result.families, juce::StringArray ({ "Good Name" }));
    ASSERT_EQ (result.products.size(), 1u);
    EXPECT_EQ (result.products[0].PRODUCT_ID, 2);
    EXPECT_EQ (log.count ("has an unusable family name", Quelm::LogLevel::error), 4);

    // The check must not be too strict either: spaces, a leading dot and letters beyond ASCII are
    // fine in a folder name. fromUTF8 is needed because juce::String's plain constructor expects
    // ASCII.
    for (auto* name : { "x", "Pelorin Lite", ".hidden", "Ünïcode" })
        EXPECT_TRUE (isUsableFamilyName (juce::String::fromUTF8 (name))) << name;
}

//==============================================================================
TEST_F (CatalogueRoad, TheDemoCatalogueBecomesFamiliesProductsAndFiles)
{
    TempFolder demo;
    const auto catalogue = makeDemoCatalogue (demo.get());
    ASSERT_TRUE (catalogue.isObject());
    const auto& owned = catalogue["owned"];

    // What an earlier run remembered.
    applicationDataFolder().createDirectory();
    // Product 1101 is remembered with the very stamp the server lists, so it stays installed. 2101
    // has another stamp and turns into an available update, 2102 has no stamp and a preset folder
    // its family doesn't use, and 9999 isn't in the list at all. 1102 has no entry and starts as
    // unknown.
    const auto factoryStamp = lastModificationOf (owned, "PELORIN", "exp", 1101);
    ASSERT_TRUE (factoryStamp.isNotEmpty());
    applicationDataFolder().getChildFile ("lastKnownState.json").replaceWithText (juce::JSON::toString (parse (R"([
        { "id": 1101, "status": 3, "completion": 1, "verifiedAgainst": ")" + factoryStamp + R"(" },
        { "id": 2101, "status": 3, "completion": 1, "verifiedAgainst": "an older list" },
        { "id": 2102, "status": 3, "completion": 1, "verifiedAgainst": "", "presetFolder": "/nowhere/Presets" },
        { "id": 9999, "status": 3, "completion": 1 }
    ])")));

    // Brenmar already has a library folder, with content the server's lists name.
    const auto brenmarLibrary = root.get().getChildFile ("Content/Brenmar library");
    const auto oldPreset = brenmarLibrary.getChildFile ("Presets/Essentials (old)/Bass One.fxp");
    const auto staleIndex = brenmarLibrary.getChildFile ("Samples/Brenmar Essentials/index.old");
    ASSERT_TRUE (oldPreset.getParentDirectory().createDirectory());
    ASSERT_TRUE (oldPreset.replaceWithText ("preset"));
    ASSERT_TRUE (staleIndex.getParentDirectory().createDirectory());
    ASSERT_TRUE (staleIndex.replaceWithText ("stale"));
    writeFamilySetting ("Brenmar", "/library_folder", brenmarLibrary.getFullPathName());

    // Likes name a preset as folder/name without the extension, so renaming a preset folder has to
    // change this file as well. The second line shows that other entries are left as they are.
    const auto likes = userRoot().getChildFile ("brenmar/likes.csv");
    ASSERT_TRUE (likes.getParentDirectory().createDirectory());
    ASSERT_TRUE (likes.replaceWithText ("\"Essentials (old)/Bass One\",1\n\"Other/Keep\",1"));

    // The first run's deep check would soon replace the remembered states
    // this test reads.
    for (auto family : { "Pelorin", "Brenmar", "Orvant" })
    {
        Quelm::JsonFile familySettings (ProductManager::getFamilySettingsFile (family));
        familySettings.set ("/deep_verified", true);
        ASSERT_TRUE (familySettings.save());
    }

    startServer (catalogue, demo.get().getChildFile ("static"));
    makeManager();
    // Created after the manager, so that the counts below cover the load and not the sign-in or
    // the set-up.
    LogWatch log;
    loadProducts();

    // Families, sorted, and which of them bring content.
    EXPECT_EQ (manager->getFamilies(), juce::StringArray ({ "Brenmar", "Orvant", "Pelorin" }));
    EXPECT_TRUE (manager->familyHasContent ("Pelorin"));
    EXPECT_TRUE (manager->familyHasContent ("Brenmar"));
    EXPECT_FALSE (manager->familyHasContent ("Orvant"));
    // Listeners hear of families in the order of the list, one call each, while getFamilies()
    // gives them sorted.
    EXPECT_EQ (recorder.families, juce::StringArray ({ "Pelorin", "Brenmar", "Orvant" }));
    EXPECT_FALSE (manager->hasNoFamilies);

    // Products in list order.
    EXPECT_EQ (manager->getProductIds(), juce::Array<int> ({ 1001, 1101, 1102, 1103, 2001, 2101, 2102, 3001 }));
    // The name holds no-break spaces (C2 A0 in UTF-8), which look like ordinary ones when a
    // failure is printed.
    EXPECT_EQ (manager->getProduct (1102).data.DISPLAY_NAME, juce::String::fromUTF8 ("Pelorin\xc2\xa0Glass\xc2\xa0Horizons"));
    EXPECT_EQ (manager->getProduct (2001).data.familyName, "Brenmar");

    // Remembered states.
    EXPECT_EQ (manager->getProduct (1101).state.load(), ProductState::installed);
    EXPECT_EQ (manager->getProduct (2101).state.load(), ProductState::updateAvailable);
    EXPECT_EQ (log.count ("Brenmar Essentials changed on the server since it was last verified", Quelm::LogLevel::info), 1);
    EXPECT_EQ (manager->getProduct (2102).state.load(), ProductState::notInstalled);
    EXPECT_EQ (manager->getProduct (1102).state.load(), ProductState::unknown);

    // Pelorin had no folder: the default, remembered in its settings and the plug-in's preference.
    const auto pelorinLibrary = platform::Locations::system ("/Library/Audio/Presets/Quelm/Pelorin library");
    EXPECT_EQ (manager->getContentFolder ("Pelorin"), pelorinLibrary.getFullPathName());
    EXPECT_EQ (manager->getLibraryFolderSetting ("Pelorin"), pelorinLibrary);
    EXPECT_EQ (juce::String (Quelm::getPluginPreference ("Quelm", "Pelorin", "ContentPath", "")), pelorinLibrary.getFullPathName());
    EXPECT_TRUE (pelorinLibrary.isDirectory());
    EXPECT_TRUE (pelorinLibrary.getChildFile ("Samples").isDirectory()); // made with it
    EXPECT_EQ (manager->getContentFolder ("Brenmar"), brenmarLibrary.getFullPathName());
    // A family without content has no content folder, but it still gets a folder for the user's
    // own files, named in lower case.
    EXPECT_EQ (manager->getContentFolder ("Orvant"), juce::String());
    EXPECT_EQ (manager->getUserFolderSetting ("Orvant"), userRoot().getChildFile ("orvant"));
    EXPECT_TRUE (userRoot().getChildFile ("orvant").isDirectory());

    // The rename list moved the old folder's preset and renamed it in the
    // user's likes, on pool A behind the delete list.
    waitForPoolA();
    EXPECT_TRUE (brenmarLibrary.getChildFile ("Presets/Brenmar Essentials/Bass One.fxp").existsAsFile());
    EXPECT_FALSE (oldPreset.getParentDirectory().exists());
    EXPECT_EQ (likes.loadFileAsString(), "\"Brenmar Essentials/Bass One\",1\n\"Other/Keep\",1");

    // The catalogue is announced twice: empty by the reset, full at the end.
    EXPECT_EQ (recorder.productsChangedCalls, 2);
    EXPECT_EQ (log.count ("Error parsing product data", Quelm::LogLevel::error), 0);

    // The automatic downloads arrive in both content folders; the delete list runs on pool A.
    const auto pelorinReadMe = pelorinLibrary.getChildFile ("Pelorin Read Me.txt");
    const auto brenmarReadMe = brenmarLibrary.getChildFile ("Brenmar Read Me.txt");
    // Downloads and the delete list finish at times of their own, so the message loop runs until
    // all three results are there; the texts are compared after that.
    EXPECT_TRUE (pumpUntil ([&]
        {
            return pelorinReadMe.existsAsFile() && brenmarReadMe.existsAsFile()
                   && ! staleIndex.exists();
        },
        30000));
    EXPECT_EQ (pelorinReadMe.loadFileAsString(),
        demo.get().getChildFile ("static/auto/Pelorin Read Me.txt").loadFileAsString());

    // The request carried the account's session.
    bool askedWithSession = false;
    // A request to another path, or one without includeExpired=1, leaves the flag alone. If
    // several match, the last one decides.
    for (auto& request : server->requests())
        if (request["path"].toString() == "/products/owned/" && request["query"].toString() == "includeExpired=1")
            askedWithSession = request["cookies"].hasProperty ("ardeno_session");
    EXPECT_TRUE (askedWithSession);

    // Choosing another folder for the flagship records it everywhere and fetches the files again.
    const auto moved = root.get().getChildFile ("Elsewhere/Pelorin");
    const int foldersBefore = recorder.foldersChangedCalls;
    manager->setLibraryFolder ("Pelorin", moved, true);

    EXPECT_TRUE (moved.isDirectory());
    EXPECT_EQ (manager->getContentFolder ("Pelorin"), moved.getFullPathName());
    EXPECT_EQ (manager->getLibraryFolderSetting ("Pelorin"), moved);
    EXPECT_EQ (juce::String (Quelm::getPluginPreference ("Quelm", "Pelorin", "ContentPath", "")), moved.getFullPathName());
    EXPECT_GT (recorder.foldersChangedCalls, foldersBefore);
    EXPECT_TRUE (pumpUntil ([&]
        {
            return moved.getChildFile ("Pelorin Read Me.txt").existsAsFile();
        },
        30000));

    // Remembered states of products this account no longer lists survive the run.
    manager.reset();
    // Read only once the manager is destroyed, so the file is judged as the next run would find
    // it.
    const auto saved = readJson (applicationDataFolder().getChildFile ("lastKnownState.json"));
    bool keptUnlisted = false;
    for (auto& element : *saved.getArray())
        keptUnlisted = keptUnlisted || (int) element["id"] == 9999;
    EXPECT_TRUE (keptUnlisted);
}

TEST_F (CatalogueRoad, ServerPathsThatLeaveTheirFolderWriteAndDeleteNothing)
{
    const auto library = root.get().getChildFile ("Library Folder");
    const auto outside = root.get().getChildFile ("Outside");
    ASSERT_TRUE (library.createDirectory());
    ASSERT_TRUE (outside.createDirectory());
    writeFamilySetting ("Pelorin", "/library_folder", library.getFullPathName());

    // Each victim faces a different way out of the library: victim1 an absolute path in the delete
    // list, victim2 a climb through "..", victim3 a link inside the library that a download is
    // aimed at, and victim4 the source of a rename.
    juce::StringArray victims;
    for (auto* name : { "victim1.txt", "victim2.txt", "victim3.txt", "victim4.txt" })
    {
        ASSERT_TRUE (outside.getChildFile (name).replaceWithText ("keep me"));
        victims.add (name);
    }

    ASSERT_TRUE (library.getChildFile ("keep.fxp").replaceWithText ("mine"));
    ASSERT_TRUE (library.getChildFile ("doomed.txt").replaceWithText ("listed for deletion"));
    ASSERT_TRUE (library.getChildFile ("tab\tdoomed.txt").replaceWithText ("listed with a tab"));

    // A link in the place of a file is replaced by the download, never written through.
    ASSERT_TRUE (outside.getChildFile ("victim3.txt").createSymbolicLink (library.getChildFile ("Good-link.txt"), true));

    TempFolder staticRoot;
    ASSERT_TRUE (staticRoot.get().getChildFile ("payload.txt").replaceWithText ("from the server"));

    const auto abs = outside.getFullPathName();
    // One target for each kind of refusal: an absolute path, a climb out of the library, a control
    // character in the name, and a folder name that no family has. The number of expected errors
    // is taken from this list, so a new kind needs only a new entry here.
    const juce::StringArray badTargets { abs + "/absolute.txt", "$pelorin$/../Outside/climb.txt",
        "$pelorin$/new\nline.txt", "$xyz$/unknown.txt" };
    juce::Array<juce::var> downloads;
    for (auto& name : badTargets)
        downloads.add (autoDownload (name));
    downloads.add (autoDownload ("$pelorin$/Good.txt"));
    downloads.add (autoDownload ("$pelorin$/Good-link.txt"));

    // Only "$pelorin$/doomed.txt" may be carried out. The other deletes name files outside or a
    // name with a tab; the renames start outside, end outside or put an escape character into the
    // new name. keep.fxp is the source of two of them and so must still be there.
    const auto catalogue = catalogueWithLists (
        { abs + "/victim1.txt", "$pelorin$/../Outside/victim2.txt", "$pelorin$/tab\tdoomed.txt", "$pelorin$/doomed.txt" },
        { "$pelorin$/../Outside/victim4.txt > $pelorin$/stolen.txt", "$pelorin$/keep.fxp > " + abs + "/carried-out.fxp",
            "$pelorin$/keep.fxp > $pelorin$/esc\x1b[2J.fxp" },
        downloads);

    startServer (catalogue, staticRoot.get());
    makeManager();
    LogWatch log;
    loadProducts();

    const auto good = library.getChildFile ("Good.txt");
    const auto goodLink = library.getChildFile ("Good-link.txt");
    const auto doomed = library.getChildFile ("doomed.txt");
    // The sound entries must have worked and every bad target must have been logged before the
    // checks that nothing else happened. Without this wait those checks could pass simply because
    // the work hadn't begun.
    ASSERT_TRUE (pumpUntil ([&]
        {
            return good.existsAsFile() && ! goodLink.isSymbolicLink() && ! doomed.exists()
                   && log.count ("Write failed: ", Quelm::LogLevel::error) == badTargets.size();
        },
        30000));

    waitForPoolA(); // the rename list
    EXPECT_EQ (good.loadFileAsString(), "from the server");
    EXPECT_EQ (goodLink.loadFileAsString(), "from the server");
    EXPECT_EQ (log.count (": no folder of this run is named by it", Quelm::LogLevel::error), badTargets.size());

    // Nothing new outside, nothing gone from it, and the user's files stayed put.
    juce::StringArray outsideNow;
    for (auto& entry : juce::RangedDirectoryIterator (outside, true))
        outsideNow.add (entry.getFile().getFileName());
    // A directory is read in no fixed order; the victims were added in sorted order, so sorting
    // makes the two lists comparable.
    outsideNow.sort (false);
    EXPECT_EQ (outsideNow, victims);
    for (auto& name : victims)
        EXPECT_EQ (outside.getChildFile (name).loadFileAsString(), "keep me") << name;

    EXPECT_EQ (library.getChildFile ("keep.fxp").loadFileAsString(), "mine");
    EXPECT_TRUE (library.getChildFile ("tab\tdoomed.txt").existsAsFile());
    EXPECT_FALSE (library.getChildFile ("stolen.txt").exists());
    EXPECT_EQ (library.getNumberOfChildFiles (juce::File::findFiles), 4); // keep, tab, Good, Good-link

    // Each refusal is in the log under the name the server gave, on one line.
    for (auto* name : { "/absolute.txt", "$pelorin$/../Outside/climb.txt", "$pelorin$/new\\x0aline.txt",
             "$pelorin$/../Outside/victim2.txt", "$pelorin$/tab\\x09doomed.txt",
             "$pelorin$/../Outside/victim4.txt", "$pelorin$/esc\\x1b[2J.fxp" })
        EXPECT_GE (log.count (name, Quelm::LogLevel::error), 1) << name;
}

TEST_F (CatalogueRoad, AFamilyWhoseDriveIsAwayKeepsItsRememberedStatesAndGetsNoFileWritten)
{
    // The library's drive has its fstab mount point, left empty while the drive is away.
    const auto machine = root.get().getChildFile ("machine");
    const auto drive = machine.getChildFile ("mnt/studio");
    const auto library = drive.getChildFile ("Pelorin library");
    const auto mounts = machine.getChildFile ("mounts");
    const auto fstab = machine.getChildFile ("fstab");
    ASSERT_TRUE (drive.createDirectory());
    // The mount table holds the root alone, while fstab names the studio folder as the mount point
    // of a device. Together they describe a drive that is known but not mounted, which is
    // different from a library folder that simply doesn't exist yet.
    ASSERT_TRUE (mounts.replaceWithText ("overlay / overlay rw 0 0\n"));
    ASSERT_TRUE (fstab.replaceWithText ("/dev/sdb1 " + drive.getFullPathName() + " ext4 noauto,user 0 0\n"));
    ScopedDriveTables tables ({ mounts, fstab, machine });
    writeFamilySetting ("Pelorin", "/library_folder", library.getFullPathName());

    applicationDataFolder().createDirectory();
    const auto stateFile = applicationDataFolder().getChildFile ("lastKnownState.json");
    // juce::JSON::toString puts the path in quotes and escapes it, so the hand-made text is valid
    // JSON whatever the temporary path contains.
    const auto remembered = R"([ { "id": 1101, "status": 3, "completion": 1, "verifiedAgainst": "v1", "presetFolder": )"
                            + juce::JSON::toString (library.getChildFile ("Presets").getFullPathName()) + " } ]";
    ASSERT_TRUE (stateFile.replaceWithText (remembered));

    TempFolder staticRoot;
    ASSERT_TRUE (staticRoot.get().getChildFile ("payload.txt").replaceWithText ("from the server"));
    startServer (catalogueWithLists ({}, {}, { autoDownload ("$pelorin$/Pelorin Read Me.txt") }), staticRoot.get());
    makeManager();
    LogWatch log;
    loadProducts();

    const auto readMe = library.getChildFile ("Pelorin Read Me.txt").getFullPathName();
    const auto named = "Not writing " + readMe + ": its family is left out while its library's drive is away";
    // An absent drive is an expected state, so the skipped file is reported once as a warning. The
    // check below for "Write failed" makes sure that it isn't counted as an error too.
    EXPECT_TRUE (pumpUntil ([&]
        {
            return log.count (named, Quelm::LogLevel::warning) == 1;
        },
        30000));
    waitForPoolA();
    EXPECT_EQ (log.count ("Write failed", Quelm::LogLevel::error), 0);
    // A library made now would lie in the bare mount point and be hidden as soon as the drive is
    // mounted over it.
    EXPECT_FALSE (library.exists());

    // This run could not look at the products: the next one starts from what the last one knew.
    manager.reset();
    const auto saved = readJson (stateFile);
    ASSERT_EQ (saved.size(), 1) << stateFile.loadFileAsString();
    EXPECT_EQ ((int) saved[0]["id"], 1101);
    EXPECT_EQ ((int) saved[0]["status"], (int) ProductState::installed);
    EXPECT_EQ ((double) saved[0]["completion"], 1.0);
    EXPECT_EQ (saved[0]["verifiedAgainst"].toString(), "v1");
    EXPECT_EQ (saved[0]["presetFolder"].toString(), library.getChildFile ("Presets").getFullPathName());
}

TEST_F (CatalogueRoad, AFolderLinkThatTheUserPlacedIsFollowedByTheLists)
{
    // The user moved a folder of the library to another drive and left a link.
    const auto library = root.get().getChildFile ("Library Folder");
    const auto moved = root.get().getChildFile ("Other Drive/Extras");
    ASSERT_TRUE (library.createDirectory());
    ASSERT_TRUE (moved.createDirectory());
    // JUCE's argument order is easy to misread: the file it is called on is the target, and the
    // argument is where the link is made.
    ASSERT_TRUE (moved.createSymbolicLink (library.getChildFile ("Extras"), true));
    ASSERT_TRUE (moved.getChildFile ("old.txt").replaceWithText ("listed for deletion"));
    writeFamilySetting ("Pelorin", "/library_folder", library.getFullPathName());

    TempFolder staticRoot;
    ASSERT_TRUE (staticRoot.get().getChildFile ("payload.txt").replaceWithText ("from the server"));

    startServer (catalogueWithLists ({ "$pelorin$/Extras/old.txt" }, {}, { autoDownload ("$pelorin$/Extras/new.txt") }),
        staticRoot.get());
    makeManager();
    loadProducts();

    ASSERT_TRUE (pumpUntil ([&]
        {
            // A link to a folder on the way to a file is followed, for the delete and for the
            // download alike. This is the counterpart of the link in the place of the file itself,
            // which a download replaces.
            return moved.getChildFile ("new.txt").existsAsFile() && ! moved.getChildFile ("old.txt").exists();
        },
        30000));

    EXPECT_EQ (moved.getChildFile ("new.txt").loadFileAsString(), "from the server");
    EXPECT_TRUE (library.getChildFile ("Extras").isSymbolicLink());
}

TEST_F (CatalogueRoad, AFetchedFileWaitingToBeWrittenIsDroppedWhenAllWorkStops)
{
    // Stopping all work comes first in a content-folder move: a file that
    // waited for pool A would otherwise land in the folder being moved.
    const auto library = root.get().getChildFile ("Library Folder");
    ASSERT_TRUE (library.createDirectory());
    writeFamilySetting ("Pelorin", "/library_folder", library.getFullPathName());

    TempFolder staticRoot;
    ASSERT_TRUE (staticRoot.get().getChildFile ("payload.txt").replaceWithText ("from the server"));

    startServer (catalogueWithLists ({}, {}), staticRoot.get());
    makeManager();
    loadProducts();
    waitForPoolA();

    const auto url = server->urlFor ("/files/payload.txt");

    // Fetches the file while pool A works, so that it waits to be written.
    const auto fetchWhilePoolABusy = [&] (const juce::String& name, std::shared_ptr<juce::WaitableEvent> release)
    {
        // The blocker has to be queued before the download starts; otherwise pool A could write
        // the file at once and it would never be seen waiting. The job shares ownership of the
        // event, so the event outlives the call that made it.
        ProductManagerTestAccess::addToPoolA (*manager, new product_tests::PoolBlocker (std::move (release)));
        manager->runAutoDownload (name, url);
        return pumpUntil ([&]
            {
                return ProductManagerTestAccess::waitingAutoDownloads (*manager).contains (name);
            },
            30000);
    };

    // The test keeps no hold on this event and never signals it: the pool has to be freed by the
    // stop that follows.
    ASSERT_TRUE (fetchWhilePoolABusy ("$pelorin$/Before.txt", std::make_shared<juce::WaitableEvent>()));
    manager->stopAll();

    // A file fetched after the stop waits the same way; all that waits is
    // written in one pass once the pool is free.
    auto release = std::make_shared<juce::WaitableEvent>();
    // This time the test keeps the event, so that it can let the pool go after the file has been
    // seen waiting.
    ASSERT_TRUE (fetchWhilePoolABusy ("$pelorin$/After.txt", release));
    release->signal();

    ASSERT_TRUE (pumpUntil ([&]
        {
            return library.getChildFile ("After.txt").existsAsFile();
        },
        30000));
    // Looked at only after After.txt has landed. By then the pool is working again, so a
    // Before.txt still on the waiting list would have had its chance to be written.
    EXPECT_FALSE (library.getChildFile ("Before.txt").exists());
}

TEST_F (CatalogueRoad, AReplyThatIsNoJsonGivesAnEmptyCatalogueAndKeepsTheRememberedStates)
{
    applicationDataFolder().createDirectory();
    const auto stateFile = applicationDataFolder().getChildFile ("lastKnownState.json");
    ASSERT_TRUE (stateFile.replaceWithText (R"([ { "id": 7, "status": 3, "completion": 1, "verifiedAgainst": "v7" } ])"));

    startServer (parse (R"({ "owned": "<html><body>Maintenance</body></html>" })"));
    makeManager();
    LogWatch log;
    loadProducts();

    EXPECT_TRUE (manager->getFamilies().isEmpty());
    EXPECT_TRUE (manager->getProductIds().isEmpty());
    // A reply did arrive and held no families, so the flag is set and the products are announced a
    // second time after the reset. A failed request, tested further down, does neither.
    EXPECT_TRUE (manager->hasNoFamilies);
    EXPECT_EQ (recorder.productsChangedCalls, 2);
    EXPECT_EQ (log.count ("Error parsing product data", Quelm::LogLevel::error), 0);

    manager.reset();
    const auto saved = readJson (stateFile);
    ASSERT_TRUE (saved.isArray());
    ASSERT_EQ (saved.size(), 1);
    EXPECT_EQ ((int) saved[0]["id"], 7);
    EXPECT_EQ ((int) saved[0]["status"], 3);
    EXPECT_EQ (saved[0]["verifiedAgainst"].toString(), "v7");
}

TEST_F (CatalogueRoad, MalformedListsGiveAnEmptyCatalogueOrRefuseWhatIsOutOfRange)
{
    // The id goes into the text as it stands, so a case can make it a string, a huge number or no
    // JSON at all. The second product always has id 5 and shows whether a bad id harms its
    // neighbour. HAS_CONTENT is false to keep content folders out of these loads.
    const auto list = [] (const std::string& productId)
    {
        return R"({ "families": [ "ALPHA" ], "familyNames": { "ALPHA": "Alpha" }, "categories": { "ALPHA": [ "exp" ] },
                    "data": { "ALPHA": { "exp": [ { "PRODUCT_ID": )"
               + productId + R"(, "HAS_CONTENT": false }, { "PRODUCT_ID": 5, "HAS_CONTENT": false } ] } } })";
    };

    struct Case
    {
        const char* what;
        std::string body;
        juce::Array<int> ids; // what the catalogue holds afterwards
        bool isList;          // false: reported as an unreadable list, never as an empty account
    };

    // Ids that don't fit become 0 and the list stays readable. 4294967301 is 2^32 + 5: cut down to
    // 32 bits it would be 5, the same as its neighbour, so the expected 0 proves that it is
    // refused and not wrapped. Twenty-one digits are too many even for 64 bits. "families": [] is
    // a true list of nothing, while a list whose one family has no name counts as unreadable.
    const Case cases[] = {
        { "bytes that are no UTF-8", list ("\"\xF0\""), {}, false },
        { "nesting too deep for JUCE's parser", std::string (100000, '[') + "{}", {}, false },
        { "a minus sign without its number", list ("-x1"), {}, false },
        { "an HTML page", "<html><body>Service unavailable</body></html>", {}, false },
        { "an error object", R"({ "status": "error" })", {}, false },
        { "families none of which can be read", R"({ "families": [ "ALPHA" ] })", {}, false },
        { "an account that owns nothing", R"({ "families": [] })", {}, true },
        { "an id of 21 digits", list ("123456789012345678901"), { 0, 5 }, true },
        { "an id of 21 digits in text", list ("\"123456789012345678901\""), { 0, 5 }, true },
        { "an id beyond 32 bits", list ("4294967301"), { 0, 5 }, true },
        { "an id of 1e300", list ("1e300"), { 0, 5 }, true },
        { "a sound list", list ("7"), { 7, 5 }, true },
    };

    startServer (parse (R"({ "owned": { "families": [] } })"));
    makeManager();

    // One manager goes through all the cases, so each load must also clear what the one before
    // left: the error of an unreadable list has to be gone when an account that owns nothing
    // follows.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The body travels as base64 because a case may hold bytes such as F0 that are no valid
        // UTF-8 and wouldn't survive as text inside the fault's JSON.
        auto fault = parse (R"({ "times": 1 })");
        fault.getDynamicObject()->setProperty ("bodyBase64", juce::Base64::toBase64 (c.body.data(), c.body.size()));
        server->reset();
        server->addFault ("/products/owned/", fault);

        LogWatch log;
        loadProducts();

        EXPECT_EQ (manager->getProductIds(), c.ids);
        EXPECT_EQ (log.count ("Error parsing product data", Quelm::LogLevel::error), 0);
        // The error text is what separates "could not read your products" from "you own none",
        // since both leave the catalogue empty. It must be set exactly when the log has its one
        // entry.
        EXPECT_EQ (manager->productListError.isEmpty(), c.isList) << manager->productListError;
        EXPECT_EQ (log.count ("The owned-product list could not be read", Quelm::LogLevel::error), c.isList ? 0 : 1);
    }
}

TEST_F (CatalogueRoad, AFailedRequestOnlyTellsThatTheDataIsLoaded)
{
    startServer (parse (R"({ "owned": { "families": [ "PELORIN" ], "familyNames": { "PELORIN": "Pelorin" } } })"));
    // Added after startServer(), which has signed in by then, and only for the list's path.
    // Without the fault this server would give a sound list with one family, so an empty result
    // comes from the 503.
    server->addFault ("/products/owned/", parse (R"({ "status": 503 })"));
    makeManager();
    LogWatch log;
    loadProducts();

    EXPECT_TRUE (manager->getFamilies().isEmpty());
    // A failed request says nothing about what the account owns, so the flag must not claim that
    // it owns nothing. "data_loaded" still has to come, or loadProducts() would fail on its time
    // limit.
    EXPECT_FALSE (manager->hasNoFamilies);
    EXPECT_EQ (recorder.productsChangedCalls, 1); // the reset's
    EXPECT_TRUE (recorder.families.isEmpty());
    EXPECT_EQ (log.count ("Error parsing product data", Quelm::LogLevel::error), 0);
}

TEST_F (CatalogueRoad, AFailureWhileBuildingIsLoggedAndKeepsWhatWasBuilt)
{
    startServer (parse (R"({ "owned": {
        "families": [ "ALPHA", "BETA" ],
        "familyNames": { "ALPHA": "Alpha", "BETA": "Beta" },
        "categories": { "ALPHA": [ "exp" ], "BETA": [ "exp" ] },
        "data": { "ALPHA": { "exp": [ { "PRODUCT_ID": 1, "HAS_CONTENT": false } ] },
                  "BETA": { "exp": [ { "PRODUCT_ID": 2, "HAS_CONTENT": false } ] } }
    } })"));
    makeManager();
    // The recorder throws from familyChanged(), which puts an exception in the middle of the
    // manager's building: Alpha has been announced, Beta is being announced.
    recorder.throwOnFamily = "Beta";
    LogWatch log;
    loadProducts();

    EXPECT_EQ (log.count ("Error parsing product data", Quelm::LogLevel::error), 1);
    EXPECT_EQ (recorder.productsChangedCalls, 1); // only the reset's
    EXPECT_TRUE (manager->getFamilies().contains ("Alpha"));
    // Empty although Alpha owns product 1: the failure strikes while families are announced,
    // before any product has been entered.
    EXPECT_TRUE (manager->getProductIds().isEmpty());
}

//==============================================================================
namespace
{
// A failed ASSERT returns from this helper only. The test is marked as failed but runs on, so
// later failures may just follow from the first.
void write (const juce::File& file, const juce::String& text)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (text));
}

// symlink() stores the path without looking at it, so the target need not exist, which the
// dangling link below relies on. It fails if something already stands at the new name.
void link (const juce::File& target, const juce::File& at)
{
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), at.getFullPathName().toRawUTF8()), 0);
}
} // namespace

// Tests the delete and rename lists on a library that is ready before the server and manager
// exist. A test lays out its files, then calls receive(), after which the lists have been carried
// out and the disk can be compared at once.
class ServerListsRoad : public CatalogueRoad
{
protected:
    /** The flagship's library, with its deep check done so that no first run
        touches it. */
    void SetUp() override
    {
        ASSERT_TRUE (library.createDirectory());
        writeFamilySetting ("Pelorin", "/library_folder", library.getFullPathName());

        Quelm::JsonFile familySettings (ProductManager::getFamilySettingsFile ("Pelorin"));
        familySettings.set ("/deep_verified", true);
        ASSERT_TRUE (familySettings.save());
    }

    /** The list arrives and every job it queued on pool A has run. */
    void receive (const juce::StringArray& deleteList, const juce::StringArray& renameList)
    {
        // Files and the LogWatch must be in place before this call, because the lists run and log
        // their refusals within it.
        startServer (catalogueWithLists (deleteList, renameList));
        makeManager();
        loadProducts();
        waitForPoolA();
    }

    // The base class is built first, so its private root already exists when this path is formed
    // from it.
    const juce::File library = root.get().getChildFile ("Library Folder");
};

TEST_F (ServerListsRoad, RenamesStayInTheirFolderAndNeverGoIntoAroundOrOntoTheirSource)
{
    write (library.getChildFile ("Skins/Graphite.zip"), "skin");
    write (library.getChildFile ("Skins/Deep/Inner.zip"), "inner");
    write (library.getChildFile ("Skins/Old/Steel.zip"), "steel");

    struct Refused
    {
        const char* entry;
        const char* why;
    };

    // Each entry has the reason expected in the log. With the library as the source, Skins/x/ lies
    // within it, so the move would feed on its own results. Moving Skins/Deep/ onto Skins/ is the
    // reverse: the target already contains the source. The last entry treats a file as if it were
    // a folder.
    const Refused refused[] = {
        { "$pelorin$/ > $pelorin$/Skins/x/", "its new place lies inside its source" },
        { "$pelorin$/Skins/ > $tmp$/x/", "it would leave the folder it starts in" },
        { "$pelorin$/Skins/Deep/ > $pelorin$/Skins/", "its new place holds its source" },
        { "$pelorin$/Skins/Graphite.zip > $pelorin$/Skins/Graphite.zip", "it names its own source" },
        { "$pelorin$/Skins/Graphite.zip > $pelorin$/Skins/Graphite.zip/x.zip", "its new place lies inside its source" },
    };

    juce::StringArray renames;
    for (auto& r : refused)
        renames.add (r.entry);
    renames.add ("$pelorin$/Skins/Old/ > $pelorin$/Skins/New/"); // a sound one still runs

    LogWatch log;
    receive ({}, renames);

    EXPECT_EQ (library.getChildFile ("Skins/Graphite.zip").loadFileAsString(), "skin");
    EXPECT_EQ (library.getChildFile ("Skins/Deep/Inner.zip").loadFileAsString(), "inner");
    EXPECT_EQ (library.getChildFile ("Skins/New/Steel.zip").loadFileAsString(), "steel");
    EXPECT_FALSE (library.getChildFile ("Skins/Old").exists());
    // A refused rename must not leave even an empty target folder behind.
    EXPECT_FALSE (library.getChildFile ("Skins/x").exists());
    EXPECT_FALSE (juce::File (manager->expandPath ("$tmp$/x")).exists());

    for (auto& r : refused)
        EXPECT_EQ (log.count ("Refused to rename " + Quelm::quotedForLog (r.entry) + ": " + r.why, Quelm::LogLevel::error), 1)
            << r.entry;
}

TEST_F (ServerListsRoad, RenamesLeaveTheUsersLinksAndStayOnTheirSide)
{
    // The user keeps "Extras" on another drive and links a file from there.
    const auto otherDrive = root.get().getChildFile ("Other Drive");
    write (otherDrive.getChildFile ("Extras/a.txt"), "a");
    write (otherDrive.getChildFile ("Extras/sub/b.txt"), "b");
    write (otherDrive.getChildFile ("file.txt"), "linked");
    // Four links, each in its own role: a linked folder, a link to a file, a link to nothing, and
    // further down a link inside an ordinary folder that is itself renamed.
    link (otherDrive.getChildFile ("Extras"), library.getChildFile ("Extras"));
    link (otherDrive.getChildFile ("file.txt"), library.getChildFile ("linked.txt"));
    link (otherDrive.getChildFile ("nowhere.txt"), library.getChildFile ("dangling.txt"));
    write (library.getChildFile ("x.txt"), "x");
    write (library.getChildFile ("y.txt"), "y");
    write (library.getChildFile ("Folder/r.txt"), "r");
    link (otherDrive.getChildFile ("file.txt"), library.getChildFile ("Folder/lnk.txt"));

    // In turn: the source is a link, the file would leave the linked folder, the file would enter
    // it, the source is a link to a file, and the new name is taken by a link that leads nowhere.
    // That last one looks free to a check that follows links, yet the name is in use.
    const juce::StringArray refused {
        "$pelorin$/Extras/ > $pelorin$/Moved/",
        "$pelorin$/Extras/a.txt > $pelorin$/a.txt",
        "$pelorin$/x.txt > $pelorin$/Extras/x.txt",
        "$pelorin$/linked.txt > $pelorin$/renamed.txt",
        "$pelorin$/y.txt > $pelorin$/dangling.txt",
    };

    auto renames = refused;
    renames.add ("$pelorin$/Extras/sub/ > $pelorin$/Extras/sub2/"); // on the link's side
    renames.add ("$pelorin$/Folder/ > $pelorin$/Folder2/");         // the link in it stays

    LogWatch log;
    receive ({}, renames);

    EXPECT_TRUE (library.getChildFile ("Extras").isSymbolicLink());
    EXPECT_TRUE (library.getChildFile ("linked.txt").isSymbolicLink());
    EXPECT_TRUE (library.getChildFile ("dangling.txt").isSymbolicLink());
    EXPECT_TRUE (library.getChildFile ("Folder/lnk.txt").isSymbolicLink());

    // The whole other drive is compared, so stray changes show up too. The one difference is that
    // sub has become sub2, with b.txt in it.
    EXPECT_EQ (contentOf (otherDrive), juce::StringArray ({ "Extras", "Extras/a.txt = a", "Extras/sub2", "Extras/sub2/b.txt = b",
                                           "file.txt = linked" }));

    for (auto* gone : { "Moved", "a.txt", "Extras/x.txt", "renamed.txt", "Folder/r.txt" })
        EXPECT_FALSE (library.getChildFile (gone).exists()) << gone;

    EXPECT_EQ (library.getChildFile ("x.txt").loadFileAsString(), "x");
    EXPECT_EQ (library.getChildFile ("y.txt").loadFileAsString(), "y");
    EXPECT_EQ (library.getChildFile ("Folder2/r.txt").loadFileAsString(), "r");

    for (auto& entry : refused)
        EXPECT_EQ (log.count ("Refused to rename " + Quelm::quotedForLog (entry), Quelm::LogLevel::error), 1) << entry;

    // The folder's rename is not refused as a whole: r.txt moves, and the link that stays behind
    // gets an error of its own under its full path instead of under the list's entry. Folder
    // therefore remains, holding just the link.
    EXPECT_EQ (log.count ("Refused to rename " + Quelm::quotedForLog (library.getChildFile ("Folder/lnk.txt").getFullPathName()),
                   Quelm::LogLevel::error),
        1);
}

// The library's top is open to all: what stands at a new name decides over
// the user's file only when it is the user's own.
TEST_F (ServerListsRoad, ARenameOntoAnEntryThatIsNotTheUsersOwnFileKeepsTheUsersCopyAndNamesTheEntry)
{
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    // 01777 is the mode of /tmp: anyone may add entries, but the sticky bit lets only an entry's
    // owner, the folder's owner or root remove or rename them.
    ASSERT_EQ (::chmod (library.getFullPathName().toRawUTF8(), 01777), 0);
    write (library.getChildFile ("theirs-old.fxp"), "mine");
    write (library.getChildFile ("linked-old.fxp"), "mine too");
    write (library.getChildFile ("linked-new.fxp"), "");
    // A hard link gives the empty file a second name, so its link count is 2. It belongs to the
    // user, yet replacing it under one name would part it from the other.
    ASSERT_EQ (::link (library.getChildFile ("linked-new.fxp").getFullPathName().toRawUTF8(),
                   library.getChildFile ("kept.fxp").getFullPathName().toRawUTF8()),
        0);
    write (library.getChildFile ("theirs-new.fxp"), "");
    other.giveAway (library.getChildFile ("theirs-new.fxp"));

    // The log must name the owner in both cases. For the first that is the other user; for the
    // second it is the user running the test, since there the second name and not the owner is the
    // reason.
    const struct
    {
        const char* from;
        const char* to;
        juce::String owner;
        const char* what;
    } cases[] = {
        { "theirs-old.fxp", "theirs-new.fxp", other.login(), "a file" },
        { "linked-old.fxp", "linked-new.fxp", platform::TrustRule::loginNameOf (::geteuid()), "a file of several names" },
    };

    juce::StringArray renames;
    for (const auto& c : cases)
        renames.add ("$pelorin$/" + juce::String (c.from) + " > $pelorin$/" + c.to);

    LogWatch log;
    receive ({}, renames);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.to);
        // Both sources begin with "mine", and both targets were made empty, so a size of 0 shows
        // that nothing was written over them.
        EXPECT_TRUE (library.getChildFile (c.from).loadFileAsString().startsWith ("mine"));
        EXPECT_EQ (library.getChildFile (c.to).getSize(), 0);
        EXPECT_EQ (log.count (Quelm::quotedForLog (library.getChildFile (c.to).getFullPathName()) + " is there already, "
                                  + c.what + " of the user " + c.owner,
                       Quelm::LogLevel::error),
            1);
    }
}

TEST_F (ServerListsRoad, TheDeleteListRunsBeforeTheRenameListWhateverTheTiming)
{
    // b.txt is outdated and a.txt takes its name; c.txt is both deleted and
    // renamed. In the list's order the delete list comes first.
    const juce::StringArray deleteList { "$pelorin$/Extras/b.txt", "$pelorin$/Extras/c.txt" };
    const juce::StringArray renameList { "$pelorin$/Extras/a.txt > $pelorin$/Extras/b.txt",
        "$pelorin$/Extras/c.txt > $pelorin$/Extras/d.txt" };
    const auto extras = library.getChildFile ("Extras");

    startServer (catalogueWithLists (deleteList, renameList));
    makeManager();

    // Once as it comes, once with pool A busy while the list arrives.
    for (const bool poolBusy : { false, true })
    {
        SCOPED_TRACE (poolBusy ? "pool A busy" : "pool A free");
        // The files are laid out afresh because the first round has used them up. Server and
        // manager stay the same, so the second load must carry out the lists again.
        extras.deleteRecursively();
        write (extras.getChildFile ("a.txt"), "new");
        write (extras.getChildFile ("b.txt"), "outdated");
        write (extras.getChildFile ("c.txt"), "listed twice");
        const auto before = contentOf (extras);
        auto release = std::make_shared<juce::WaitableEvent>();

        if (poolBusy)
        {
            // These are the steps of loadProducts(), taken apart to slip the blocker in. It has to
            // come after stopAll(), which clears waiting work, and before refreshProducts(), so
            // that the jobs of the lists queue up behind it. The old "data_loaded" goes first, or
            // the wait would end at once.
            recorder.actions.removeString ("data_loaded");
            manager->reset();
            manager->stopAll();
            ProductManagerTestAccess::addToPoolA (*manager, new product_tests::PoolBlocker (release));
            manager->refreshProducts();
            ASSERT_TRUE (pumpUntil ([this]
                {
                    return recorder.actions.contains ("data_loaded");
                },
                30000));

            // Neither list has run beside the pool.
            EXPECT_EQ (contentOf (extras), before);
            release->signal();
        }
        else
        {
            loadProducts();
        }

        waitForPoolA();
        // Deleting first removes b.txt and c.txt, then a.txt becomes b.txt, and the rename of
        // c.txt finds no source. The other way round, c.txt would live on as d.txt and the delete
        // list would remove whatever then stood at b.txt.
        EXPECT_EQ (contentOf (extras), juce::StringArray ({ "b.txt = new" }));
    }
}
