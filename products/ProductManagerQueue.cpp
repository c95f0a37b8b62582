#include "products/ProductManager.h"

#include "net/MultiplexedCurl.h"
#include "platform/AuthorizationLauncher.h"
#include "products/DownloadJob.h"
#include "products/QuitJob.h"
#include "products/UpdateArdenoJob.h"
#include "products/VerifyJob.h"
#include "support/Logging.h"

#include <vector>

namespace
{
/** Picks the jobs of one class and product while the pool holds its lock,
        the only time a job of another thread cannot finish and be deleted
        under us; act runs there on each one picked. */
template <typename JobType>
class ProductJobSelector : public juce::ThreadPool::JobSelector
{
public:
    ProductJobSelector (int productIdToUse, std::function<void (JobType&)> actionToUse)
        : productId (productIdToUse), act (std::move (actionToUse))
    {
    }

    bool isJobSuitable (juce::ThreadPoolJob* job) override
    {
        auto* candidate = dynamic_cast<JobType*> (job);

        if (candidate == nullptr || candidate->getProductId() != productId)
            return false;

        if (act != nullptr)
            act (*candidate);

        return true;
    }

private:
    const int productId;
    std::function<void (JobType&)> act;
};

/** Adds one file-list entry of the current batch to the figures. */
void addToStats (ProductManager::DownloadStats& stats, const product::File& file)
{
    const auto received = file.bytesDownloaded.load();
    stats.totalBytes += file.size;
    stats.receivedBytes += received;
    ++stats.files;

    if (received == file.size)
        ++stats.completedFiles;
}
} // namespace

//==============================================================================
void ProductManager::download (int productId, bool withExpansions)
{
    download (productId, withExpansions, nullptr);
}

void ProductManager::download (int productId, bool withExpansions, juce::int64* queuedBytes)
{
    if (! hasProduct (productId))
        return;

    auto& product = getProduct (productId);
    const auto state = product.state.load();

    if (state != ProductState::notInstalled && state != ProductState::updateAvailable)
        return;

    // A plug-in package needs administrator rights to install; nobody is
    // there to grant them in an unattended run, so it is left out unless
    // the run has them already.
    if (unattended && product.data.CATEGORY == "main" && ! platform::AuthorizationLauncher::hasAdministratorRights())
    {
        if (! installersSkippedUnattended.contains (productId))
        {
            installersSkippedUnattended.add (productId);
            Quelm::Logging::logMessage ("Unattended install: not queuing " + product.data.DISPLAY_NAME
                                            + " (installer): it needs administrator rights, which this run does not have",
                Quelm::LogLevel::info);
        }
        return;
    }

    // Nothing is downloaded onto the disk below a drive that is away.
    if (const auto& family = product.data.FAMILY; familyHasContent (family))
    {
        const auto folder = getContentFolder (family);

        if (juce::String why; juce::File::isAbsolutePath (folder) && ! isLibraryDriveConnected (folder, &why))
        {
            sendError (product.data.DISPLAY_NAME + " was not installed: " + why
                       + ". Connect the drive, or choose another library folder for " + family + " in the settings.");
            return;
        }
    }

    {
        const juce::ScopedLock sl (queue.getLock());

        if (queue.hasEntry (productId))
            return;

        if (! hasEnoughFreeSpace (productId, queuedBytes))
            return;

        if (poolB.getNumJobs() == 0)
        {
            queue.startRun();

            // A run of downloads begins with the check for a newer application.
            poolB.addJob (new UpdateArdenoJob (*this), true);
        }

        poolB.addJob (new DownloadJob (*this, productId), true);
    }

    if (withExpansions)
    {
        // The space a family needs is counted as it is queued, not over the
        // whole catalogue for each of its expansions.
        auto familyQueuedBytes = countQueuedBytes();

        for (auto id : productIds)
        {
            if (id == productId || ! hasProduct (id))
                continue;

            const auto& other = getProduct (id);

            if (other.data.CATEGORY == "exp" && ! other.data.inDevelopment
                && other.state.load() == ProductState::notInstalled
                && other.data.FAMILY == product.data.FAMILY)
                download (id, false, &familyQueuedBytes);
        }
    }
    else
    {
        // Requirements loop back to this product, which is queued by now.
        for (auto id : product.data.ARDENO_REQUIREMENTS)
            if (hasProduct (id))
                download (id, false, queuedBytes);
    }
}

ProductManager::MissingExpansions ProductManager::getMissingExpansions (int productId) const
{
    MissingExpansions missing;

    if (! hasProduct (productId))
        return missing;

    const auto& family = getProduct (productId).data.FAMILY;
    const juce::ScopedLock sl (queue.getLock());

    for (auto& [id, other] : products)
    {
        if (id == productId || other.data.FAMILY != family || other.data.CATEGORY != "exp"
            || other.data.inDevelopment || other.state.load() != ProductState::notInstalled
            || queue.hasEntry (id))
            continue;

        ++missing.count;
        missing.bytes += getFileList (other)->totalLength;
    }

    return missing;
}

