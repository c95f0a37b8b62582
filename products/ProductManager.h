#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "net/DownloadManager.h"
#include "platform/gin/LambdaTimer.h"
#include "products/DownloadQueue.h"
#include "products/FirstRunState.h"
#include "products/ListedFiles.h"
#include "products/PendingInstallers.h"
#include "products/ProductInstance.h"
#include "products/ProductListData.h"
#include "products/VerifiedChecksums.h"
#include "support/DistributedMessenger.h"
#include "support/JoiningThreadPool.h"
#include "support/Logging.h"
#include "support/ProductDataCache.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Quelm
{
class JsonFile;
class ServerLogin;
} // namespace Quelm

namespace platform
{
class FolderHandle;
} // namespace platform

class ElevatedOperations;

/** Owner of the catalogue of owned products, their remembered states, the
    download queue and the background jobs that download, verify, install,
    delete and move content.

    Created once by the main component and used on the message thread; jobs
    run on three one-thread pools (A: general work, B: self-update check and
    downloads, C: the system installer) and reach the views only through the
    senders, which deliver every change on the message thread.
*/
class ProductManager : public juce::ActionBroadcaster,
                       public juce::AsyncUpdater
{
public:
    //==============================================================================
    /** The kind of long task reported through taskStateChanged. */
    enum class Task : int
    {
        moveContentFolder = 0
    };

    enum class State : int
    {
        started = 0,  // progress 0
        progress = 1, // progress is the fraction done
        finished = 2  // progress 0
    };

    /** Follows the manager; every callback arrives on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        virtual void familyChanged (const juce::String& /*family*/) { }
        virtual void foldersChanged() { }
        virtual void productsChanged() { }
        virtual void stateUpdated (int /*productId*/) { }
        virtual void fileListUpdated (int /*productId*/) { }
        virtual void progressUpdated (int /*productId*/) { }
        virtual void queueSizeChanged (int /*size*/) { }
        virtual void errorOccurred (const juce::String& /*message*/) { }
        virtual void taskStateChanged (Task /*task*/, State /*state*/, float /*progress*/) { }

        /** The work that settles the products' states has ended: a job of
            it has gone and isCheckingProducts() is false. */
        virtual void checksFinished() { }

        /** Every automatic download of this catalogue has been written or
            given up (see getUnwrittenAutoDownloads()). */
        virtual void autoDownloadsSettled() { }
    };

    /** Collects the ids whose progress changed on other threads and announces
        each once per message-loop turn, in ascending order. */
    class ProgressNotifier : private juce::AsyncUpdater
    {
    public:
        explicit ProgressNotifier (ProductManager& owner);
        ~ProgressNotifier() override;

        /** Any thread. */
        void post (int productId);

    private:
        void handleAsyncUpdate() override;

        ProductManager& owner;
        juce::CriticalSection lock;
        std::set<int> waiting;

        JUCE_DECLARE_NON_COPYABLE (ProgressNotifier)
    };

    /** The plug-in formats the user allows. */
    struct PluginFormats
    {
        bool vst2 = true;
        bool vst3 = true;
        bool au = true;
        bool aax = true;
        bool clap = true;

        bool operator== (const PluginFormats& other) const noexcept
        {
            return vst2 == other.vst2 && vst3 == other.vst3 && au == other.au
                   && aax == other.aax && clap == other.clap;
        }

        bool operator!= (const PluginFormats& other) const noexcept { return ! operator== (other); }
    };

    /** What the last run knew of one product ("lastKnownState.json"). */
    struct SavedProductState
    {
        ProductState status = ProductState::unknown;
        double completion = 0.0;
        juce::String presetFolder;
        juce::String sampleFolder;
        juce::String verifiedAgainst;
    };

    /** The outcome of verifyFiles(). */
    struct VerifyFilesResult
    {
        juce::int64 okBytes = 0; // listed sizes of the correct entries
        int okFiles = 0;
        int brokenFiles = 0; // present but wrong; missing entries are not counted
    };

    /** One entry of the download queue; the catalogue owns the product. */
    using QueueEntry = DownloadQueue::Entry;

    /** Figures of the current download batch over the whole catalogue. */
    struct DownloadStats
    {
        juce::int64 totalBytes = 0;
        juce::int64 receivedBytes = 0;
        int files = 0;
        int completedFiles = 0;
    };

    struct MissingExpansions
    {
        int count = 0;
        juce::int64 bytes = 0;
    };

    /** The plug-in set of one product. */
    struct PluginInfo
    {
        /** The formats the product lists. */
        explicit PluginInfo (const ProductData& data);

        /** The formats the product lists and the user allows. */
        PluginInfo (const ProductData& data, const PluginFormats& switches);

        juce::StringArray pluginNames; // bundle names without extension
        bool vst2 = false;
        bool vst3 = false;
        bool au = false;
        bool aax = false;
        bool clap = false;
    };

    /** One place where a plug-in of a product may be installed. */
    struct PluginLocation
    {
        bool exists = false;
        juce::String label;
        juce::String version; // bundle version found there; empty when none
    };

    /** Families affected by a content-folder check. */
    struct FamilyCheckResult
    {
        bool none = true;
        juce::StringArray families; // in family-list order
        juce::StringArray details;  // for missing drives: which drive, per family
    };

    // Background jobs, each defined in its own file pair.
    class CheckingPoolJob;
    class CleanupPelorinContentJob;
    class DeleteFilesJob;
    class DeleteProductJob;
    class DownloadJob;
    class FirstRunJob;
    class MoveContentFolderJob;
    class QuitJob;
    class RenameFilesJob;
    class StartInstallerJob;
    class TriggerAutoUpdatesJob;
    class UpdateArdenoJob;
    class UpdateFileListJob;
    class VerifyContentFolderJob;
    class VerifyJob;

    //==============================================================================
    // Lifecycle, options and persisted state

    /** Restores the states of the last run from "lastKnownState.json". */
    ProductManager (Quelm::ServerLogin& signIn, Quelm::JsonFile& settings);

    /** Saves "lastKnownState.json", then stops everything. */
    ~ProductManager() override;

    /** Cancels every request and job and empties the download queue. */
    void stopAll();

    /** Forgets the account's catalogue before a new product list is requested. */
    void reset();

    void setAutoUpdate (bool shouldUpdateAutomatically);
    void setNotifications (bool shouldNotify);

    /** Stores the formats; a change re-verifies the installed plug-ins. */
    void setPluginFormats (const PluginFormats& formats);

    /** Whether the product speaks for its family: every non-"main" product
        does; of the "main" products of a family only the first listed. */
    bool isFirstMainProduct (int productId) const;

    bool isStopRequested() const noexcept { return stopRequested; }
    void setStopRequested() noexcept { stopRequested = true; }
    void clearStopRequested() noexcept { stopRequested = false; }

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** Set by the application for an unattended install from the command line. */
    bool unattended = false;

    /** Ends the application after the self-update before a download has
        installed a new version; JUCE's quit unless replaced (the tests do). */
    std::function<void()> selfUpdateQuitHandler;

    /** True when the last owned-product list gave no family. */
    bool hasNoFamilies = false;

    /** Why the last reply to the owned-product request was not a product
        list (not JSON, not UTF-8, no "families"); empty when it was one. */
    juce::String productListError;

    /** Plug-in packages that an unattended run without administrator rights
        did not queue (asking for the rights would wait for a person). */
    juce::Array<int> installersSkippedUnattended;

    /** Placeholder ("$tmp$", "$app$", "$<family>$") to folder path, no trailing slash. */
    std::unordered_map<juce::String, juce::String> placeholders;

    /** The message thread changes the placeholders (a family's folder set or
        reset) while pool jobs read them: writers hold it for writing, readers
        off the message thread for reading. */
    mutable juce::ReadWriteLock placeholderLock;

    /** The states of the last run, read once by the constructor. */
    std::map<int, SavedProductState> savedStates;

    /** The formats the user allows. */
    PluginFormats pluginFormats;

    //==============================================================================
    // Catalogue: the owned-product list

    /** Requests the owned-product list; the catalogue is rebuilt when it arrives. */
    void refreshProducts();

    /** Adds a product and restores its remembered state. */
    void addProduct (product::Instance&& product);

    void queueAutoDownload (juce::String name, juce::String url);
    void runAutoDownload (juce::String name, juce::String url);

    /** Puts an automatic download in place once the product lists are in,
        unless a product lists other content under its name. */
    void writeAutoDownload (const juce::String& name, const juce::MemoryBlock& data, int generation);
    void retryAutoDownloads();

    /** Whether an automatic download of this catalogue is still on its way,
        or arrived and waits to be written. Message thread. */
    bool areAutoDownloadsPending() const;

    /** Each automatic download of this catalogue that was not written, as
        its file (or its name as given) and why. Message thread. */
    juce::StringArray getUnwrittenAutoDownloads() const;

    /** Deletes the listed files (placeholders allowed) on pool A. */
    void deleteListedFiles (const juce::StringArray& paths);

    /** Applies the rename list's entries (old, new) on pool A, behind the
        jobs queued there before: a product list's delete list runs first. */
    void renameListedFiles (std::vector<std::pair<juce::String, juce::String>> renames);

    //==============================================================================
    // Listeners and notifications; every sender may be called from any thread

    void sendStateUpdate (int productId);
    void sendFileListUpdated (int productId);
    void sendQueueSizeChange (int size);
    void sendError (const juce::String& message);
    void sendTaskState (Task task, State state, float progress);
    void sendProgress (int productId);

    /** Applies the change to the product on the message thread, then tells the
        listeners; ignored when the id is not in the catalogue. */
    void updateProduct (int productId, std::function<void (product::Instance&)> change);

    /** Shows the "Download Complete" notice once the queue has run empty. */
    void notifyDownloadsComplete();

    /** The notice's text for the finished products, in the order they finished. */
    static juce::String getDownloadsCompleteText (const juce::StringArray& names);

    //==============================================================================
    // Lookup and filters

    /** The product, or (with an error logged) a shared empty one. */
    product::Instance& getProduct (int productId);
    const product::Instance& getProduct (int productId) const;

    product::Instance::Progress& getProgress (int productId);

    bool hasProduct (int productId) const;

    /** In owned-product-list order; an id listed twice appears twice. */
    const juce::Array<int>& getProductIds() const noexcept { return productIds; }

    /** Sorted, case ignored. */
    const juce::StringArray& getFamilies() const noexcept { return families; }

    /** The folder of the placeholder "$<family in lower case>$", or an empty text. */
    juce::String getContentFolder (const juce::String& family) const;

    /** Sets every product's visible flag from the search text and filter (0 to 6). */
    void applyFilter (const juce::String& searchText, int filter);

    /** The same, judging "new" (filter 6) against the given time. */
    void applyFilter (const juce::String& searchText, int filter, juce::Time now);

    /** Display-name order: natural, case ignored, no-break spaces as blanks. */
    bool compareProductNames (int productIdA, int productIdB) const;

    //==============================================================================
    // File lists and file verification

    /** Expands a server-given name that starts with a placeholder. Gives an
        empty text (naming no file) for an unknown placeholder or a family
        without a content folder, and, with a logged error, for a name that
        has no leading placeholder, climbs out with "..", or holds a control
        character. Only the text is judged: links below the placeholder's
        folder, which only the user can have placed, are followed. */
    juce::String expandPath (const juce::String& path) const;

    /** Parses a file-list reply or cache file and publishes it; null when the
        text is no JSON object. */
    std::shared_ptr<const product::FileList> parseFileList (int productId, const juce::String& json);

    /** A copy of the product's current list pointer. */
    std::shared_ptr<const product::FileList> getFileList (const product::Instance& product) const;

    /** Bytes of the product's files found on disk by the last check. */
    juce::int64 getSizeOnDisk (int productId) const;

    /** Refreshes the product's list on the reading pool: from the JSON just
        fetched when there is one, else from its cache file. Each list is read
        on a thread of its own there, so one that is slow to read holds back
        neither another's nor the checks on pool A. thenCheck: once the list
        is in, the product's data counts as arrived and it is checked (a list
        that does not read leaves it unchecked instead). */
    void updateFileList (const product::Instance& product, std::shared_ptr<const std::vector<char>> fetchedJson = nullptr,
        bool thenCheck = false);

    /** The product-data cache below the data folder the sign-in holds. */
    const std::shared_ptr<const Quelm::ProductDataCache>& getDataCache() const noexcept { return dataCache; }

    /** An entry of the cache the run may not use was met; the reason names
        it and its owner. Logged, and kept for the run's summary. Any thread. */
    void cacheRefused (const juce::String& why);

    /** The reasons cacheRefused() was given, each once. Message thread. */
    const juce::StringArray& getCacheRefusals() const noexcept { return cacheRefusals; }

    /** Checks the product's files on the calling worker thread. What it
        counted is logged only while placeHeld, when given, still holds: the
        counts of a library whose place went under the check are of the
        empty place, not of the product. repeatsCounts false logs them only
        where they differ from those the product's last check logged. */
    VerifyFilesResult verifyFiles (const product::Instance& product, bool deep, bool quiet,
        std::function<bool()> shouldStop, const std::function<bool()>& placeHeld = nullptr, bool repeatsCounts = true);

    /** The checksums the product's files had when they were last known to be
        right; made on first use, kept for the run. Any thread. */
    std::shared_ptr<VerifiedChecksums> getVerifiedChecksums (int productId);

    /** Whether every product that has a list of its own has given one; until
        then no clean-up can tell which files the others need. Any thread. */
    bool areAllFileListsKnown() const;

    /** The product whose file stays where lists of several products give
        one path different content: the first of them in the catalogue. The
        conflict is logged once a run. Any thread. */
    int findOwnerOfConflict (const juce::String& name, int productId, juce::int64 size, juce::uint32 crc);

    /** Whether product data is still on its way or work that settles the
        products' states (lists, checks, first runs) is queued or running. */
    bool isCheckingProducts() const;

    /** A job of pool A is going away; any thread. Once it has left the pool
        and nothing else is checking, the listeners hear checksFinished(). */
    void poolJobEnded();

    /** Tells the listeners checksFinished() when nothing is checking; message thread. */
    void notifyIfChecksOver();

    //==============================================================================
    // Download queue

    void download (int productId, bool withExpansions);
    MissingExpansions getMissingExpansions (int productId) const;
    void cancelDownload (int productId, bool removeFiles);
    void cancelAllDownloads (bool removeFiles);
    int getQueueSize() const;
    int getQueuePosition (int productId) const;

    /** Every queued product's position, for sorting by it. */
    std::unordered_map<int, int> getQueuePositions() const;

    /** The products queued since the first `seen` additions to the queue and
        still in it; `seen` becomes the count so far (start from 0). */
    juce::Array<int> takeProductsQueuedSince (juce::int64& seen) const;
    bool isQueuedForVerify (int productId) const;
    bool hasDownloadsQueued() const;
    bool isInstallerQueued() const;
    bool isInstallerRunning() const;
    DownloadStats getDownloadStats() const;
    double getDownloadSpeed() const noexcept { return queue.getSpeed(); }

    /** When pool B last started from idle. */
    juce::Time getBatchStartTime() const noexcept { return queue.getRunStartTime(); }

    /** Sums the product's batch progress and reports it, throttled. */
    void updateDownloadProgress (product::Instance& product);

    /** Reports batch figures of the product that the caller has already
        summed (a download keeps them up to date per transfer), throttled. */
    void reportDownloadProgress (product::Instance& product, const DownloadStats& figures);

    void startInstaller (const juce::String& packagePath, int productId);

    /** Whether an installer job for the product is queued or running; while it
        is, startInstaller() queues no second one for it. Any thread. */
    bool isInstallerQueuedOrRunning (int productId) const;

    void queueQuit();
    bool isInstalled (int productId) const;
    bool canUninstall (int productId) const;
    /** Bytes present of the family's products; the family as the views name it. */
    juce::int64 getFamilySize (const juce::String& family) const;

    //==============================================================================
    // Plug-in running check

    /** Asks the family's running plug-ins; blocks, so never on the message thread. */
    bool isPluginRunning (const juce::String& family);

    /** Asks without blocking; the answer arrives on the message thread. */
    void isPluginRunning (const juce::String& family, std::function<void (bool)> answer);

    /** Asks every family; the answer (a running family, or false) arrives once. */
    void isAnyPluginRunning (std::function<void (const juce::String& family, bool running)> answer);

    /** Each of the three waits for an answer: 50 ms. A test on a loaded machine
        lengthens it, since the answer crosses the bus and the message thread twice. */
    void setRunningAnswerWait (int milliseconds) noexcept { runningAnswerWaitMs = milliseconds; }

    //==============================================================================
    // Verification, uninstall

    /** The one way to queue a verification. Asked for while the product is
        busy, it is dropped; one that this catalogue's product data still
        owes the product is then queued once the product is idle. */
    void verifyProduct (int productId, bool deep, bool repair);

    /** How far this catalogue's check of a product has come. Only products
        with a list of their own (isFirstMainProduct()) are ever checked. */
    enum class RunCheck
    {
        awaitingData, // its product data has not arrived
        readingData,  // it has, and its list is still being read
        checking,     // it has; no check queued after its arrival has ended yet
        checked,      // a check queued after its latest arrival has ended
        dataFailed    // its product data could not be had: it was not checked
    };

    /** Message thread. */
    RunCheck getRunCheck (int productId) const;

    /** The product's data has arrived (its list comes from it), or the
        request for it failed. Message thread. */
    void productDataArrived (int productId);
    void productDataFailed (int productId);

    /** Queues the uninstall job; true when it was queued. */
    bool deleteProduct (int productId);

    //==============================================================================
    // Plug-in files

    void moveVst2Plugins (juce::File newFolder, bool moveFiles);
    juce::String getProductInfoText (int productId);

    //==============================================================================
    // Content folders and library settings

    void addFamily (const juce::String& family, bool hasContent);
    /** Records the family's library folder in its settings and uses it. A
        record that cannot be saved changes nothing and fails, naming the
        settings file: the folder would revert at the next start. */
    juce::Result setLibraryFolder (const juce::String& family, const juce::File& folder, bool createFolders);
    juce::File getDefaultLibraryFolder (const juce::String& family, bool besideOtherFamilies);
    bool familyHasContent (const juce::String& family) const;
    juce::File getLibraryFolderSetting (const juce::String& family) const;
    juce::File getUserFolderSetting (const juce::String& family) const;

    /** Whether the folder and its content subfolders are usable; creates them. */
    static bool prepareContentFolder (const juce::File& folder);

    /** Whether the folder is one of the library's content subfolders. */
    static bool isContentSubfolderOf (const juce::File& library, const juce::File& folder);

    bool createContentFolders (bool skipElevation);

    /** "Quelm/<family in lower case>/settings.json" in the shared folder for all users. */
    static juce::File getFamilySettingsFile (const juce::String& family);

    /** Held around every read-change-save of a family settings file, so that
        writers on different threads never lose each other's keys. */
    static juce::CriticalSection& getFamilySettingsLock();

    /** Saves a family settings file; when it cannot be saved, logs which
        file and what was lost at error level and returns false. */
    static bool saveFamilySettings (Quelm::JsonFile& settings, const juce::String& what);

    /** Saves the family's settings as they are: whether a record made now
        would be kept. Logs a refusal as saveFamilySettings() does. */
    static bool familySettingsCanBeSaved (const juce::String& family);

    /** Why this user cannot write a content folder, and what to do, to
        follow the folder's name: the owner of the folder (or of the nearest
        folder above it that is there), of its content folders, and of the
        settings file that chooses it (none for a folder no settings
        choose), when not this user. Choosing another library folder is
        offered only when this user could save that choice; where the
        settings are another user's, the choice of a library folder of this
        user's own (for the family, kept in ownSettingsFile) is. */
    static juce::String describeUnwritableFolder (const juce::File& folder, const juce::File& settingsFile,
        const juce::String& family = {}, const juce::File& ownSettingsFile = {});

    /** Whether the family's settings in the shared folder are not this
        user's to write (another user's, or refused for trust), or not made
        and this user has written a choice of its own for the family in its
        own settings: this user's choice of library folder for it, and its
        first-run flag, are then kept in its own settings. */
    static bool usesOwnLibraryChoice (const juce::String& family, const Quelm::JsonFile& ownSettings);

    /** Whether this run keeps the family's records (its user folder, the
        installed version) in its own settings rather than in the family's
        shared ones: where a library choice of this user's own serves it
        (usesOwnLibraryChoice), and for a family without content, which
        has no library to choose, unless its shared settings are this
        user's already. The shared settings are then neither made nor read
        for them, so nothing is taken from another user. */
    bool keepsFamilyRecordsOfItsOwn (const juce::String& family) const;

    /** Where this user's own settings keep the family's user folder and
        installed version, when it keeps the family's records of its own. */
    static juce::String getOwnUserFolderKey (const juce::String& family);
    static juce::String getOwnInstalledVersionKey (const juce::String& family);

    /** The families whose settings, the only ones this run may use for
        them, could not be taken in: what library they choose is not known,
        so nothing of theirs is downloaded; details say which file and where
        it goes wrong. */
    FamilyCheckResult findUnreadFamilySettings() const;

    /** Where, in this user's own settings, its choice of library folder
        for the family is kept (a JSON Pointer). */
    static juce::String getOwnLibraryChoiceKey (const juce::String& family);

    /** Whether the drive of a library folder is connected; when it is not,
        why names the folder and where its drive belongs. */
    static bool isLibraryDriveConnected (const juce::String& folder, juce::String* why = nullptr);

    /** Whether the path a folder was opened at still leads to that folder
        (a drive that went and came back meanwhile leaves the handle on the
        disk below its mount point); otherwise false, with why. */
    static bool isStillAtItsPath (const platform::FolderHandle& held, juce::String& why);

    /** Makes the missing folder of a placeholder by descriptor, never
        through another user's link, with exact modes whatever the umask:
        0755 up to it, and a library's top open to all with the sticky bit,
        opened only once its content folders are made in it. What is there
        already is left as it is. */
    static bool makeContentFolder (const juce::String& placeholder, const juce::File& folder);

    /** Adds a library to a batch for administrator rights, made as
        makeContentFolder makes one: closed until its content folders, the
        user's own, are in it. */
    static void addLibraryToMake (ElevatedOperations& batch, const juce::File& library);

    /** Notes in this user's settings the drive of an existing library
        folder that lies on a drive of its own, so that a later run knows it
        is away once that drive is unmounted. */
    void recordLibraryDrive (const juce::File& folder);

    //==============================================================================
    // Content folder jobs, migration, user content

    void moveContentFolder (const juce::String& family, const juce::File& target);
    bool verifyContentFolders();

    void migrateFxPresets (int productId);
    void migrateTranceGatePresets (int productId);
    void mergeContentFolders (int productId);
    void moveUserContent (int productId);
    void updateFactoryPresetLists (int productId);

    /** Makes root the user-content root. With moveContent the families'
        files move there, all or none: a refusal or a failure leaves every
        family where it was and says why. A family folder outside the old
        root is not moved and stays recorded where it is, and a family
        settings file that cannot be saved is a failure; the result then
        names them. The first call of a run finishes
        a move that the last run left, whose root then wins over a root
        given without moveContent. */
    juce::Result setUserFolder (const juce::File& root, bool moveContent);

    /** Any thread: the installer's migrations read it on pool C. */
    juce::File getUserContentRoot() const;

    //==============================================================================
    // First run and automatic updates

    bool isDeepVerified (const juce::String& family);
    void setDeepVerified (const juce::String& family);

    /** Queues a first-run pass for every family not yet verified in depth;
        when there is none and nothing else is pending, the automatic updates
        (when allowed) after the jobs queued on pool A. Waits, doing nothing,
        while product data or first-run passes are pending: the end of the
        last one decides again. Message thread. */
    void startFirstRunOrAutoUpdates();

    /** A request for product data begins or ends (the metadata fetcher's);
        the end of the last pending task decides again. Any thread. */
    void beginPendingTask();
    void endPendingTask();

    /** Downloads every product with an update available that is not in
        development, by display name. Message thread. */
    void runAutoUpdates();

    //==============================================================================
    // Content folder checks

    bool hasEnoughFreeSpace (int productId);
    bool checkLibraryFolder (const juce::String& family);
    FamilyCheckResult findRelocatedFamilies();
    FamilyCheckResult findMissingDrives();

