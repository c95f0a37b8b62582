#include "products/ProductManager.h"

// Placeholder for the download queue: nothing is queued yet; the queries
// answer from the (empty) queue.

void ProductManager::download (int, bool)
{
}

ProductManager::MissingExpansions ProductManager::getMissingExpansions (int) const
{
    return {};
}

void ProductManager::cancelDownload (int, bool)
{
}

void ProductManager::cancelAllDownloads (bool)
{
}

int ProductManager::getQueueSize() const
{
    const juce::ScopedLock sl (queueLock);
    return queue.size();
}

int ProductManager::getQueuePosition (int productId) const
{
    const juce::ScopedLock sl (queueLock);

    for (int i = 0; i < queue.size(); ++i)
        if (queue.getReference (i).product->data.PRODUCT_ID == productId)
            return i;

    return -1;
}

bool ProductManager::isQueuedForVerify (int productId) const
{
    const juce::ScopedLock sl (queueLock);

    for (auto& entry : queue)
        if (entry.product->data.PRODUCT_ID == productId)
            return entry.isVerify;

    return false;
}

bool ProductManager::hasDownloadsQueued() const
{
    const juce::ScopedLock sl (queueLock);

    for (auto& entry : queue)
        if (! entry.isVerify)
            return true;

    return false;
}

bool ProductManager::isInstallerQueued() const
{
    return false;
}

bool ProductManager::isInstallerRunning() const
{
    return poolC.getNumJobs() > 0;
}

ProductManager::DownloadStats ProductManager::getDownloadStats() const
{
    return {};
}

void ProductManager::updateDownloadProgress (product::Instance&)
{
}

bool ProductManager::isInstalled (int productId) const
{
    if (! hasProduct (productId))
        return false;

    const auto state = getProduct (productId).state.load();
    return state == ProductState::installed || state == ProductState::updateAvailable;
}

bool ProductManager::canUninstall (int) const
{
    return false;
}

juce::int64 ProductManager::getFamilySize (const juce::String&) const
{
    return 0;
}
