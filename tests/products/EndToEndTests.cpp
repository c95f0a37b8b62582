#include "platform/InstallerPackage.h"
#include "platform/Locations.h"
#include "products/FirstRunState.h"
#include "support/Crc32c.h"
#include "support/SystemQueries.h"
#include "tests/demo/DemoCatalogue.h"
#include "tests/products/CatalogueRoad.h"
#include "tests/products/ProductTestSupport.h"
#include "tests/support/ScopedDirectLauncher.h"

#include <atomic>
#include <map>
#include <tuple>

// The application's road through the product manager, in one process: the
// demo catalogue on the local content server (sign-in, owned products, file
// lists), its files over HTTP/2 from nghttpd, its packages installed by the
// quelm-installer below the test's root, and the states kept between runs.

namespace
{
using namespace testing_support;
using demo_catalogue::factoryLibraryId;
using demo_catalogue::pelorinId;
using product_tests::LogWatch;
using product_tests::waitMs;
using testing_support::ScopedDirectLauncher;

/** "lastKnownState.json" as id -> (status, completion, verifiedAgainst, presetFolder, sampleFolder). */
using SavedStates = std::map<int, std::tuple<int, double, juce::String, juce::String, juce::String>>;

SavedStates readSavedStates()
{
    SavedStates states;
    const auto parsed = juce::JSON::parse (applicationDataFolder().getChildFile ("lastKnownState.json"));

    if (auto* elements = parsed.getArray())
        for (auto& e : *elements)
            states[(int) e["id"]] = { (int) e["status"], (double) e["completion"], e["verifiedAgainst"].toString(),
                e["presetFolder"].toString(), e["sampleFolder"].toString() };

    return states;
}

juce::int64 seconds (juce::Time time) { return time.toMilliseconds() / 1000; }

//==============================================================================
class EndToEnd : public product_tests::CatalogueRoad
{
protected:
    void SetUp() override
    {
        prepare();
        if (HasFatalFailure())
            return;

        start();
    }

    /** The demo catalogue on its servers, and the user's settings. */
    void prepare()
    {
        demo_catalogue::Sizes sizes;
        sizes.smallFiles = 40; // several rounds of the eight parallel transfers
        catalogue = demo_catalogue::make (demo.get(), sizes);
        ASSERT_TRUE (catalogue.isObject());

        // The file lists send the downloads to nghttpd, which speaks only HTTP/2.
        files = std::make_unique<Http2FileServer> (demo / "static");
        catalogue.getDynamicObject()->setProperty ("fileBase", files->url());

        startServer (catalogue, demo / "static");
        if (HasFatalFailure())
            return;

        // The user has switched VST2 off on the formats page.
        settings.set ("/formats/vst2", false);
        ASSERT_TRUE (settings.save());
    }

    /** The application's start: the manager with its metadata fetcher, and
        the account's products loaded. */
    void start (bool automaticUpdates = false)
    {
        makeManager();
        manager->setAutoUpdate (automaticUpdates);
        manager->selfUpdateQuitHandler = [this]
        {
            ++quitRequests;
        };
        attachMetadata();
        loadProducts();
    }

    /** Runs the loop until the metadata fetcher has brought every product's
            data into the cache and the checks that follow have settled every
            product's state. */
    void waitForProductData()
    {
        ASSERT_TRUE (pumpUntil ([&]
            {
                for (auto id : manager->getProductIds())
                    if (manager->getProduct (id).state.load() == ProductState::unknown)
                        return false;

                return true;
            },
            waitMs))
            << describeStates();

        for (auto id : manager->getProductIds())
            EXPECT_TRUE (Metadata::getProductInfoFile (id).existsAsFile()) << id;
    }

    bool isIdle() const
    {
        return manager->getQueueSize() == 0 && ! manager->isInstallerRunning();
    }

    /** Runs the loop until nothing is queued or installing and every listed
            product is installed, or until an error reached the listeners. */
    void waitUntilInstalled (std::initializer_list<int> ids, bool errorsExpected = false)
    {
        const auto done = [&]
        {
            if (! isIdle())
                return false;

            for (auto id : ids)
            {
                const auto& product = manager->getProduct (id);
                if (product.state.load() != ProductState::installed
                    || product.action.load() != product::Instance::ProdAction::none)
                    return false;
            }

            return true;
        };

        const bool finished = pumpUntil ([&]
            {
                return done() || (! errorsExpected && ! recorder.errors.isEmpty());
            },
            waitMs);

        if (! errorsExpected)
        {
            ASSERT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n");
        }

        ASSERT_TRUE (finished) << describeStates();
    }

