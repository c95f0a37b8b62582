#include "products/ProductManager.h"

// Placeholder for the content folder checks: every check passes.

bool ProductManager::hasEnoughFreeSpace (int)
{
    return true;
}

bool ProductManager::checkLibraryFolder (const juce::String&)
{
    return true;
}

ProductManager::FamilyCheckResult ProductManager::findRelocatedFamilies()
{
    return {};
}

ProductManager::FamilyCheckResult ProductManager::findMissingDrives()
{
    return {};
}
