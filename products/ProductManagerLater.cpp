#include "products/ProductManager.h"

#include "support/Logging.h"

// Stand-ins for the quit job and first-run or automatic updates, which this
// build does not have yet: each does the least that keeps the application
// going, and says so in the log where the user asked for something.

void ProductManager::queueQuit()
{
    // No quit job yet: ask again after the same short pause it would leave.
    juce::Timer::callAfterDelay (50, []
        {
            if (auto* application = juce::JUCEApplicationBase::getInstance())
                application->systemRequestedQuit();
        });
}

bool ProductManager::isDeepVerified (const juce::String& family)
{
    const juce::ScopedLock sl (deepVerifiedLock);
    const auto found = deepVerifiedCache.find (family);
    return found != deepVerifiedCache.end() && found->second;
}

void ProductManager::setDeepVerified (const juce::String& family)
{
    const juce::ScopedLock sl (deepVerifiedLock);
    deepVerifiedCache[family] = true;
}

void ProductManager::startFirstRunOrAutoUpdates()
{
    Quelm::Logging::logMessage ("First-run verification and automatic updates are not available in this build",
        Quelm::LogLevel::info);
}

void ProductManager::beginPendingTask()
{
    ++pendingTasks;
}

void ProductManager::endPendingTask()
{
    --pendingTasks;
}

void ProductManager::runAutoUpdates()
{
}
