#include "platform/InstallerPackage.h"
#include "platform/Locations.h"
#include "support/Crc32c.h"
#include "support/SystemQueries.h"
#include "tests/demo/DemoCatalogue.h"
#include "tests/products/CatalogueRoad.h"
#include "tests/support/ScopedDirectLauncher.h"

#include <map>
#include <tuple>

// The application's road through the product manager, in one process: the
// demo catalogue on the local content server (sign-in, owned products, file
// lists), its files over HTTP/2 from nghttpd, its packages installed by the
// quelm-installer below the test's root, and the states kept between runs.

namespace
{
using namespace testing_support;
using product_tests::LogWatch;
using testing_support::ScopedDirectLauncher;

constexpr int pelorinId = 1001;        // the flagship's plug-in package; requires its factory library
constexpr int factoryLibraryId = 1101; // presets and samples; requires Pelorin
constexpr int waitMs = 120000;         // only a failure waits this long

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

        makeManager();
        loadProducts();
    }

    /** What the metadata fetcher does once the products are loaded: each
            product's JSON into the cache, then a file-list update and a
            verification, which settle every product's state. */
    void fetchProductInfo()
    {
        for (auto id : manager->getProductIds())
        {
            if (! manager->isFirstMainProduct (id))
                continue;

            ++pending;
            signIn->serverGet (contentServerUrl() + "/products/list/mac/" + juce::String (id) + ".json",
                [this, id] (Quelm::DownloadManager::DownloadResult result)
                {
                    --pending;
                    ASSERT_TRUE (result.ok) << id;

                    const auto cached = applicationDataFolder().getChildFile ("cache/products/" + juce::String (id) + ".json");
                    ASSERT_TRUE (cached.getParentDirectory().createDirectory());
                    ASSERT_TRUE (cached.replaceWithData (result.data.getData(), result.data.getSize()));

                    manager->updateFileList (manager->getProduct (id));
                    manager->verifyProduct (id, false, false);
                });
        }

        ASSERT_TRUE (pumpUntil ([&]
            {
                if (pending > 0)
                    return false;

                for (auto id : manager->getProductIds())
                    if (manager->getProduct (id).state.load() == ProductState::unknown)
                        return false;

                return true;
            },
            waitMs));
    }

    bool isIdle() const
    {
        return manager->getQueueSize() == 0 && ! manager->isInstallerRunning();
    }

    /** Runs the loop until nothing is queued or installing and every listed
            product is installed, or until an error reached the listeners. */
    void waitUntilInstalled (std::initializer_list<int> ids)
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
                return done() || ! recorder.errors.isEmpty();
            },
            waitMs);
        ASSERT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n");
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
    int pending = 0; // product JSON requests not yet answered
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

    fetchProductInfo();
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
    fetchProductInfo();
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
