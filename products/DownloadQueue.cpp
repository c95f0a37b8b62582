/*
 * Keeps an ordered list of waiting downloads and verifications, with counts per product that
 * change under the same lock, so that state queries need no search. Additions are numbered, and
 * those serials decide what is new, what has been stopped and which entry a fetched list belongs
 * to. The running checks and finished names share that lock. The downloader and the file list
 * connections are made without it, which is why they are left to the download jobs.
 */
#include "products/DownloadQueue.h"

#include "net/CurlShare.h"
#include "net/MultiplexedCurl.h"

#include <utility>

// Defined here, where the included headers complete the types that the unique_ptr members hold;
// the header only declares them.
DownloadQueue::DownloadQueue() = default;
DownloadQueue::~DownloadQueue() = default;

//==============================================================================
juce::int64 DownloadQueue::add (product::Instance& product, bool isVerify)
{
    const juce::ScopedLock sl (lock);
    // Incremented before use, so serials start at 1 and 0 can mean "before the first entry". Only
    // the product's address is kept, so the product must outlive its entry.
    entries.add ({ &product, isVerify, ++additions });
    count (product.data.PRODUCT_ID, isVerify, 1);
    return additions;
}

// The caller holds the lock and has changed the entries by the same amount: 1 for an entry added,
// -1 for one removed.
void DownloadQueue::count (int productId, bool isVerify, int change)
{
    auto& counts = countsByProduct[productId];
    (isVerify ? counts.verifications : counts.downloads) += change;

    if (! isVerify)
        numDownloads += change;

    // A product without entries leaves the map, because hasEntry() tests only whether the key is
    // there.
    if (counts.downloads == 0 && counts.verifications == 0)
        countsByProduct.erase (productId);
}

bool DownloadQueue::remove (int productId, bool isVerify)
{
    const juce::ScopedLock sl (lock);

    for (int i = 0; i < entries.size(); ++i)
    {
        const auto& entry = entries.getReference (i);

        if (entry.isVerify == isVerify && entry.product->data.PRODUCT_ID == productId)
        {
            // The reference into the array is not valid after this, so the count uses the
            // arguments. The later entries move up and stay in serial order.
            entries.remove (i);
            count (productId, isVerify, -1);
            return true;
        }
    }

    return false;
}

juce::Array<DownloadQueue::Entry> DownloadQueue::takeAll()
{
    const juce::ScopedLock sl (lock);
    juce::Array<Entry> taken;
    // The additions are not reset with the rest: an entry added later still gets a higher serial
    // than those taken here.
    taken.swapWith (entries);
    countsByProduct.clear();
    numDownloads = 0;
    return taken;
}

juce::Array<DownloadQueue::Entry> DownloadQueue::getEntries() const
{
    const juce::ScopedLock sl (lock);
    return entries;
}

std::optional<DownloadQueue::Entry> DownloadQueue::findDownloadAfter (juce::int64 serial) const
{
    const juce::ScopedLock sl (lock);

    // Works also when the entry of that serial has already left the queue. With a verification 3
    // and downloads 5 and 6 queued, serial 2 gives 5, and serial 6 gives nothing.
    for (auto& entry : entries)
        if (entry.serial > serial && ! entry.isVerify)
            return entry;

    return std::nullopt;
}

int DownloadQueue::size() const
{
    const juce::ScopedLock sl (lock);
    return entries.size();
}

bool DownloadQueue::isEmpty() const
{
    return size() == 0;
}

int DownloadQueue::indexOf (int productId) const
{
    const juce::ScopedLock sl (lock);

    for (int i = 0; i < entries.size(); ++i)
        if (entries.getReference (i).product->data.PRODUCT_ID == productId)
            return i;

    return -1;
}

std::unordered_map<int, int> DownloadQueue::getPositions() const
{
    const juce::ScopedLock sl (lock);
    std::unordered_map<int, int> positions;
    positions.reserve ((size_t) entries.size());

    // emplace() leaves an existing key alone, so the first index wins, as in indexOf(): products
    // 7, 9, 7 give 7 at 0 and 9 at 1.
    for (int i = 0; i < entries.size(); ++i)
        positions.emplace (entries.getReference (i).product->data.PRODUCT_ID, i);

    return positions;
}

juce::Array<int> DownloadQueue::takeProductsAddedSince (juce::int64& seen) const
{
    const juce::ScopedLock sl (lock);

    // Entries are only ever appended, so the new ones are at the end.
    auto first = entries.size();

    // With serials 2, 5, 6 and seen at 4, first goes from 3 to 1, and the entries 5 and 6 are new.
    while (first > 0 && entries.getReference (first - 1).serial > seen)
        --first;

    juce::Array<int> added;

    for (int i = first; i < entries.size(); ++i)
        added.add (entries.getReference (i).product->data.PRODUCT_ID);

    // Set from the additions, not from the last entry, so that it also covers entries added and
    // removed since the previous call.
    seen = additions;
    return added;
}

