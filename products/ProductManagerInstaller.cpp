#include "products/ProductManager.h"

#include "products/StartInstallerJob.h"
#include "support/Logging.h"

void ProductManager::startInstaller (const juce::String& packagePath, int productId)
{
    {
        const juce::ScopedLock sl (installerLock);

        // A second job would run the installer on a package that the first one
        // is still installing, or has already installed and deleted.
        if (! installerProductIds.insert (productId).second)
        {
            Quelm::Logging::logMessage ("An installer for product " + juce::String (productId)
                                            + " is already queued or running; not queued again: " + packagePath,
                Quelm::LogLevel::info);
            return;
        }
    }

    poolC.addJob (new StartInstallerJob (*this, productId, packagePath), true);
}

bool ProductManager::isInstallerQueuedOrRunning (int productId) const
{
    const juce::ScopedLock sl (installerLock);
    return installerProductIds.count (productId) != 0;
}
