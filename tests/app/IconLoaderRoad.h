#pragma once

#include "app/views/GUI_IconLoader.h"
#include "platform/ImageFormats.h"
#include "platform/gin/WEBPImageFormat.h"
#include "tests/products/CatalogueRoad.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace app_tests
{

/** A signed-in account whose products carry icons, its product manager and
    metadata service, and an icon loader for them that records what it
    delivers. Icons are either put into the cache (a cache copy newer than the
    name's stamp is not fetched again) or served below "/files/images/". */
class IconLoaderRoad : public product_tests::CatalogueRoad
{
protected:
    struct Recorder : GUI_IconLoader::Listener
    {
        void iconLoaded (int productId) override
        {
            EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
            calls.add (productId);
        }

        juce::Array<int> calls;
    };

    IconLoaderRoad()
    {
        // As the application does at start-up, once for the process.
        static const bool webpRegistered = []
        {
            platform::ImageFormats::registerFormat (std::make_unique<gin::WEBPImageFormat>());
            return true;
        }();
        juce::ignoreUnused (webpRegistered);
    }

    ~IconLoaderRoad() override
    {
        // Before the manager and the metadata service that it uses.
        loader.reset();
    }

    static juce::String iconUrl (const juce::String& name) { return "{{server}}/files/images/" + name; }

    /** Puts an icon into the application's icon cache. */
    static void cacheIcon (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto file = Metadata::getPictureFile (name);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    /** Puts an icon on the server, below "/files/images/". */
    void serveIcon (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto file = staticRoot.get().getChildFile ("images").getChildFile (name);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    /** One family of expansions with the given ids and LOGO addresses. */
    static juce::var catalogueOf (const std::vector<std::pair<int, juce::String>>& products)
    {
        juce::Array<juce::var> entries;
        for (auto& [id, logo] : products)
        {
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("PRODUCT_ID", id);
            entry->setProperty ("FAMILY", "PELORIN");
            entry->setProperty ("CATEGORY", "exp");
            entry->setProperty ("DISPLAY_NAME", "Library " + juce::String (id));
            entry->setProperty ("VERSION", "1.0.0");
            entry->setProperty ("HAS_CONTENT", true);
            entry->setProperty ("RELEASEDATE", "2024-04-16");
            entry->setProperty ("LOGO", logo);
            entries.add (juce::var (entry));
        }

        auto catalogue = juce::JSON::parse (R"({ "owned": {
            "families": [ "PELORIN" ], "familyNames": { "PELORIN": "Pelorin" },
            "categories": { "PELORIN": [ "exp" ] }, "data": { "PELORIN": { "exp": [] } },
            "auto-downloads": [], "delete-list": [], "rename-list": [] } })");
        catalogue["owned"]["data"]["PELORIN"].getDynamicObject()->setProperty ("exp", entries);
        return catalogue;
    }

    /** Signs in, loads the products and makes the loader. */
    void start (const std::vector<std::pair<int, juce::String>>& products)
    {
        catalogue = catalogueOf (products);
        startWith (catalogue, staticRoot.get());
    }

    void startWith (const juce::var& serverCatalogue, const juce::File& served)
    {
        startServer (serverCatalogue, served);
        makeManager();
        attachMetadata();
        loadProducts();
        loader = std::make_unique<GUI_IconLoader> (*manager, *metadata);
        loader->addListener (&iconRecorder);
    }

    /** Changes the server's products (the account stays); load them with loadProducts(). */
    void setProducts (const std::vector<std::pair<int, juce::String>>& products)
    {
        catalogue.getDynamicObject()->setProperty ("owned", catalogueOf (products)["owned"]);
        server->setCatalogue (catalogue);
    }

    bool waitForDeliveries (int productId, int deliveries, int timeoutMs = 30000)
    {
        return testing_support::pumpUntil ([&]
            {
                return std::count (iconRecorder.calls.begin(), iconRecorder.calls.end(), productId) >= deliveries;
            },
            timeoutMs);
    }

    /** Runs every message posted so far. */
    static void drainMessages()
    {
        ASSERT_TRUE (testing_support::pumpUntilDelivered ([]
            {
                return true;
            }));
    }

    testing_support::TempFolder staticRoot;
    juce::var catalogue;
    Recorder iconRecorder;
    std::unique_ptr<GUI_IconLoader> loader;
};

} // namespace app_tests
