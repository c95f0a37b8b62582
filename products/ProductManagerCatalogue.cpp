#include "products/ProductManager.h"

#include "app/AppGlobals.h"
#include "net/ServerLogin.h"
#include "support/Logging.h"

// Placeholder for the owned-product list: the request is made and answered,
// but the reply is not yet turned into a catalogue.

void ProductManager::refreshProducts()
{
    signIn.serverGet (contentServerUrl() + "/products/owned/?includeExpired=1",
                      [weakThis = juce::WeakReference<ProductManager> (this)] (Quelm::DownloadManager::DownloadResult result)
                      {
                          if (auto* manager = weakThis.get())
                              manager->handleProductListReply (result);
                      });
}

void ProductManager::handleProductListReply (const Quelm::DownloadManager::DownloadResult&)
{
    sendActionMessage ("data_loaded");
}

void ProductManager::addProduct (product::Instance&& product)
{
    const int id = product.data.PRODUCT_ID;
    productIds.add (id);

    auto& entry = products[id];
    entry.data = std::move (product.data);

    const auto saved = savedStates.find (id);

    if (saved == savedStates.end() || ! isFirstMainProduct (id))
    {
        entry.state = ProductState::unknown;
        entry.progress.completion = 0.0;
        return;
    }

    const auto& state = saved->second;

    const auto folderGone = [] (const juce::String& path)
    {
        return path.isNotEmpty() && ! (juce::File::isAbsolutePath (path) && juce::File (path).isDirectory());
    };

    if (folderGone (state.presetFolder) || folderGone (state.sampleFolder))
    {
        entry.state = ProductState::notInstalled;
        entry.progress.completion = 0.0;
        return;
    }

    entry.state = state.status;
    entry.progress.completion = state.completion;
    entry.verifiedAgainst = state.verifiedAgainst;

    if (entry.state == ProductState::installed && state.verifiedAgainst.isNotEmpty()
          && state.verifiedAgainst != entry.data.LAST_MODIFICATION)
    {
        Quelm::Logging::logMessage (entry.data.DISPLAY_NAME + " changed on the server since it was last verified",
                                    Quelm::LogLevel::info);
        entry.state = ProductState::updateAvailable;
    }
}

void ProductManager::queueAutoDownload (juce::String name, juce::String url)
{
    autoDownloads.emplace_back (name, url);
    runAutoDownload (std::move (name), std::move (url));
}

void ProductManager::runAutoDownload (juce::String, juce::String)
{
}

void ProductManager::deleteListedFiles (const juce::StringArray&)
{
}
