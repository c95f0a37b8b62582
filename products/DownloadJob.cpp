#include "products/DownloadJob.h"

#include "net/CurlInputStream.h"
#include "net/CurlRequests.h"
#include "net/LoggedAddress.h"
#include "net/Metadata.h"
#include "net/ServerLogin.h"
#include "platform/FolderHandle.h"
#include "platform/RaceSteps.h"
#include "platform/UntrustedText.h"
#include "products/ArrivingFile.h"
#include "products/FileWriter.h"
#include "products/PermissionErrorMessage.h"
#include "products/VerifyJob.h"
#include "support/AppGlobals.h"
#include "support/JsonFile.h"
#include "support/JsonScanner.h"
#include "support/Logging.h"
#include "support/SystemQueries.h"
#include "support/TextUtilities.h"

#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace
{
using Quelm::JsonScanner;
using Quelm::LoggedAddress;
using Quelm::Logging;
using Quelm::LogLevel;

const juce::String applicationVersion (JUCE_APPLICATION_VERSION_STRING);
constexpr int fileListTimeoutMs = 5000;
constexpr juce::int64 transferReportIntervalMs = 50;
constexpr size_t writeChunkSize = 256 * 1024;
constexpr int verificationPollMs = 5;
constexpr int stopCheckIntervalMs = 20;

juce::URL fileListUrl (int productId)
{
    return juce::URL (contentServerUrl() + "/products/urls/" + applicationVersion + "/mac/" + juce::String (productId) + "/");
}
} // namespace

//==============================================================================
/** Fetches one file list on a thread of its own while the job's transfers
    run, and keeps it in the queue for the entry it was asked for. */
class ProductManager::DownloadJob::ListPrefetch
{
public:
    ListPrefetch (ProductManager& owner, int nextProductId, juce::int64 serial)
        : request (makeFileListRequest (owner, nextProductId)),
          thread ([this, &queue = owner.queue, nextProductId, serial]
              {
                  // A list that could not be had is left to the product's
                  // own job, which asks again and reports what went wrong.
                  juce::String problem;

                  if (const auto text = readFileList (*request, nextProductId, problem))
                      queue.keepFetchedList (serial, *text);

                  ended.signal();
              })
    {
    }

    ~ListPrefetch()
    {
        if (! thread.joinable())
            return;

        request->cancel();
        thread.join();
    }

    /** Waits for the request's end; cuts it short as soon as the job stops. */
    void finish (const std::function<bool()>& shouldStop)
    {
        while (! ended.wait (stopCheckIntervalMs))
        {
            if (shouldStop())
            {
                request->cancel();
                break;
            }
        }

        thread.join();
    }

private:
    const std::unique_ptr<Quelm::CurlInputStream> request;
    juce::WaitableEvent ended;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (ListPrefetch)
};

//==============================================================================
ProductManager::DownloadJob::DownloadJob (ProductManager& managerToUse, int id)
    : juce::ThreadPoolJob ("DownloadJob"),
      manager (managerToUse),
      productId (id)
{
    const juce::ScopedLock sl (manager.queue.getLock());

    auto& product = getProduct();
    queueSerial = manager.queue.add (product, false);
    manager.sendQueueSizeChange (manager.queue.size());

    product.action = product::Instance::ProdAction::queued;
    manager.sendActionMessage ("flash:queued:" + juce::String (productId));
    manager.sendStateUpdate (productId);

    product.progress.completion = 0.0;
    product.progress.filesComplete = 0.0;
    product.progress.bytesDownloaded = 0;

    // The batch figures count the product from the moment it waits.
    const auto batch = manager.queue.getBatchNumber();

    const auto list = manager.getFileList (product);

    for (auto& file : list->files)
    {
        if (! file.isValid.load() || isInstallerPackage (file.name))
        {
            file.batch = batch;
            file.bytesDownloaded = 0;
        }
    }

    manager.setBatchFigures (productId, sumBatchFigures (*list, batch));
}

