#include "products/ProductManager.h"

#include "net/ServerLogin.h"
#include "platform/FolderHandle.h"
#include "platform/RaceSteps.h"
#include "platform/UntrustedText.h"
#include "products/ArrivingFile.h"
#include "products/DeleteFilesJob.h"
#include "products/ForeignEntry.h"
#include "products/ProductListData.h"
#include "products/RenameFilesJob.h"
#include "support/AppGlobals.h"
#include "support/Crc32c.h"
#include "support/Logging.h"
#include "support/SystemQueries.h"
#include "support/TextUtilities.h"

#include <algorithm>
#include <exception>
#include <unistd.h>

namespace
{
// A refusal of the bounds says what it refused; JUCE's own errors say only where.
juce::String describeRefusal (const juce::Result& parsed)
{
    const auto message = parsed.getErrorMessage();
    return message.contains (": error: ") ? "it is not JSON: " + message : message;
}
} // namespace

//==============================================================================
void ProductManager::refreshProducts()
{
    // Read on the download thread and handed over whole.
    auto reading = std::make_shared<ProductListReading>();

    signIn.serverGet (
        contentServerUrl() + "/products/owned/?includeExpired=1",
        [weakThis = juce::WeakReference<ProductManager> (this), reading] (Quelm::DownloadManager::DownloadResult result)
        {
            if (auto* manager = weakThis.get())
                manager->handleProductListReply (result, *reading);
        },
        Quelm::ReplyBounds::bytesOf (Quelm::ReplyBounds::productList),
        [reading] (const Quelm::DownloadManager::DownloadResult& result)
        {
            *reading = readProductListReply (result);
        });
}

ProductManager::ProductListReading ProductManager::readProductListReply (const Quelm::DownloadManager::DownloadResult& result)
{
    ProductListReading reading;

    if (! result.ok)
        return reading;

    platform::RaceSteps::reach ("reply-read", "product list");

    try
    {
        // What is not a list (no JSON, not UTF-8) builds an empty catalogue,
        // as before, but is reported as the error it is.
        const auto text = Quelm::UntrustedText::fromUtf8 (result.data);
        juce::var reply;
        const auto parsed = Quelm::UntrustedText::parseJson (text.value_or (juce::String()), reply, Quelm::ReplyBounds::productList);
        reading.list = parseProductList (reply);

        // Anything else is an error, never an account that owns nothing.
        reading.error = ! text.has_value() ? juce::String ("it is not UTF-8 text")
                        : parsed.failed()  ? describeRefusal (parsed)
                                           : whyNotAProductList (reply, reading.list);
    }
    catch (...)
    {
        reading.threw = true;
    }

    return reading;
}

void ProductManager::handleProductListReply (const Quelm::DownloadManager::DownloadResult& result, ProductListReading& reading)
{
    sendActionMessage ("data_loaded");

    if (! result.ok)
        return;

    if (reading.threw)
    {
        Quelm::Logging::logMessage ("Error parsing product data", Quelm::LogLevel::error);
        return;
    }

    try
    {
        auto& list = reading.list;
        productListError = reading.error;

        if (productListError.isNotEmpty())
            Quelm::Logging::logMessage ("The owned-product list could not be read: " + productListError,
                Quelm::LogLevel::error);

        for (auto& family : list.families)
        {
            const auto found = list.familyContent.find (family);
            addFamily (family, found == list.familyContent.end() || found->second);
        }

        for (auto& data : list.products)
        {
            product::Instance instance;
            instance.data = std::move (data);
            addProduct (std::move (instance));
        }

        for (auto& [name, url] : list.autoDownloads)
            queueAutoDownload (name, url);

        createContentFolders (false);

        if (! list.deleteList.isEmpty())
            deleteListedFiles (list.deleteList);

        moveUserContent (230447);
        mergeContentFolders (230447);
        mergeContentFolders (227757);
        migrateFxPresets (251439);
        migrateTranceGatePresets (251439);

        // Decided when this turn of the message loop is over: by then the
        // listeners (the metadata fetcher among them) have asked for the
        // product data that a first run needs.
        juce::MessageManager::callAsync ([weakThis = juce::WeakReference<ProductManager> (this)]
            {
                if (auto* manager = weakThis.get())
                    manager->startFirstRunOrAutoUpdates();
            });

        hasNoFamilies = families.isEmpty();

        // Behind the delete list on pool A: a file that both lists name
        // meets them in the list's order, never in the order of two threads.
        if (! list.renameList.empty())
            renameListedFiles (std::move (list.renameList));

        listeners.call ([] (Listener& l)
            {
                l.productsChanged();
            });
    }
    catch (const std::exception&)
    {
        Quelm::Logging::logMessage ("Error parsing product data", Quelm::LogLevel::error);
    }
    catch (...)
    {
        Quelm::Logging::logMessage ("Error parsing product data", Quelm::LogLevel::error);
    }
}

