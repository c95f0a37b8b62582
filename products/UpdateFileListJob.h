#pragma once

#include "products/CheckingPoolJob.h"

/** Reloads a product's file list from its cache file on pool A. */
class ProductManager::UpdateFileListJob : public CheckingPoolJob
{
public:
    UpdateFileListJob (ProductManager& manager, int productId, const juce::String& cacheFilePath);

    JobStatus runJob() override;

private:
    ProductManager& manager;
    int productId;
    juce::String path;

    JUCE_DECLARE_NON_COPYABLE (UpdateFileListJob)
};
