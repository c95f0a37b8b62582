/*
 * Takes a ProductManager through download, install, move and removal in one long test against
 * local servers. The fixture starts the servers, builds the manager and loads the products. The
 * test then starts one job at a time and pumps until the queue, the product states and the
 * recorded actions show its end. Each stage works on what the previous one left on disk, so the
 * stages can't be reordered.
 */
#include "platform/InstallerPackage.h"
#include "platform/Locations.h"
#include "tests/demo/DemoCatalogue.h"
#include "tests/products/CatalogueRoad.h"
#include "tests/support/ScopedDirectLauncher.h"

// The demo catalogue installed for real (files over HTTP/2 from nghttpd, the
// plug-in package through the quelm-installer as root), then the flagship's
// library moved to another folder and both products uninstalled again.

namespace
{
using namespace testing_support;
using demo_catalogue::factoryLibraryId;
using demo_catalogue::pelorinId;
using product_tests::waitMs;

using Action = product::Instance::ProdAction;

// The fixture is itself a listener of the manager, because the end of a library move is reported
// through a callback.
class ProductJobsRoad : public product_tests::CatalogueRoad,
                        private ProductManager::Listener
{
protected:
    void SetUp() override
    {
        catalogue = demo_catalogue::make (demo.get());
        ASSERT_TRUE (catalogue.isObject());

        // The server's address is known only once it exists, so it is created first and its URL
        // put into the catalogue before startServer receives that.
        files = std::make_unique<Http2FileServer> (demo / "static");
        catalogue.getDynamicObject()->setProperty ("fileBase", files->url());
        startServer (catalogue, demo / "static");
        // A failed ASSERT inside startServer only leaves startServer, so SetUp has to check for it
        // and stop by itself.
        if (HasFatalFailure())
            return;

        // With VST2 off, the test later expects four bundles of the plug-in.
        settings.set ("/formats/vst2", false);
        makeManager();
        manager->addListener (this);
        loadProducts();
    }

    void TearDown() override
    {
        // SetUp can stop before the manager is made, and TearDown still runs then.
        if (manager != nullptr)
            manager->removeListener (this);
    }

    ProductState stateOf (int id) const { return manager->getProduct (id).state.load(); }
    bool isIdle (int id) const { return manager->getProduct (id).isIdle(); }

    // A recorded error ends the wait early and is checked first, so the failure shows its text and
    // not just a timeout. The asserts leave only this function, so callers check HasFatalFailure
    // afterwards.
    void waitFor (const std::function<bool()>& condition)
    {
        const bool done = pumpUntil ([&]
            {
                return condition() || ! recorder.errors.isEmpty();
            },
            waitMs);
        ASSERT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n");
        ASSERT_TRUE (done);
    }

    /** The user's deep check, to its end. */
    void verify (int id)
    {
        manager->verifyProduct (id, true, false);
        waitFor ([&]
            {
                return manager->getQueueSize() == 0 && isIdle (id);
            });
    }

    // Asks for the content folder at the time of the call, so after a move the paths lie in the
    // new library. The placeholder is cut off: "$pelorin$/Samples/a" becomes "Samples/a" below
    // that folder.
    juce::Array<juce::File> listedFiles (int id) const
    {
        juce::Array<juce::File> found;
        const auto library = juce::File (manager->getContentFolder ("Pelorin"));

        for (auto& entry : *catalogue["fileLists"][juce::Identifier (juce::String (id))]["files"].getArray())
            found.add (library.getChildFile (entry["NAME"].toString().fromFirstOccurrenceOf ("$pelorin$/", false, false)));

        return found;
    }

    static juce::File bundleOf (const platform::InstallerPackage::PluginFormat& format)
    {
        return platform::Locations::system (juce::String (format.folder) + "Pelorin" + format.extension);
    }

    void taskStateChanged (ProductManager::Task, ProductManager::State state, float) override
    {
        // Once true it stays true, so a later state can't hide the finish from waitFor.
        moveFinished = moveFinished || state == ProductManager::State::finished;
    }

    ScopedDirectLauncher launcher;
    TempFolder demo;
    juce::var catalogue;
    // Declared after demo, so the server goes before the folder it serves.
    std::unique_ptr<Http2FileServer> files;
    bool moveFinished = false;
};
} // namespace

