#include "support/Crc32c.h"
#include "tests/demo/DemoCatalogue.h"
#include "tests/products/CatalogueRoad.h"
#include "tests/support/DiskDamage.h"

// The product manager keeps its word about the library: what it calls
// installed is what the lists say, whatever happened on the server or on the
// disk since the last run, and no product's list can damage another product.
// The demo catalogue on the local content server, its files over HTTP/2 from
// nghttpd, and a new manager for each run of the application.

namespace
{
using namespace testing_support;
using demo_catalogue::essentialsId;
using demo_catalogue::factoryLibraryId;
using product_tests::LogWatch;
using product_tests::waitMs;

juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (auto& [name, value] : members)
        o->setProperty (name, value);
    return juce::var (o);
}

juce::MemoryBlock libraryFileBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

class LibraryIntegrity : public product_tests::CatalogueRoad
{
protected:
    void SetUp() override
    {
        catalogue = demo_catalogue::make (demo.get());
        ASSERT_TRUE (catalogue.isObject());

        // The expansions alone: their plug-ins would only add installer runs.
        for (auto& product : demo_catalogue::allProducts (catalogue["owned"]))
            product.getDynamicObject()->setProperty ("ARDENO_REQUIREMENTS", juce::Array<juce::var>());

        files = std::make_unique<Http2FileServer> (demo / "static");
        catalogue.getDynamicObject()->setProperty ("fileBase", files->url());

        startServer (catalogue, demo / "static");
        if (HasFatalFailure())
            return;

        // The first run's deep checks are done: what follows is every later run's quick look.
        for (auto family : { "Pelorin", "Brenmar", "Orvant" })
            markChecked (family);

        run();
    }

    static void markChecked (const juce::String& family)
    {
        Quelm::JsonFile familySettings (ProductManager::getFamilySettingsFile (family));
        familySettings.set ("/deep_verified", true);
        ASSERT_TRUE (familySettings.save());
    }

    /** A run of the application: a new manager, the product list and the
        product data, until every product's state is known. */
    void run()
    {
        // The last run saves its states as it ends, before the next one reads them.
        metadata.reset();
        manager.reset();
        makeManager();
        attachMetadata();
        loadProducts();
        ASSERT_FALSE (HasFatalFailure());

        ASSERT_TRUE (pumpUntil ([&]
            {
                for (auto id : manager->getProductIds())
                    if (manager->getProduct (id).state.load() == ProductState::unknown)
                        return false;
                return true;
            },
            waitMs));
    }

    /** Waits until the product's check against the server's current data has
        ended (it may have ended before). */
    void waitForCheck (int id)
    {
        const auto stamp = productRecord (id)["LAST_MODIFICATION"].toString();
        ASSERT_TRUE (pumpUntil ([&]
            {
                const auto& product = manager->getProduct (id);
                return product.verifiedAgainst == stamp && product.isIdle();
            },
            waitMs));
    }

    bool isIdle() const { return manager->getQueueSize() == 0 && ! manager->isInstallerRunning(); }

    /** The user's download of the product, to its end. */
    void download (int id)
    {
        manager->download (id, false);
        ASSERT_TRUE (pumpUntil ([&]
            {
                return isIdle() && manager->getProduct (id).isIdle();
            },
            waitMs));
    }

    /** The user's quick look: a check without reading the files. */
    void check (int id)
    {
        // A product that a new run remembers as installed waits for its list.
        // Asked only once nothing checks or changes the product: a request
        // that comes meanwhile may be dropped or queued behind an automatic
        // check (of product data that came late), whose end would pass for
        // the end of this one. What such a check posted is handled first.
        ASSERT_TRUE (pumpUntilDelivered ([&]
            {
                const auto& product = manager->getProduct (id);
                return ! manager->getFileList (product)->files.empty() && product.isIdle() && isIdle()
                       && ! manager->isCheckingProducts();
            },
            waitMs));
        manager->getProduct (id).verifiedAgainst = {};
        manager->verifyProduct (id, false, false);
        waitForCheck (id);
    }

    juce::var productRecord (int id) const
    {
        for (auto& record : demo_catalogue::allProducts (catalogue["owned"]))
            if ((int) record["PRODUCT_ID"] == id)
                return record;

        return {};
    }

    juce::var listed (int id) const { return catalogue["fileLists"][juce::Identifier (juce::String (id))]["files"]; }

    /** Where an entry of a list lands in its family's library folder. */
    juce::File target (const juce::var& entry) const
    {
        const auto name = entry["NAME"].toString();
        const auto family = name.fromFirstOccurrenceOf ("$", false, false).upToFirstOccurrenceOf ("$", false, false);
        return juce::File (manager->getContentFolder (family)).getChildFile (name.fromFirstOccurrenceOf ("/", false, false));
    }

    juce::File source (const juce::var& entry) const { return (demo / "static").getChildFile (entry["SOURCE"].toString()); }

