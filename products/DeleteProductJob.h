#pragma once

#include "products/CheckingPoolJob.h"

/** Uninstalls one product on pool A: its listed content files, the folders
    they leave empty and, for an installer-package entry, its plug-in bundles.

    A short progress animation comes first, so the product visibly passes
    through "uninstalling" however little there is to delete. Only what the
    manager's path expansion accepts is deleted, so a server-given name never
    reaches outside the product's folder, and only the bundles of the
    product's own plug-in names are removed.
*/
class ProductManager::DeleteProductJob : public CheckingPoolJob
{
public:
    DeleteProductJob (ProductManager* manager, int productId);

    JobStatus runJob() override;

    int getProductId() const noexcept { return productId; }

private:
    ProductManager* manager;
    int productId;

    JUCE_DECLARE_NON_COPYABLE (DeleteProductJob)
};

/** Shows the action on the product with a progress running from 0 to 1 in
    about durationMs, then restores the action it had; on a worker thread. */
void runFakeProgress (ProductManager& manager, const product::Instance& product, int durationMs,
    product::Instance::ProdAction action);
