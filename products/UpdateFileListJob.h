#pragma once

#include "products/CheckingPoolJob.h"

#include <memory>
#include <vector>

/** Reloads a product's file list on pool A: from the JSON just fetched when
    there is one, else from its file in the cache. */
class ProductManager::UpdateFileListJob : public CheckingPoolJob
{
public:
    UpdateFileListJob (ProductManager& manager, int productId, std::shared_ptr<const std::vector<char>> fetchedJson);

    JobStatus runJob() override;

private:
    ProductManager& manager;
    int productId;
    std::shared_ptr<const std::vector<char>> fetched;

    JUCE_DECLARE_NON_COPYABLE (UpdateFileListJob)
};
