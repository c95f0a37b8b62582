#pragma once

#include <juce_core/juce_core.h>

#include "products/ProductInstance.h"

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

namespace Quelm
{
class MultiplexedCurl;
class CurlShare;
} // namespace Quelm

/** The products waiting for or undergoing a download or a queued
    verification, the checks reading a product's files, and the figures of the
    current download batch. Any thread.

    Each call holds the lock for itself; a caller that must see the entries
    unchanged between two steps holds getLock() around them (it is recursive).
*/
class DownloadQueue
{
public:
    /** One entry; the catalogue owns the product. */
    struct Entry
    {
        product::Instance* product = nullptr;
        bool isVerify = false;  // a queued verification rather than a download
        juce::int64 serial = 0; // the count of additions when it was added, from 1
    };

    DownloadQueue();
    ~DownloadQueue();

    juce::CriticalSection& getLock() const noexcept { return lock; }

    //==============================================================================
    /** Appends an entry; gives its serial. */
    juce::int64 add (product::Instance& product, bool isVerify);

    /** Removes the product's first entry of the kind; false when it has none. */
    bool remove (int productId, bool isVerify);

    /** Empties the queue, giving what it held. */
    juce::Array<Entry> takeAll();

    /** A copy of the entries, in queue order. */
    juce::Array<Entry> getEntries() const;

    /** The first download entry added after the one of that serial; nothing
        when there is none. */
    std::optional<Entry> findDownloadAfter (juce::int64 serial) const;

    int size() const;
    bool isEmpty() const;

    /** The index of the product's first entry; -1 without one. */
    int indexOf (int productId) const;

    /** Each product's first index, all in one look at the queue. */
    std::unordered_map<int, int> getPositions() const;

    /** The products of the entries still queued that were added after the
        first `seen` additions, oldest first; `seen` becomes the count of
        additions so far. Follows what is queued in time proportional to what
        is new, not to the length of the queue. */
    juce::Array<int> takeProductsAddedSince (juce::int64& seen) const;

    /** A failure that every download would meet (a library folder that takes
        no files) stops the queue: the entries queued so far are not to start,
        even before their cancellation reaches them. Gives those entries. */
    juce::Array<Entry> stopQueued();

    /** Whether the entry of that serial was queued before the queue was stopped. */
    bool isStopped (juce::int64 serial) const;

    /** Whether the product's first entry is a verification. */
    bool isQueuedForVerify (int productId) const;

    /** Whether the product has an entry of the kind. */
    bool hasEntry (int productId) const;
    bool hasDownloadEntry (int productId) const;

    /** Whether any entry is a download. */
    bool hasDownloads() const;

    //==============================================================================
    /** A check begins or ends reading the product's files; a download of the
        product waits for its end. Checks of one product may overlap. */
    void beginVerifying (int productId);
    void endVerifying (int productId);
    bool isBeingVerified (int productId) const;

    //==============================================================================
    /** The number every file of the current batch is stamped with. */
    int getBatchNumber() const noexcept { return batchNumber.load(); }

    /** A product of the batch finished its download. */
    void addFinishedName (const juce::String& displayName);
    juce::StringArray getFinishedNames() const;
    void clearFinishedNames();

    /** Forgets the finished names and stamps later downloads with a new number. */
    void startNewBatch();

    /** Downloads start from idle: notes the time and drops the shared
        downloader, so the run gets fresh connections. Only while no download
        job exists. */
    void startRun();

    /** When downloads last started from idle. */
    juce::Time getRunStartTime() const noexcept { return juce::Time (runStartTime.load()); }

    /** Keeps a file list fetched ahead, while the download before it
        transferred, for the queue entry of that serial; one is kept at a time. */
    void keepFetchedList (juce::int64 serial, const juce::String& text);

    /** The list fetched ahead for the entry of that serial, once; nothing
        for another entry (one added again has a new serial). */
    std::optional<juce::String> takeFetchedList (juce::int64 serial);

    /** Bytes per second of the running transfers; 0 when none runs. */
    double getSpeed() const noexcept { return speed.load(); }
    void setSpeed (double bytesPerSecond) noexcept { speed = bytesPerSecond; }

    //==============================================================================
    /** The downloader the download jobs of a run share, made on first use.
        Download jobs only (they run one at a time). */
    Quelm::MultiplexedCurl& getSharedDownloader();

    /** The connections to the content server that the download jobs of a
        run share for their file lists, made on first use. Download jobs only. */
    Quelm::CurlShare& getFileListConnections();

    /** The last download job of a run lets the connections go. */
    void dropSharedDownloader();

    int getParallelTransfers() const noexcept { return parallelTransfers; }

private:
    /** Keeps the counts below in step with the entries. */
    void count (int productId, bool isVerify, int change);

    struct Counts
    {
        int downloads = 0;
        int verifications = 0;
    };

    mutable juce::CriticalSection lock;
    juce::Array<Entry> entries; // in the order of their serials
    juce::int64 additions = 0;
    juce::int64 stoppedThrough = 0; // the last serial that stopQueued() stopped

    // Asked for every product at every change: looked up, not searched for.
    std::unordered_map<int, Counts> countsByProduct;
    int numDownloads = 0;
    std::multiset<int> productsBeingVerified;
    juce::StringArray finishedNames;
    juce::int64 fetchedListSerial = 0;
    juce::String fetchedList;

    std::atomic<int> batchNumber { 1 };
    std::atomic<juce::int64> runStartTime { 0 }; // ms since 1970
    std::atomic<double> speed { 0.0 };

    const int parallelTransfers = 8;
    std::unique_ptr<Quelm::MultiplexedCurl> sharedDownloader;
    std::unique_ptr<Quelm::CurlShare> fileListConnections;

    // Lets the unit tests fill the finished names.
    friend class ProductManagerTestAccess;

    JUCE_DECLARE_NON_COPYABLE (DownloadQueue)
};
