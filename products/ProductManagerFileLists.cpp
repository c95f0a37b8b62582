#include "products/ProductManager.h"

#include "platform/FolderHandle.h"
#include "platform/RegularFile.h"
#include "platform/UntrustedText.h"
#include "products/ArrivingFile.h"
#include "products/DownloadJob.h"
#include "products/UpdateFileListJob.h"
#include "support/AppGlobals.h"
#include "support/Crc32c.h"
#include "support/EntryName.h"
#include "support/JsonScanner.h"
#include "support/Logging.h"
#include "support/TextUtilities.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

namespace
{
/** A file-list name that the parser leaves out. */
bool isExcludedName (const juce::String& name)
{
    return name.endsWithIgnoreCase (".nksf") || name.contains ("$nks_system$");
}

/** Leading decimal digits as an unsigned number; none give 0, too many saturate. */
juce::uint64 parseUnsignedDecimal (std::string_view text)
{
    juce::uint64 value = 0;

    for (const auto c : text)
    {
        if (c < '0' || c > '9')
            break;

        const auto digit = (juce::uint64) (c - '0');

        if (value > (std::numeric_limits<juce::uint64>::max() - digit) / 10)
            return std::numeric_limits<juce::uint64>::max();

        value = value * 10 + digit;
    }

    return value;
}

// Limits of the numbers a file list gives: far beyond any real content,
// and small enough that sums over a list never overflow.
constexpr juce::int64 largestListedSize = (juce::int64) 1 << 40;  // 1 TiB a file
constexpr juce::int64 largestTotalLength = (juce::int64) 1 << 50; // 1 PiB a list
constexpr juce::int64 largestCrc = 0xffffffff;

/** A number of a file-list object: 0 when absent; nothing when it is
    present but no whole number from 0 to the limit. */
std::optional<juce::int64> listedNumber (const juce::var& object, const char* key, juce::int64 limit)
{
    auto* members = object.getDynamicObject();

    if (members == nullptr || ! members->hasProperty (key))
        return 0;

    return Quelm::UntrustedText::toWholeNumber (members->getProperty (key), 0, limit);
}

//==============================================================================
/** One file as a single lstat sees it: a link is never taken for the file
        it points to, so nothing outside the product's folder is checked. */
struct DiskFile
{
    bool isFile = false;
    juce::int64 size = 0;
    juce::int64 modifiedMs = 0;
};

DiskFile statRegularFile (const platform::FolderHandle& folder, const juce::String& name)
{
    const auto found = folder.statOf (name);

    if (! found.has_value() || ! S_ISREG (found->st_mode))
        return {};

    const auto& info = *found;

#if JUCE_MAC
    const auto& mtime = info.st_mtimespec;
#else
    const auto& mtime = info.st_mtim;
#endif

    return { true, (juce::int64) info.st_size, (juce::int64) mtime.tv_sec * 1000 + mtime.tv_nsec / 1000000 };
}

//==============================================================================
enum class ContentCheck
{
    correct,
    readFailed,
    mismatch,
    stopped
};

/** Asked between the pieces of a file, so that a stop request does not
        wait for the end of a sample of some gigabytes. */
using StopTest = std::function<bool()>;

constexpr size_t readChunkSize = 256 * 1024; // fits the processor's cache
constexpr juce::int64 splitReadThreshold = 16 << 20;

//==============================================================================
/** CRC-32C of length bytes from offset, read in cache-sized pieces. The
        stop test is asked before each piece. */
ContentCheck hashRange (int fd, juce::int64 offset, juce::int64 length, std::uint32_t& crc, const StopTest& shouldStop)
{
    thread_local std::vector<char> buffer (readChunkSize);
    crc = 0;

    while (length > 0)
    {
        if (shouldStop())
            return ContentCheck::stopped;

        const auto wanted = (size_t) std::min<juce::int64> (length, (juce::int64) buffer.size());
        auto got = ::pread (fd, buffer.data(), wanted, (off_t) offset);

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            return ContentCheck::readFailed;

        crc = Quelm::Crc32c::extend (crc, buffer.data(), (size_t) got);
        offset += got;
        length -= got;
    }

    return ContentCheck::correct;
}

/** Hashes the file's listed size (correct here means: all of it was read).
        Large files are hashed as two halves on two threads and the results
        joined, since one thread spends about as long copying out of the page
        cache as it does hashing. The stop test is asked on the calling thread
        only, where it may look at the thread's pool job; the helper follows
        its answer, and stops too when the first half could not be read. */
ContentCheck hashFile (int fd, juce::int64 size, std::uint32_t& crc, const StopTest& shouldStop)
{
    if (size >= splitReadThreshold)
    {
        const auto firstLength = (size / 2) & ~(juce::int64) (readChunkSize - 1);
        const auto secondLength = size - firstLength;
        std::uint32_t firstCrc = 0, secondCrc = 0;
        auto second = ContentCheck::readFailed;
        std::atomic<bool> giveUp { false };

        try
        {
            std::thread helper ([&]
                {
                    second = hashRange (fd, firstLength, secondLength, secondCrc, [&giveUp]
                        {
                            return giveUp.load();
                        });
                });
            const auto first = hashRange (fd, 0, firstLength, firstCrc, [&]
                {
                    if (shouldStop())
                        giveUp = true;

                    return giveUp.load();
                });

            if (first != ContentCheck::correct)
                giveUp = true;

            helper.join();

            if (first != ContentCheck::correct)
                return first;

            if (second != ContentCheck::correct)
                return giveUp.load() ? ContentCheck::stopped : second;

            crc = Quelm::Crc32c::combine (firstCrc, secondCrc, (std::uint64_t) secondLength);
            return ContentCheck::correct;
        }
        catch (const std::system_error&)
        {
            // No thread to be had: one is enough.
        }
    }

    return hashRange (fd, 0, size, crc, shouldStop);
}

/** Streams the file through CRC-32C, so a large sample never has to fit in
        memory. Anything other than exactly expectedSize bytes is a failed read. */
ContentCheck checkContent (int fd, juce::int64 expectedSize, juce::uint32 expectedCrc, const StopTest& shouldStop)
{
#if defined(POSIX_FADV_SEQUENTIAL)
    if (expectedSize >= splitReadThreshold)
        ::posix_fadvise (fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif

    std::uint32_t crc = 0;

    if (const auto read = hashFile (fd, expectedSize, crc, shouldStop); read != ContentCheck::correct)
        return read;

    // Grown since it was measured: more bytes than listed is wrong too.
    char extra;

    for (;;)
    {
        const auto got = ::pread (fd, &extra, 1, (off_t) expectedSize);

        if (got < 0 && errno == EINTR)
            continue;

        if (got != 0)
            return ContentCheck::readFailed;

        break;
    }

    return crc == expectedCrc ? ContentCheck::correct : ContentCheck::mismatch;
}

bool setModificationTime (int fd, juce::int64 ms)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = (time_t) (ms / 1000);
    times[1].tv_nsec = (long) ((ms % 1000) * 1000000);

    if (ms < 0 && times[1].tv_nsec != 0)
    {
        times[1].tv_sec -= 1;
        times[1].tv_nsec += 1000000000L;
    }

    return ::futimens (fd, times) == 0;
}

/** The counters of one run, in the order and with the labels of its log lines. */
struct VerifyStats
{
    enum Counter
    {
        filesMissing,
        sizeMismatch,
        dateMismatch,
        readFailed,
        contentMismatch,
        dateSetFailed,
        numCounters
    };