TEST_F (ProductJobsRoad, AnInstalledLibraryMovesAndBothProductsUninstall)
{
    // What the metadata fetcher's first check would have found on a fresh machine.
    for (auto id : { pelorinId, factoryLibraryId })
        manager->getProduct (id).state = ProductState::notInstalled;

    manager->download (factoryLibraryId, false); // its requirement, the plug-in, comes too
    // The package is installed by a separate installer, so an empty queue alone does not mean that
    // both products are ready.
    waitFor ([&]
        {
            return manager->getQueueSize() == 0 && ! manager->isInstallerRunning()
                   && stateOf (pelorinId) == ProductState::installed && stateOf (factoryLibraryId) == ProductState::installed;
        });
    ASSERT_FALSE (HasFatalFailure());

    // The library moves, and the product verifies in its new place.
    const auto oldLibrary = juce::File (manager->getContentFolder ("Pelorin"));
    const auto newLibrary = root.get().getChildFile ("Second Drive/Pelorin library");
    manager->moveContentFolder ("Pelorin", newLibrary);
    waitFor ([&]
        {
            return moveFinished && manager->getQueueSize() == 0 && isIdle (factoryLibraryId);
        });
    ASSERT_FALSE (HasFatalFailure());

    EXPECT_FALSE (oldLibrary.exists());
    EXPECT_EQ (manager->getContentFolder ("Pelorin"), newLibrary.getFullPathName());
    // The state was already "installed" before the move, so only a fresh deep check says something
    // about the files in the new place.
    verify (factoryLibraryId);
    EXPECT_EQ (stateOf (factoryLibraryId), ProductState::installed);

    // The plug-in goes with every bundle it installed.
    const auto other = root.get().getChildFile ("Library/Audio/Plug-Ins/VST3/Someone Else.vst3/Contents/Info.plist");
    // A bundle of another product in a folder the plug-in also uses. It must survive the removal.
    ASSERT_TRUE (other.create());
    int bundles = 0;

    for (const auto& format : platform::InstallerPackage::getPluginFormats())
        bundles += bundleOf (format).isDirectory() ? 1 : 0;

    EXPECT_EQ (bundles, 4); // VST2 was switched off

    ASSERT_TRUE (manager->deleteProduct (pelorinId));
    // The product may be idle before the removal starts, so the recorded delete action has to be
    // there as well.
    waitFor ([&]
        {
            return recorder.actions.contains ("flash:delete:" + juce::String (pelorinId)) && isIdle (pelorinId);
        });
    ASSERT_FALSE (HasFatalFailure());

    for (const auto& format : platform::InstallerPackage::getPluginFormats())
        EXPECT_FALSE (bundleOf (format).exists()) << format.name;

    EXPECT_TRUE (other.existsAsFile());
    EXPECT_EQ (stateOf (pelorinId), ProductState::notInstalled);

    // The expansion leaves its folder with nothing it listed.
    ASSERT_TRUE (manager->deleteProduct (factoryLibraryId));
    waitFor ([&]
        {
            return recorder.actions.contains ("flash:delete:" + juce::String (factoryLibraryId)) && isIdle (factoryLibraryId);
        });
    ASSERT_FALSE (HasFatalFailure());

    for (const auto& file : listedFiles (factoryLibraryId))
        EXPECT_FALSE (file.exists()) << file.getFullPathName();

    // Only the listed files go; the library folder itself stays.
    EXPECT_TRUE (newLibrary.isDirectory());
    EXPECT_EQ (stateOf (factoryLibraryId), ProductState::notInstalled);
    EXPECT_EQ (manager->getProduct (factoryLibraryId).progress.completion.load(), 0.0);
}