ProductManager::DownloadJob::~DownloadJob()
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->hasStopMessageBeenSent())
        return;

    juce::MessageManager::callAsync ([weakManager = juce::WeakReference<ProductManager> (&manager),
                                         id = productId,
                                         // Dropped or stopped before its end, it has not finished either.
                                         wasCancelled = cancelled.load() || ! ranToEnd.load(),
                                         shouldRemoveFiles = removeFiles.load(),
                                         hasFailed = failed.load()]
        {
            if (auto* m = weakManager.get())
                finish (*m, id, wasCancelled, shouldRemoveFiles, hasFailed);
        });

    platform::RaceSteps::reach ("download-end-posted", juce::String (productId));
}

product::Instance& ProductManager::DownloadJob::getProduct() const
{
    return manager.getProduct (productId);
}

//==============================================================================
juce::ThreadPoolJob::JobStatus ProductManager::DownloadJob::runJob()
{
    // Queued before a failure that stops the queue: it would meet the same
    // refusal, and its cancellation may still be on its way.
    if (manager.queue.isStopped (queueSerial))
    {
        cancel (false);
        return jobHasFinished;
    }

    // A check of the product that began before it was queued ends first; it
    // would otherwise judge, and clean up, files while they arrive.
    while (manager.isBeingVerified (productId))
    {
        if (shouldExit())
            return jobHasFinished;

        juce::Thread::sleep (verificationPollMs);
    }

    const auto name = getProduct().data.DISPLAY_NAME;
    platform::RaceSteps::reach ("download-before-hold", juce::String (productId));

    if (! holdLibrary())
    {
        ranToEnd = ! shouldExit();
        return jobHasFinished;
    }

    // What the last check of the product found; the new list replaces it.
    const auto checkedList = manager.getFileList (getProduct());
    const auto text = loadFileList();

    if (text.isEmpty())
    {
        ranToEnd = ! shouldExit();
        return jobHasFinished;
    }

    processFileList (text);
    refetchFoundBroken (*checkedList);

    for (int attempt = 1; attempt <= maxAttempts; ++attempt)
    {
        Logging::logMessage (name + ": Download Attempt " + juce::String (attempt), LogLevel::info);

        if (! downloadFiles())
        {
            Logging::logMessage (name + ": Failed to download", LogLevel::error);
            break;
        }

        // What arrived whole and went into place is known to be right; the
        // disk is asked only when something is still missing.
        if (! allFilesComplete())
            manager.verifyFiles (getProduct(), false, true, nullptr);

        // Work stopping (the application quits) ends the attempts too, and
        // so does a library whose drive went: another attempt would only
        // fill the drive that is no longer there.
        if (allFilesComplete() || cancelled || shouldExit() || ! isLibraryInPlace())
            break;
    }

    if (! shouldExit() && isLibraryInPlace())
    {
        verifyAfterDownload();

        // What was written counts only if the library's place still leads
        // to the folder it went into.
        if (isLibraryInPlace() && (! allFilesComplete() || ! refusedEntries.empty() || ! oversizedEntries.empty()))
            failDownload (false, false);
    }

    arrivalFolder.keepBase ({});
    library = {};

    const auto checksums = manager.getVerifiedChecksums (productId);
    checksums->save();

    if (const auto why = checksums->getRefusal(); why.isNotEmpty())
        manager.cacheRefused (why);

    // A job stopped with the application is not reported as done.
    if (! failed && ! cancelled && allFilesComplete())
        Logging::logMessage (name + ": Download completed successfully", LogLevel::info);

    ranToEnd = ! shouldExit();
    return jobHasFinished;
}

std::unique_ptr<Quelm::CurlInputStream> ProductManager::DownloadJob::makeFileListRequest (ProductManager& manager,
    int productId)
{
    // One product's list after another over the connection the last one
    // left open: no new handshake for each.
    auto request = std::make_unique<Quelm::CurlInputStream> (fileListUrl (productId), false);
    request->withExtraHeaders (manager.signIn.getCookieHeader())
        .withConnectionTimeout (fileListTimeoutMs)
        .withMaxBodySize (Quelm::ReplyBounds::bytesOf (Quelm::ReplyBounds::fileList))
        .withShare (manager.queue.getFileListConnections());
    return request;
}