    int counts[numCounters] {};

    static constexpr const char* labels[numCounters] { "Files missing", "Size mismatch", "Date mismatch",
        "File content read failed", "Content mismatch", "Date set failed" };

    /** missingLevel: the level of "Files missing", which is no error for a
        product that is not installed yet. */
    void log (const juce::String& productName, Quelm::LogLevel missingLevel) const
    {
        for (int i = 0; i < numCounters; ++i)
            if (counts[i] > 0)
                Quelm::Logging::logMessage (productName + ": " + labels[i] + ": " + juce::String (counts[i]),
                    i == filesMissing ? missingLevel : Quelm::LogLevel::error);
    }

    /** What log() says, as one text to compare. */
    juce::String said() const
    {
        juce::String text;

        for (int i = 0; i < numCounters; ++i)
            if (counts[i] > 0)
                text << labels[i] << ": " << counts[i] << "\n";

        return text;
    }
};

constexpr juce::int64 dateToleranceMs = 3000;

/** The folder below the library, reached by descriptor as FolderHandle
        allows for the library itself, and through no link at all below it:
        the library is the user's choice, what lies below it was named by a
        server, and a folder the user linked elsewhere is the user's business. */
platform::FolderHandle openSampleFolder (const juce::String& library, const juce::String& below, juce::String& whyNot)
{
    auto folder = platform::FolderHandle::open (library, ::geteuid(), &whyNot);

    for (auto& name : juce::StringArray::fromTokens (below, "/", {}))
    {
        if (! folder.isValid())
            break;

        if (name.isEmpty() || name == ".")
            continue;

        const auto info = folder.statOf (name);

        if (! info.has_value() || ! S_ISDIR (info->st_mode))
        {
            whyNot = {};
            return {};
        }

        folder = folder.openFolder (name, &whyNot);
    }

    return folder;
}

/** Removes the user's own plain file with no other name, if the name still
        holds what was listed. Another user's file, or a name of a file that
        lives on elsewhere too, is not the product's stray. */
void removeStraySample (const platform::FolderHandle& folder, const platform::FolderHandle::Entry& entry)
{
    const auto shown = Quelm::quotedForLog (Quelm::EntryName::shown (folder.getPath(), entry.name));

    if (entry.info.st_uid != folder.getUser())
    {
        Quelm::Logging::logMessage ("Left the unlisted file " + shown + " where it is: it belongs to another user",
            Quelm::LogLevel::warning);
        return;
    }

    if (entry.info.st_nlink != 1)
    {
        Quelm::Logging::logMessage ("Left the unlisted file " + shown + " where it is: it has more than one name",
            Quelm::LogLevel::warning);
        return;
    }

    struct stat now;

    if (::fstatat (folder.get(), entry.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (now.st_mode)
        && now.st_dev == entry.info.st_dev && now.st_ino == entry.info.st_ino && now.st_uid == folder.getUser()
        && now.st_nlink == 1)
        ::unlinkat (folder.get(), entry.name.c_str(), 0);
}

/** Deletes the files directly inside the sample folder (the folder of the
        first listed ".plrs" file) that the list does not name, names compared
        ignoring case. Only the user's own plain files with one name go: a
        link, a folder, another user's file and a download's own hidden file
        are left alone. The folder is reached by descriptor, without following
        a link below the family's folder, and each deletion is made relative
        to it, so nothing outside the library is ever reached. A file that
        another product's list names stays. */
void removeUnlistedSamples (const product::FileList& list, const std::vector<juce::String>& listedPaths,
    const std::unordered_map<juce::String, juce::String>& placeholders,
    const std::function<bool (const juce::String&)>& isListedElsewhere)
{
    size_t first = 0;

    while (first < listedPaths.size() && ! listedPaths[first].endsWithIgnoreCase (".plrs"))
        ++first;

    if (first == listedPaths.size())
        return;

    const auto& samplePath = listedPaths[first];
    const auto& name = list.files[first].name;
    const auto root = placeholders.find (name.substring (0, name.indexOfChar (1, '$') + 1));

    if (root == placeholders.end() || ! samplePath.startsWith (root->second))
        return;

    const auto sampleFolder = juce::File (samplePath).getParentDirectory();
    const auto listedFolder = name.upToLastOccurrenceOf ("/", true, false);
    std::unordered_set<juce::String> listedNames;
    listedNames.reserve (listedPaths.size());

    for (auto& path : listedPaths)
    {
        if (path.isEmpty())
            continue;

        const juce::File file (path);

        if (file.getParentDirectory() == sampleFolder)
            listedNames.insert (file.getFileName().toLowerCase());
    }

    const auto below = samplePath.substring (root->second.length()).upToLastOccurrenceOf ("/", false, false);
    juce::String whyNot;
    const auto folder = openSampleFolder (root->second, below, whyNot);

    if (! folder.isValid())
    {
        const juce::File library (root->second);

        if (whyNot.isNotEmpty() && (library.exists() || library.isSymbolicLink()))
            Quelm::Logging::logMessage ("Unlisted files below " + Quelm::quotedForLog (root->second) + " stay: "
                                            + Quelm::quotedForLog (whyNot).unquoted(),
                Quelm::LogLevel::warning);

        return;
    }

    for (const auto& entry : folder.list())
    {
        // Still arriving, or left by a download that died: the sweep of
        // leftovers tells the two apart.
        if (ProductManager::DownloadJob::ArrivingFile::isTemporaryName (entry.name) || ! S_ISREG (entry.info.st_mode))
            continue;

        // A name that is not UTF-8 is not listed either.
        const auto entryName = Quelm::UntrustedText::fromUtf8 (std::string_view (entry.name));

        // Another product's file is never this product's stray.
        if (! entryName.has_value()
            || (listedNames.count (entryName->toLowerCase()) == 0 && ! isListedElsewhere (listedFolder + *entryName)))
            removeStraySample (folder, entry);
    }
}

/** Removes what killed downloads left in the folders that the list's files
        go to; nothing else in them is touched. */
void removeDownloadLeftovers (const product::FileList& list, const std::vector<juce::String>& paths)
{
    std::unordered_set<juce::String> folders;

    // A name that is a placeholder alone names no folder of its own.
    for (size_t i = 0; i < paths.size(); ++i)
        if (paths[i].isNotEmpty() && list.files[i].name.containsChar ('/'))
            folders.insert (paths[i].upToLastOccurrenceOf ("/", false, false));

    for (auto& folder : folders)
        ProductManager::DownloadJob::ArrivingFile::removeLeftovers (folder);
}
} // namespace

bool isInstallerPackage (const juce::String& name)
{
    return name.startsWith ("$tmp$") && name.endsWithIgnoreCase (".pkg");
}

juce::String ProductManager::expandPath (const juce::String& path) const
{
    if (path.isEmpty())
        return {};

    auto refuse = [&path] (const char* why)
    {
        Quelm::Logging::logMessage ("Refused path " + Quelm::quotedForLog (path) + ": " + why, Quelm::LogLevel::error);
        return juce::String();
    };

    // A line break or an escape sequence would be written into the library
    // as given, and would forge lines wherever the name is logged.
    if (Quelm::hasControlCharacters (path))
        return refuse ("holds a control character");

    // Every name a server gives belongs below one of our folders, so one
    // without a leading placeholder could land anywhere.
    if (! path.startsWithChar ('$'))
        return refuse ("no folder placeholder");

    const auto end = path.indexOfChar (1, '$');

    if (end < 0)
        return {};

    juce::String root;

    {
        const juce::ScopedReadLock sl (placeholderLock);
        const auto found = placeholders.find (path.substring (0, end + 1));

        // An unknown placeholder or a family without a content folder names no
        // file; that is ordinary, not an attack.
        if (found == placeholders.end() || found->second.isEmpty())
            return {};

        root = found->second;
    }

    const auto rest = path.substring (end + 1);

    if (rest.containsChar ('$'))
        return {};

    if (! juce::File::isAbsolutePath (root))
        return refuse ("folder is not absolute");

    // "$pelorin$x" would name a sibling of the folder, not something inside it.
    if (rest.isNotEmpty() && ! rest.startsWithChar ('/'))
        return refuse ("no separator after the placeholder");

    if ((rest + "/").contains ("/../"))
        return refuse ("climbs out of its folder");

    // Only the text is judged: a folder link that the user placed in the
    // library (samples moved to another drive) is followed like a folder.
    return root + rest;
}

std::shared_ptr<const product::FileList> ProductManager::parseFileList (int productId, const juce::String& json)
{
    if (json.isEmpty())
        return nullptr;

    // Bounded as a whole, before the addresses are read apart from the rest;
    // the names of the rest are bounded as it is parsed.
    if (const auto checked = Quelm::UntrustedText::checkJson (json.toRawUTF8(), Quelm::ReplyBounds::fileListWithAddresses);
        checked.failed())
    {
        Quelm::Logging::logMessage ("Refused the file list of " + juce::String (productId) + ": " + checked.getErrorMessage(),
            Quelm::LogLevel::error);
        return nullptr;
    }

    // "urls" holds one member per file; it is read apart (see JsonScanner).
    juce::String rest;
    std::string urls;
    Quelm::JsonScanner::extractTopLevelMember (json, "urls", rest, urls);

    if (const auto checked = Quelm::UntrustedText::checkJson (rest.toRawUTF8(), Quelm::ReplyBounds::fileList); checked.failed())
    {
        Quelm::Logging::logMessage ("Refused the file list of " + juce::String (productId) + ": " + checked.getErrorMessage(),
            Quelm::LogLevel::error);
        return nullptr;
    }

    const auto parsed = Quelm::UntrustedText::parseJson (rest, Quelm::ReplyBounds::fileList);
    auto* object = parsed.getDynamicObject();

    if (object == nullptr)
        return nullptr;

    // A product this catalogue does not hold gets no list; the shared empty
    // product that getProduct() falls back on must never be given one.
    auto* product = hasProduct (productId) ? &getProduct (productId) : nullptr;

    if (product != nullptr)
        product->fileListParsing = true;

    auto list = std::make_shared<product::FileList>();

    if (! urls.empty())
    {
        list->urls.reserve (urls.size() / 64);

        const bool wellFormed = Quelm::JsonScanner::forEachStringMember (urls, [&list, productId] (const std::string& crc, const std::string& address)
            {
                if (auto text = Quelm::UntrustedText::fromUtf8 (address))
                    list->urls[parseUnsignedDecimal (crc)] = *text;
                else
                    Quelm::Logging::logMessage ("File list of " + juce::String (productId) + ": refused an address that is not UTF-8 text",
                        Quelm::LogLevel::error);
            });

        if (! wellFormed)
            Quelm::Logging::logMessage ("File list of " + juce::String (productId) + ": addresses not well formed", Quelm::LogLevel::warning);
    }

    if (auto* files = object->getProperty ("files").getArray())
    {
        for (auto& entry : *files)
        {
            const auto name = entry.getProperty ("NAME", {}).toString();

            if (isExcludedName (name))
                continue;

            const auto size = listedNumber (entry, "SIZE", largestListedSize);
            const auto crc = listedNumber (entry, "CRC32C", largestCrc);

            if (! size.has_value() || ! crc.has_value())
            {
                Quelm::Logging::logMessage ("Refused file-list entry " + name.quoted() + ": "
                                                + (size.has_value() ? "CRC32C is no whole number that fits 32 bits"
                                                                    : "SIZE is no whole number from 0 to 1 TiB"),
                    Quelm::LogLevel::error);
                continue;
            }

            const auto mtimeText = entry.getProperty ("MTIME", {}).toString();
            const auto mtime = mtimeText.isNotEmpty() ? juce::Time::fromISO8601 (mtimeText) : juce::Time();

            list->addFile (name, *size, (juce::uint32) *crc, mtime);
        }
    }

    if (const auto total = listedNumber (parsed, "total_length", largestTotalLength))
        list->totalLength = *total;
    else
        Quelm::Logging::logMessage ("File list of " + juce::String (productId) + ": refused \"total_length\", "
                                                                                 "which is no whole number from 0 to 1 PiB",
            Quelm::LogLevel::error);

    std::shared_ptr<const product::FileList> published = std::move (list);

    if (product != nullptr)
    {
        listedFiles.replace (productId, *published);
        product->replaceFileList (published);
        product->fileListParsing = false;
        sendFileListUpdated (productId);
    }

    return published;
}

std::shared_ptr<const product::FileList> ProductManager::getFileList (const product::Instance& product) const
{
    return product.getFileList();
}

juce::int64 ProductManager::getSizeOnDisk (int productId) const
{
    if (! hasProduct (productId))
        return 0;

    juce::int64 total = 0;

    for (auto& file : getFileList (getProduct (productId))->files)
        total += file.bytesPresent.load();

    return total;
}

std::shared_ptr<VerifiedChecksums> ProductManager::getVerifiedChecksums (int productId)
{
    const juce::ScopedLock sl (verifiedChecksumsLock);
    auto& record = verifiedChecksums[productId];

    if (record == nullptr)
        record = std::make_shared<VerifiedChecksums> (dataCache, productId);

    return record;
}

bool ProductManager::areAllFileListsKnown() const
{
    return listedFiles.getNumProducts() >= productsWithOwnLists.load();
}

int ProductManager::findOwnerOfConflict (const juce::String& name, int productId, juce::int64 size, juce::uint32 crc)
{
    const auto conflicts = listedFiles.findConflicts (name, productId, size, crc);

    if (conflicts.empty())
        return productId;

    const auto positionOf = [this] (int id)
    {
        const auto found = cataloguePositions.find (id);
        return found != cataloguePositions.end() ? found->second : std::numeric_limits<int>::max();
    };

    int owner = productId;

    for (auto& claim : conflicts)
        if (positionOf (claim.productId) < positionOf (owner))
            owner = claim.productId;

    {
        const juce::ScopedLock sl (loggedConflictsLock);

        if (! loggedConflicts.insert (name.toLowerCase()).second)
            return owner;
    }

    juce::StringArray claimants;

    for (auto& claim : listedFiles.getClaims (name))
        claimants.add (juce::String (claim.productId) + " (" + juce::String (claim.size) + " bytes, CRC32C "
                       + juce::String (claim.crc) + ")");

    Quelm::Logging::logMessage ("Conflicting file lists: " + Quelm::quotedForLog (name) + " is listed by "
                                    + claimants.joinIntoString (", ") + "; the file of " + juce::String (owner)
                                    + " is kept",
        Quelm::LogLevel::error);
    return owner;
}

void ProductManager::updateFileList (const product::Instance& product, std::shared_ptr<const std::vector<char>> fetchedJson,
    bool thenCheck)
{
    const auto productId = product.data.PRODUCT_ID;

    // A running or queued download owns the product's list; the check
    // follows the download.
    if (hasDownloadEntry (productId))
    {
        if (thenCheck)
        {
            productDataArrived (productId);
            verifyProduct (productId, false, false);
        }

        return;
    }

    if (thenCheck)
    {
        beginPendingTask();
        ++getProduct (productId).listReadings;
    }

    // The job reads the cache through its folders, never waiting on what is there.
    readingPool.addJob (new UpdateFileListJob (*this, productId, std::move (fetchedJson), thenCheck), true);
}

int ProductManager::readingThreads()
{
    return juce::jlimit (2, 4, juce::SystemStats::getNumCpus());
}

void ProductManager::cacheRefused (const juce::String& why)
{
    callOnMessageThread ([why] (ProductManager& m)
        {
            m.cacheRefusals.addIfNotAlreadyThere (why);
        });
}

//==============================================================================
ProductManager::VerifyFilesResult ProductManager::verifyFiles (const product::Instance& product, bool deep, bool quiet,
    std::function<bool()> shouldStop, const std::function<bool()>& placeHeld, bool repeatsCounts)
{
    const auto switches = pluginFormats;
    const auto list = getFileList (product);
    const auto productId = product.data.PRODUCT_ID;

    // The progress block is the one part of a product that checks may write.
    auto& progress = const_cast<product::Instance&> (product).progress;
    progress.actionProgress = 0.0;

    const auto startMs = juce::Time::getMillisecondCounterHiRes();

    // Expanded once: the clean-up and the checks both need them, and a refused
    // name is then logged once per run rather than twice.
    std::vector<juce::String> paths;
    paths.reserve (list->files.size());

    for (auto& file : list->files)
        paths.push_back (expandPath (file.name));

    removeDownloadLeftovers (*list, paths);

    // Until every list is known, a file that looks unlisted may be another
    // product's; the clean-up waits for a later check.
    if (! product.data.inDevelopment && areAllFileListsKnown())
    {
        std::unordered_map<juce::String, juce::String> folders;

        {
            const juce::ScopedReadLock sl (placeholderLock);
            folders = placeholders;
        }

        removeUnlistedSamples (*list, paths, folders, [this, productId] (const juce::String& name)
            {
                return listedFiles.isListedByOther (name, productId);
            });
    }

    const StopTest stopTest = shouldStop != nullptr ? std::move (shouldStop) : StopTest ([]
                                  {
                                      return false;
                                  });

    // A quick check trusts size and time only for content it has seen
    // before: a file whose listed checksum changed is read. Files of a
    // product that has no record yet are trusted as they always were.
    const auto checksums = getVerifiedChecksums (productId);
    const auto refusedRecord = checksums->getRefusal();
    const bool trustUnrecorded = checksums->isEmpty() && refusedRecord.isEmpty();

    // A record the run may not read vouches for nothing: every file is read.
    if (refusedRecord.isNotEmpty())
        cacheRefused (refusedRecord);

    const auto isVouchedFor = [&checksums, trustUnrecorded] (const product::File& file)
    {
        const auto recorded = checksums->find (file.name);
        return recorded.has_value() ? *recorded == file.crc : trustUnrecorded;
    };

    // A download of the product fetches what cannot be vouched for rather
    // than read it: the listed content arrives either way.
    auto* download = dynamic_cast<DownloadJob*> (juce::ThreadPoolJob::getCurrentThreadPoolJob());
    const bool fetchUnvouched = ! deep && download != nullptr && download->getProductId() == productId;

    VerifyStats stats;
    VerifyFilesResult result;
    std::unordered_set<juce::String> missingFolders;
    juce::String openedPath;
    platform::FolderHandle opened;
    juce::int64 checkedBytes = 0;
    size_t index = 0;

    for (auto& file : list->files)
    {
        if (stopTest())
            break;

        const auto& path = paths[index++];
        enum class Outcome
        {
            missing,
            broken,
            correct
        } outcome = Outcome::missing;
        auto counter = VerifyStats::numCounters;

        if (isInstallerPackage (file.name))
        {
            // Judged by the installed plug-ins: the package itself is gone once installed.
            const PluginInfo info (product.data, switches);

            if (isAnyPluginPresent (info))
            {
                outcome = Outcome::correct;

                for (auto& location : getPluginLocations (info))
                {
                    if (! location.exists
                        || Quelm::compareVersions (location.version.toStdString(), product.data.VERSION.toStdString()) != 0)
                    {
                        outcome = Outcome::broken;
                        counter = VerifyStats::sizeMismatch;
                        break;
                    }
                }
            }
        }
        else if (path.isNotEmpty())
        {
            const auto folder = path.upToLastOccurrenceOf ("/", false, false);
            const auto name = path.fromLastOccurrenceOf ("/", false, false);

            // One look per folder, however many files it should hold, and
            // the way downloads go: a folder that another user's link
            // stands in for holds none of the product's files. Lists keep a
            // folder's files together, so the last folder opened is kept.
            if (folder != openedPath && missingFolders.count (folder) == 0)
            {
                opened = platform::FolderHandle::open (folder, ::geteuid());
                openedPath = folder;

                if (! opened.isValid())
                    missingFolders.insert (folder);
            }

            const bool reachable = folder == openedPath && opened.isValid();
            const auto disk = reachable ? statRegularFile (opened, name) : DiskFile();

            if (disk.isFile)
            {
                file.bytesPresent = disk.size;

                const auto listedMs = file.modificationTime.toMilliseconds();
                const bool hasTime = listedMs != 0;
                const bool dateDiffers = hasTime && std::abs (disk.modifiedMs - listedMs) >= dateToleranceMs;

                if (disk.size != file.size)
                {
                    outcome = Outcome::broken;
                    counter = VerifyStats::sizeMismatch;
                }
                else if (! deep && dateDiffers)
                {
                    outcome = Outcome::broken;
                    counter = VerifyStats::dateMismatch;
                }
                else if (! deep && isVouchedFor (file))
                {
                    outcome = Outcome::correct;
                }
                else if (fetchUnvouched)
                {
                    // Not wrong as far as anyone knows; not counted as such.
                    outcome = Outcome::broken;
                }
                else
                {
                    // Looked at again once open: a pipe put in its place since
                    // the look above is refused instead of waited on.
                    const auto content = platform::RegularFile::openIn (opened.get(), name.toRawUTF8());
                    const int fd = content.get();
                    const auto check = fd < 0 ? ContentCheck::readFailed : checkContent (fd, file.size, file.crc, stopTest);

                    // Stopped inside the file: it counts nowhere, like those after it.
                    if (check == ContentCheck::stopped)
                        break;

                    if (check == ContentCheck::readFailed)
                    {
                        outcome = Outcome::broken;
                        counter = VerifyStats::readFailed;
                    }
                    else if (check == ContentCheck::mismatch)
                    {
                        outcome = Outcome::broken;
                        counter = VerifyStats::contentMismatch;
                    }
                    else
                    {
                        outcome = Outcome::correct;

                        // Set through the open file, so a link put in its place meanwhile is never followed.
                        if (dateDiffers && ! setModificationTime (fd, listedMs))
                            ++stats.counts[VerifyStats::dateSetFailed];
                    }
                }
            }
        }

        switch (outcome)
        {
            case Outcome::missing:
                ++stats.counts[VerifyStats::filesMissing];
                break;

            case Outcome::broken:
                if (counter != VerifyStats::numCounters)
                    ++stats.counts[counter];

                ++result.brokenFiles;
                break;

            case Outcome::correct:
                result.okBytes += file.size;
                ++result.okFiles;
                break;
        }

        file.isValid = outcome == Outcome::correct;

        if (! isInstallerPackage (file.name))
        {
            if (outcome == Outcome::correct)
                checksums->set (file.name, file.crc);
            else
                checksums->remove (file.name);
        }

        checkedBytes += file.size;
        const double fraction = list->totalLength > 0 ? juce::jmin (1.0, (double) checkedBytes / (double) list->totalLength)
                                                      : 1.0;

        if (quiet)
            continue;

        if (progress.claimReport (progress.actionProgress, fraction))
            sendProgress (productId);

        // A deep check that reports progress is spread over at least a second,
        // so the user sees it happen even for a small product.
        if (deep)
        {
            const double elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;

            if (elapsedSeconds < fraction)
                juce::Thread::sleep ((int) ((fraction - elapsedSeconds) * 1000.0));
        }
    }

    checksums->save();

    // Nothing of a product that is not installed is there before its first download.
    const auto state = product.state.load();
    const bool notInstalledYet = state != ProductState::installed && state != ProductState::updateAvailable
                                 && result.okFiles == 0 && result.brokenFiles == 0;

    if (placeHeld == nullptr || placeHeld())
    {
        bool saidBefore = false;

        {
            const juce::ScopedLock sl (saidLock);
            auto& said = countsSaid[productId];
            saidBefore = said == stats.said();
            said = stats.said();
        }

        if (repeatsCounts || ! saidBefore)
            stats.log (product.data.DISPLAY_NAME, notInstalledYet ? Quelm::LogLevel::info : Quelm::LogLevel::error);
    }

    return result;
}
