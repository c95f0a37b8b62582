/*
 * Finds the crash reports macOS wrote for this application, zips each one and posts it to an
 * upload address. setup() stores the details sent along and lists the report folders; start()
 * waits on a timer, then run() searches, uploads and passes the outcome to the completion on the
 * message thread. A report is held as a folder index and a file name, so it is opened through the
 * folder's handle, not its path. The thread and the destructor share currentUpload under lock, so
 * a running transfer can be cancelled. useFolders(), when used, comes before setup(), and setup()
 * before start().
 */
#include "net/CrashReporter.h"

#include "net/CurlInputStream.h"
#include "net/CurlRequests.h"
#include "platform/FileCreationTime.h"
#include "platform/Locations.h"
#include "platform/RegularFile.h"
#include "platform/ReplacementFile.h"
#include "platform/TrustRule.h"
#include "platform/UntrustedText.h"
#include "platform/UsersFolder.h"
#include "support/EntryName.h"
#include "support/Logging.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Quelm
{

namespace
{
    // The name the system gives this application's reports.
    const juce::String applicationName (JUCE_APPLICATION_NAME_STRING);

    // Far above any report the system writes; a bound while reading, not after.
    constexpr size_t maxReportBytes = 64 << 20;

    juce::Time later (juce::Time a, juce::Time b)
    {
        return a > b ? a : b;
    }

    bool isReportName (const juce::String& name)
    {
        return name.endsWith (".crash") || name.endsWith (".ips");
    }

    /** Says that another user's entry among the crash reports or beside the
        zips is left alone, naming it and its owner. */
    void crashReporterPassOver (const juce::String& path, const struct stat& info)
    {
        Logging::logMessage ("Crash reports: left " + path.quoted() + " alone: it is another user's ("
                                 + platform::TrustRule::ownerNameOf (info) + ")",
            LogLevel::warning);
    }

    /** The report's lines. Only its ASCII markers are compared, so a report
        that is not all UTF-8 (a crashed thread's name, say) is read with each
        byte beyond ASCII as "?" rather than left unmatched. */
    juce::StringArray reportLinesOf (std::string bytes)
    {
        // A byte order mark would otherwise stay glued to the first line. rfind() from position 0
        // looks at the start of the text only.
        if (bytes.rfind ("\xEF\xBB\xBF", 0) == 0)
            bytes.erase (0, 3);

        auto text = UntrustedText::fromUtf8 (std::string_view (bytes));

        if (! text.has_value())
        {
            for (auto& c : bytes)
                if ((unsigned char) c >= 0x80 || c == 0)
                    c = '?';

            text = juce::String (bytes);
        }

        juce::StringArray lines;
        lines.addLines (*text);
        return lines;
    }
} // namespace

CrashReporter::CrashReporter()
    : juce::Thread ("CrashReporter")
{
}

CrashReporter::~CrashReporter()
{
    // First of all, so that the timer cannot start the thread while the object is being taken
    // down.
    stopTimer();
    // The exit flag goes up before the lock is taken. upload() tests the flag and registers its
    // stream under that same lock, so either it sees the flag and never connects, or the stream is
    // already in currentUpload and is cancelled here.
    signalThreadShouldExit();

    {
        const juce::ScopedLock sl (lock);

        if (currentUpload != nullptr)
            currentUpload->cancel();
    }

    // Waits without a limit, since the thread uses the members and a stream on its own stack. Only
    // then is alive cleared, which makes a completion still queued on the message thread do
    // nothing.
    stopThread (-1);
    *alive = false;
}

//==============================================================================
void CrashReporter::useFolders (const platform::FolderHandle& crashReports, const platform::FolderHandle& zips)
{
    // Duplicates, so the caller stays free to close its own handles. They take effect at the next
    // setup(), which searches below reportsBase; an invalid handle is replaced there by one opened
    // from the default place.
    reportsBase = crashReports.duplicate();
    zipFolder = zips.duplicate();
}

// This form leaves bundleIdentifier alone. While that is empty, findReports() tells this
// application's reports by the start of their file name and does not look inside. The file
// argument is not used.
void CrashReporter::setup (const juce::String& productIdToUse, const juce::String& productNameToUse,
    const juce::String& versionToUse, const juce::File&, int userIdToUse,
    const juce::String& uploadUrlToUse)
{
    productId = productIdToUse;
    productName = productNameToUse;
    version = versionToUse;
    userId = userIdToUse;
    uploadUrl = uploadUrlToUse;
    collectReportFolders();
}

// This form sets bundleIdentifier, so each new report is read and matched by its contents. The
// product id is the identifier's last part: "com.example.Synth" gives "Synth", and an identifier
// without a dot is taken whole.
void CrashReporter::setup (const juce::String& productNameToUse, const juce::String& versionToUse,
    const juce::String& bundleIdentifierToUse, int userIdToUse,
    const juce::String& uploadUrlToUse)
{
    productId = bundleIdentifierToUse.fromLastOccurrenceOf (".", false, false);
    productName = productNameToUse;
    version = versionToUse;
    bundleIdentifier = bundleIdentifierToUse;
    userId = userIdToUse;
    uploadUrl = uploadUrlToUse;
    collectReportFolders();
}

// Fills reportFolders with open handles, parents before children. A Report refers to its folder by
// its place in this list, so a new call makes earlier Reports meaningless, and it must not run
// while the thread is searching. Without a valid base the list stays empty and no report is found.
void CrashReporter::collectReportFolders()
{
    reportFolders.clear();

    // Opened as the start opens the home's folders, when it did not hand them over.
    if (! reportsBase.isValid())
    {
        const auto home = platform::Locations::userHome();
        reportsBase = platform::UsersFolder::openInHome (platform::Locations::crashReportFolder().getRelativePathFrom (home),
            std::nullopt);
    }

    if (! zipFolder.isValid())
        zipFolder = platform::UsersFolder::openPrivate (platform::Locations::temporaryFolder(), 0700);

    if (! reportsBase.isValid())
        return;

    // The base folder, then every folder below it: only the user's own, each
    // entered through its parent and never through a link.
    const auto base = reportsBase.status();
    // Device and inode together identify a folder whatever path leads to it; the inode alone can
    // repeat on another volume.
    std::set<std::pair<dev_t, ino_t>> seen { { base.st_dev, base.st_ino } };
    reportFolders.push_back (reportsBase.duplicate());

    // Goes by index because the body appends to the list it walks: folders found on the way are
    // searched in their turn, and growth would invalidate an iterator or a reference.
    for (size_t i = 0; i < reportFolders.size(); ++i)
    {
        for (const auto& [entry, name] : Quelm::EntryName::listIn (reportFolders[i]))
        {
            const auto path = reportFolders[i].getPath() + "/" + name;

            // Reports are judged where they are looked for.
            if (! platform::TrustRule::isOwnedBy (entry.info, ::geteuid()))
            {
                // Another user's file with a report's name is logged by findReports(), so logging
                // it here as well would name it twice. Folders are logged here whatever their
                // name, since findReports() skips them.
                if (S_ISDIR (entry.info.st_mode) || ! isReportName (name))
                    crashReporterPassOver (path, entry.info);

                continue;
            }

            if (! S_ISDIR (entry.info.st_mode))
                continue;

            juce::String whyNot;
            auto folder = reportFolders[i].openFolderWithoutLinks (name, &whyNot);
            const auto opened = folder.status();

            if (! folder.isValid())
            {
                Logging::logMessage ("Crash reports: left " + path.quoted() + " alone: " + whyNot, LogLevel::warning);
                continue;
            }

            // Only the folder that was listed, not one put in its place since.
            if (opened.st_dev != entry.info.st_dev || opened.st_ino != entry.info.st_ino)
                continue;

            if (! folder.isTrusted())
            {
                if (! platform::TrustRule::isOwnedBy (opened, ::geteuid()))
                    crashReporterPassOver (path, opened);
                else
                    Logging::logMessage ("Crash reports: left " + path.quoted() + " alone: "
                                             + platform::TrustRule::whyNotTrusted (folder.get(), folder.getUser()),
                        LogLevel::warning);

                continue;
            }

            // A folder mounted a second time below is searched once.
            if (seen.insert ({ opened.st_dev, opened.st_ino }).second)
                reportFolders.push_back (std::move (folder));
        }
    }
}

// The time and the completion are stored before the timer starts, since run() reads both on the
// thread without a lock.
void CrashReporter::start (int delayMs, juce::Time lastUploadTime, Completion completionToUse)
{
    lastUpload = lastUploadTime;
    completion = std::move (completionToUse);
    startTimer (delayMs);
}

// A JUCE timer repeats until it is stopped, so stopping it here makes this a single delayed start.
void CrashReporter::timerCallback()
{
    stopTimer();
    startThread (juce::Thread::Priority::low);
}

//==============================================================================
juce::Time CrashReporter::getReportTime (const juce::File& report)
{
    return platform::getCreationTime (report);
}

// For log lines and for callers that want a path; reading goes through the folder handle.
juce::String CrashReporter::pathOf (const Report& report) const
{
    return reportFolders[report.folder].getPath() + "/" + report.name;
}

// Selects this application's reports created after since. It also raises newestReport, without a
// lock, so findNewReports() and hasNewReports(), which come through here, must not overlap with
// run().
std::vector<CrashReporter::Report> CrashReporter::findReports (juce::Time since)
{
    std::vector<Report> selected;

    for (size_t i = 0; i < reportFolders.size(); ++i)
    {
        const auto& folder = reportFolders[i];

        for (const auto& [entry, name] : Quelm::EntryName::listIn (folder))
        {
            if (S_ISDIR (entry.info.st_mode) || ! isReportName (name))
                continue;

            // Another user's entry is never read, nor what a link or a second
            // name of a file could lead to.
            if (entry.info.st_uid != ::geteuid())
            {
                crashReporterPassOver (folder.getPath() + "/" + name, entry.info);
                continue;
            }

            if (! S_ISREG (entry.info.st_mode) || entry.info.st_nlink != 1)
                continue;

            const auto created = platform::getCreationTimeIn (folder.get(), entry.name.c_str());

            // An equal time is not new: with since at 12:00:00, a report created at exactly
            // 12:00:00 was covered before and would otherwise be chosen again.
            if (! created.has_value() || *created <= since)
                continue;

            // Every new report counts here, also other applications' ones, so
            // the stored time moves past them too.
            newestReport = later (newestReport, *created);

            const Report report { i, name, *created };
            // Without an identifier the name decides at no cost; with one the whole report has to
            // be read, which is why this comes after the cheaper tests.
            const bool isOurs = bundleIdentifier.isEmpty() ? name.startsWith (applicationName) : matchesBundle (report);

            if (isOurs)
                selected.push_back (report);
        }
    }

    return selected;
}

juce::StringArray CrashReporter::findNewReports (juce::Time since)
{
    juce::StringArray paths;

    for (const auto& report : findReports (since))
        paths.add (pathOf (report));

    return paths;
}

bool CrashReporter::hasNewReports (juce::Time since)
{
    return ! findNewReports (since).isEmpty();
}

// Returns the report's bytes, or nothing with the reason in whyNot. Owner and link count are
// checked again although findReports() did so: the entry may have been replaced since it was
// listed, and uploadReport() arrives without that search. The checks use the open descriptor, so
// they judge the very file that is then read.
std::optional<std::string> CrashReporter::readReport (const Report& report, juce::String& whyNot,
    juce::Time* modified) const
{
    const auto& folder = reportFolders[report.folder];
    const auto file = platform::RegularFile::openIn (folder.get(), report.name.toRawUTF8());
    struct stat info
    {
    };

    if (! file.isValid() || ::fstat (file.get(), &info) != 0)
    {
        whyNot = errno == EINVAL || errno == ELOOP ? juce::String ("it is not a plain file") : juce::String (std::strerror (errno));
        return std::nullopt;
    }

    if (info.st_uid != ::geteuid())
    {
        whyNot = "it is another user's (" + platform::TrustRule::ownerNameOf (info) + ")";
        return std::nullopt;
    }

    if (info.st_nlink != 1)
    {
        whyNot = "it has more than one name";
        return std::nullopt;
    }

    // File times count seconds and juce::Time milliseconds: 1700000000 becomes 1700000000000.
    if (modified != nullptr)
        *modified = juce::Time ((juce::int64) info.st_mtime * 1000);

    auto bytes = platform::RegularFile::readAll (file.get(), maxReportBytes);

    if (! bytes.has_value())
        whyNot = errno == EFBIG ? juce::String ("it is too large") : juce::String (std::strerror (errno));

    return bytes;
}

// An unreadable report counts as not ours: it is logged and passed over, and the search goes on.
bool CrashReporter::matchesBundle (const Report& report) const
{
    const bool crash = report.name.endsWith (".crash");

    if (! crash && ! report.name.endsWith (".ips"))
        return false;

    juce::String whyNot;
    auto bytes = readReport (report, whyNot);

    if (! bytes.has_value())
    {
        Logging::logMessage ("Crash reports: could not read " + pathOf (report).quoted() + ": " + whyNot, LogLevel::warning);
        return false;
    }

    const auto lines = reportLinesOf (std::move (*bytes));
    return crash ? crashReportMatches (lines) : ipsReportMatches (lines);
}

// Reads the text format from top to bottom. A plug-in's report is settled by its header: another
// identifier fails, and otherwise the version line decides. Without those lines the bundle must
// appear in the crashed thread's stack: "Crashed Thread: 5" sets 5, "Thread 5 Crashed:: name"
// makes 5 current, and a line there with the identifier sets crashedInBundle. The first later line
// naming both identifier and version then gives the answer.
bool CrashReporter::crashReportMatches (const juce::StringArray& lines) const
{
    // The two start values differ, so no line passes for a frame of the crashed thread before both
    // numbers are known.
    int crashedThread = -1;
    int currentThread = -2;
    bool crashedInBundle = false;

    for (const auto& line : lines)
    {
        if (line.contains ("PlugIn Identifier:"))
        {
            if (! line.contains (bundleIdentifier))
                return false;
        }
        else if (line.contains ("PlugIn Version:"))
        {
            return line.contains (version);
        }
        else if (line.contains ("Crashed Thread:"))
        {
            crashedThread = line.fromFirstOccurrenceOf ("Crashed Thread:", false, false).trim().upToFirstOccurrenceOf (" ", false, false).getIntValue();
        }
        else if (line.contains ("Thread ") && line.contains ("::"))
        {
            currentThread = line.fromFirstOccurrenceOf ("Thread ", false, false).trim().upToFirstOccurrenceOf ("::", false, false).getIntValue();
        }
        else if (line.contains ("Binary Images:"))
        {
            // The stacks end here. Without the reset, image lines would count as frames of the
            // last thread listed, and one naming the bundle could pass for a crash in it.
            currentThread = -2;
        }
        else if (currentThread == crashedThread && line.contains (bundleIdentifier))
        {
            crashedInBundle = true;
        }
        else if (line.contains (bundleIdentifier) && line.contains (version))
        {
            return crashedInBundle;
        }
    }

    return false;
}

bool CrashReporter::ipsReportMatches (juce::StringArray lines) const
{
    // An .ips file starts with a one-line JSON header of its own; the document with the images
    // begins on the second line, and the two together would not parse as one.
    lines.remove (0);

    const auto document = UntrustedText::parseJson (lines.joinIntoString ("\n"));

    // The first image with our identifier decides, and its version must be equal, not just
    // contained. A document without an image list does not match.
    if (auto* images = document["usedImages"].getArray())
        for (const auto& image : *images)
            if (image["CFBundleIdentifier"].toString() == bundleIdentifier)
                return image["CFBundleShortVersionString"].toString() == version;

    return false;
}

//==============================================================================
void CrashReporter::run()
{
    // findReports() only ever raises this value, so it is set back to the starting point before
    // the search.
    newestReport = lastUpload;
    const auto reports = findReports (lastUpload);

    bool success = true;
    auto coveredUntil = lastUpload;

    for (const auto& report : reports)
    {
        if (threadShouldExit() || ! upload (report))
        {
            success = false;
            break;
        }

        coveredUntil = later (coveredUntil, report.created);
    }

    // Say the last time was 10, our reports date from 12 and 15, and another application's from
    // 20. When both uploads succeed the time is 20; when the one from 15 fails after the one from
    // 12 went out, it is 12.
    const auto time = success ? later (coveredUntil, newestReport) : coveredUntil;

    if (threadShouldExit() || completion == nullptr)
        return;

    // The lambda carries copies and no pointer to this object, which may be gone by the time the
    // message thread runs it.
    juce::MessageManager::callAsync ([callback = completion, stillAlive = alive, success, time]
        {
            if (*stillAlive)
                callback (success, time);
        });
}

// Uploads one given report on the calling thread and blocks until it is answered. The folder's
// path must be spelled as in reportFolders, so setup() comes first. The creation time stays empty
// because upload() does not use it.
bool CrashReporter::uploadReport (const juce::File& report)
{
    const auto folderPath = report.getParentDirectory().getFullPathName();

    for (size_t i = 0; i < reportFolders.size(); ++i)
        if (reportFolders[i].getPath() == folderPath)
            return upload ({ i, report.getFileName(), {} });

    Logging::logMessage ("Crash reports: " + report.getFullPathName().quoted() + " is not in a report folder",
        LogLevel::error);
    return false;
}

platform::Descriptor CrashReporter::createZip (const juce::String& baseName, juce::String& name) const
{
    // "X.zip", or "X (2).zip", "X (3).zip"... when that name is taken by anything, a link too.
    for (int number = 1;; ++number)
    {
        // Set before anything can fail, so that the caller's error message has a name to show.
        name = baseName + (number == 1 ? juce::String() : " (" + juce::String (number) + ")") + ".zip";

        if (! zipFolder.isValid())
            return {};
        if (auto made = zipFolder.createFile (name, 0600); made.isValid())
            return made;

        // Tells a taken name from any other failure. If nothing has that name, the folder itself
        // refused the file, and trying further numbers would never end.
        const auto taken = zipFolder.statOf (name);

        if (! taken.has_value())
            return {};

        if (taken->st_uid != ::geteuid())
            crashReporterPassOver (zipFolder.getPath() + "/" + name, *taken);
    }
}

bool CrashReporter::upload (const Report& report)
{
    // Without a user nothing is sent. run() then stops at its first report and passes on failure
    // with the time it was given.
    if (userId == 0)
        return false;

    const auto path = pathOf (report);
    Logging::logMessage ("Uploading crash log: " + path, LogLevel::info);

    juce::String whyNot;
    juce::Time modified;
    auto bytes = readReport (report, whyNot, &modified);

    if (! bytes.has_value())
    {
        Logging::logMessage ("Crash reports: could not read " + path.quoted() + ": " + whyNot, LogLevel::error);
        return false;
    }

    juce::MemoryOutputStream zipped;
    juce::ZipFile::Builder builder;
    // The builder owns the stream, but the stream only refers to the bytes, so they must stay
    // unchanged until writeToStream() is done.
    builder.addEntry (new juce::MemoryInputStream (bytes->data(), bytes->size(), false), 9, report.name, modified);
    const bool built = builder.writeToStream (zipped, nullptr);

    // The zip is made where only this user can look, and never outlives the upload.
    juce::String zipName;
    const auto zipFile = createZip (report.name.upToLastOccurrenceOf (".", false, false), zipName);
    const auto zipPath = zipFolder.getPath() + "/" + zipName;

    if (! zipFile.isValid())
    {
        Logging::logMessage ("Could not create temp file: " + zipPath, LogLevel::error);
        return false;
    }

    // From here on each way out has to call this, or the zip stays behind.
    const auto removeZip = [this, &zipName]
    {
        zipFolder.remove (zipName);
    };

    if (! built || ! platform::writeAll (zipFile.get(), zipped.getData(), zipped.getDataSize()))
    {
        Logging::logMessage ("Could not write to temp file: " + zipPath, LogLevel::error);
        removeZip();
        return false;
    }

    // The bytes just written go out as they are: nothing is read back by name.
    const auto url = juce::URL (uploadUrl)
                         .withParameter ("product", productId)
                         .withParameter ("platform", "mac")
                         .withParameter ("version", version)
                         .withParameter ("userID", juce::String (userId))
                         .withDataToUpload ("files", zipName, zipped.getMemoryBlock(), "application/zip");

    CurlInputStream stream (url, true);
    stream.withConnectionTimeout (5000).withMaxBodySize (ReplyBounds::bytesOf (ReplyBounds::crashReportReply));

    {
        const juce::ScopedLock sl (lock);

        if (threadShouldExit())
        {
            removeZip();
            return false;
        }

        currentUpload = &stream;
    }

    const auto replyText = readWholeBodyAsText (stream);

    {
        // The stream lives on this stack, so the pointer is cleared under the lock before the
        // function returns; the destructor could otherwise cancel a stream that no longer exists.
        const juce::ScopedLock sl (lock);
        currentUpload = nullptr;
    }

    removeZip();

    if (! replyText.has_value())
    {
        Logging::logMessage ("Refused the crash upload reply: it is not UTF-8 text", LogLevel::error);
        return false;
    }

    juce::var reply;

    if (const auto parsed = UntrustedText::parseJson (*replyText, reply, ReplyBounds::crashReportReply); parsed.failed())
        Logging::logMessage ("Refused the crash upload reply: " + parsed.getErrorMessage(), LogLevel::error);

    // Success rests on the reply's body alone; the HTTP status is not looked at here. An error
    // page in HTML fails because it is not a JSON object.
    return reply.isObject() && reply["status"].toString() == "success";
}

} // namespace Quelm
