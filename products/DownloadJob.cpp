#include "products/DownloadJob.h"

#include "app/AppGlobals.h"
#include "net/CurlInputStream.h"
#include "net/ServerLogin.h"
#include "platform/FileReplacement.h"
#include "products/VerifyJob.h"
#include "support/Crc32c.h"
#include "support/Logging.h"
#include "support/TextUtilities.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    using Quelm::Logging;
    using Quelm::LogLevel;

    const juce::String applicationVersion (JUCE_APPLICATION_VERSION_STRING);
    constexpr int fileListTimeoutMs = 5000;
    constexpr juce::int64 transferReportIntervalMs = 50;

    //==============================================================================
    /** What became of one arriving file on its way to the disk. */
    struct WriteOutcome
    {
        bool written = false;
        bool dateSet = true;
        bool executableSet = true;
        juce::String problem;   // why it was not written
    };

    juce::String describeError (int error)
    {
        return juce::String (std::strerror (error));
    }

    juce::String temporaryName()
    {
        thread_local std::mt19937_64 engine { std::random_device{}() };
        return ".ardeno-" + juce::String::toHexString ((juce::int64) engine()) + ".part";
    }

    bool writeAll (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto written = ::write (fd, data, juce::jmin (size, (size_t) 1 << 30));

            if (written < 0)
            {
                if (errno == EINTR)
                    continue;

                return false;
            }

            data += written;
            size -= (size_t) written;
        }

        return true;
    }

    /** Puts the data at target through a new file in the same folder that is
        renamed over the target only once it is complete, so the target is at
        every moment either the old file or the whole new one. A file being
        replaced is only given up once the new content is on the disk. */
    WriteOutcome writeFileSafely (const juce::File& target, const std::vector<char>& data,
                                  juce::Time modificationTime, bool makeExecutable)
    {
        WriteOutcome outcome;
        const auto folder = target.getParentDirectory();

        if (! folder.isDirectory() && ! folder.createDirectory())
        {
            outcome.problem = "cannot create the folder";
            return outcome;
        }

        juce::String temporaryPath;
        int fd = -1;

        for (int tries = 0; tries < 8 && fd < 0; ++tries)
        {
            temporaryPath = folder.getChildFile (temporaryName()).getFullPathName();
            fd = ::open (temporaryPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);

            if (fd < 0 && errno != EEXIST)
                break;
        }

        if (fd < 0)
        {
            outcome.problem = describeError (errno);
            return outcome;
        }

        auto giveUp = [&] (int error)
        {
            if (fd >= 0)
                ::close (fd);

            ::unlink (temporaryPath.toRawUTF8());
            outcome.problem = describeError (error);
            return outcome;
        };

        if (! writeAll (fd, data.data(), data.size()))
            return giveUp (errno);

        struct stat existing;
        const bool replacing = ::lstat (target.getFullPathName().toRawUTF8(), &existing) == 0;

        if (replacing && ::fdatasync (fd) != 0)
            return giveUp (errno);

        if (makeExecutable)
        {
            struct stat info;
            outcome.executableSet = ::fstat (fd, &info) == 0
                                    && ::fchmod (fd, (info.st_mode | 0111) & 07777) == 0;
        }

        if (const auto ms = modificationTime.toMilliseconds(); ms != 0)
        {
            const struct timespec times[2] = { { 0, UTIME_NOW },
                                               { (time_t) (ms / 1000), (long) (ms % 1000) * 1000000L } };
            outcome.dateSet = ::futimens (fd, times) == 0;
        }

        const auto closed = ::close (fd);
        fd = -1;

        if (closed != 0)
            return giveUp (errno);

        if (::rename (temporaryPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            return giveUp (errno);

        outcome.written = true;
        return outcome;
    }

    /** A program file of macOS, thin or universal, in either byte order. */
    bool startsLikeMachOBinary (const std::vector<char>& data)
    {
        if (data.size() < 4)
            return false;

        juce::uint32 magic;
        std::memcpy (&magic, data.data(), sizeof (magic));

        switch (magic)
        {
            case 0xfeedface: case 0xcefaedfe:   // MH_MAGIC, MH_CIGAM
            case 0xfeedfacf: case 0xcffaedfe:   // MH_MAGIC_64, MH_CIGAM_64
            case 0xcafebabe: case 0xbebafeca:   // FAT_MAGIC, FAT_CIGAM
            case 0xcafebabf: case 0xbfbafeca:   // FAT_MAGIC_64, FAT_CIGAM_64
                return true;
            default:
                return false;
        }
    }
} // namespace

//==============================================================================
ProductManager::DownloadJob::DownloadJob (ProductManager& managerToUse, int id)
    : juce::ThreadPoolJob ("DownloadJob"),
      manager (managerToUse),
      productId (id)
{
    const juce::ScopedLock sl (manager.queueLock);

    auto& product = getProduct();
    manager.queue.add ({ &product, false });
    manager.sendQueueSizeChange (manager.queue.size());

    product.action = product::Instance::ProdAction::queued;
    manager.sendActionMessage ("flash:queued:" + juce::String (productId));
    manager.sendStateUpdate (productId);

    product.progress.completion = 0.0;
    product.progress.filesComplete = 0.0;
    product.progress.bytesDownloaded = 0;

    // The batch figures count the product from the moment it waits.
    const auto batch = manager.batchNumber.load();

    for (auto& file : manager.getFileList (product)->files)
    {
        if (! file.isValid.load() || isInstallerPackage (file.name))
        {
            file.batch = batch;
            file.bytesDownloaded = 0;
        }
    }
}

ProductManager::DownloadJob::~DownloadJob()
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->hasStopMessageBeenSent())
        return;

    juce::MessageManager::callAsync ([weakManager = juce::WeakReference<ProductManager> (&manager),
                                      id = productId,
                                      wasCancelled = cancelled.load(),
                                      shouldRemoveFiles = removeFiles.load(),
                                      hasFailed = failed.load()]
    {
        if (auto* m = weakManager.get())
            finish (*m, id, wasCancelled, shouldRemoveFiles, hasFailed);
    });
}

