#include "products/ProductManager.h"

#include "net/MultiplexedCurl.h"
#include "net/ServerLogin.h"
#include "platform/Locations.h"
#include "platform/LogText.h"
#include "platform/ReplacementFile.h"
#include "platform/UntrustedText.h"
#include "support/AppGlobals.h"
#include "support/JsonFile.h"
#include "support/Logging.h"
#include "support/SystemQueries.h"

#include <climits>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace
{
const char* const savedStateFileName = "lastKnownState.json";
constexpr int poolStopTimeoutMs = 5000;

/** The saved states' file as the log names it. */
juce::String describeSavedStates (const platform::FolderHandle& folder)
{
    return folder.getPath() + "/" + savedStateFileName;
}

ProductState toProductState (int value)
{
    // A state this build does not know (a damaged file) restores nothing.
    if (value < (int) ProductState::unknown || value > (int) ProductState::incompatible)
        return ProductState::unknown;

    return (ProductState) value;
}

/** The folder of the first listed file with the extension, when that file
        exists; empty otherwise, even when a later one exists. */
juce::String folderOfFirstFile (const ProductManager& manager, const product::FileList& list,
    const juce::String& extension)
{
    for (auto& file : list.files)
    {
        const auto path = manager.expandPath (file.name);

        if (! juce::File::isAbsolutePath (path))
            continue;

        const juce::File candidate (path);

        if (candidate.getFileExtension().equalsIgnoreCase (extension))
            return candidate.existsAsFile() ? candidate.getParentDirectory().getFullPathName() : juce::String();
    }

    return {};
}
} // namespace

//==============================================================================
ProductManager::ProductManager (Quelm::ServerLogin& signInToUse, Quelm::JsonFile& settingsToUse)
    : progressNotifier (*this),
      dataCache (std::make_shared<const Quelm::ProductDataCache> (signInToUse.getDataFolder())),
      firstRun (settingsToUse),
      signIn (signInToUse),
      settings (settingsToUse)
{
    // Created here, on the message thread, so that jobs taking weak
    // references on their threads only ever share it.
    masterReference.getSharedPointer (this);

    autoDownloadRetry.setCallback ([this]
        {
            retryAutoDownloads();
        });

    moveOldUserData();

    pluginFormats.vst2 = settings.get<bool> ("/formats/vst2", true);
    pluginFormats.vst3 = settings.get<bool> ("/formats/vst3", true);
    pluginFormats.au = settings.get<bool> ("/formats/au", true);
    pluginFormats.aax = settings.get<bool> ("/formats/aax", true);
    pluginFormats.clap = true;

    addDefaultPlaceholders();
    loadLibraryDrives();
    loadSavedStates();
}

void ProductManager::logOnce (const juce::String& line, Quelm::LogLevel level)
{
    static std::set<juce::String> said;
    static std::mutex saidMutex;

    {
        const std::lock_guard<std::mutex> guard (saidMutex);

        if (! said.insert (line).second)
            return;
    }

    Quelm::Logging::logMessage (line, level);
}

ProductManager::~ProductManager()
{
    saveStates();
    Quelm::shutdownSystemNotifications();
    stopAll();

    cancelPendingUpdate();
}

//==============================================================================
void ProductManager::addDefaultPlaceholders()
{
    placeholders["$tmp$"] = platform::Locations::temporaryFolder().getFullPathName();
    placeholders["$app$"] = platform::Locations::sharedApplicationSupport().getChildFile ("Quelm").getFullPathName();
}