std::optional<juce::String> ProductManager::DownloadJob::readFileList (Quelm::CurlInputStream& request, int productId,
    juce::String& problem)
{
    // Only a 200 carries a file list: an error reply in JSON (a session that
    // expired) would otherwise read as a product without files.
    const auto connected = request.connect (nullptr);
    const auto status = request.getStatusCode();

    if (! connected || status != 200)
    {
        problem = "File list request failed: " + (connected ? "HTTP " + juce::String (status) : request.getLastError()) + " "
                  + LoggedAddress::of (fileListUrl (productId));
        return std::nullopt;
    }

    auto text = Quelm::readWholeBodyAsText (request);

    // Half a list (a transfer cancelled or broken off) would read as a
    // product of fewer files, or as no list at all: only a whole body counts.
    if (! request.hasReceivedWholeBody())
    {
        const auto why = request.getLastError();
        problem = "File list request failed: the reply did not arrive whole" + (why.isNotEmpty() ? " (" + why + ")" : "")
                  + " " + LoggedAddress::of (fileListUrl (productId));
        return std::nullopt;
    }

    if (! text.has_value())
        problem = "Refused the file list of " + juce::String (productId) + ": it is not UTF-8 text";

    return text;
}

juce::String ProductManager::DownloadJob::loadFileList()
{
    manager.updateProduct (productId, [] (product::Instance& product)
        {
            product.action = product::Instance::ProdAction::downloading;
        });
    manager.sendActionMessage ("flash:download:" + juce::String (productId));
    manager.sendStateUpdate (productId);

    if (cancelled)
        return {};

    // Fetched while the download before this one transferred, or now.
    auto text = manager.queue.takeFetchedList (queueSerial);

    if (! text.has_value())
    {
        const auto request = makeFileListRequest (manager, productId);
        juce::String problem;
        text = readFileList (*request, productId, problem);

        if (! text.has_value())
            Logging::logMessage (problem, LogLevel::error);
    }

    if (text.has_value() && text->isNotEmpty())
    {
        fileList = manager.parseFileList (productId, *text);

        if (fileList != nullptr)
            return *text;
    }

    if (! cancelled)
    {
        failed = true;
        manager.verifyProduct (productId, true, false);
        manager.sendActionMessage ("flash:failed:" + juce::String (productId));
    }

    return {};
}

void ProductManager::DownloadJob::processFileList (const juce::String& text)
{
    // Addresses are asked for afresh with every download; the cache keeps the
    // rest as the server sent it, which the list was just read from.
    auto cached = JsonScanner::removeTopLevelMember (text, "urls");

    // The scanner takes one member of the name; the object model drops a second.
    if (cached.contains ("\"urls\""))
    {
        auto reply = Quelm::UntrustedText::parseJson (cached, Quelm::ReplyBounds::fileList);

        if (auto* object = reply.getDynamicObject())
        {
            object->removeProperty ("urls");
            cached = juce::JSON::toString (reply, false, 15);
        }
    }

    // The list goes on as it was fetched, written or not.
    juce::String refusal;
    Metadata::writeCacheFile (*manager.getDataCache(), Quelm::ProductDataCache::Part::products, Metadata::getProductInfoName (productId),
        cached.toRawUTF8(), cached.getNumBytesAsUTF8(), refusal);

    if (refusal.isNotEmpty())
        manager.cacheRefused (refusal);

    auto& product = getProduct();
    product.progress.bytesDownloaded = 0;

    // The queued count below says what is missing: counts the product's
    // check just logged are not logged again.
    manager.verifyFiles (
        product, false, true, [this]
        {
            return shouldExit();
        },
        nullptr, false);

    const auto batch = manager.queue.getBatchNumber();
    int queued = 0;

    for (auto& file : fileList->files)
    {
        const bool package = isInstallerPackage (file.name);

        if (! package && file.isValid.load())
            file.bytesDownloaded = file.size;

        // Packages are fetched on every download; whether they get installed
        // is decided when they arrive.
        if (package || ! file.isValid.load())
        {
            file.batch = batch;
            ++queued;
        }
    }

    if (queued > 0)
        Logging::logMessage (juce::String (queued) + " files queued for download ", LogLevel::info);

    startTally();
}