product::Instance& ProductManager::DownloadJob::getProduct() const
{
    return manager.getProduct (productId);
}

//==============================================================================
juce::ThreadPoolJob::JobStatus ProductManager::DownloadJob::runJob()
{
    const auto name = getProduct().data.DISPLAY_NAME;
    const auto text = loadFileList();

    if (text.isEmpty())
        return jobHasFinished;

    processFileList (text);

    for (int attempt = 1; attempt <= maxAttempts; ++attempt)
    {
        Logging::logMessage (name + ": Download Attempt " + juce::String (attempt), LogLevel::info);

        if (! downloadFiles())
        {
            Logging::logMessage (name + ": Failed to download", LogLevel::error);
            break;
        }

        manager.verifyFiles (getProduct(), false, true, nullptr);

        if (allFilesComplete() || cancelled)
            break;
    }

    if (! shouldExit())
    {
        verifyAfterDownload();

        if (! allFilesComplete())
            failDownload (false, false);
    }

    if (! failed && ! cancelled)
        Logging::logMessage (name + ": Download completed successfully", LogLevel::info);

    return jobHasFinished;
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

    juce::String text;
    const juce::URL url (contentServerUrl() + "/products/urls/" + applicationVersion + "/mac/"
                         + juce::String (productId) + "/");

    Quelm::CurlInputStream stream (url, false);
    stream.withExtraHeaders (manager.signIn.getCookieHeader())
          .withConnectionTimeout (fileListTimeoutMs);

    // Only a 200 carries a file list: an error reply in JSON (a session that
    // expired) would otherwise read as a product without files.
    if (stream.connect (nullptr) && stream.getStatusCode() == 200)
        text = stream.readEntireStreamAsString();
    else
        Logging::logMessage ("File list request failed (HTTP " + juce::String (stream.getStatusCode()) + "): "
                                 + url.toString (false),
                             LogLevel::error);

    if (text.isNotEmpty())
    {
        fileList = manager.parseFileList (productId, text);

        if (fileList != nullptr)
            return text;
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
    auto reply = juce::JSON::parse (text);

    if (auto* object = reply.getDynamicObject())
    {
        // Addresses are asked for afresh with every download; the cache keeps the rest.
        object->removeProperty ("urls");

        const auto cacheFile = applicationDataFolder().getChildFile ("cache/products/" + juce::String (productId) + ".json");
        cacheFile.getParentDirectory().createDirectory();

        if (! platform::overwriteFileWithText (cacheFile, juce::JSON::toString (reply, false, 15)))
            Logging::logMessage ("Write failed: " + cacheFile.getFullPathName(), LogLevel::error);
    }

    auto& product = getProduct();
    product.progress.bytesDownloaded = 0;

    manager.verifyFiles (product, false, true, [this] { return shouldExit(); });

    const auto batch = manager.batchNumber.load();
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

//==============================================================================
bool ProductManager::DownloadJob::isWanted (const product::File& entry) const
{
    if (isInstallerPackage (entry.name))
        return settledPackages.count (&entry) == 0;

    return ! entry.isValid.load();
}

bool ProductManager::DownloadJob::downloadFiles()
{
    auto& downloader = manager.sharedDownloader;

    if (downloader == nullptr)
    {
        downloader = std::make_unique<Quelm::MultiplexedCurl> (manager.parallelTransfers);
        downloader->userAgent = "ardeno/" + applicationVersion;
    }

    attemptFailed = false;

    downloader->progressCallback = [this] (double bytesPerSecond) { manager.downloadSpeed = bytesPerSecond; };

    // Refusals (403 and the like) will not change by asking again; a missing
    // file (404) may be on its way to the server, and 499 and up are the
    // server's or the network's trouble.
    downloader->statusHandler = [this] (int status)
    {
        const bool giveUp = status >= 300 && status < 499 && status != 404;

        if (giveUp)
            attemptFailed = true;

        return giveUp;
    };

    downloader->abortCheck = [this] { return cancelled.load() || attemptFailed.load() || shouldExit(); };
    downloader->maxAttempts = triesPerTransfer;
    downloader->setMaxConcurrentStreams (manager.parallelTransfers);

    std::vector<std::pair<const product::File*, juce::String>> transfers;
    int withoutPlace = 0;

    for (auto& entry : fileList->files)
    {
        if (! isWanted (entry))
            continue;

        const auto url = fileList->getUrl (entry);

        if (url.isEmpty())
        {
            Logging::logMessage ("Download URL missing for: " + entry.name, LogLevel::error);
            continue;
        }

        // A name that leads nowhere on this machine, or out of its folder, is
        // not fetched at all: nothing could be written for it.
        if (manager.expandPath (entry.name).isEmpty())
        {
            if (withoutPlace++ == 0)
                Logging::logMessage ("No place to put " + entry.name, LogLevel::error);

            continue;
        }

        transfers.emplace_back (&entry, url);
    }

    if (withoutPlace > 1)
        Logging::logMessage (juce::String (withoutPlace) + " files have no place to go and are not downloaded",
                             LogLevel::error);

    juce::Random random;
    random.setSeedRandomly();

    for (auto n = (int) transfers.size(); n >= 2; --n)
        std::swap (transfers[(size_t) n - 1], transfers[(size_t) random.nextInt (n)]);

    for (auto& [entry, url] : transfers)
        addUrl (*downloader, *entry, url);

    downloader->run();

    downloader->abortCheck = nullptr;
    downloader->progressCallback = nullptr;
    downloader->statusHandler = nullptr;

    const auto lastError = downloader->getLastError();

    if (lastError.isNotEmpty())
        Logging::logMessage (lastError, LogLevel::error);

    if (manager.poolB.getNumJobs() <= 1)
        downloader.reset();

    return ! attemptFailed;
}

void ProductManager::DownloadJob::addUrl (Quelm::MultiplexedCurl& downloader, const product::File& entry,
                                          const juce::String& url)
{
    downloader.addTransfer (juce::URL (url), [this, &entry] (Quelm::MultiplexedCurl::Transfer& transfer)
    {
        handleTransfer (transfer, entry);
    });
}

void ProductManager::DownloadJob::handleTransfer (Quelm::MultiplexedCurl::Transfer& transfer, const product::File& entry)
{
    if (transfer.finished)
    {
        if (transfer.error.isNotEmpty())
            Logging::logMessage (transfer.error + ": " + entry.name, LogLevel::error);

        if (transfer.ok)
            processDownloadedFile (entry, transfer.data, transfer.url);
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
    tally = {};
    tallyBatch = manager.batchNumber.load();

    for (auto& file : fileList->files)
    {
        if (file.batch.load() != tallyBatch)
            continue;

        const auto received = file.bytesDownloaded.load();
        tally.totalBytes += file.size;
        tally.receivedBytes += received;
        ++tally.files;

        if (received == file.size)
            ++tally.completedFiles;
    }
}

void ProductManager::DownloadJob::updateTally (const product::File& entry, juce::int64 previousBytes, juce::int64 newBytes)
{
    if (entry.batch.load() != tallyBatch)
        return;

    tally.receivedBytes += newBytes - previousBytes;
    tally.completedFiles += (newBytes == entry.size ? 1 : 0) - (previousBytes == entry.size ? 1 : 0);
}

//==============================================================================
void ProductManager::DownloadJob::processDownloadedFile (const product::File& entry, const std::vector<char>& data,
                                                          const juce::URL& url)
{
    const auto length = (juce::int64) data.size();

    if (length != entry.size)
    {
        Logging::logMessage ("wrong size: " + url.toString (true) + " (expected: " + juce::String (entry.size)
                                 + " / actual: " + juce::String (length) + ")",
                             LogLevel::error);
        return;
    }

    entry.isValid = false;

    const auto path = manager.expandPath (entry.name);

    // The name was checked before the transfer; a link put in its way since
    // then makes it refused here.
    if (path.isEmpty())
    {
        Logging::logMessage ("Not written, no safe place for: " + entry.name, LogLevel::error);
        return;
    }

    if (isInstallerPackage (entry.name))
        processPackage (entry, data, url, path);
    else
        processContentFile (entry, data, url, path);
}

void ProductManager::DownloadJob::processPackage (const product::File& entry, const std::vector<char>& data,
                                                  const juce::URL& url, const juce::String& path)
{
    if (! isInstallationNeeded())
    {
        settledPackages.insert (&entry);
        return;
    }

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
    if (entry.crc != 0)
    {
        const auto crc = Quelm::Crc32c::extend (0, data.data(), data.size());

        if (crc != entry.crc)
        {
            Logging::logMessage ("wrong crc: " + url.toString (true) + " (expected: " + juce::String (entry.crc)
                                     + " / actual: " + juce::String (crc) + ")",
                                 LogLevel::error);
            return;
        }
    }

    const auto outcome = writeFileSafely (juce::File (path), data, {}, false);

    if (! outcome.written)
    {
        Logging::logMessage ("Write failed: " + path + " (" + outcome.problem + ")", LogLevel::error);
        failDownload (true, false);
        return;
    }

    entry.isValid = true;
    entry.bytesPresent = entry.size;
    settledPackages.insert (&entry);
    manager.startInstaller (path, productId);
}

void ProductManager::DownloadJob::processContentFile (const product::File& entry, const std::vector<char>& data,
                                                      const juce::URL& url, const juce::String& path)
{
    const auto crc = Quelm::Crc32c::extend (0, data.data(), data.size());

    if (crc != entry.crc)
    {
        Logging::logMessage ("wrong crc: " + url.toString (true) + " (expected: " + juce::String (entry.crc)
                                 + " / actual: " + juce::String (crc) + ")",
                             LogLevel::error);
        entry.isValid = false;
        return;
    }

    const juce::File target (path);
    const bool executable = target.getFileExtension().isEmpty() && startsLikeMachOBinary (data);
    const auto outcome = writeFileSafely (target, data, entry.modificationTime, executable);

    if (! outcome.written)
    {
        Logging::logMessage ("Write failed: " + path + " (" + outcome.problem + ")", LogLevel::error);
        failDownload (true, true);
        return;
    }

    if (! outcome.executableSet)
        Logging::logMessage ("Set execute permission failed: " + path, LogLevel::error);

    // The next check counts the file as broken and it is fetched again.
    if (! outcome.dateSet)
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
void ProductManager::DownloadJob::failDownload (bool cancelAll, bool permissionError)
{
    failed = true;

    if (! manager.hasProduct (productId))
    {
        Logging::logMessage ("Invalid product id: " + juce::String (productId), LogLevel::error);
        return;
    }

    const auto& data = getProduct().data;

    if (! cancelled)
    {
        if (permissionError)
        {
            const auto folder = manager.getLibraryFolderSetting (data.FAMILY).getFullPathName();
            manager.sendActionMessage ("permission_error:" + folder + ":Failed to download *" + data.DISPLAY_NAME
                                       + "*.\n\nQuelm Ardeno can not create files in *" + folder
                                       + "*.\n\nEnsure you have write access to this folder and try again.");
        }
        else
        {
            manager.sendError ("Failed to download " + data.DISPLAY_NAME.quoted() + ".");
        }
    }

    juce::Array<int> queued;

    {
        const juce::ScopedLock sl (manager.queueLock);

        for (auto& entry : manager.queue)
            queued.add (entry.product->data.PRODUCT_ID);
    }

    juce::MessageManager::callAsync ([weakManager = juce::WeakReference<ProductManager> (&manager),
                                      cancelAll, queued, id = productId]
    {
        auto* m = weakManager.get();

        if (m == nullptr)
            return;

        if (cancelAll)
        {
            const juce::ScopedLock sl (m->queueLock);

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

bool ProductManager::DownloadJob::cancel (bool shouldRemoveFiles)
{
    for (auto& file : manager.getFileList (getProduct())->files)
        file.batch = 0;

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
    const juce::ScopedLock sl (manager.queueLock);

    if (! manager.hasProduct (productId))
        return;

    auto& queue = manager.queue;

    for (int i = 0; i < queue.size(); ++i)
    {
        const auto& entry = queue.getReference (i);

        if (! entry.isVerify && entry.product->data.PRODUCT_ID == productId)
        {
            queue.remove (i);
            break;
        }
    }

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
            manager.finishedDownloadNames.add (product.data.DISPLAY_NAME);
            manager.messenger.post ("com.quelm." + product.data.FAMILY.toLowerCase() + ".new_content");
        }
    }

    manager.sendStateUpdate (productId);
    manager.sendQueueSizeChange (queue.size());
    manager.triggerAsyncUpdate();
    manager.downloadSpeed = 0.0;
}