juce::Array<DownloadQueue::Entry> DownloadQueue::stopQueued()
{
    const juce::ScopedLock sl (lock);
    // The entries stay queued; only the mark moves. After six additions serials 1 to 6 are
    // stopped, while a seventh may start.
    stoppedThrough = additions;
    return entries;
}

bool DownloadQueue::isStopped (juce::int64 serial) const
{
    const juce::ScopedLock sl (lock);
    return serial <= stoppedThrough;
}

bool DownloadQueue::isQueuedForVerify (int productId) const
{
    const juce::ScopedLock sl (lock);
    const auto found = countsByProduct.find (productId);

    if (found == countsByProduct.end() || found->second.verifications == 0)
        return false;

    if (found->second.downloads == 0)
        return true;

    // Both kinds are queued, so their order decides. indexOf() takes the lock again, which a
    // recursive lock allows.
    const auto index = indexOf (productId);
    return index >= 0 && entries.getReference (index).isVerify;
}

bool DownloadQueue::hasEntry (int productId) const
{
    const juce::ScopedLock sl (lock);
    return countsByProduct.count (productId) != 0;
}

bool DownloadQueue::hasDownloadEntry (int productId) const
{
    const juce::ScopedLock sl (lock);
    const auto found = countsByProduct.find (productId);
    return found != countsByProduct.end() && found->second.downloads > 0;
}

bool DownloadQueue::hasDownloads() const
{
    const juce::ScopedLock sl (lock);
    return numDownloads > 0;
}

//==============================================================================
void DownloadQueue::beginVerifying (int productId)
{
    const juce::ScopedLock sl (lock);
    productsBeingVerified.insert (productId);
}

void DownloadQueue::endVerifying (int productId)
{
    const juce::ScopedLock sl (lock);
    // Erases one occurrence through the iterator; erasing by value would also end the product's
    // overlapping checks. An end without a beginning does nothing.
    const auto found = productsBeingVerified.find (productId);

    if (found != productsBeingVerified.end())
        productsBeingVerified.erase (found);
}

bool DownloadQueue::isBeingVerified (int productId) const
{
    const juce::ScopedLock sl (lock);
    return productsBeingVerified.count (productId) != 0;
}

//==============================================================================
void DownloadQueue::keepFetchedList (juce::int64 serial, const juce::String& text)
{
    const juce::ScopedLock sl (lock);
    // Replaces a list that was not taken.
    fetchedListSerial = serial;
    fetchedList = text;
}

std::optional<juce::String> DownloadQueue::takeFetchedList (juce::int64 serial)
{
    const juce::ScopedLock sl (lock);

    // 0 marks that no list is kept; no entry has that serial.
    if (serial == 0 || serial != fetchedListSerial)
        return std::nullopt;

    fetchedListSerial = 0;
    return std::exchange (fetchedList, {});
}

//==============================================================================
void DownloadQueue::addFinishedName (const juce::String& displayName)
{
    const juce::ScopedLock sl (lock);
    finishedNames.add (displayName);
}

juce::StringArray DownloadQueue::getFinishedNames() const
{
    const juce::ScopedLock sl (lock);
    return finishedNames;
}

void DownloadQueue::clearFinishedNames()
{
    const juce::ScopedLock sl (lock);
    finishedNames.clear();
}

void DownloadQueue::startNewBatch()
{
    const juce::ScopedLock sl (lock);
    finishedNames.clear();
    ++batchNumber;
}

void DownloadQueue::startRun()
{
    runStartTime = juce::Time::currentTimeMillis();
    dropSharedDownloader();
}

Quelm::MultiplexedCurl& DownloadQueue::getSharedDownloader()
{
    if (sharedDownloader == nullptr)
    {
        sharedDownloader = std::make_unique<Quelm::MultiplexedCurl> (parallelTransfers);
        sharedDownloader->userAgent = "ardeno/" + juce::String (JUCE_APPLICATION_VERSION_STRING);

        // The listed sizes and checksums are of the files as sent: nothing is unpacked.
        sharedDownloader->acceptedEncodings = {};
    }

    return *sharedDownloader;
}

Quelm::CurlShare& DownloadQueue::getFileListConnections()
{
    if (fileListConnections == nullptr)
        fileListConnections = std::make_unique<Quelm::CurlShare>();

    return *fileListConnections;
}

void DownloadQueue::dropSharedDownloader()
{
    // References handed out earlier are invalid from here on; the next getter call makes a new
    // object.
    sharedDownloader.reset();
    fileListConnections.reset();
}