void ProductManager::DownloadJob::refetchFoundBroken (const product::FileList& checkedList)
{
    // A file of the right size and time whose content a deep check found
    // wrong passes the quick check above, yet it is what the user updates
    // for. Such entries (there, with the listed size, not valid) are fetched
    // again when the new list still wants the same content under that name.
    std::unordered_map<juce::String, juce::uint32> broken;

    for (auto& entry : checkedList.files)
        if (! isInstallerPackage (entry.name) && ! entry.isValid.load() && entry.bytesPresent.load() == entry.size)
            broken.emplace (entry.name, entry.crc);

    if (broken.empty())
        return;

    const auto batch = manager.queue.getBatchNumber();

    for (auto& entry : fileList->files)
    {
        const auto found = broken.find (entry.name);

        if (found != broken.end() && found->second == entry.crc && entry.isValid.load())
        {
            entry.isValid = false;
            entry.bytesDownloaded = 0;
            entry.batch = batch;
        }
    }

    startTally();
}

//==============================================================================
bool ProductManager::DownloadJob::isWanted (const product::File& entry) const
{
    if (oversizedEntries.count (&entry) != 0)
        return false;

    if (isInstallerPackage (entry.name))
        return settledPackages.count (&entry) == 0;

    if (refusedEntries.count (&entry) != 0)
        return false;

    return ! entry.isValid.load();
}

bool ProductManager::DownloadJob::givesUpOn (int httpStatus) noexcept
{
    return httpStatus >= 300 && httpStatus < 499 && httpStatus != 404;
}

bool ProductManager::DownloadJob::downloadFiles()
{
    auto& downloader = manager.queue.getSharedDownloader();
    attemptFailed = false;

    downloader.progressCallback = [this] (double bytesPerSecond)
    {
        manager.queue.setSpeed (bytesPerSecond);
    };

    downloader.statusHandler = [this] (int status)
    {
        const bool giveUp = givesUpOn (status);

        if (giveUp)
            attemptFailed = true;

        return giveUp;
    };

    downloader.abortCheck = [this]
    {
        return cancelled.load() || attemptFailed.load() || shouldExit();
    };
    downloader.maxAttempts = triesPerTransfer;
    downloader.setMaxConcurrentStreams (manager.queue.getParallelTransfers());

    struct Planned
    {
        const product::File* entry;
        juce::String url, path;
    };

    std::vector<Planned> transfers;
    int withoutPlace = 0;

    for (auto& entry : fileList->files)
    {
        if (! isWanted (entry))
            continue;

        // Two lists that give one path different content would replace each
        // other's file on every run; the first in the catalogue keeps it.
        if (! isInstallerPackage (entry.name)
            && manager.findOwnerOfConflict (entry.name, productId, entry.size, entry.crc) != productId)
        {
            refusedEntries.insert (&entry);
            continue;
        }

        // A name that leads nowhere on this machine, out of its folder, or
        // that could forge a log line, is not fetched at all: nothing could
        // be written for it.
        const auto path = manager.expandPath (entry.name);

        if (path.isEmpty())
        {
            if (withoutPlace++ == 0)
                Logging::logMessage ("No place to put " + Quelm::quotedForLog (entry.name), LogLevel::error);

            continue;
        }

        const auto url = fileList->getUrl (entry);

        if (url.isEmpty())
        {
            Logging::logMessage ("Download URL missing for: " + entry.name, LogLevel::error);
            continue;
        }

        transfers.push_back ({ &entry, url, path });
    }

    if (withoutPlace > 1)
        Logging::logMessage (juce::String (withoutPlace) + " files have no place to go and are not downloaded",
            LogLevel::error);

    juce::Random random;
    random.setSeedRandomly();

    for (auto n = (int) transfers.size(); n >= 2; --n)
        std::swap (transfers[(size_t) n - 1], transfers[(size_t) random.nextInt (n)]);

    for (auto& planned : transfers)
        addUrl (downloader, *planned.entry, planned.url, planned.path);

    // The writer's thread keeps a folder of its own, closed with the attempt.
    Quelm::LastOpenFolder writerFolder { ::geteuid() };
    writerFolder.keepBase (library.getFolder());
    FileWriter fileWriter ([this, &writerFolder] (FileWriter::Arrived& arrived)
        {
            writeWholeFile (*arrived.entry, arrived.path, arrived.url, arrived.bytes, writerFolder);
        });

    writer = &fileWriter;
    startListPrefetch();
    downloader.run();

    // What arrived is in place before the attempt is judged.
    fileWriter.finish();
    writer = nullptr;

    if (listPrefetch != nullptr)
    {
        listPrefetch->finish ([this]
            {
                return cancelled.load() || shouldExit();
            });
        listPrefetch.reset();
    }

    // Transfers cut off by an abort never got their last call.
    arrivals.clear();

    // Nothing of the library stays open between attempts, nor after the job.
    arrivalFolder.release();

    downloader.abortCheck = nullptr;
    downloader.progressCallback = nullptr;
    downloader.statusHandler = nullptr;

    const auto lastError = downloader.getLastError();

    if (lastError.isNotEmpty())
        Logging::logMessage (lastError, LogLevel::error);

    if (manager.poolB.getNumJobs() <= 1)
        manager.queue.dropSharedDownloader();

    return ! attemptFailed;
}

