/*
 * Passes the fetcher's questions and reports on to the product manager through a weak reference,
 * which reads as null once the manager is deleted. The reference is looked at before each use:
 * without a manager, questions get an empty or false answer and reports are dropped.
 */
#include "products/MetadataCatalogue.h"

MetadataCatalogue::MetadataCatalogue (ProductManager& managerToUse)
    : manager (&managerToUse)
{
}

bool MetadataCatalogue::hasProduct (int productId) const
{
    auto* m = manager.get();
    return m != nullptr && m->hasProduct (productId);
}

Metadata::Catalogue::ProductStamps MetadataCatalogue::getProductStamps (int productId) const
{
    if (! hasProduct (productId))
        return {};

    // Reached only when hasProduct was true, which means there is a manager and it knows the id.
    const auto& product = manager->getProduct (productId);
    return { product.data.DISPLAY_NAME, product.data.LAST_MODIFICATION, product.verifiedAgainst };
}

juce::Array<int> MetadataCatalogue::getProductIds() const
{
    auto* m = manager.get();
    return m != nullptr ? m->getProductIds() : juce::Array<int>();
}

bool MetadataCatalogue::isFirstMainProduct (int productId) const
{
    auto* m = manager.get();
    return m != nullptr && m->isFirstMainProduct (productId);
}

void MetadataCatalogue::productInfoCurrent (int productId)
{
    // Null stands for no fetched content, so the list comes from the cache.
    productInfoFetched (productId, nullptr);
}

void MetadataCatalogue::productInfoFetched (int productId, std::shared_ptr<const std::vector<char>> json)
{
    if (! hasProduct (productId))
        return;

    // Counted as arrived, and checked, once its list has been read.
    manager->updateFileList (manager->getProduct (productId), std::move (json), true);
}

void MetadataCatalogue::cacheRefused (const juce::String& why)
{
    if (auto* m = manager.get())
        m->cacheRefused (why);
}

void MetadataCatalogue::productInfoFailed (int productId)
{
    // An unknown id is dropped too, so productDataFailed is called only for products the manager
    // has.
    if (hasProduct (productId))
        manager->productDataFailed (productId);
}

void MetadataCatalogue::beginPendingTask()
{
    if (auto* m = manager.get())
        m->beginPendingTask();
}

void MetadataCatalogue::endPendingTask()
{
    if (auto* m = manager.get())
        m->endPendingTask();
}
