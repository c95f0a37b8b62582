/*
 * Brings news of products, the queue, errors and tasks to the listeners on the message thread: a
 * sender already there calls them at once, one on another thread posts the call. Progress from
 * other threads goes through a set of waiting product ids that a single later callback empties. A
 * change to a product is applied on the message thread too and ends in a state update, and a
 * finished batch of downloads becomes one system notification.
 */
#include "products/ProductManager.h"

#include "support/SystemQueries.h"

//==============================================================================
ProductManager::ProgressNotifier::ProgressNotifier (ProductManager& ownerToUse)
    : owner (ownerToUse)
{
}

ProductManager::ProgressNotifier::~ProgressNotifier()
{
    // A callback still pending would run on a destroyed object, so it is withdrawn while the
    // members are still alive.
    cancelPendingUpdate();
}

void ProductManager::ProgressNotifier::post (int productId)
{
    {
        const juce::ScopedLock sl (lock);
        waiting.insert (productId);
    }

    // Triggering while an update is pending adds no second one: ids 7, 7 and 9 posted before the
    // callback runs lead to two calls per listener, for 7 and 9.
    triggerAsyncUpdate();
}

void ProductManager::ProgressNotifier::handleAsyncUpdate()
{
    std::set<int> due;

    {
        const juce::ScopedLock sl (lock);
        // Swapped out so that listeners run without the lock; an id posted meanwhile lands in the
        // emptied set and triggers a new update.
        std::swap (due, waiting);
    }

    for (auto id : due)
        owner.listeners.call ([id] (Listener& l)
            {
                l.progressUpdated (id);
            });
}

//==============================================================================
void ProductManager::callOnMessageThread (std::function<void (ProductManager&)> function)
{
    // On the message thread the function has finished when this returns; from any other thread it
    // runs later, so a caller there can't count on its effects yet.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        function (*this);
        return;
    }

    // The manager may be deleted before the message is handled; the weak reference then yields
    // null and the function is dropped.
    juce::MessageManager::callAsync ([weakThis = juce::WeakReference<ProductManager> (this),
                                         function = std::move (function)]
        {
            if (auto* manager = weakThis.get())
                function (*manager);
        });
}

void ProductManager::sendStateUpdate (int productId)
{
    callOnMessageThread ([productId] (ProductManager& m)
        {
            // Every end of an action is told here: a check the product's
            // data still owes it is queued before anyone looks.
            m.verifyIfOwed (productId);

            m.listeners.call ([productId] (Listener& l)
                {
                    l.stateUpdated (productId);
                });
        });
}

void ProductManager::sendFileListUpdated (int productId)
{
    callOnMessageThread ([productId] (ProductManager& m)
        {
            m.listeners.call ([productId] (Listener& l)
                {
                    l.fileListUpdated (productId);
                });
        });
}

void ProductManager::sendQueueSizeChange (int size)
{
    callOnMessageThread ([size] (ProductManager& m)
        {
            m.listeners.call ([size] (Listener& l)
                {
                    l.queueSizeChanged (size);
                });
        });
}

void ProductManager::sendError (const juce::String& message)
{
    callOnMessageThread ([message] (ProductManager& m)
        {
            m.listeners.call ([&message] (Listener& l)
                {
                    l.errorOccurred (message);
                });
        });
}

void ProductManager::sendTaskState (Task task, State state, float progress)
{
    callOnMessageThread ([task, state, progress] (ProductManager& m)
        {
            m.listeners.call ([=] (Listener& l)
                {
                    l.taskStateChanged (task, state, progress);
                });
        });
}

void ProductManager::sendProgress (int productId)
{
    // Progress comes in floods from the transfers; other threads coalesce it.
    if (juce::MessageManager::existsAndIsCurrentThread())
        listeners.call ([productId] (Listener& l)
            {
                l.progressUpdated (productId);
            });
    else
        progressNotifier.post (productId);
}

void ProductManager::updateProduct (int productId, std::function<void (product::Instance&)> change)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        // The lookup is left to the second pass as well, so the product map is read and changed
        // here on the message thread only.
        callOnMessageThread ([productId, change = std::move (change)] (ProductManager& m) mutable
            {
                m.updateProduct (productId, std::move (change));
            });
        return;
    }

    const auto found = products.find (productId);

    // An id that has gone or was never known is ignored, with no state update.
    if (found == products.end())
        return;

    // A null change is allowed and just sends the state update.
    if (change != nullptr)
        change (found->second);

    sendStateUpdate (productId);
}

//==============================================================================
void ProductManager::handleAsyncUpdate()
{
    notifyDownloadsComplete();
}

juce::String ProductManager::getDownloadsCompleteText (const juce::StringArray& names)
{
    switch (names.size())
    {
        case 0: return {};
        case 1: return names[0] + " has completed downloading.";
        case 2: return names[0] + " and " + names[1] + " have completed downloading.";
        case 3: return names[0] + ", " + names[1] + " and 1 other have completed downloading.";
        // Four names A, B, C and D give "A, B and 2 others"; three have a case of their own for
        // the singular "1 other".
        default: return names[0] + ", " + names[1] + " and " + juce::String (names.size() - 2)
                        + " others have completed downloading.";
    }
}

void ProductManager::notifyDownloadsComplete()
{
    // Held throughout, so no name is added between the test and the clearing.
    const juce::ScopedLock sl (queue.getLock());

    if (! queue.isEmpty())
        return;

    const auto finishedNames = queue.getFinishedNames();

    // The switch silences the notification only; the batch is still closed below.
    if (notifications)
    {
        const auto text = getDownloadsCompleteText (finishedNames);

        if (text.isNotEmpty())
            Quelm::showSystemNotification ("Quelm Ardeno", "Download Complete", text);
    }

    // Downloads that all failed leave no names but their files' figures: the
    // next batch starts afresh either way.
    if (! finishedNames.isEmpty() || getDownloadStats().files > 0)
        queue.startNewBatch();
}