    /** The user's verify command, to its end. */
    void verify (int id)
    {
        manager->verifyProduct (id, true, true);
        ASSERT_TRUE (pumpUntil ([&]
            {
                return isIdle()
                       && manager->getProduct (id).action.load() == product::Instance::ProdAction::none;
            },
            waitMs));
    }

    juce::String describeStates() const
    {
        juce::String text;
        for (auto id : manager->getProductIds())
            text << id << ": state " << (int) manager->getProduct (id).state.load()
                 << ", action " << (int) manager->getProduct (id).action.load() << "\n";
        return text;
    }

    juce::File library() const { return juce::File (manager->getContentFolder ("Pelorin")); }

    const juce::var& listedFiles (int id) const
    {
        return catalogue["fileLists"][juce::Identifier (juce::String (id))]["files"];
    }

    juce::File pathOf (const juce::var& entry) const
    {
        return library().getChildFile (entry["NAME"].toString().fromFirstOccurrenceOf ("$pelorin$/", false, false));
    }

    juce::var productRecord (int id) const
    {
        for (auto& record : demo_catalogue::allProducts (catalogue["owned"]))
            if ((int) record["PRODUCT_ID"] == id)
                return record;

        return {};
    }

    ScopedDirectLauncher launcher;
    TempFolder demo;
    std::atomic<int> quitRequests { 0 }; // by the self-update before a download, on a pool thread
    juce::var catalogue;
    std::unique_ptr<Http2FileServer> files;
};
} // namespace

//==============================================================================
TEST_F (EndToEnd, TheFlagshipAndItsLibraryArriveOverHttp2AndInstallTheAllowedFormats)
{
    EXPECT_EQ (manager->getFamilies(), juce::StringArray ({ "Brenmar", "Orvant", "Pelorin" }));
    EXPECT_EQ (manager->getProductIds(), juce::Array<int> ({ 1001, 1101, 1102, 1103, 2001, 2101, 2102, 3001 }));
    EXPECT_FALSE (manager->pluginFormats.vst2);
    EXPECT_TRUE (manager->pluginFormats.vst3);

    waitForProductData();
    ASSERT_FALSE (HasFatalFailure());
    for (auto id : manager->getProductIds())
        EXPECT_EQ (manager->getProduct (id).state.load(), ProductState::notInstalled) << id;

    // The library's card: it is queued first, then the plug-in it requires.
    manager->download (factoryLibraryId, false);
    EXPECT_EQ (manager->getQueuePosition (factoryLibraryId), 0);
    EXPECT_EQ (manager->getQueuePosition (pelorinId), 1);

    waitUntilInstalled ({ factoryLibraryId, pelorinId });
    ASSERT_FALSE (HasFatalFailure());

    // Every listed file, as the list describes it.
    const auto& listed = listedFiles (factoryLibraryId);
    ASSERT_GE (listed.size(), 40);
    for (auto& entry : *listed.getArray())
    {
        const auto file = pathOf (entry);
        SCOPED_TRACE (file.getFullPathName().toStdString());
        ASSERT_TRUE (file.existsAsFile());

        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        EXPECT_EQ ((juce::int64) bytes.getSize(), (juce::int64) entry["SIZE"]);
        EXPECT_EQ ((juce::int64) Quelm::crc32c (bytes), (juce::int64) entry["CRC32C"]);
        EXPECT_EQ (seconds (file.getLastModificationTime()), seconds (juce::Time::fromISO8601 (entry["MTIME"].toString())));
    }

    // Exactly the allowed formats of the plug-in, in the listed version.
    const auto version = productRecord (pelorinId)["VERSION"].toString();
    ASSERT_EQ (version, "3.2.1");
    for (const auto& format : platform::InstallerPackage::getPluginFormats())
    {
        const auto folder = platform::Locations::system (format.folder);
        const auto bundle = folder.getChildFile (juce::String ("Pelorin") + format.extension);
        SCOPED_TRACE (bundle.getFullPathName().toStdString());

        if (juce::String (format.name) == "vst2")
        {
            EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
            continue;
        }

        EXPECT_TRUE (bundle.isDirectory());
        EXPECT_EQ (Quelm::getBundleVersion (bundle), version);
    }

    const Quelm::JsonFile familySettings (ProductManager::getFamilySettingsFile ("Pelorin"));
    EXPECT_EQ (familySettings.get<juce::String> ("/version", {}), version);
    EXPECT_FALSE (platform::Locations::temporaryFolder().getChildFile ("Pelorin_3.2.1.pkg").exists());

    // The content server gave the file lists, with the session, and none of the files.
    bool listsWithSession = false;
    for (auto& request : server->requests())
    {
        const auto path = request["path"].toString();
        EXPECT_FALSE (path.startsWith ("/files/content/") || path.startsWith ("/files/packages/")) << path;

        if (path == "/products/urls/3.1.11/mac/" + juce::String (factoryLibraryId) + "/")
            listsWithSession = request["cookies"].hasProperty ("ardeno_session");
    }
    EXPECT_TRUE (listsWithSession);

    for (auto id : { factoryLibraryId, pelorinId })
        EXPECT_TRUE (recorder.actions.contains ("flash:finished:" + juce::String (id))) << id;
}

