#include "products/ProductManager.h"

#include "products/FirstRunJob.h"
#include "products/TriggerAutoUpdatesJob.h"
#include "support/Logging.h"

#include <algorithm>
#include <vector>

bool ProductManager::isDeepVerified (const juce::String& family)
{
    return firstRun.isDeepVerified (family, keepsFamilyRecordsOfItsOwn (family));
}

void ProductManager::setDeepVerified (const juce::String& family)
{
    firstRun.setDeepVerified (family, keepsFamilyRecordsOfItsOwn (family));
}

//==============================================================================
void ProductManager::startFirstRunOrAutoUpdates()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A first run needs the products' lists and states, which come with
    // their data; automatic updates need the first runs' states. Whatever is
    // pending decides again when the last of it ends.
    if (firstRun.getPendingTasks() > 0)
        return;

    bool queued = false;

    for (auto& family : families)
    {
        if (! isDeepVerified (family))
        {
            queueFirstRunJob (family);
            queued = true;
        }
    }

    if (queued || ! autoUpdate.load())
        return;

    poolA.addJob (new TriggerAutoUpdatesJob (*this), true);
}

void ProductManager::queueFirstRunJob (const juce::String& family)
{
    JUCE_ASSERT_MESSAGE_THREAD

    firstRun.beginTask (true);
    poolA.addJob (new FirstRunJob (this, family), true);
}

void ProductManager::beginPendingTask()
{
    firstRun.beginTask (false);
}

void ProductManager::endPendingTask()
{
    if (! firstRun.endTask (false))
        return;

    // Never decided inside the caller: it may be a job's end, or a stop.
    juce::MessageManager::callAsync ([weakThis = juce::WeakReference<ProductManager> (this)]
        {
            if (auto* manager = weakThis.get())
            {
                manager->startFirstRunOrAutoUpdates();
                manager->notifyIfChecksOver();
            }
        });
}

void ProductManager::endFirstRunJobTask()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (firstRun.endTask (true))
        startFirstRunOrAutoUpdates();

    notifyIfChecksOver();
}

bool ProductManager::isCheckingProducts() const
{
    return firstRun.getPendingTasks() > 0 || poolA.getNumJobs() > 0 || readingPool.getNumJobs() > 0;
}

void ProductManager::poolJobEnded()
{
    // Always posted: a job is deleted after the pool has let it go, so the
    // posted call counts the pool without it; and a job deleted on the
    // message thread may be going with the manager itself.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->hasStopMessageBeenSent())
        return;

    juce::MessageManager::callAsync ([weakThis = juce::WeakReference<ProductManager> (this)]
        {
            if (auto* manager = weakThis.get())
                manager->notifyIfChecksOver();
        });
}

void ProductManager::notifyIfChecksOver()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! isCheckingProducts())
        listeners.call ([] (Listener& l)
            {
                l.checksFinished();
            });
}

//==============================================================================
void ProductManager::runAutoUpdates()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A library on a drive that is not there would be downloaded afresh elsewhere.
    for (const auto& missing : { findMissingDrives(), findUnreadFamilySettings() })
    {
        if (! missing.none)
        {
            // An unattended run installs the other families, and its
            // summary names these with the reason.
            if (! unattended)
                Quelm::Logging::logMessage ("No automatic updates: " + missing.details.joinIntoString ("; "), Quelm::LogLevel::warning);
            return;
        }
    }

    if (! createContentFolders (false))
        return;

    std::vector<int> selected;

    for (auto& [id, product] : products)
    {
        if (product.data.inDevelopment || product.state.load() != ProductState::updateAvailable)
            continue;

        Quelm::Logging::logMessage ("Auto updating: " + product.data.DISPLAY_NAME, Quelm::LogLevel::warning);
        selected.push_back (id);
    }

    std::sort (selected.begin(), selected.end(), [this] (int a, int b)
        {
            return compareProductNames (a, b);
        });

    for (auto id : selected)
        download (id, false);
}
