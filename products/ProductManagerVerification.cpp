/*
 * Decides whether a product gets checked and reports how far its check has come. A request moves
 * to the message thread, passes the idle and content folder tests, and ends as a VerifyJob on pool
 * A. One that meets a busy product only sets checkWanted, which verifyIfOwed can later turn into a
 * new request. The counters dataArrivals and checkedArrival tie this together: a check is owed
 * while the second is behind the first.
 */
#include "products/ProductManager.h"

#include "products/VerifyJob.h"

void ProductManager::verifyProduct (int productId, bool deep, bool repair)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        // The manager may be deleted before the message is handled; the weak reference is then
        // null and the request lapses.
        juce::MessageManager::callAsync ([weakThis = juce::WeakReference<ProductManager> (this), productId, deep, repair]
            {
                if (auto* manager = weakThis.get())
                    manager->verifyProduct (productId, deep, repair);
            });
        return;
    }

    if (! hasProduct (productId))
        return;

    auto& product = getProduct (productId);

    // A queued or running action is left alone; the request is dropped,
    // and asked for again at its end if the product's data still owes it a
    // check (the running one may have begun with the list the data replaced).
    if (! product.isIdle())
    {
        product.checkWanted = true;
        return;
    }

    if (familyHasContent (product.data.FAMILY))
    {
        const auto folder = getContentFolder (product.data.FAMILY);

        if (folder.isEmpty() || ! juce::File::isAbsolutePath (folder) || ! juce::File (folder).exists())
        {
            // Without its content folder the product needs no job: the answer is known, and the
            // current arrival counts as checked.
            product.state = ProductState::notInstalled;
            product.checkedArrival = product.dataArrivals;
            sendStateUpdate (productId);
            return;
        }
    }

    if (deep)
    {
        // The action and the queue entry change under one lock, so another holder of it never sees
        // one without the other.
        const juce::ScopedLock sl (queue.getLock());
        product.action = product::Instance::ProdAction::queued;
        queue.add (product, true);
        sendQueueSizeChange (queue.size());
    }

    // Counted for the data that has arrived so far: it counts as arrived
    // once its list has been read.
    poolA.addJob (new VerifyJob (this, productId, deep, repair, deep, product.dataArrivals), true);
}

void ProductManager::verifyIfOwed (int productId)
{
    const auto found = products.find (productId);

    if (found == products.end())
        return;

    auto& product = found->second;

    // checkWanted stays set on this return, so a later call can still honour the request.
    if (! product.checkWanted || ! product.isIdle() || hasDownloadEntry (productId) || isBeingVerified (productId))
        return;

    product.checkWanted = false;

    // With checkedArrival 1 and dataArrivals 2 a shallow check starts; with both at 2 the request
    // is dropped.
    if (product.checkedArrival < product.dataArrivals)
        verifyProduct (productId, false, false);
}

ProductManager::RunCheck ProductManager::getRunCheck (int productId) const
{
    const auto found = products.find (productId);

    if (found == products.end())
        return RunCheck::awaitingData;

    const auto& product = found->second;

    // Tested before the counters, so a failure hides earlier checks until productDataArrived
    // clears it.
    if (product.dataFailed)
        return RunCheck::dataFailed;

    if (product.dataArrivals == 0)
        return product.listReadings > 0 ? RunCheck::readingData : RunCheck::awaitingData;

    return product.checkedArrival >= product.dataArrivals ? RunCheck::checked : RunCheck::checking;
}

void ProductManager::productDataArrived (int productId)
{
    if (const auto found = products.find (productId); found != products.end())
    {
        ++found->second.dataArrivals;
        found->second.dataFailed = false;
    }
}

void ProductManager::productDataFailed (int productId)
{
    if (const auto found = products.find (productId); found != products.end())
    {
        found->second.dataFailed = true;
        sendStateUpdate (productId);
    }
}

void ProductManager::verifyAfterDownloads (int productId, bool deep)
{
    callOnMessageThread ([productId, deep] (ProductManager& m)
        {
            if (m.hasProduct (productId) && m.hasDownloadEntry (productId))
            {
                auto& product = m.getProduct (productId);
                // A deep request is never weakened: true followed by a shallow request stays true.
                product.verifyWhenDownloadEnds = deep || product.verifyWhenDownloadEnds.value_or (false);
                return;
            }

            m.verifyProduct (productId, deep, false);
        });
}

bool ProductManager::isBeingVerified (int productId) const
{
    return queue.isBeingVerified (productId);
}