//==============================================================================
void ProductManager::addProduct (product::Instance&& product)
{
    const int id = product.data.PRODUCT_ID;
    const bool isNew = cataloguePositions.emplace (id, productIds.size()).second;
    productIds.add (id);

    auto& entry = products[id];
    entry.data = std::move (product.data);

    if (entry.data.CATEGORY == "main")
        firstMainProducts.emplace (entry.data.FAMILY, id);

    if (isNew && isFirstMainProduct (id))
        ++productsWithOwnLists;

    const auto saved = savedStates.find (id);

    if (saved == savedStates.end() || ! isFirstMainProduct (id))
    {
        entry.state = ProductState::unknown;
        entry.progress.completion = 0.0;
        return;
    }

    const auto& state = saved->second;

    // A relative path from a damaged state file names no folder of ours.
    const auto folderGone = [] (const juce::String& path)
    {
        return path.isNotEmpty() && ! (juce::File::isAbsolutePath (path) && juce::File (path).isDirectory());
    };

    if (folderGone (state.presetFolder) || folderGone (state.sampleFolder))
    {
        entry.state = ProductState::notInstalled;
        entry.progress.completion = 0.0;
        return;
    }

    entry.state = state.status;
    entry.progress.completion = state.completion;
    entry.verifiedAgainst = state.verifiedAgainst;

    if (entry.state == ProductState::installed && state.verifiedAgainst.isNotEmpty()
        && state.verifiedAgainst != entry.data.LAST_MODIFICATION)
    {
        Quelm::Logging::logMessage (entry.data.DISPLAY_NAME + " changed on the server since it was last verified",
            Quelm::LogLevel::info);
        entry.state = ProductState::updateAvailable;
    }
}

//==============================================================================
void ProductManager::queueAutoDownload (juce::String name, juce::String url)
{
    autoDownloads.emplace_back (name, url);
    runAutoDownload (std::move (name), std::move (url));
}

void ProductManager::runAutoDownload (juce::String name, juce::String url)
{
    ++autoDownloadRecords[name].pending;

    // A plain pointer: stopAll(), reset() and the destructor cancel these
    // requests before anything else, so no completion outlives the manager.
    downloadManager.startAsyncDownload (url, {},
        [this, name, generation = autoDownloadGeneration] (Quelm::DownloadManager::DownloadResult result)
        {
            if (result.ok)
                writeAutoDownload (name, result.data, generation);
            else if (generation == autoDownloadGeneration)
                settleAutoDownload (name, Quelm::quotedForLog (name),
                    result.httpCode != 0 && result.httpCode != 200 ? "the server answered " + juce::String (result.httpCode)
                    : result.error.isNotEmpty()                    ? result.error
                                                                   : juce::String ("the download did not complete"));
        });
}

void ProductManager::settleAutoDownload (const juce::String& name, const juce::String& shown, const juce::String& why)
{
    auto& record = autoDownloadRecords[name];
    record.pending = std::max (0, record.pending - 1);
    record.shown = shown;
    record.why = why;

    if (! areAutoDownloadsPending())
        listeners.call ([] (Listener& l)
            {
                l.autoDownloadsSettled();
            });
}

bool ProductManager::areAutoDownloadsPending() const
{
    return std::any_of (autoDownloadRecords.begin(), autoDownloadRecords.end(), [] (const auto& entry)
        {
            return entry.second.pending > 0;
        });
}

juce::StringArray ProductManager::getUnwrittenAutoDownloads() const
{
    juce::StringArray unwritten;

    for (const auto& [name, record] : autoDownloadRecords)
        if (record.pending > 0)
            unwritten.add (Quelm::quotedForLog (name) + " (it had not arrived)");
        else if (record.why.isNotEmpty())
            unwritten.add (record.shown + " (" + record.why + ")");

    return unwritten;
}

void ProductManager::retryAutoDownloads()
{
    autoDownloadRetry.stopTimer();

    for (auto& waiting : std::exchange (waitingAutoDownloads, {}))
        writeAutoDownload (waiting.name, waiting.data, waiting.generation);
}

