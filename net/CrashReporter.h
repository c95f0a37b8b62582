#pragma once

#include "platform/FolderHandle.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quelm
{

class CurlInputStream;

/** Sends the system's crash reports of this application to the content server.

    Shortly after start() it looks through the user's diagnostic-report
    folders for reports created after the last upload, zips each one and posts
    it. It then tells the application on the message thread whether all went
    through and up to which time, so that each report is sent once.

    Everything goes through folder handles: the report folders are the
    user's own folders below the crash-report folder, entered without
    following a link, and a report is only the user's own plain file of one
    name, opened without waiting on a pipe. The zip is a new file in the
    program's caches folder, never made through a link. Another user's entry
    met on the way is left alone with a log line naming it and its owner.
*/
class CrashReporter : public juce::Thread,
                      public juce::Timer
{
public:
    using Completion = std::function<void (bool success, juce::Time time)>;

    CrashReporter();
    ~CrashReporter() override;

    /** The folders the start opened: the crash reports and the program's
        caches, where the zips are made. Called before setup; without it,
        setup opens both below the home itself, judged the same way. */
    void useFolders (const platform::FolderHandle& crashReports, const platform::FolderHandle& zips);

    /** Reports are selected by their file name starting with the application's name.
        The crash folder does not change where reports are searched. */
    void setup (const juce::String& productId, const juce::String& productName, const juce::String& version,
        const juce::File& crashFolder, int userId, const juce::String& uploadUrl);

    /** Reports are selected by the bundle identifier and version they name; the
        product id is the identifier's last part. */
    void setup (const juce::String& productName, const juce::String& version, const juce::String& bundleIdentifier,
        int userId, const juce::String& uploadUrl);

    /** Runs one pass delayMs from now; completion is called on the message thread. */
    void start (int delayMs, juce::Time lastUpload, Completion completion);

    void timerCallback() override;
    void run() override;

    /** Paths of this application's reports created after since, in the order found. */
    juce::StringArray findNewReports (juce::Time since);
    bool hasNewReports (juce::Time since);

    /** Zips one report of the report folders and posts it; true when the
        server answered "success". */
    bool uploadReport (const juce::File& report);

    /** When a report was made, as the reporter compares it. */
    static juce::Time getReportTime (const juce::File& report);

private:
    /** A report found: its folder (an index into reportFolders) and name. */
    struct Report
    {
        size_t folder = 0;
        juce::String name;
        juce::Time created;
    };

    void collectReportFolders();
    std::vector<Report> findReports (juce::Time since);
    juce::String pathOf (const Report& report) const;
    bool upload (const Report& report);

    /** The report's bytes, read through its folder, and when it was last
        changed; none, with why, when it is not the user's own plain file or
        cannot be read whole. */
    std::optional<std::string> readReport (const Report& report, juce::String& whyNot,
        juce::Time* modified = nullptr) const;

    /** A new zip file in the zip folder, under a free name; invalid when none can be made. */
    platform::Descriptor createZip (const juce::String& baseName, juce::String& name) const;

    bool matchesBundle (const Report& report) const;
    bool crashReportMatches (const juce::StringArray& lines) const;
    bool ipsReportMatches (juce::StringArray lines) const;

    Completion completion;
    juce::Time lastUpload;
    juce::Time newestReport;
    juce::String productId;
    juce::String productName;
    juce::String version;
    juce::String bundleIdentifier;
    juce::String uploadUrl;
    int userId = 0;
    platform::FolderHandle reportsBase;
    platform::FolderHandle zipFolder;
    std::vector<platform::FolderHandle> reportFolders;
    juce::CriticalSection lock;
    CurlInputStream* currentUpload = nullptr;

    // Cleared on destruction, so a completion posted just before never runs after it.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (CrashReporter)
};

} // namespace Quelm