    /** A new version of the product on the server. */
    void raiseVersion (int id, const juce::String& version)
    {
        auto* record = productRecord (id).getDynamicObject();
        record->setProperty ("VERSION", version);
        record->setProperty ("LAST_MODIFICATION", "2024-09-01 10:00:00");
        server->setCatalogue (catalogue);
    }

    /** A product of the flagship's family with the listed files (name below
        "$pelorin$/", content). */
    void addProduct (int id, const juce::String& name, const std::vector<std::pair<juce::String, juce::String>>& entries)
    {
        juce::Array<juce::var> listedEntries;
        juce::int64 total = 0;

        for (auto& [relative, text] : entries)
        {
            const auto sourcePath = "content/" + juce::String (id) + "/" + relative;
            const auto file = (demo / "static").getChildFile (sourcePath);
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithText (text));
            const auto bytes = libraryFileBytes (file);
            listedEntries.add (makeObject ({ { "NAME", "$pelorin$/" + relative }, { "SOURCE", sourcePath },
                { "MTIME", "2024-05-02T09:00:00Z" }, { "SIZE", (juce::int64) bytes.getSize() },
                { "CRC32C", (juce::int64) Quelm::crc32c (bytes) } }));
            total += (juce::int64) bytes.getSize();
        }

        auto record = productRecord (factoryLibraryId).getDynamicObject()->clone();
        record->setProperty ("PRODUCT_ID", id);
        record->setProperty ("DISPLAY_NAME", name);
        catalogue["owned"]["data"]["PELORIN"]["exp"].getArray()->add (juce::var (record.get()));
        catalogue["fileLists"].getDynamicObject()->setProperty (juce::String (id),
            makeObject ({ { "files", listedEntries }, { "total_length", total } }));
        server->setCatalogue (catalogue);
    }

    TempFolder demo;
    juce::var catalogue;
    std::unique_ptr<Http2FileServer> files;
};
} // namespace

//==============================================================================
// Switched off: fails on the local servers; the same-size update is not yet shown installed.
TEST_F (LibraryIntegrity, AnUpdateThatKeepsEveryFileSizeIsInstalled)
{
    download (essentialsId);
    ASSERT_EQ (manager->getProduct (essentialsId).state.load(), ProductState::installed);

    // The new version changes the first byte of one preset: same size, same
    // listed time, a new checksum.
    const auto entry = listed (essentialsId)[0];
    auto bytes = libraryFileBytes (source (entry));
    static_cast<char*> (bytes.getData())[0] ^= 0x01;
    overwriteInPlace (source (entry), bytes);
    ASSERT_FALSE (HasFatalFailure());
    ASSERT_TRUE (source (entry).setLastModificationTime (juce::Time::fromISO8601 (entry["MTIME"].toString())));
    entry.getDynamicObject()->setProperty ("CRC32C", (juce::int64) Quelm::crc32c (bytes));
    raiseVersion (essentialsId, "1.0.1");

    run();
    ASSERT_FALSE (HasFatalFailure());
    waitForCheck (essentialsId);
    ASSERT_FALSE (HasFatalFailure());
    EXPECT_EQ (manager->getProduct (essentialsId).state.load(), ProductState::updateAvailable)
        << "a file whose listed checksum changed is read, not trusted by its size and time";

    {
        LogWatch log;
        download (essentialsId);
        ASSERT_FALSE (HasFatalFailure());
        EXPECT_TRUE (libraryFileBytes (target (entry)) == bytes) << "the update reported success and left the old bytes";
        EXPECT_EQ (log.count ("Brenmar Essentials: Download completed successfully", Quelm::LogLevel::info), 1);
        EXPECT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n");
    }

    EXPECT_EQ (manager->getProduct (essentialsId).state.load(), ProductState::installed);

    // The next run finds it whole, without reading what it knows already.
    run();
    ASSERT_FALSE (HasFatalFailure());
    waitForCheck (essentialsId);
    EXPECT_EQ (manager->getProduct (essentialsId).state.load(), ProductState::installed);
}

TEST_F (LibraryIntegrity, DamageOnDiskMakesAnInstalledProductOneToRepair)
{
    download (essentialsId);
    ASSERT_EQ (manager->getProduct (essentialsId).state.load(), ProductState::installed);

    int index = 0;

    for (auto& damage : diskDamages())
    {
        SCOPED_TRACE (damage.what);
        const auto entry = listed (essentialsId)[index++];
        const auto file = target (entry);
        const auto original = libraryFileBytes (file);
        damage.apply (file);

        // The next run shows it as a product to repair, and the repair makes it whole.
        run();
        ASSERT_FALSE (HasFatalFailure());
        ASSERT_TRUE (pumpUntil ([&]
            {
                return manager->getProduct (essentialsId).state.load() == ProductState::updateAvailable;
            },
            waitMs));

        download (essentialsId);
        ASSERT_FALSE (HasFatalFailure());
        EXPECT_TRUE (libraryFileBytes (file) == original);
        EXPECT_EQ (manager->getProduct (essentialsId).state.load(), ProductState::installed);
    }
}