TEST_F (EndToEnd, VerificationFollowsTheDiskAndStatesOutliveTheRun)
{
    waitForProductData();
    ASSERT_FALSE (HasFatalFailure());
    manager->download (factoryLibraryId, false);
    waitUntilInstalled ({ factoryLibraryId, pelorinId });
    ASSERT_FALSE (HasFatalFailure());

    // A deep check of untouched files changes nothing.
    for (auto id : { factoryLibraryId, pelorinId })
    {
        verify (id);
        ASSERT_FALSE (HasFatalFailure());
        EXPECT_EQ (manager->getProduct (id).state.load(), ProductState::installed) << id;
    }

    // A preset whose bytes changed under its listed size and time is only
    // found by reading it.
    const auto& entry = listedFiles (factoryLibraryId)[3];
    const auto preset = pathOf (entry);
    juce::MemoryBlock original;
    ASSERT_TRUE (preset.loadFileAsData (original));
    auto damaged = original;
    static_cast<char*> (damaged.getData())[damaged.getSize() / 2] ^= 0x5a;
    ASSERT_TRUE (preset.replaceWithData (damaged.getData(), damaged.getSize()));
    ASSERT_TRUE (preset.setLastModificationTime (juce::Time::fromISO8601 (entry["MTIME"].toString())));

    {
        LogWatch log;
        verify (factoryLibraryId);
        ASSERT_FALSE (HasFatalFailure());
        EXPECT_EQ (manager->getProduct (factoryLibraryId).state.load(), ProductState::updateAvailable);
        EXPECT_EQ (log.count ("Pelorin Factory Library: Content mismatch: 1", Quelm::LogLevel::error), 1);
    }

    // The update fetches the file again.
    manager->download (factoryLibraryId, false);
    waitUntilInstalled ({ factoryLibraryId });
    ASSERT_FALSE (HasFatalFailure());
    juce::MemoryBlock restored;
    ASSERT_TRUE (preset.loadFileAsData (restored));
    EXPECT_TRUE (restored == original) << "the update reported success and left the damaged preset in place";

    // Quit: the next run finds the states without looking at a file.
    std::map<int, ProductState> before;
    for (auto id : manager->getProductIds())
        before[id] = manager->getProduct (id).state.load();

    const auto libraryPath = library().getFullPathName();
    manager.reset();
    const auto saved = readSavedStates();
    ASSERT_EQ (saved.size(), before.size());
    const auto& [status, completion, verifiedAgainst, presetFolder, sampleFolder] = saved.at (factoryLibraryId);
    EXPECT_EQ (status, (int) ProductState::installed);
    EXPECT_EQ (completion, 1.0);
    EXPECT_EQ (verifiedAgainst, productRecord (factoryLibraryId)["LAST_MODIFICATION"].toString());
    EXPECT_EQ (presetFolder, libraryPath + "/Presets/Factory Presets");
    EXPECT_EQ (sampleFolder, libraryPath + "/Samples/Factory");

    makeManager();
    loadProducts();
    ASSERT_FALSE (HasFatalFailure());
    for (auto& [id, state] : before)
        EXPECT_EQ (manager->getProduct (id).state.load(), state) << id;
    EXPECT_EQ (before.at (pelorinId), ProductState::installed);

    // A run that never signs in has no catalogue, and forgets nothing.
    manager.reset();
    const auto remembered = readSavedStates();
    for (auto& [id, state] : before)
        EXPECT_EQ (std::get<0> (remembered.at (id)), (int) state) << id;

    makeManager();
    EXPECT_TRUE (manager->getProductIds().isEmpty());
    manager.reset();
    EXPECT_EQ (readSavedStates(), remembered);
}

