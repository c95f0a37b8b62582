#pragma once

#include "products/CheckingPoolJob.h"

#include <memory>
#include <vector>

/** Reloads a product's file list on the reading pool: from the JSON just
    fetched when there is one, else from its file in the cache. With
    thenCheck, a list that reads counts as the product's data and queues its
    check on pool A; the job holds one of the manager's pending tasks until
    then (see ProductManager::beginPendingTask()). */
class ProductManager::UpdateFileListJob : public CheckingPoolJob
{
public:
    UpdateFileListJob (ProductManager& manager, int productId, std::shared_ptr<const std::vector<char>> fetchedJson,
        bool thenCheck);
    ~UpdateFileListJob() override;

    JobStatus runJob() override;

private:
    ProductManager& manager;
    int productId;
    std::shared_ptr<const std::vector<char>> fetched;
    bool thenCheck;
    bool listRead = false; // the list read, or there was none to read

    JUCE_DECLARE_NON_COPYABLE (UpdateFileListJob)
};
