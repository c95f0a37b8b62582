#include "products/ProductManager.h"

#include "support/Logging.h"

// Stand-ins for uninstalling, content-folder moves, migrations and user
// content, which this build does not have yet: each does the least that keeps
// the application going, and says so in the log where the user asked for
// something.

bool ProductManager::deleteProduct (int productId)
{
    Quelm::Logging::logMessage ("Uninstalling is not available in this build: " + juce::String (productId),
        Quelm::LogLevel::warning);
    return false;
}

void ProductManager::moveContentFolder (const juce::String& family, const juce::File&)
{
    Quelm::Logging::logMessage ("Moving content folders is not available in this build: " + family,
        Quelm::LogLevel::warning);
}

bool ProductManager::verifyContentFolders()
{
    return true;
}

void ProductManager::migrateFxPresets (int) { }
void ProductManager::migrateTranceGatePresets (int) { }
void ProductManager::mergeContentFolders (int) { }
void ProductManager::moveUserContent (int) { }
void ProductManager::updateFactoryPresetLists (int) { }

void ProductManager::setUserFolder (const juce::File& root, bool)
{
    userContentRoot = root;
}
