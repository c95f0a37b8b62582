#include "products/ProductManager.h"

// Placeholder for the installer: packages are not installed yet.

void ProductManager::startInstaller (const juce::String&, int)
{
}