private:
    //==============================================================================
    void handleAsyncUpdate() override;

    /** The owned-product reply as read on its download thread. */
    struct ProductListReading
    {
        ProductListData list;
        juce::String error; // why it is no list; empty for a list
        bool threw = false; // the reading ended in an exception
    };

    /** Reads the owned-product reply; any thread but the message thread,
        which must go on drawing and answering while a reply is parsed. */
    static ProductListReading readProductListReply (const Quelm::DownloadManager::DownloadResult& result);

    /** The owned-product reply, read already, on the message thread. */
    void handleProductListReply (const Quelm::DownloadManager::DownloadResult& result, ProductListReading& reading);

    /** Whether the queue holds a download (not a verification) of the product. Any thread. */
    bool hasDownloadEntry (int productId) const;

    /** download(); queuedBytes, when given, holds the bytes that the products
        queued or downloading still need, counted once for a whole family of
        expansions and kept up to date as each is queued. */
    void download (int productId, bool withExpansions, juce::int64* queuedBytes);

    /** hasEnoughFreeSpace(); with queuedBytes (as for download()) instead of
        a count over every product, and the product's own bytes added to it
        when it fits. */
    bool hasEnoughFreeSpace (int productId, juce::int64* queuedBytes);

    /** The bytes that the products queued or downloading still need. */
    juce::int64 countQueuedBytes() const;

    /** Queues a verification from any thread. While the product is queued for
        download or downloading, it is asked for when the download ends
        instead (a deep request wins). */
    void verifyAfterDownloads (int productId, bool deep);

    /** Whether a verification is checking the product's files; a download of
        the product waits for its end. Any thread. */
    bool isBeingVerified (int productId) const;

    /** Queues the check that a busy product's data still owes it, once the
        product is idle; message thread. */
    void verifyIfOwed (int productId);

    /** Begins the pending task of a first-run job and queues it; message thread. */
    void queueFirstRunJob (const juce::String& family);

    /** A first-run job has gone; message thread. */
    void endFirstRunJobTask();

    void moveOldUserData();
    void addDefaultPlaceholders();

    /** Gives the drive check the library drives recorded in this user's settings. */
    void loadLibraryDrives();

    /** Drops the drive recorded for the library folder, if any: a folder
        chosen again is judged as it is now. */
    void forgetLibraryDrive (const juce::File& folder);

    /** Keeps the recorded drives (each library's mount point) in this
        user's settings and gives them to the drive check. */
    void saveLibraryDrives (const std::map<juce::String, juce::String>& drives, const juce::String& changedLibrary);

    /** setLibraryFolder() after its record: the folder is used from now on. */
    void useLibraryFolder (const juce::String& family, const juce::File& folder, bool createFolders);

    /** A placeholder's folder that the folder checks look at: an absolute
        path on a volume that is connected (a missing drive is the path
        checks' business). */
    static bool isCheckedContentFolder (const juce::String& path);

    /** Whether the existing folder of the placeholder can take content. The
        temporary and application folders are only tested, never opened up:
        installer packages wait in the temporary folder for a root process. */
    static bool isPlaceholderFolderUsable (const juce::String& placeholder, const juce::File& folder);

    /** Whether the placeholder's folder is a library, not the temporary or application folder. */
    static bool isLibraryPlaceholder (const juce::String& placeholder);

    /** Stores the family's user folder, which must be made first, where
        this run keeps the family's records; false when that settings file
        could not be saved. */
    bool recordUserFolder (const juce::String& family, const juce::File& folder);

    /** Makes a family's user folder; false, with a line saying why, when it
        cannot be made or is not the user's to fill. */
    static bool makeUserFolder (const juce::File& folder);

    /** Whether the missing library folder of a placeholder is another user's
        to make: the family's settings are theirs and this user chose none. */
    bool isAnotherUsersLibraryToMake (const juce::String& placeholder, const juce::File& folder) const;

    /** The same for the library folder of a family known by name, without
        the list of families (which the message thread changes). */
    bool isAnotherUsersFamilyLibraryToMake (const juce::String& family, const juce::File& folder) const;

    /** Why the family's settings, the only ones this run may use for it,
        leave its library unknown; empty when they do not. */
    juce::String whyFamilySettingsUnread (const juce::String& family) const;

    /** Clears the emptied folders of the root the user folder left. */
    static void clearOldUserRoot (const juce::File& oldRoot, const juce::File& newRoot);

    /** Finishes the user-folder move that the last run left, when there is
        one, and makes its root the one in use; false when there was none. */
    bool finishInterruptedUserFolderMove();

    /** The figures of the list's entries stamped with the batch. */
    static DownloadStats sumBatchFigures (const product::FileList& list, int batch);

    /** The product's share of the current batch's figures; any thread. */
    void setBatchFigures (int productId, const DownloadStats& figures);
    void dropBatchFigures (int productId);

    void loadSavedStates();
    void saveStates();
    void removeAllPoolJobs();

    /** Runs the function on the message thread: at once when already there,
        else posted with a weak reference, so it is dropped once the manager
        has gone. */
    void callOnMessageThread (std::function<void (ProductManager&)> function);

    /** The running question on a worker thread; reaches the manager only on the
        message thread, so a thread that outlives the manager stays harmless. */
    static bool askPluginRunning (juce::WeakReference<ProductManager> manager, const juce::String& family, int answerWaitMs);

    std::atomic<int> runningAnswerWaitMs { 50 };

    //==============================================================================
    juce::ListenerList<Listener> listeners;
    ProgressNotifier progressNotifier;

    juce::Array<int> productIds;
    std::unordered_map<int, product::Instance> products;
    std::unordered_map<int, int> cataloguePositions;         // id to its first index in productIds
    std::unordered_map<juce::String, int> firstMainProducts; // FAMILY to the id of its first "main" product
    std::atomic<int> productsWithOwnLists { 0 };             // those for which isFirstMainProduct() holds
    ListedFiles listedFiles;

    std::unordered_map<int, std::shared_ptr<VerifiedChecksums>> verifiedChecksums;
    juce::CriticalSection verifiedChecksumsLock;

    std::shared_ptr<const Quelm::ProductDataCache> dataCache;
    juce::StringArray cacheRefusals;

    std::set<juce::String> loggedConflicts; // lower-case names; guarded by loggedConflictsLock
    juce::CriticalSection loggedConflictsLock;

    std::unordered_map<int, juce::String> countsSaid; // what each product's last check logged; guarded by saidLock
    juce::CriticalSection saidLock;

    /** Logs the line unless this process logged it before: a folder that
        each check would fail to make again is said once. Any thread. */
    static void logOnce (const juce::String& line, Quelm::LogLevel level);

    // The current batch's figures, product by product, as the download jobs
    // keep them: asking for them never walks the catalogue.
    struct BatchFigures
    {
        int batch = 0;
        DownloadStats total;
        std::unordered_map<int, DownloadStats> byProduct;
    };

    BatchFigures batchFigures; // guarded by batchFiguresLock
    mutable juce::CriticalSection batchFiguresLock;
    juce::StringArray families;
    std::set<juce::String> familiesWithoutContent; // lower case

    // Before the pools: their jobs end first-run tasks until the pools are gone.
    FirstRunState firstRun;

    std::vector<std::pair<juce::String, juce::String>> autoDownloads; // (name, URL)
    int autoDownloadGeneration = 0;                                   // of the catalogue the automatic downloads belong to; message thread
    static constexpr int autoDownloadRetryMs = 100;

    // Automatic downloads that arrived while the product lists were still
    // coming in; written once they are in. Message thread.
    struct WaitingAutoDownload
    {
        juce::String name;
        juce::MemoryBlock data;
        int generation;
    };
    std::vector<WaitingAutoDownload> waitingAutoDownloads;

    // What became of each automatic download, by its name as given: one may
    // be fetched again when its folder is set. Message thread.
    struct AutoDownloadRecord
    {
        int pending = 0;
        juce::String shown; // its file, or the name where it names none
        juce::String why;   // empty once written, or when not this run's to write
    };
    std::map<juce::String, AutoDownloadRecord> autoDownloadRecords;
    void settleAutoDownload (const juce::String& name, const juce::String& shown, const juce::String& why);
    gin::LambdaTimer autoDownloadRetry;

    Quelm::DownloadManager downloadManager { 30000, 30000 };
    Quelm::ServerLogin& signIn;
    Quelm::JsonFile& settings;

    DownloadQueue queue;

    const bool installerMode = true;
    std::atomic<bool> autoUpdate { true };
    std::atomic<bool> notifications { true };
    bool stopRequested = false;
    juce::File userContentRoot; // guarded by userContentRootLock
    bool userFolderMoveChecked = false;
    mutable juce::CriticalSection userContentRootLock;
    juce::File vst2Folder;
    Quelm::DistributedMessenger messenger;

    // The installer job removes its product when it is deleted.
    PendingInstallers installers;

    // After every member that jobs use, so the pools are destroyed before them.
    Quelm::JoiningThreadPool poolA { 1, juce::Thread::Priority::low };
    Quelm::JoiningThreadPool poolB { 1, juce::Thread::Priority::low };
    Quelm::JoiningThreadPool poolC { 1, juce::Thread::Priority::low };
    // Reads product lists side by side (see updateFileList()).
    static int readingThreads();
    Quelm::JoiningThreadPool readingPool { readingThreads(), juce::Thread::Priority::low };

    // Lets the unit tests reach the queue and the batch.
    friend class ProductManagerTestAccess;

    // Last, so it is destroyed first: posted calls arriving later find no manager.
    JUCE_DECLARE_WEAK_REFERENCEABLE (ProductManager)
    JUCE_DECLARE_NON_COPYABLE (ProductManager)
};