void ProductManager::writeAutoDownload (const juce::String& name, const juce::MemoryBlock& data, int generation)
{
    // A catalogue that has gone since leaves nothing to write.
    if (generation != autoDownloadGeneration)
        return;

    // The product lists, which may name the same file, are still arriving:
    // decided once they are in.
    if (isCheckingProducts())
    {
        // Held by the manager, not by a timer of its own: what still waits
        // when the manager ends goes with it.
        waitingAutoDownloads.push_back ({ name, data, generation });
        if (! autoDownloadRetry.isTimerRunning())
            autoDownloadRetry.startTimer (autoDownloadRetryMs);
        return;
    }

    // A product's file is the product's: written over, it would be fetched
    // back by the product, and replaced again on the next run.
    const auto crc = Quelm::crc32c (data);

    for (auto& claim : listedFiles.getClaims (name))
    {
        if (claim.size == (juce::int64) data.getSize() && claim.crc == crc)
            continue;

        const juce::ScopedLock sl (loggedConflictsLock);

        if (loggedConflicts.insert (name.toLowerCase()).second)
            Quelm::Logging::logMessage ("Automatic download not written: " + Quelm::quotedForLog (name)
                                            + " is a file of product " + juce::String (claim.productId)
                                            + ", which lists other content for it",
                Quelm::LogLevel::error);

        // The product's own file stays: nothing is missing.
        settleAutoDownload (name, Quelm::quotedForLog (name), {});
        return;
    }

    // The expansion refuses (and logs) a name that would leave its folder;
    // that names no file here.
    const auto path = expandPath (name);
    const auto file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();

    // Nor does one of a family left out in this run: named as given.
    if (path.isEmpty())
    {
        const juce::String why ("no folder of this run is named by it");
        Quelm::Logging::logMessage ("Write failed: " + Quelm::quotedForLog (name) + ": " + why, Quelm::LogLevel::error);
        settleAutoDownload (name, Quelm::quotedForLog (name), why);
        return;
    }

    // Its family is left out while its drive is away: nothing goes onto the
    // disk below the empty mount point.
    if (juce::String why; file != juce::File() && ! isLibraryDriveConnected (file.getParentDirectory().getFullPathName(), &why))
    {
        // The drive's reason is said once, with its family, which the run
        // leaves out; a run waits for this download, so it comes before the verdict.
        Quelm::Logging::logMessage ("Not writing " + path + ": its family is left out while its library's drive is away",
            Quelm::LogLevel::warning);
        settleAutoDownload (name, path, {});
        return;
    }

    if (file == juce::File() || ! Quelm::isFolderWritable (file.getParentDirectory()))
    {
        Quelm::Logging::logMessage ("Write failed: " + path + ". Folder does not exist or is not writeable.",
            Quelm::LogLevel::error);
        settleAutoDownload (name, path, "its folder does not exist or cannot be written");
        return;
    }

    // Into a new file that then replaces the old one: a reader never sees
    // half of it, and a link in its place is replaced, not followed.
    DownloadJob::ArrivingFile arriving (file);
    arriving.append (static_cast<const char*> (data.getData()), data.getSize());

    if (arriving.commit ({}, false).written)
    {
        settleAutoDownload (name, path, {});
        return;
    }

    // Another user's entry at its name is theirs to remove, not this user's
    // to make writable: named with what it is and whose.
    juce::String why = arriving.getProblem();
    const auto folder = platform::FolderHandle::open (file.getParentDirectory().getFullPathName(), ::geteuid());

    if (const auto entry = folder.isValid() ? folder.statOf (file.getFileName()) : std::nullopt;
        entry.has_value() && ForeignEntry::isAnotherUsers (*entry))
        why = ForeignEntry::describe (*entry) + " stands at its name; " + ForeignEntry::whatToDo;
    else if (why.isEmpty())
        why = "it could not be written";

    Quelm::Logging::logMessage ("Write failed: " + path + ": " + why, Quelm::LogLevel::error);
    settleAutoDownload (name, path, why);
}

void ProductManager::deleteListedFiles (const juce::StringArray& paths)
{
    poolA.addJob (new DeleteFilesJob (this, paths), true);
}

void ProductManager::renameListedFiles (std::vector<std::pair<juce::String, juce::String>> renames)
{
    poolA.addJob (new RenameFilesJob (*this, std::move (renames)), true);
}
