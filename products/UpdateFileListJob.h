#pragma once

#include "products/ProductManager.h"

/** Reloads a product's file list from its cache file on pool A. */
class ProductManager::UpdateFileListJob : public juce::ThreadPoolJob
{
public:
    UpdateFileListJob (ProductManager& manager, int productId, const juce::String& cacheFilePath);
    ~UpdateFileListJob() override;

    JobStatus runJob() override;

private:
    ProductManager& manager;
    int productId;
    juce::String path;

    JUCE_DECLARE_NON_COPYABLE (UpdateFileListJob)
};