//==============================================================================
/** A file-list entry that is a macOS installer package carrying the product's
    plug-ins: its name starts with "$tmp$" and ends with ".pkg" (any case). */
bool isInstallerPackage (const juce::String& name);

/** Whether the running system's version is at least the given one. */
bool isOSVersionAtLeast (const juce::String& version);

//==============================================================================
// Content folders and their checks

/** A place that may hold the content folders, with the free bytes of its volume. */
struct FolderCandidate
{
    juce::String path;
    juce::int64 freeBytes = 0;
};

/** An absolute path without control characters; empty text is not one. */
bool isValidLibraryPath (const juce::String& path);

/** Where new library folders go, the most free space first. */
std::vector<FolderCandidate> getPresetFolderCandidates();

/** Bytes of every file and folder entry below the folder; links are not followed. */
juce::int64 getFolderSize (const juce::File& folder);

/** A folder that is never emptied or deleted as a whole: "/", the root of a
    volume, the user's home or the user-content root, or one that holds any
    of these. Links are resolved first; an empty File counts as protected. */
bool isProtectedFolder (const juce::File& folder, const juce::File& userContentRoot);

//==============================================================================
// Plug-in files per format. These only read the file system (the removal goes
// through the privileged session) and may be called from any thread.

/** The bundle names of a product: its PLUGIN_FILES, or else its family with
    only the first letter in upper case. */
juce::StringArray getPluginNames (const ProductData& data);

/** Every place a bundle of the product may have been installed to, whatever
    its formats: per plug-in name the AU, VST2, VST3, AAX, CLAP and legacy
    ".dpm" paths. */
juce::StringArray getPluginCandidatePaths (const ProductManager::PluginInfo& info);

/** Whether any candidate path exists. */
bool isAnyPluginPresent (const ProductManager::PluginInfo& info);

/** The places of the formats the set considers, in ascending label order. */
juce::Array<ProductManager::PluginLocation> getPluginLocations (const ProductManager::PluginInfo& info);

/** The version of the first existing location; empty when none exists. */
juce::String getInstalledPluginVersion (const ProductManager::PluginInfo& info);

/** Removes every existing candidate path, asking for administrator rights
    only for what the user's own rights cannot remove. Returns one of
    ElevatedSession's result codes: 2 when the user dismissed the prompt. */
int uninstallPlugins (const ProductManager::PluginInfo& info);
