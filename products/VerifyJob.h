#pragma once

#include "products/CheckingPoolJob.h"

/** Decides a product's state from its files on disk.

    Queued on pool A by ProductManager::verifyProduct(); other jobs also run it
    synchronously on their own thread, and then their exit request stops it too.
*/
class ProductManager::VerifyJob : public CheckingPoolJob
{
public:
    /** ownsQueueEntry: the job removes the product's verification entry from
        the download queue when it is destroyed. dataArrival: how often the
        product's data had arrived when the job was queued; its end is
        recorded as a check after that arrival (0: after none). */
    VerifyJob (ProductManager* manager, int productId, bool deep, bool repair, bool ownsQueueEntry,
        int dataArrival = 0);
    ~VerifyJob() override;

    JobStatus runJob() override;

    int getProductId() const noexcept { return productId; }

private:
    /** This job's exit request, or that of the job running it synchronously. */
    bool shouldStop() const;

    ProductManager* manager;
    int productId;
    bool deep;
    bool repair;
    bool ownsQueueEntry;
    int dataArrival;

    JUCE_DECLARE_NON_COPYABLE (VerifyJob)
};
