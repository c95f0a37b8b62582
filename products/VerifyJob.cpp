#include "products/VerifyJob.h"

#include "platform/RaceSteps.h"
#include "products/DownloadJob.h"
#include "products/LibraryPlace.h"
#include "support/Logging.h"

#include <algorithm>
#include <thread>

namespace
{
/** Only a check's own action ends with it; a download queued meanwhile keeps its own. */
void endOwnAction (product::Instance& product)
{
    if (product.action.load() == product::Instance::ProdAction::verifying)
        product.action = product::Instance::ProdAction::none;
}

/** A check that has ended counts for the product data it was queued after. */
void recordCheck (product::Instance& product, int arrival)
{
    product.checkedArrival = std::max (product.checkedArrival, arrival);
}
} // namespace

ProductManager::VerifyJob::VerifyJob (ProductManager* managerToUse, int id, bool isDeep, bool shouldRepair,
    bool ownsEntry, int arrival)
    : CheckingPoolJob ("VerifyJob", *managerToUse),
      manager (managerToUse),
      productId (id),
      deep (isDeep),
      repair (shouldRepair),
      ownsQueueEntry (ownsEntry),
      dataArrival (arrival)
{
}

ProductManager::VerifyJob::~VerifyJob()
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    // Also runs for a job the pool discarded before it ran, so a deep
    // verification never leaves its entry behind in the queue.
    if (ownsQueueEntry && messageManager != nullptr && ! messageManager->hasStopMessageBeenSent())
        juce::MessageManager::callAsync ([weakManager = juce::WeakReference<ProductManager> (manager), id = productId]
            {
                auto* m = weakManager.get();

                if (m == nullptr || ! m->hasProduct (id))
                    return;

                const juce::ScopedLock sl (m->queue.getLock());
                m->queue.remove (id, true);

                auto& product = m->getProduct (id);
                const auto action = product.action.load();

                if (action == product::Instance::ProdAction::queued || action == product::Instance::ProdAction::verifying)
                    product.action = product::Instance::ProdAction::none;

                m->sendQueueSizeChange (m->queue.size());
                m->sendStateUpdate (id);
            });
}

bool ProductManager::VerifyJob::shouldStop() const
{
    if (shouldExit())
        return true;

    auto* current = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    return current != nullptr && current != this && current->shouldExit();
}

