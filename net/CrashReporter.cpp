#include "net/CrashReporter.h"

#include "net/CurlInputStream.h"
#include "net/CurlRequests.h"
#include "platform/FileCreationTime.h"
#include "platform/Locations.h"
#include "platform/UntrustedText.h"
#include "support/Logging.h"

namespace Quelm
{

namespace
{
    // The name the system gives this application's reports.
    const juce::String applicationName (JUCE_APPLICATION_NAME_STRING);

    juce::Time later (juce::Time a, juce::Time b)
    {
        return a > b ? a : b;
    }

    /** "X.zip", or "X (2).zip", "X (3).zip"... when that name is taken. */
    juce::File freeZipName (const juce::File& folder, const juce::String& baseName)
    {
        auto zip = folder.getChildFile (baseName + ".zip");

        for (int number = 2; zip.exists(); ++number)
            zip = folder.getChildFile (baseName + " (" + juce::String (number) + ").zip");

        return zip;
    }

    /** The report's lines. Only its ASCII markers are compared, so a report
        that is not all UTF-8 (a crashed thread's name, say) is read with each
        byte beyond ASCII as "?" rather than left unmatched. */
    juce::StringArray readReportLines (const juce::File& report)
    {
        auto text = UntrustedText::readFile (report);

        if (! text.has_value())
        {
            juce::MemoryBlock bytes;
            report.loadFileAsData (bytes);
            std::string ascii (static_cast<const char*> (bytes.getData()), bytes.getSize());

            for (auto& c : ascii)
                if ((unsigned char) c >= 0x80 || c == 0)
                    c = '?';

            text = juce::String (ascii);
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
    stopTimer();
    signalThreadShouldExit();

    {
        const juce::ScopedLock sl (lock);

        if (currentUpload != nullptr)
            currentUpload->cancel();
    }

    stopThread (-1);
    *alive = false;
}

//==============================================================================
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

void CrashReporter::collectReportFolders()
{
    reportFolders.clear();

    const auto base = platform::Locations::crashReportFolder();

    if (! base.isDirectory())
        return;

    reportFolders.add (base.getFullPathName());

    for (const auto& entry : juce::RangedDirectoryIterator (base, true, "*", juce::File::findDirectories,
             juce::File::FollowSymlinks::noCycles))
        reportFolders.add (entry.getFile().getFullPathName());
}

void CrashReporter::start (int delayMs, juce::Time lastUploadTime, Completion completionToUse)
{
    lastUpload = lastUploadTime;
    completion = std::move (completionToUse);
    startTimer (delayMs);
}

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

juce::StringArray CrashReporter::findNewReports (juce::Time since)
{
    juce::StringArray selected;

    for (const auto& folder : reportFolders)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File (folder), false, "*.crash;*.ips",
                 juce::File::findFiles))
        {
            const auto report = entry.getFile();
            const auto created = getReportTime (report);

            if (created <= since)
                continue;

            // Every new report counts here, also other applications' ones, so
            // the stored time moves past them too.
            newestReport = later (newestReport, created);

            const bool isOurs = bundleIdentifier.isEmpty() ? report.getFileName().startsWith (applicationName)
                                                           : matchesBundle (report);
            if (isOurs)
                selected.add (report.getFullPathName());
        }
    }

    return selected;
}

bool CrashReporter::hasNewReports (juce::Time since)
{
    return ! findNewReports (since).isEmpty();
}

bool CrashReporter::matchesBundle (const juce::File& report) const
{
    if (report.hasFileExtension ("crash"))
        return crashReportMatches (report);

    if (report.hasFileExtension ("ips"))
        return ipsReportMatches (report);

    return false;
}

bool CrashReporter::crashReportMatches (const juce::File& report) const
{
    const auto lines = readReportLines (report);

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

bool CrashReporter::ipsReportMatches (const juce::File& report) const
{
    auto lines = readReportLines (report);
    lines.remove (0);

    const auto document = UntrustedText::parseJson (lines.joinIntoString ("\n"));

    if (auto* images = document["usedImages"].getArray())
        for (const auto& image : *images)
            if (image["CFBundleIdentifier"].toString() == bundleIdentifier)
                return image["CFBundleShortVersionString"].toString() == version;

    return false;
}

//==============================================================================
void CrashReporter::run()
{
    newestReport = lastUpload;
    const auto reports = findNewReports (lastUpload);

    bool success = true;
    auto coveredUntil = lastUpload;

    for (const auto& path : reports)
    {
        const juce::File report (path);

        if (threadShouldExit() || ! uploadReport (report))
        {
            success = false;
            break;
        }

        coveredUntil = later (coveredUntil, getReportTime (report));
    }

    const auto time = success ? later (coveredUntil, newestReport) : coveredUntil;

    if (threadShouldExit() || completion == nullptr)
        return;

    juce::MessageManager::callAsync ([callback = completion, stillAlive = alive, success, time]
        {
            if (*stillAlive)
                callback (success, time);
        });
}

bool CrashReporter::uploadReport (const juce::File& report)
{
    if (userId == 0)
        return false;

    Logging::logMessage ("Uploading crash log: " + report.getFullPathName(), LogLevel::info);

    // The zip is made where only this user can look, and never outlives the upload.
    const auto zip = freeZipName (platform::Locations::temporaryFolder(), report.getFileNameWithoutExtension());

    if (const auto problem = writeZip (report, zip); problem.isNotEmpty())
    {
        Logging::logMessage (problem + zip.getFullPathName(), LogLevel::error);
        zip.deleteFile();
        return false;
    }

    const auto url = juce::URL (uploadUrl)
                         .withParameter ("product", productId)
                         .withParameter ("platform", "mac")
                         .withParameter ("version", version)
                         .withParameter ("userID", juce::String (userId))
                         .withFileToUpload ("files", zip, "application/zip");

    CurlInputStream stream (url, true);
    stream.withConnectionTimeout (5000);

    {
        const juce::ScopedLock sl (lock);

        if (threadShouldExit())
        {
            zip.deleteFile();
            return false;
        }

        currentUpload = &stream;
    }

    const auto replyText = readWholeBodyAsText (stream);

    {
        const juce::ScopedLock sl (lock);
        currentUpload = nullptr;
    }

    zip.deleteFile();

    if (! replyText.has_value())
    {
        Logging::logMessage ("Refused the crash upload reply: it is not UTF-8 text", LogLevel::error);
        return false;
    }

    const auto reply = UntrustedText::parseJson (*replyText);
    return reply.isObject() && reply["status"].toString() == "success";
}

juce::String CrashReporter::writeZip (const juce::File& report, const juce::File& zip)
{
    juce::FileOutputStream out (zip, 16384);

    if (out.failedToOpen())
        return "Could not create temp file: ";

    juce::ZipFile::Builder builder;
    builder.addFile (report, 9, report.getFileName());

    const bool written = builder.writeToStream (out, nullptr);
    out.flush();

    if (! written || out.getStatus().failed())
        return "Could not write to temp file: ";

    return {};
}

} // namespace Quelm
