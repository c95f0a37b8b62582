/*
 * Hands a package to a StartInstallerJob on poolC, after claiming the product id, so that a second
 * request for a product still claimed is logged and dropped, not queued twice.
 */
#include "products/ProductManager.h"

#include "products/StartInstallerJob.h"
#include "support/Logging.h"

void ProductManager::startInstaller (const juce::String& packagePath, int productId)
{
    if (! installers.claim (productId))
    {
        Quelm::Logging::logMessage ("An installer for product " + juce::String (productId)
                                        + " is already queued or running; not queued again: " + packagePath,
            Quelm::LogLevel::info);
        return;
    }

    // True makes the pool the job's owner, which deletes it once it has finished.
    poolC.addJob (new StartInstallerJob (*this, productId, packagePath), true);
}

bool ProductManager::isInstallerQueuedOrRunning (int productId) const
{
    return installers.contains (productId);
}