TEST_F (LibraryIntegrity, TheCleanUpOfUnlistedFilesNeverDeletesAnotherProductsFiles)
{
    // A product whose first sample lies in the factory library's preset folder.
    addProduct (1104, "Pelorin Strays", { { "Presets/Factory Presets/Stray.plrs", "a sample in the wrong place" } });
    run();
    ASSERT_FALSE (HasFatalFailure());

    download (factoryLibraryId);
    ASSERT_EQ (manager->getProduct (factoryLibraryId).state.load(), ProductState::installed);
    download (1104);
    EXPECT_EQ (manager->getProduct (1104).state.load(), ProductState::installed);

    for (auto& entry : *listed (factoryLibraryId).getArray())
        EXPECT_TRUE (target (entry).existsAsFile()) << target (entry).getFullPathName();

    // Nothing goes on the next runs either: both stay whole.
    for (int i = 0; i < 2; ++i)
    {
        run();
        ASSERT_FALSE (HasFatalFailure());
        check (factoryLibraryId);
        check (1104);
        ASSERT_FALSE (HasFatalFailure());
        EXPECT_EQ (manager->getProduct (factoryLibraryId).state.load(), ProductState::installed);
        EXPECT_EQ (manager->getProduct (1104).state.load(), ProductState::installed);
    }

    // A file that no list names still goes, once every product's list is in.
    ASSERT_TRUE (pumpUntil ([&]
        {
            for (auto id : manager->getProductIds())
                if (manager->getFileList (manager->getProduct (id))->files.empty())
                    return false;
            return true;
        },
        waitMs));
    const auto stray = target (listed (factoryLibraryId)[0]).getSiblingFile ("Unlisted.fxp");
    ASSERT_TRUE (stray.replaceWithText ("left over"));
    check (1104);
    EXPECT_FALSE (stray.exists());
}

TEST_F (LibraryIntegrity, TwoListsClaimingOnePathKeepTheFileOfTheFirstProduct)
{
    LogWatch conflicts;

    // A product later in the catalogue lists a preset of the factory library with other content.
    const auto claimed = listed (factoryLibraryId)[0];
    const auto relative = claimed["NAME"].toString().fromFirstOccurrenceOf ("$pelorin$/", false, false);
    addProduct (1105, "Pelorin Impostor", { { relative, "other content under the same name" }, { "Presets/Impostor/Own.fxp", "its own preset" } });
    run();
    ASSERT_FALSE (HasFatalFailure());

    download (factoryLibraryId);
    ASSERT_EQ (manager->getProduct (factoryLibraryId).state.load(), ProductState::installed);
    const auto original = libraryFileBytes (target (claimed));

    for (int attempt = 0; attempt < 2; ++attempt)
    {
        SCOPED_TRACE (attempt);
        recorder.errors.clear();

        download (1105);
        ASSERT_FALSE (HasFatalFailure());
        EXPECT_TRUE (libraryFileBytes (target (claimed)) == original) << "the first product's file stays";
        EXPECT_EQ (recorder.errors, juce::StringArray ({ "Failed to download \"Pelorin Impostor\"." }));
        EXPECT_EQ (manager->getProduct (1105).state.load(), ProductState::updateAvailable);

        check (factoryLibraryId);
        EXPECT_EQ (manager->getProduct (factoryLibraryId).state.load(), ProductState::installed);
    }

    // Its own file did arrive; the conflict was logged once, when the lists came in.
    EXPECT_TRUE (target (listed (1105)[1]).existsAsFile());
    EXPECT_EQ (conflicts.count ("Conflicting file lists: ", Quelm::LogLevel::error), 1);
}

TEST_F (LibraryIntegrity, AnAutomaticDownloadNeverReplacesAProductsFile)
{
    download (factoryLibraryId);
    ASSERT_EQ (manager->getProduct (factoryLibraryId).state.load(), ProductState::installed);

    // The server sends its read-me over a preset of the factory library.
    const auto claimed = listed (factoryLibraryId)[0];
    const auto original = libraryFileBytes (target (claimed));
    auto* readMe = catalogue["owned"]["auto-downloads"][0].getDynamicObject();
    ASSERT_NE (readMe, nullptr);
    readMe->setProperty ("NAME", claimed["NAME"]);
    server->setCatalogue (catalogue);

    for (int i = 0; i < 2; ++i)
    {
        LogWatch log;
        run();
        ASSERT_FALSE (HasFatalFailure());
        ASSERT_TRUE (pumpUntil ([&]
            {
                return log.contains ("Automatic download not written: ");
            },
            waitMs));

        check (factoryLibraryId);
        EXPECT_TRUE (libraryFileBytes (target (claimed)) == original);
        EXPECT_EQ (manager->getProduct (factoryLibraryId).state.load(), ProductState::installed);
        EXPECT_EQ (log.count ("Automatic download not written: ", Quelm::LogLevel::error), 1);
    }
}