void ProductManager::DownloadJob::startListPrefetch()
{
    // Once per job: a later attempt finds it fetched already.
    if (std::exchange (listPrefetchTried, true))
        return;

    if (const auto next = manager.queue.findDownloadAfter (queueSerial))
        listPrefetch = std::make_unique<ListPrefetch> (manager, next->product->data.PRODUCT_ID, next->serial);
}

void ProductManager::DownloadJob::addUrl (Quelm::MultiplexedCurl& downloader, const product::File& entry,
    const juce::String& url, const juce::String& path)
{
    // A byte past the listed size ends the transfer: the file could only be refused.
    downloader.addTransfer (
        juce::URL (url), [this, &entry, path] (Quelm::MultiplexedCurl::Transfer& transfer)
        {
            handleTransfer (transfer, entry, path);
        },
        {}, juce::jmax ((juce::int64) 0, entry.size));
}

void ProductManager::DownloadJob::handleTransfer (Quelm::MultiplexedCurl::Transfer& transfer, const product::File& entry,
    const juce::String& path)
{
    if (transfer.finished && transfer.isTooLarge() && transfer.httpStatus < 300)
        oversizedEntries.insert (&entry);

    // Most of a library's files arrive whole, in one piece, with nothing of
    // them written yet: the writer's thread creates and renames them while
    // this one receives the next. Packages stay here, where the installer
    // is started.
    if (transfer.finished && transfer.ok && writer != nullptr && ! isInstallerPackage (entry.name)
        && arrivals.count (&entry) == 0)
    {
        writer->add (entry, path, transfer.url, transfer.data.data(), transfer.data.size());
        transfer.data.clear();
    }
    else if (transfer.finished || transfer.data.size() >= writeChunkSize || transfer.data.empty())
    {
        // The bytes go to the disk a few hundred kilobytes at a time, so a large
        // file never sits in memory whole and the downloader's buffer is used
        // again. Nothing written before them means a new try: what the last one
        // left is dropped.
        auto& arriving = arrivals[&entry];

        if (arriving == nullptr)
            arriving = std::make_unique<ArrivingFile> (juce::File (path), &arrivalFolder);

        if (transfer.bytesReceived == (juce::int64) transfer.data.size())
            arriving->restart();

        arriving->append (transfer.data.data(), transfer.data.size());
        transfer.data.clear();

        if (transfer.finished)
        {
            if (transfer.error.isNotEmpty())
                Logging::logMessage (transfer.error + ": " + entry.name, LogLevel::error);

            if (transfer.ok)
                processDownloadedFile (entry, *arriving, transfer.url);

            // Whatever was not put in place goes with it.
            arrivals.erase (&entry);
        }
    }

    const auto previous = entry.bytesDownloaded.exchange (transfer.bytesReceived);
    updateTally (entry, previous, transfer.bytesReceived);

    auto& product = getProduct();
    const auto now = juce::Time::currentTimeMillis();

    if (transfer.finished || now - product.progress.lastTransferTime.load() >= transferReportIntervalMs)
    {
        product.progress.lastTransferTime = now;
        manager.reportDownloadProgress (product, tally);
    }
}

