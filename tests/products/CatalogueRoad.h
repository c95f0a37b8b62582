#pragma once

#include <gtest/gtest.h>

#include "net/Metadata.h"
#include "net/ServerLogin.h"
#include "products/MetadataCatalogue.h"
#include "products/ProductManager.h"
#include "support/AppGlobals.h"
#include "support/JsonFile.h"
#include "support/Logging.h"
#include "tests/products/ProductTestSupport.h"
#include "tests/servers/TestServers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestHelpers.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// A signed-in account on the local content server and a product manager for
// it, driven as the main component drives them on "load_data".

namespace product_tests
{

constexpr int waitMs = 120000; // how long a road waits for a job: only a failure waits this long

using LogWatch = testing_support::LogCapture;

/** What the manager told its listeners and action listeners. */
struct CatalogueRecorder : ProductManager::Listener, juce::ActionListener
{
    void familyChanged (const juce::String& family) override
    {
        families.add (family);

        if (family == throwOnFamily)
            throw std::runtime_error ("listener failed");
    }

    void foldersChanged() override { ++foldersChangedCalls; }

    void productsChanged() override
    {
        ++productsChangedCalls;

        if (onProductsChanged != nullptr)
            onProductsChanged();
    }

    void errorOccurred (const juce::String& m) override { errors.add (m); }
    void actionListenerCallback (const juce::String& m) override { actions.add (m); }

    juce::StringArray families, errors, actions;
    int foldersChangedCalls = 0;
    int productsChangedCalls = 0;
    juce::String throwOnFamily;
    std::function<void()> onProductsChanged;
};

//==============================================================================
/** A signed-in account on a local content server and a manager for it,
    everything below a private root. */
class CatalogueRoad : public ::testing::Test
{
protected:
    static inline const juce::String userName { "ana@example.com" };
    static inline const juce::String password { "catalogue pw" };

    ~CatalogueRoad() override
    {
        metadata.reset();

        if (manager != nullptr)
        {
            manager->removeListener (&recorder);
            manager->removeActionListener (&recorder);
        }

        manager.reset();
    }

    /** catalogue: the server's data without "users" (the account is added here). */
    void startServer (juce::var catalogue, const juce::File& staticRoot = {})
    {
        auto* account = new juce::DynamicObject();
        account->setProperty ("username", userName);
        account->setProperty ("password", password);
        account->setProperty ("firstname", "Ana");
        account->setProperty ("fullname", "Ana Lima");
        catalogue.getDynamicObject()->setProperty ("users", juce::Array<juce::var> { juce::var (account) });

        server = std::make_unique<testing_support::ContentServer> (catalogue, staticRoot);
        serverSettings = std::make_unique<testing_support::ScopedServerSettings> (server.get());

        applicationDataFolder().createDirectory();
        settings.setFile (applicationDataFolder().getChildFile ("settings.json"));
        signIn = std::make_unique<Quelm::ServerLogin> (applicationDataFolder().getFullPathName(), "ardeno",
            contentServerUrl());

        std::optional<Quelm::DownloadManager::DownloadResult> result;
        signIn->loginWithCredentials (userName, password, "os=mac&os-version=12&arch=x64",
            [&result] (Quelm::DownloadManager::DownloadResult r)
            {
                result = std::move (r);
            });
        ASSERT_TRUE (testing_support::pumpUntil ([&]
            {
                return result.has_value();
            },
            30000));
        ASSERT_TRUE (result->ok);
        ASSERT_TRUE (signIn->getLastError().isEmpty()) << signIn->getLastError();
    }

    void makeManager()
    {
        metadata.reset();
        recorder.onProductsChanged = nullptr;

        manager = std::make_unique<ProductManager> (*signIn, settings);
        manager->addListener (&recorder);
        manager->addActionListener (&recorder);
        manager->setUserFolder (userRoot(), false);

        // Repairs would start downloads of whole products; these tests look at the catalogue.
        manager->setAutoUpdate (false);
    }

    /** A metadata fetcher for the manager, asked for the product data
        whenever the products have been loaded, as the main component does. */
    void attachMetadata()
    {
        metadataCatalogue = std::make_unique<MetadataCatalogue> (*manager);
        metadata = std::make_unique<Metadata> (*metadataCatalogue, *signIn);
        recorder.onProductsChanged = [this]
        {
            metadata->requestAllProductInfo();
        };
    }

    /** What the main component does on "load_data", to the end of the reply. */
    void loadProducts()
    {
        recorder.actions.removeString ("data_loaded");

        if (metadata != nullptr)
            metadata->clearRequested();

        manager->reset();
        manager->stopAll();
        manager->refreshProducts();

        // The action message is posted by the reply handler, so it arrives
        // after the handler has finished.
        ASSERT_TRUE (testing_support::pumpUntil ([this]
            {
                return recorder.actions.contains ("data_loaded");
            },
            30000));
    }

    /** Runs the message loop until every job queued on pool A so far has run. */
    void waitForPoolA()
    {
        struct Marker : juce::ThreadPoolJob
        {
            explicit Marker (std::shared_ptr<std::atomic<bool>> flag) : juce::ThreadPoolJob ("Marker"), ran (std::move (flag)) { }

            JobStatus runJob() override
            {
                *ran = true;
                return jobHasFinished;
            }

            std::shared_ptr<std::atomic<bool>> ran;
        };

        auto ran = std::make_shared<std::atomic<bool>> (false);
        ProductManagerTestAccess::addToPoolA (*manager, new Marker (ran));
        ASSERT_TRUE (testing_support::pumpUntil ([&ran]
            {
                return ran->load();
            },
            30000));
    }

    juce::File userRoot() const { return root.get().getChildFile ("User Content"); }

    static void writeFamilySetting (const juce::String& family, const juce::String& key, const juce::String& value)
    {
        Quelm::JsonFile file (ProductManager::getFamilySettingsFile (family));
        file.set (key, value);
        ASSERT_TRUE (file.save());
    }

    testing_support::ScopedTestRoot root;
    std::unique_ptr<testing_support::ContentServer> server;
    std::unique_ptr<testing_support::ScopedServerSettings> serverSettings;
    Quelm::JsonFile settings;
    std::unique_ptr<Quelm::ServerLogin> signIn;
    CatalogueRecorder recorder;
    std::unique_ptr<ProductManager> manager;
    std::unique_ptr<MetadataCatalogue> metadataCatalogue;
    std::unique_ptr<Metadata> metadata;
};

} // namespace product_tests