//==============================================================================
namespace
{
/** A machine that has the account's content from an earlier installation
    but nothing the application remembered: no states, no finished first run. */
class FreshMachine : public EndToEnd
{
protected:
    void SetUp() override
    {
        prepare();
        if (HasFatalFailure())
            return;

        writeFamilySetting ("Pelorin", "/library_folder", root.get().getChildFile ("Pelorin library").getFullPathName());

        // Part of the factory library, one preset of it damaged where only
        // reading it shows (listed size and time).
        const auto& listed = listedFiles (factoryLibraryId);
        for (int i = 0; i < 10; ++i)
        {
            const auto& entry = listed[i];
            const auto target = root.get().getChildFile ("Pelorin library").getChildFile (entry["NAME"].toString().fromFirstOccurrenceOf ("$pelorin$/", false, false));
            ASSERT_TRUE (target.getParentDirectory().createDirectory());
            ASSERT_TRUE (demo.get().getChildFile ("static").getChildFile (entry["SOURCE"].toString()).copyFileTo (target));

            if (i == 3)
            {
                juce::MemoryBlock bytes;
                ASSERT_TRUE (target.loadFileAsData (bytes));
                damagedOriginal = bytes;
                static_cast<char*> (bytes.getData())[0] ^= 0x5a;
                ASSERT_TRUE (target.replaceWithData (bytes.getData(), bytes.getSize()));
                damaged = target;
            }

            ASSERT_TRUE (target.setLastModificationTime (juce::Time::fromISO8601 (entry["MTIME"].toString())));
        }

        start (true);
    }

    juce::File damaged;
    juce::MemoryBlock damagedOriginal;
};
} // namespace

TEST_F (FreshMachine, TheFirstRunChecksWhatIsThereAndTheAutomaticUpdatesCompleteIt)
{
    LogWatch log;

    // Checked in depth once the product data is in, then brought up to date
    // with the plug-in it requires, without anyone asking.
    waitUntilInstalled ({ factoryLibraryId, pelorinId });
    ASSERT_FALSE (HasFatalFailure());

    const auto start = recorder.actions.indexOf ("firstrun:start");
    EXPECT_GE (start, 0);
    EXPECT_GT (recorder.actions.indexOf ("firstrun:end"), start);
    EXPECT_EQ (log.count ("First run verify of: Pelorin Factory Library", Quelm::LogLevel::info), 1);
    EXPECT_EQ (log.count ("Pelorin Factory Library: Content mismatch: 1", Quelm::LogLevel::error), 1);
    EXPECT_EQ (log.count ("Auto updating: Pelorin Factory Library", Quelm::LogLevel::warning), 1);
    EXPECT_TRUE (recorder.actions.contains ("flash:finished:" + juce::String (factoryLibraryId)));

    juce::MemoryBlock restored;
    ASSERT_TRUE (damaged.loadFileAsData (restored));
    EXPECT_TRUE (restored == damagedOriginal);

    for (auto family : { "Pelorin", "Brenmar" })
        EXPECT_TRUE (Quelm::JsonFile (ProductManager::getFamilySettingsFile (family)).get<bool> ("/deep_verified", false))
            << family;

    // Orvant has no content, so no shared settings: the note is the user's own.
    EXPECT_TRUE (Quelm::JsonFile (settings.getFile()).get<bool> (FirstRunState::getOwnFlagKey ("Orvant"), false));
    EXPECT_FALSE (ProductManager::getFamilySettingsFile ("Orvant").exists());

    // What was never there stays for the user to choose.
    for (auto id : { 1102, 1103, 2001, 2101, 3001 })
        EXPECT_EQ (manager->getProduct (id).state.load(), ProductState::notInstalled) << id;
}