void ProductManager::loadSavedStates()
{
    // Read in the folder the sign-in holds open: a plain file only, never
    // through a link nor waiting on a pipe.
    const auto& folder = signIn.getDataFolder();
    juce::String why;
    const auto text = Quelm::UntrustedText::readFileIn (folder, savedStateFileName, &why);

    if (! text.has_value())
    {
        Quelm::Logging::logMessage ("Ignored " + describeSavedStates (folder) + ": " + why, Quelm::LogLevel::error);
        return;
    }

    const auto parsed = Quelm::UntrustedText::parseJson (*text);

    if (auto* elements = parsed.getArray())
    {
        for (auto& element : *elements)
        {
            // An id or state that is no whole number in range restores nothing.
            const auto id = Quelm::UntrustedText::toWholeNumber (element.getProperty ("id", 0), INT_MIN, INT_MAX);
            const auto status = Quelm::UntrustedText::toWholeNumber (element.getProperty ("status", 0), INT_MIN, INT_MAX);
            const auto completion = (double) element.getProperty ("completion", 0.0);

            if (! id.has_value())
                continue;

            SavedProductState saved;
            saved.status = toProductState ((int) status.value_or (0));
            saved.completion = std::isfinite (completion) ? juce::jlimit (0.0, 1.0, completion) : 0.0;
            saved.presetFolder = element.getProperty ("presetFolder", {}).toString();
            saved.sampleFolder = element.getProperty ("sampleFolder", {}).toString();
            saved.verifiedAgainst = element.getProperty ("verifiedAgainst", {}).toString();

            savedStates[(int) *id] = std::move (saved);
        }
    }
}

void ProductManager::saveStates()
{
    juce::Array<juce::var> elements;
    std::set<int> written;

    // With its drive away, a family's products were not seen either: their
    // files missing says nothing of what is installed on that drive.
    auto away = findMissingDrives().families;
    away.addArray (findUnreadFamilySettings().families);

    for (auto& [id, product] : products)
    {
        if (away.contains (product.data.FAMILY, true))
            continue;

        auto* object = new juce::DynamicObject();
        juce::var element (object);

        object->setProperty ("id", id);
        object->setProperty ("status", (int) product.state.load());
        object->setProperty ("completion", product.progress.completion.load());
        object->setProperty ("verifiedAgainst", product.verifiedAgainst);

        const auto list = product.getFileList();
        const auto presetFolder = folderOfFirstFile (*this, *list, ".fxp");
        const auto sampleFolder = folderOfFirstFile (*this, *list, ".plrs");

        if (presetFolder.isNotEmpty())
            object->setProperty ("presetFolder", presetFolder);

        if (sampleFolder.isNotEmpty())
            object->setProperty ("sampleFolder", sampleFolder);

        elements.add (element);
        written.insert (id);
    }

    // Products that this run never saw (no sign-in, no network, a product
    // list that failed, a drive that is away) keep what the last run knew of
    // them, so such a run cannot wipe the remembered states.
    for (auto& [id, saved] : savedStates)
    {
        if (written.count (id) != 0)
            continue;

        auto* object = new juce::DynamicObject();
        juce::var element (object);

        object->setProperty ("id", id);
        object->setProperty ("status", (int) saved.status);
        object->setProperty ("completion", saved.completion);
        object->setProperty ("verifiedAgainst", saved.verifiedAgainst);

        if (saved.presetFolder.isNotEmpty())
            object->setProperty ("presetFolder", saved.presetFolder);

        if (saved.sampleFolder.isNotEmpty())
            object->setProperty ("sampleFolder", saved.sampleFolder);

        elements.add (element);
    }

    // The application opens the folder; without it there is nowhere to remember.
    const auto& folder = signIn.getDataFolder();

    if (! folder.isValid())
        return;

    const auto text = juce::JSON::toString (juce::var (elements), false, 15);

    if (! platform::ReplacementFile::replaceContent (folder, savedStateFileName, text.toRawUTF8(), text.getNumBytesAsUTF8(), 0600))
        Quelm::Logging::logMessage ("Could not write " + describeSavedStates (folder), Quelm::LogLevel::error);
}

