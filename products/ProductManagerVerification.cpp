#include "products/ProductManager.h"

#include "products/VerifyJob.h"

void ProductManager::verifyProduct (int productId, bool deep, bool repair)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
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

    // A queued or running action is left alone; the request is dropped.
    if (! product.isIdle())
        return;

    if (familyHasContent (product.data.FAMILY))
    {
        const auto folder = getContentFolder (product.data.FAMILY);

        if (folder.isEmpty() || ! juce::File::isAbsolutePath (folder) || ! juce::File (folder).exists())
        {
            product.state = ProductState::notInstalled;
            sendStateUpdate (productId);
            return;
        }
    }

    if (deep)
    {
        const juce::ScopedLock sl (queue.getLock());
        product.action = product::Instance::ProdAction::queued;
        queue.add (product, true);
        sendQueueSizeChange (queue.size());
    }

    poolA.addJob (new VerifyJob (this, productId, deep, repair, deep), true);
}

void ProductManager::verifyAfterDownloads (int productId, bool deep)
{
    callOnMessageThread ([productId, deep] (ProductManager& m)
        {
            if (m.hasProduct (productId) && m.hasDownloadEntry (productId))
            {
                auto& product = m.getProduct (productId);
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