namespace
{
/** The road with a new version of the application on the content server. */
class SelfUpdate : public EndToEnd
{
protected:
    void SetUp() override
    {
        prepare();
        if (HasFatalFailure())
            return;

        // Made before the manager's threads run: JUCE's child process
        // allocates between fork and exec, which can hang on a lock that
        // another thread held at the fork.
        const auto package = demo.get().getChildFile ("static/updates/Ardeno-3.2.0.pkg");
        ASSERT_TRUE (package.getParentDirectory().createDirectory());
        const auto made = demo_catalogue::runProcess ({ demo_catalogue::installerTool().getFullPathName(), "--make-package",
            package.getFullPathName(), "--name", "Ardeno", "--version", "3.2.0", "--formats", "clap" });
        ASSERT_EQ (made.exitCode, 0) << made.output;

        start();
    }
};
} // namespace

TEST_F (SelfUpdate, AnUpdateOfferedByTheServerRunsBeforeTheDownloads)
{
    waitForProductData();
    ASSERT_FALSE (HasFatalFailure());

    const auto offer = [&] (const juce::String& version)
    {
        auto* update = new juce::DynamicObject();
        update->setProperty ("version", version);
        update->setProperty ("url_mac", "{{server}}/files/updates/Ardeno-3.2.0.pkg");
        catalogue.getDynamicObject()->setProperty ("update", juce::var (update));
        server->setCatalogue (catalogue);
        server->reset();
        recorder.errors.clear();
    };

    const auto waitForIdlePools = [&]
    {
        ASSERT_TRUE (pumpUntil ([&]
            {
                return isIdle() && ProductManagerTestAccess::poolBJobs (*manager) == 0;
            },
            waitMs));
    };

    const auto packageRequests = [&]
    {
        int count = 0;
        for (auto& request : server->requests())
            if (request["path"].toString() == "/files/updates/Ardeno-3.2.0.pkg")
                ++count;
        return count;
    };

    const auto updatedBundle = platform::Locations::system ("/Library/Audio/Plug-Ins/CLAP/Ardeno.clap");

    // The version that runs already ("3.1.11.0" is 3.1.11): no update, the downloads go on.
    offer ("3.1.11.0");
    manager->download (1103, false);
    waitUntilInstalled ({ 1103, pelorinId });
    ASSERT_FALSE (HasFatalFailure());
    EXPECT_EQ (packageRequests(), 0);
    waitForIdlePools();

    // A package cut short is never installed; the user is told, and the downloads go on.
    offer ("3.2.0");
    server->addFault ("/files/updates/", juce::JSON::parse (R"({"cut": true})"));
    manager->download (1102, false);
    waitUntilInstalled ({ 1102 }, true);
    ASSERT_FALSE (HasFatalFailure());
    EXPECT_EQ (recorder.errors, juce::StringArray ({ "Quelm Ardeno is out of date and will now update.",
                                    "Quelm Ardeno could not be updated. The downloads go on; please try the update again later." }));
    EXPECT_EQ (quitRequests.load(), 0);
    EXPECT_FALSE (updatedBundle.exists());
    waitForIdlePools();

    // An unattended install leaves the update to the user and goes on.
    offer ("3.2.0");
    manager->unattended = true;
    {
        LogWatch log;
        manager->download (3001, false);
        waitUntilInstalled ({ 3001 });
        ASSERT_FALSE (HasFatalFailure());
        EXPECT_EQ (log.count ("Quelm Ardeno is out of date - update it on this machine. Continuing.", Quelm::LogLevel::info), 1);
        EXPECT_EQ (packageRequests(), 0);
    }
    manager->unattended = false;
    waitForIdlePools();

    // A whole package is installed, the application quits, and the
    // downloads queued behind the update are dropped.
    offer ("3.2.0");
    manager->download (2101, false);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return quitRequests > 0 && isIdle()
                   && manager->getProduct (2101).action.load() == product::Instance::ProdAction::none
                   && manager->getProduct (2001).action.load() == product::Instance::ProdAction::none;
        },
        waitMs))
        << describeStates();
    EXPECT_EQ (quitRequests.load(), 1);
    EXPECT_EQ (packageRequests(), 1);
    EXPECT_TRUE (updatedBundle.isDirectory());
    EXPECT_EQ (recorder.errors, juce::StringArray ({ "Quelm Ardeno is out of date and will now update." }));
    for (auto id : { 2101, 2001 })
        EXPECT_EQ (manager->getProduct (id).state.load(), ProductState::notInstalled) << id;
    for (auto& request : server->requests())
        EXPECT_FALSE (request["path"].toString().startsWith ("/products/urls/")) << "no file list after the update";
}