void ProductManager::DownloadJob::startTally()
{
    tallyBatch = manager.queue.getBatchNumber();
    tally = sumBatchFigures (*fileList, tallyBatch);
    manager.setBatchFigures (productId, tally);
}

void ProductManager::DownloadJob::updateTally (const product::File& entry, juce::int64 previousBytes, juce::int64 newBytes)
{
    if (entry.batch.load() != tallyBatch)
        return;

    tally.receivedBytes += newBytes - previousBytes;
    tally.completedFiles += (newBytes == entry.size ? 1 : 0) - (previousBytes == entry.size ? 1 : 0);
    manager.setBatchFigures (productId, tally);
}

//==============================================================================
void ProductManager::DownloadJob::writeWholeFile (const product::File& entry, const juce::String& path,
    const juce::URL& url, const std::vector<char>& bytes, Quelm::LastOpenFolder& keptFolder)
{
    ArrivingFile file { juce::File (path), &keptFolder };
    file.append (bytes.data(), bytes.size());
    processDownloadedFile (entry, file, url);
}

void ProductManager::DownloadJob::processDownloadedFile (const product::File& entry, ArrivingFile& file,
    const juce::URL& url)
{
    const bool package = isInstallerPackage (entry.name);

    if (file.hasFailed())
    {
        Logging::logMessage ("Write failed: " + file.getTarget().getFullPathName() + " (" + file.getProblem() + ")",
            LogLevel::error);
        failWrite (file, package);
        return;
    }

    if (file.getSize() != entry.size)
    {
        Logging::logMessage ("wrong size: " + LoggedAddress::of (url) + " (expected: " + juce::String (entry.size)
                                 + " / actual: " + juce::String (file.getSize()) + ")",
            LogLevel::error);
        return;
    }

    entry.isValid = false;

    if (package)
        processPackage (entry, file, url);
    else
        processContentFile (entry, file, url);
}

void ProductManager::DownloadJob::processPackage (const product::File& entry, ArrivingFile& file, const juce::URL& url)
{
    if (! isInstallationNeeded())
    {
        settledPackages.insert (&entry);
        return;
    }

    const auto path = file.getTarget().getFullPathName();

    // The waiting installer takes the package that is already there; it is
    // not rewritten under it, and no second installer is queued.
    if (manager.isInstallerQueuedOrRunning (productId))
    {
        Logging::logMessage ("An installer for " + getProduct().data.DISPLAY_NAME
                                 + " is still waiting or running; the package is left as it is: " + path,
            LogLevel::info);
        settledPackages.insert (&entry);
        return;
    }

    // Only a package the list vouches for is installed. A list may give no
    // checksum (0); the size was checked already.
    if (entry.crc != 0 && file.getCrc() != entry.crc)
    {
        Logging::logMessage ("wrong crc: " + LoggedAddress::of (url) + " (expected: " + juce::String (entry.crc)
                                 + " / actual: " + juce::String (file.getCrc()) + ")",
            LogLevel::error);
        return;
    }

    if (! file.commit ({}, false).written)
    {
        Logging::logMessage ("Write failed: " + path + " (" + file.getProblem() + ")", LogLevel::error);
        failWrite (file, true);
        return;
    }

    entry.isValid = true;
    entry.bytesPresent = entry.size;
    settledPackages.insert (&entry);
    manager.startInstaller (path, productId);
}

void ProductManager::DownloadJob::processContentFile (const product::File& entry, ArrivingFile& file,
    const juce::URL& url)
{
    if (file.getCrc() != entry.crc)
    {
        Logging::logMessage ("wrong crc: " + LoggedAddress::of (url) + " (expected: " + juce::String (entry.crc)
                                 + " / actual: " + juce::String (file.getCrc()) + ")",
            LogLevel::error);
        entry.isValid = false;
        return;
    }

    const auto path = file.getTarget().getFullPathName();
    const bool executable = file.getTarget().getFileExtension().isEmpty() && file.startsLikeMachOBinary();
    const auto outcome = file.commit (entry.modificationTime, executable);

    if (! outcome.written)
    {
        Logging::logMessage ("Write failed: " + path + " (" + file.getProblem() + ")", LogLevel::error);
        failWrite (file, false);
        return;
    }

    if (! outcome.executableSet)
        Logging::logMessage ("Set execute permission failed: " + path, LogLevel::error);

    platform::RaceSteps::reach ("download-file-in-place", path);

    entry.bytesPresent = entry.size;

    // Read whole and compared as it arrived: the next quick check need not read it again.
    manager.getVerifiedChecksums (productId)->set (entry.name, entry.crc);

    // Without its listed time the next check counts the file as broken, and
    // it is fetched again.
    if (outcome.dateSet || entry.modificationTime == juce::Time())
        entry.isValid = true;
    else
        Logging::logMessage ("Set date failed: " + path, LogLevel::error);
}