juce::ThreadPoolJob::JobStatus ProductManager::VerifyJob::runJob()
{
    using Action = product::Instance::ProdAction;

    if (! manager->hasProduct (productId))
        return jobHasFinished;

    // A download's own check belongs to it. Any other waits for the end of a
    // download of the product (one may have been queued since this job was):
    // it would judge, and clean up, files while they arrive. While it runs, a
    // download of the product waits for it in turn.
    auto* runner = dynamic_cast<DownloadJob*> (juce::ThreadPoolJob::getCurrentThreadPoolJob());
    const bool partOfDownload = runner != nullptr && runner->getProductId() == productId;

    if (! partOfDownload)
    {
        const juce::ScopedLock sl (manager->queue.getLock());

        if (manager->hasDownloadEntry (productId))
        {
            manager->verifyAfterDownloads (productId, deep);
            return jobHasFinished;
        }

        manager->queue.beginVerifying (productId);
    }

    const juce::ScopeGuard checkEnded { [this, partOfDownload]
        {
            if (partOfDownload)
                return;

            manager->queue.endVerifying (productId);
        } };

    const auto& product = manager->getProduct (productId);
    auto& progress = manager->getProgress (productId);

    // The parser is replacing the list; checking the old one would be wasted.
    while (product.fileListParsing.load())
    {
        if (shouldStop())
            return jobHasFinished;

        std::this_thread::yield();
    }

    const auto& data = product.data;

    if (data.MIN_MAC.isNotEmpty() && ! isOSVersionAtLeast (data.MIN_MAC))
    {
        Quelm::Logging::logMessage (data.DISPLAY_NAME + " is incompativle with your OS Version", Quelm::LogLevel::error);
        progress.completion = 0.0;
        manager->updateProduct (productId, [arrival = dataArrival] (product::Instance& p)
            {
                p.state = ProductState::incompatible;
                recordCheck (p, arrival);
            });
        return jobHasFinished;
    }

    const auto list = manager->getFileList (product);
    juce::int64 total = 0;

    for (auto& file : list->files)
        total += file.size;

    const auto count = (int) list->files.size();

    if (list->totalLength == 0)
    {
        Quelm::Logging::logMessage (juce::String (productId) + " is not available", Quelm::LogLevel::error);
        progress.completion = 0.0;
        manager->updateProduct (productId, [arrival = dataArrival] (product::Instance& p)
            {
                p.state = ProductState::notAvailable;
                recordCheck (p, arrival);
            });
        return jobHasFinished;
    }

    if (deep)
        manager->updateProduct (productId, [] (product::Instance& p)
            {
                p.action = Action::verifying;
            });

    // The library is held while it is checked. What a check finds on a
    // drive that is away, or at the empty place one left, says nothing
    // about the product: its state stays as the last check left it.
    LibraryPlace library;
    juce::String away;

    if (const auto folder = manager->familyHasContent (data.FAMILY) ? manager->getContentFolder (data.FAMILY) : juce::String();
        juce::File::isAbsolutePath (folder))
    {
        bool isAway = false;
        library = LibraryPlace::hold ("$" + data.FAMILY.toLowerCase() + "$", folder, false, away, isAway);

        if (! isAway)
            away.clear();

        platform::RaceSteps::reach ("verify-library-held", folder);
    }

    // A product that is not installed is checked without progress or pacing.
    const bool quiet = product.state.load() == ProductState::notInstalled;
    const auto placeHeld = [&library]
    {
        juce::String why;
        return ! library.isHeld() || library.isStillInPlace (why);
    };
    const auto result = away.isNotEmpty() ? VerifyFilesResult() : manager->verifyFiles (
                            product, deep, quiet, [this]
                            {
                                return shouldStop();
                            },
                            placeHeld);

    if (library.isHeld() && ! library.isStillInPlace (away))
        Quelm::Logging::logMessage ("Not counting the check of " + data.DISPLAY_NAME + ": " + away, Quelm::LogLevel::error);
    else if (away.isNotEmpty())
        Quelm::Logging::logMessage ("Not checking " + data.DISPLAY_NAME + ": " + away, Quelm::LogLevel::warning);

    // Stopped or cancelled: what was counted so far says nothing about the
    // product, so its state, completion and stamp stay as they were.
    if (shouldStop() || away.isNotEmpty())
    {
        if (deep)
            manager->updateProduct (productId, endOwnAction);

        return jobHasFinished;
    }

    progress.completion = total > 0 ? (double) result.okBytes / (double) total : 0.0;

    ProductState newState;
    bool needsRepair = false;

    if (result.okFiles == 0 && result.brokenFiles == 0)
    {
        newState = ProductState::notInstalled;
    }
    else if (result.okFiles >= count && result.okBytes == total && result.brokenFiles == 0)
    {
        newState = ProductState::installed;
    }
    else
    {
        newState = ProductState::updateAvailable;
        needsRepair = true;

        if (result.okBytes != total)
            Quelm::Logging::logMessage (data.DISPLAY_NAME + ": Total length incorrect: " + juce::String (result.okBytes)
                                            + " vs " + juce::String (total),
                Quelm::LogLevel::error);

        if (result.brokenFiles > 0)
            Quelm::Logging::logMessage (data.DISPLAY_NAME + ": Files broken: " + juce::String (result.brokenFiles),
                Quelm::LogLevel::error);
    }

    manager->updateProduct (productId, [newState, lastModification = data.LAST_MODIFICATION, arrival = dataArrival] (product::Instance& p)
        {
            endOwnAction (p);
            recordCheck (p, arrival);

            p.state = newState;
            p.verifiedAgainst = lastModification;
        });

    if (! repair || ! manager->autoUpdate.load() || shouldStop())
        return jobHasFinished;

    auto postDownload = [weakManager = juce::WeakReference<ProductManager> (manager)] (int id)
    {
        juce::MessageManager::callAsync ([weakManager, id]
            {
                if (auto* m = weakManager.get())
                    m->download (id, false);
            });
    };

    for (auto requirement : data.ARDENO_REQUIREMENTS)
    {
        if (! manager->hasProduct (requirement))
            continue;

        const auto state = manager->getProduct (requirement).state.load();

        if (state == ProductState::notInstalled || state == ProductState::updateAvailable)
            postDownload (requirement);
    }

    if (needsRepair)
        postDownload (productId);

    return jobHasFinished;
}