//==============================================================================
void ProductManager::removeAllPoolJobs()
{
    // Jobs use the catalogue and the manager's members, so none may be left
    // running when the catalogue is cleared or the manager goes: one that is
    // slow to stop (an installer waiting for the system) is waited for.
    for (auto* pool : { &poolA, &poolB, &poolC, &readingPool })
    {
        if (! pool->removeAllJobs (true, poolStopTimeoutMs))
        {
            Quelm::Logging::logMessage ("Waiting for a background job that is slow to stop", Quelm::LogLevel::warning);
            pool->removeAllJobs (true, -1);
        }

        // A finished job is taken off the pool's list before it is deleted;
        // its destructor, which may still use the manager, has run once each
        // of the pool's threads has taken a job after it: one each, held
        // until all of them have begun, so that no thread takes two.
        struct Barrier : juce::ThreadPoolJob
        {
            Barrier (std::mutex& l, std::condition_variable& c, int& w)
                : juce::ThreadPoolJob ("Barrier"), lock (l), allBegun (c), waiting (w) { }

            JobStatus runJob() override
            {
                std::unique_lock<std::mutex> held (lock);

                if (--waiting == 0)
                    allBegun.notify_all();

                allBegun.wait (held, [this]
                    {
                        return waiting == 0;
                    });
                return jobHasFinished;
            }

            std::mutex& lock;
            std::condition_variable& allBegun;
            int& waiting;
        };

        std::mutex lock;
        std::condition_variable allBegun;
        int waiting = pool->getNumThreads();
        std::vector<std::unique_ptr<Barrier>> barriers;

        for (int i = pool->getNumThreads(); --i >= 0;)
        {
            barriers.push_back (std::make_unique<Barrier> (lock, allBegun, waiting));
            pool->addJob (barriers.back().get(), false);
        }

        for (auto& barrier : barriers)
            pool->waitForJobToFinish (barrier.get(), -1);
    }
}

void ProductManager::stopAll()
{
    downloadManager.cancelAllDownloads();
    signIn.cancelRequests();

    // A fetched file still waiting to be written belongs to the transfers
    // stopped here: written later, it would land in a folder being moved.
    // Whoever sets a content folder again fetches these files again.
    autoDownloadRetry.stopTimer();
    waitingAutoDownloads.clear();

    for (auto& [name, record] : autoDownloadRecords)
        if (std::exchange (record.pending, 0) > 0)
        {
            record.shown = Quelm::quotedForLog (name);
            record.why = "stopped before it was written";
        }

    removeAllPoolJobs();

    const juce::ScopedLock sl (queue.getLock());
    queue.clearFinishedNames();
    queue.takeAll();
    sendQueueSizeChange (0);
}

void ProductManager::reset()
{
    downloadManager.cancelAllDownloads();
    queue.setSpeed (0.0);
    removeAllPoolJobs();

    {
        const juce::ScopedLock sl (queue.getLock());
        queue.clearFinishedNames();

        // The entries point into the catalogue that is cleared below.
        if (! queue.takeAll().isEmpty())
            sendQueueSizeChange (0);
    }

    autoDownloads.clear();
    autoDownloadRecords.clear();
    ++autoDownloadGeneration;
    families.clear();
    familiesWithoutContent.clear();
    products.clear();
    productIds.clear();
    cataloguePositions.clear();
    firstMainProducts.clear();
    productsWithOwnLists = 0;
    listedFiles.clear();
    installersSkippedUnattended.clear();
    productListError.clear();

    {
        const juce::ScopedWriteLock sl (placeholderLock);
        placeholders.clear();
        addDefaultPlaceholders();
    }

    listeners.call ([] (Listener& l)
        {
            l.productsChanged();
        });

    hasNoFamilies = false;
}

//==============================================================================
void ProductManager::setAutoUpdate (bool shouldUpdateAutomatically)
{
    autoUpdate = shouldUpdateAutomatically;
}

void ProductManager::setNotifications (bool shouldNotify)
{
    notifications = shouldNotify;
}

void ProductManager::setPluginFormats (const PluginFormats& formats)
{
    const bool changed = formats != pluginFormats;
    pluginFormats = formats;

    if (! changed)
        return;

    for (auto& [id, product] : products)
    {
        const auto state = product.state.load();

        if (product.data.CATEGORY == "main" && isFirstMainProduct (id)
            && (state == ProductState::installed || state == ProductState::updateAvailable))
            verifyProduct (id, false, false);
    }
}

bool ProductManager::isFirstMainProduct (int productId) const
{
    const auto found = products.find (productId);

    if (found == products.end())
        return false;

    const auto& data = found->second.data;

    if (data.CATEGORY != "main")
        return true;

    // Asked for every product at every start: looked up, not searched for.
    const auto first = firstMainProducts.find (data.FAMILY);
    return first != firstMainProducts.end() && first->second == productId;
}

//==============================================================================
void ProductManager::addListener (Listener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (listener != nullptr)
        listeners.add (listener);
}

void ProductManager::removeListener (Listener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD
    listeners.remove (listener);
}
