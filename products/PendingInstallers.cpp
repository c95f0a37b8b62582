/*
 * Guards a set of product ids with one lock; the insert itself tells claim whether the id was
 * free, so two claims cannot both succeed.
 */
#include "products/PendingInstallers.h"

bool PendingInstallers::claim (int productId)
{
    const juce::ScopedLock sl (lock);
    return productIds.insert (productId).second;
}

void PendingInstallers::release (int productId)
{
    const juce::ScopedLock sl (lock);
    productIds.erase (productId);
}

bool PendingInstallers::contains (int productId) const
{
    const juce::ScopedLock sl (lock);
    return productIds.count (productId) != 0;
}
