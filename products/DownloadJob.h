#pragma once

#include "net/CurlInputStream.h"
#include "net/MultiplexedCurl.h"
#include "platform/LastOpenFolder.h"
#include "products/LibraryPlace.h"
#include "products/ProductManager.h"

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unistd.h>
#include <vector>

/** Brings one product's files onto the disk, on pool B.

    Fetches the product's file list from the content server, transfers what is
    missing or wrong over the shared multiplexed downloader in up to five
    attempts, checks every arriving file against the list before it is put in
    place, hands installer packages to the installer job and verifies the
    product. The constructor, cancel() and finish() belong to the message
    thread (but for a job that cancels itself, finding its queue stopped);
    everything else runs on the pool's thread, but for the files that arrive
    whole, which its FileWriter puts in place meanwhile.
*/
class ProductManager::DownloadJob : public juce::ThreadPoolJob
{
public:
    /** Enters the product into the download queue; message thread. */
    DownloadJob (ProductManager& manager, int productId);

    /** Posts the message-thread clean-up (finish()). */
    ~DownloadJob() override;

    JobStatus runJob() override;

    /** Takes the product out of the batch figures and stops the job at its
        next check; removeFiles has the product's files deleted after it.
        Returns whether the job had already been cancelled. */
    bool cancel (bool removeFiles);

    int getProductId() const noexcept { return productId; }

    /** The message-thread clean-up of a job that has ended or was dropped:
        takes the product out of the queue and reports how the download went. */
    static void finish (ProductManager& manager, int productId, bool cancelled, bool removeFiles, bool failed);

    static constexpr int maxAttempts = 5;
    static constexpr int triesPerTransfer = 5;

    /** Whether a reply of this HTTP status (300 or more) ends the transfer's
        tries and fails the attempt. Refusals (403 and the like) will not
        change by asking again; a missing file (404) may be on its way to the
        server, and 499 and up are the server's or the network's trouble. */
    static bool givesUpOn (int httpStatus) noexcept;

    /** One file on its way in; checks and automatic downloads use it too. */
    class ArrivingFile;

    /** Writes the files that arrived whole on a thread of its own. */
    class FileWriter;

private:
    class ListPrefetch;

    /** The request for the product's file list over the connections the
        run's jobs share, not yet sent. */
    static std::unique_ptr<Quelm::CurlInputStream> makeFileListRequest (ProductManager& manager, int productId);

    /** The text of a file-list reply: only a 200 in UTF-8 that arrived
        whole is one. Otherwise nothing, and what went wrong in `problem`. */
    static std::optional<juce::String> readFileList (Quelm::CurlInputStream& request, int productId, juce::String& problem);

    /** Asks for the list of the next download in the queue while this
        one's files transfer; its job finds it ready. */
    void startListPrefetch();

    juce::String loadFileList();
    void processFileList (const juce::String& text);
    void refetchFoundBroken (const product::FileList& checkedList);
    bool downloadFiles();
    void addUrl (Quelm::MultiplexedCurl& downloader, const product::File& entry,
        const juce::String& url, const juce::String& path);
    void handleTransfer (Quelm::MultiplexedCurl::Transfer& transfer, const product::File& entry,
        const juce::String& path);
    void processDownloadedFile (const product::File& entry, ArrivingFile& file, const juce::URL& url);
    void writeWholeFile (const product::File& entry, const juce::String& path, const juce::URL& url,
        const std::vector<char>& bytes, Quelm::LastOpenFolder& keptFolder);
    void processPackage (const product::File& entry, ArrivingFile& file, const juce::URL& url);
    void processContentFile (const product::File& entry, ArrivingFile& file, const juce::URL& url);
    bool isInstallationNeeded() const;

    /** Fails the download; message, when given, is the error the user sees
        in place of the plain one. */
    void failDownload (bool cancelAll, bool permissionError, const juce::String& message = {});

    /** Opens the family's library and checks its drive, for the whole job;
        false, with the product failed, when its drive is away or it is
        missing and another user's to make. */
    bool holdLibrary();

    /** Whether the library's place still leads to the folder held; when
        not, the product fails naming the drive, or saying the folder was
        moved or replaced. */
    bool isLibraryInPlace();

    /** Fails the product as the library's place is lost: its drive is
        away, or (not driveAway) the folder was moved or replaced. */
    void failLibraryAway (const juce::String& why, bool driveAway = true);

    /** A file could not be put in place. Only a folder that takes no file
        at all stops the whole queue (with the message for content files);
        one path that cannot be written fails this product alone. */
    void failWrite (const ArrivingFile& file, bool package);
    bool allFilesComplete() const;
    void verifyAfterDownload();

    /** Whether the entry still has to arrive in this attempt. */
    bool isWanted (const product::File& entry) const;

    /** Sums the product's batch figures once, for the running tally. */
    void startTally();

    /** Moves the tally by one entry's change of received bytes. */
    void updateTally (const product::File& entry, juce::int64 previousBytes, juce::int64 newBytes);

    product::Instance& getProduct() const;

    ProductManager& manager;
    const int productId;
    std::atomic<bool> failed { false };
    std::atomic<bool> cancelled { false };
    std::atomic<bool> removeFiles { false };
    std::atomic<bool> ranToEnd { false };
    std::shared_ptr<const product::FileList> fileList;
    juce::int64 queueSerial = 0; // of the product's queue entry

    // The rest belongs to the job's thread.

    /** A transfer gave up with a status that fails the download, or a file
        could not be written: the attempt stops. */
    std::atomic<bool> attemptFailed { false };

    /** Installer packages dealt with by this job: handed to the installer,
        found not needed, or covered by an installer already waiting. They
        are not fetched again, so no package is installed twice. */
    std::set<const product::File*> settledPackages;

    /** Entries whose path a product earlier in the catalogue lists with other
        content: that product's file stays, and this download fails. */
    std::set<const product::File*> refusedEntries;

    /** Entries whose transfer went past the listed size: another try would
        bring the same, so they are not asked for again, and the download fails. */
    std::set<const product::File*> oversizedEntries;

    /** The next download's file list on its way, during the first attempt. */
    std::unique_ptr<ListPrefetch> listPrefetch;
    bool listPrefetchTried = false;

    /** The files of the transfers in flight, each on its way into place. */
    std::map<const product::File*, std::unique_ptr<ArrivingFile>> arrivals;

    /** The family's library, held while the job runs: every folder and file
        of the library is made through it. */
    LibraryPlace library;
    bool libraryGone = false;

    /** The folder of the last file that arrived in pieces, for the next. */
    Quelm::LastOpenFolder arrivalFolder { ::geteuid() };

    /** Writes the files that arrived whole, during an attempt's transfers. */
    FileWriter* writer = nullptr;

    /** The product's batch figures, kept up to date transfer by transfer so
        that a progress report never has to walk the whole list. */
    DownloadStats tally;
    int tallyBatch = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadJob)
};
