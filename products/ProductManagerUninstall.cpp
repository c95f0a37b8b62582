/*
 * Hands a product's removal to pool A as a job; true means it was queued, not that it succeeded.
 */
#include "products/ProductManager.h"

#include "products/DeleteProductJob.h"
#include "support/Logging.h"

bool ProductManager::deleteProduct (int productId)
{
    const auto& product = getProduct (productId);
    Quelm::Logging::logMessage ("Deleting product: " + product.data.DISPLAY_NAME, Quelm::LogLevel::warning);

    // One read, so both comparisons judge the same value.
    const auto state = product.state.load();

    if (! hasProduct (productId) || state == ProductState::unknown || state == ProductState::notAvailable
        || ! product.isIdle())
        return false;

    // The pool owns the job and deletes it.
    poolA.addJob (new DeleteProductJob (this, productId), true);
    return true;
}