void ProductManager::cancelDownload (int productId, bool removeFiles)
{
    if (! hasProduct (productId))
    {
        Quelm::Logging::logMessage ("Invalid product id: " + juce::String (productId), Quelm::LogLevel::error);
        return;
    }

    const auto& product = getProduct (productId);

    // Only a first download leaves nothing worth keeping.
    const bool removePartialFiles = removeFiles
                                    && product.action.load() == product::Instance::ProdAction::downloading
                                    && product.state.load() == ProductState::notInstalled;

    // Removed without waiting: a waiting job is deleted at once, a running one
    // stops at its next check; either way its destructor posts the clean-up.
    ProductJobSelector<DownloadJob> downloads (productId, [removePartialFiles] (DownloadJob& job)
        {
            job.cancel (removePartialFiles);
        });

    poolB.removeAllJobs (true, 0, &downloads);

    ProductJobSelector<VerifyJob> verifications (productId, nullptr);
    poolA.removeAllJobs (true, 0, &verifications);
}

void ProductManager::cancelAllDownloads (bool removeFiles)
{
    const juce::ScopedLock sl (queue.getLock());

    const auto entries = queue.takeAll();
    sendQueueSizeChange (0);

    for (int i = entries.size(); --i >= 0;)
        cancelDownload (entries.getReference (i).product->data.PRODUCT_ID, removeFiles);
}

void ProductManager::queueQuit()
{
    // Behind the jobs of pool A, so the quit request comes once they have run.
    poolA.addJob (new QuitJob (*this), true);
}

int ProductManager::getQueueSize() const
{
    return queue.size();
}

int ProductManager::getQueuePosition (int productId) const
{
    return queue.indexOf (productId);
}

std::unordered_map<int, int> ProductManager::getQueuePositions() const
{
    return queue.getPositions();
}

juce::Array<int> ProductManager::takeProductsQueuedSince (juce::int64& seen) const
{
    return queue.takeProductsAddedSince (seen);
}

bool ProductManager::isQueuedForVerify (int productId) const
{
    return queue.isQueuedForVerify (productId);
}

bool ProductManager::hasDownloadEntry (int productId) const
{
    return queue.hasDownloadEntry (productId);
}

bool ProductManager::hasDownloadsQueued() const
{
    return queue.hasDownloads();
}

bool ProductManager::isInstallerQueued() const
{
    for (auto& entry : queue.getEntries())
    {
        if (entry.isVerify)
            continue;

        for (auto& file : getFileList (*entry.product)->files)
            if (isInstallerPackage (file.name))
                return true;
    }

    return false;
}

bool ProductManager::isInstallerRunning() const
{
    return poolC.getNumJobs() > 0;
}

ProductManager::DownloadStats ProductManager::getDownloadStats() const
{
    // The views ask for this with every change of the queue: kept up to
    // date by the download jobs rather than summed over the catalogue.
    const juce::ScopedLock sl (batchFiguresLock);
    return batchFigures.batch == queue.getBatchNumber() ? batchFigures.total : DownloadStats();
}

ProductManager::DownloadStats ProductManager::sumBatchFigures (const product::FileList& list, int batch)
{
    DownloadStats figures;

    for (auto& file : list.files)
        if (file.batch.load() == batch)
            addToStats (figures, file);

    return figures;
}

void ProductManager::setBatchFigures (int productId, const DownloadStats& figures)
{
    const juce::ScopedLock sl (batchFiguresLock);
    const auto batch = queue.getBatchNumber();

    if (batchFigures.batch != batch)
        batchFigures = { batch, {}, {} };

    auto& share = batchFigures.byProduct[productId];
    auto& total = batchFigures.total;
    total.totalBytes += figures.totalBytes - share.totalBytes;
    total.receivedBytes += figures.receivedBytes - share.receivedBytes;
    total.files += figures.files - share.files;
    total.completedFiles += figures.completedFiles - share.completedFiles;
    share = figures;
}

void ProductManager::dropBatchFigures (int productId)
{
    setBatchFigures (productId, {});
}

void ProductManager::updateDownloadProgress (product::Instance& product)
{
    reportDownloadProgress (product, sumBatchFigures (*getFileList (product), queue.getBatchNumber()));
}

void ProductManager::reportDownloadProgress (product::Instance& product, const DownloadStats& figures)
{
    auto& progress = product.progress;
    progress.bytesDownloaded = figures.receivedBytes;

    const double byteFraction = figures.totalBytes > 0
                                    ? juce::jmin (1.0, (double) figures.receivedBytes / (double) figures.totalBytes)
                                    : 1.0;
    const double fileFraction = figures.files > 0
                                    ? juce::jlimit (0.0, 1.0, (double) figures.completedFiles / (double) figures.files)
                                    : 1.0;

    if (progress.claimReport (progress.completion, byteFraction))
    {
        progress.filesComplete = fileFraction;
        sendProgress (product.data.PRODUCT_ID);
    }
}

bool ProductManager::isInstalled (int productId) const
{
    if (! hasProduct (productId))
        return false;

    const auto state = getProduct (productId).state.load();
    return state == ProductState::installed || state == ProductState::updateAvailable;
}

bool ProductManager::canUninstall (int productId) const
{
    if (! hasProduct (productId))
        return false;

    const auto& product = getProduct (productId);
    const auto state = product.state.load();

    if (state != ProductState::installed && state != ProductState::updateAvailable
        && state != ProductState::incompatible)
        return false;

    for (auto parent : product.data.ARDENO_PARENTS)
        if (isInstalled (parent))
            return false;

    return true;
}

juce::int64 ProductManager::getFamilySize (const juce::String& family) const
{
    juce::int64 total = 0;

    for (auto& [id, product] : products)
        if (product.data.isOfFamily (family))
            total += (juce::int64) ((double) getFileList (product)->totalLength * product.progress.completion.load());

    return total;
}
