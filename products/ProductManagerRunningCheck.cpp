#include "products/ProductManager.h"

// Placeholder for the plug-in running check: no plug-in is ever reported running.

bool ProductManager::isPluginRunning (const juce::String&)
{
    return false;
}

void ProductManager::isPluginRunning (const juce::String&, std::function<void (bool)> answer)
{
    juce::MessageManager::callAsync ([answer = std::move (answer)] { if (answer != nullptr) answer (false); });
}

void ProductManager::isAnyPluginRunning (std::function<void (const juce::String&, bool)> answer)
{
    juce::MessageManager::callAsync ([answer = std::move (answer)] { if (answer != nullptr) answer ({}, false); });
}

bool isOSVersionAtLeast (const juce::String&)
{
    return true;
}