bool ProductManager::DownloadJob::isInstallationNeeded() const
{
    const auto& data = getProduct().data;
    const PluginInfo plugins (data, manager.pluginFormats);

    if (! isAnyPluginPresent (plugins))
        return true;

    for (auto& location : getPluginLocations (plugins))
        if (! location.exists || Quelm::compareVersions (location.version.toStdString(), data.VERSION.toStdString()) != 0)
            return true;

    return false;
}

//==============================================================================
bool ProductManager::DownloadJob::holdLibrary()
{
    const auto& family = getProduct().data.FAMILY;
    const auto folder = manager.familyHasContent (family) ? manager.getContentFolder (family) : juce::String();

    if (! juce::File::isAbsolutePath (folder))
        return true;

    // Made here, the library of another user's family would be this user's,
    // and that user's runs could no longer fill it: the checks of the
    // folders leave it alone, and so does the job.
    if (manager.isAnotherUsersFamilyLibraryToMake (family, juce::File (folder)))
    {
        const auto& name = getProduct().data.DISPLAY_NAME;
        const auto line = name + " was not installed: the library folder " + folder + " of " + family
                          + describeUnwritableFolder (juce::File (folder), getFamilySettingsFile (family), family,
                              manager.settings.getFile())
                          + ".";
        Logging::logMessage (line, LogLevel::error);
        failDownload (false, false, line);
        return false;
    }

    juce::String why;
    bool away = false;
    library = LibraryPlace::hold ("$" + family.toLowerCase() + "$", folder, true, why, away);

    if (away)
    {
        failLibraryAway (why);
        return false;
    }

    // A library that cannot be opened fails its writes as before, by path.
    if (! library.isHeld())
        Logging::logMessage ("Not holding the library " + folder + ": " + why, LogLevel::warning);

    arrivalFolder.keepBase (library.getFolder());
    return true;
}

bool ProductManager::DownloadJob::isLibraryInPlace()
{
    if (libraryGone)
        return false;

    juce::String why;
    bool away = false;

    if (! library.isHeld() || library.isStillInPlace (why, &away))
        return true;

    libraryGone = true;
    failLibraryAway (why, away);
    return false;
}

void ProductManager::DownloadJob::failLibraryAway (const juce::String& why, bool driveAway)
{
    const auto& data = getProduct().data;
    Logging::logMessage (data.DISPLAY_NAME + " was not installed: " + why, LogLevel::error);
    failDownload (false, false,
        data.DISPLAY_NAME + " was not installed: " + why
            + (driveAway ? ". Connect the drive, or choose another library folder for " + data.FAMILY + " in the settings."
                         : ". Choose the library folder for " + data.FAMILY + " in the settings, then install it again."));
}

