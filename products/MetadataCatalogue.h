#pragma once

#include "net/Metadata.h"
#include "products/ProductManager.h"

/** The product manager as the metadata fetcher sees it.

    The application builds one beside its product manager and hands it to its
    Metadata. Once the manager has gone it knows no products, and the ends of
    pending requests go nowhere.
*/
class MetadataCatalogue : public Metadata::Catalogue
{
public:
    explicit MetadataCatalogue (ProductManager& manager);

    bool hasProduct (int productId) const override;
    ProductStamps getProductStamps (int productId) const override;
    juce::Array<int> getProductIds() const override;
    bool isFirstMainProduct (int productId) const override;

    /** Reloads the product's file list from the cache and verifies it once
        the list has been read (see ProductManager::updateFileList()). */
    void productInfoCurrent (int productId) override;

    /** The same with the file list as it was just fetched. */
    void productInfoFetched (int productId, std::shared_ptr<const std::vector<char>> json) override;

    /** Kept for the run's summary (ProductManager::cacheRefused). */
    void cacheRefused (const juce::String& why) override;

    /** Records that the product was not checked with this run's data. */
    void productInfoFailed (int productId) override;

    void beginPendingTask() override;
    void endPendingTask() override;

private:
    juce::WeakReference<ProductManager> manager;

    JUCE_DECLARE_NON_COPYABLE (MetadataCatalogue)
};