void ProductManager::DownloadJob::failDownload (bool cancelAll, bool permissionError, const juce::String& message)
{
    // The rest of the attempt would only pile up the same failure.
    attemptFailed = true;

    // One failure, one report: a folder that refuses one file refuses the
    // next, and the user is not to be told so for every file.
    if (failed.exchange (true))
        return;

    if (! manager.hasProduct (productId))
    {
        Logging::logMessage ("Invalid product id: " + juce::String (productId), LogLevel::error);
        return;
    }

    // The downloads waiting would meet the same folder: they are stopped now,
    // not when the cancellation posted below arrives, by when the next one
    // may have run into it and told the user again.
    juce::Array<int> queued;

    if (cancelAll)
        for (auto& entry : manager.queue.stopQueued())
            queued.add (entry.product->data.PRODUCT_ID);

    const auto& data = getProduct().data;

    if (! cancelled)
    {
        if (permissionError)
        {
            const auto folder = manager.getLibraryFolderSetting (data.FAMILY).getFullPathName();
            manager.sendActionMessage (PermissionErrorMessage { folder,
                "Failed to download *" + data.DISPLAY_NAME + "*.\n\nQuelm Ardeno can not create files in *" + folder
                    + "*.\n\nEnsure you have write access to this folder and try again." }
                                           .toMessage());
        }
        else
        {
            manager.sendError (message.isNotEmpty() ? message : "Failed to download " + data.DISPLAY_NAME.quoted() + ".");
        }
    }

    juce::MessageManager::callAsync ([weakManager = juce::WeakReference<ProductManager> (&manager),
                                         cancelAll, queued, id = productId]
        {
            auto* m = weakManager.get();

            if (m == nullptr)
                return;

            if (cancelAll)
            {
                const juce::ScopedLock sl (m->queue.getLock());

                for (int i = queued.size(); --i >= 0;)
                    m->cancelDownload (queued[i], false);
            }
            else
            {
                m->cancelDownload (id, false);
            }

            m->sendActionMessage ("flash:failed:" + juce::String (id));
        });
}

void ProductManager::DownloadJob::failWrite (const ArrivingFile& file, bool package)
{
    // The nearest entry of the path that exists: a file in the way of a
    // folder below it, a link that is refused, or a name it refuses, is this
    // product's trouble. Tried by descriptor, never through a link.
    auto folder = file.getTarget().getParentDirectory();
    struct stat info
    {
    };

    while (::lstat (folder.getFullPathName().toRawUTF8(), &info) != 0 && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();

    const auto opened = platform::FolderHandle::open (folder.getFullPathName(), ::geteuid());
    const bool folderRefusesFiles = opened.isValid() && ! Quelm::isFolderWritable (opened);
    failDownload (folderRefusesFiles, folderRefusesFiles && ! package);
}

bool ProductManager::DownloadJob::cancel (bool shouldRemoveFiles)
{
    for (auto& file : manager.getFileList (getProduct())->files)
        file.batch = 0;

    manager.dropBatchFigures (productId);
    removeFiles = shouldRemoveFiles;
    return cancelled.exchange (true);
}

bool ProductManager::DownloadJob::allFilesComplete() const
{
    if (fileList == nullptr)
        return true;

    for (auto& entry : fileList->files)
        if (isWanted (entry))
            return false;

    return true;
}

void ProductManager::DownloadJob::verifyAfterDownload()
{
    // Plug-ins are verified once the installer has run.
    if (getProduct().data.CATEGORY == "main")
        return;

    VerifyJob verification (&manager, productId, false, false, false);
    verification.runJob();
}

//==============================================================================
void ProductManager::DownloadJob::finish (ProductManager& manager, int productId, bool cancelled,
    bool removeFiles, bool failed)
{
    auto& queue = manager.queue;
    const juce::ScopedLock sl (queue.getLock());

    if (! manager.hasProduct (productId))
        return;

    queue.remove (productId, false);

    auto& product = manager.getProduct (productId);
    product.action = product::Instance::ProdAction::none;

    const juce::String id (productId);

    if (cancelled && removeFiles)
        manager.deleteProduct (productId);

    // A failure was reported when it happened; it is neither "cancelled" nor
    // "finished", and a failed product is not announced as downloaded.
    if (! failed)
    {
        if (cancelled)
        {
            manager.sendActionMessage ("flash:cancel:" + id);
        }
        else
        {
            manager.sendActionMessage ("flash:finished:" + id);
            queue.addFinishedName (product.data.DISPLAY_NAME);
            manager.messenger.post ("com.quelm." + product.data.FAMILY.toLowerCase() + ".new_content");
        }
    }

    manager.sendStateUpdate (productId);
    manager.sendQueueSizeChange (queue.size());
    manager.triggerAsyncUpdate();
    queue.setSpeed (0.0);

    if (const auto deep = std::exchange (product.verifyWhenDownloadEnds, std::nullopt))
        manager.verifyProduct (productId, *deep, false);
}
