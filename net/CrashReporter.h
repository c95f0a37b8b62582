#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace Quelm
{

class CurlInputStream;

/** Sends the system's crash reports of this application to the content server.

    Shortly after start() it looks through the user's diagnostic-report
    folders for reports created after the last upload, zips each one and posts
    it. It then tells the application on the message thread whether all went
    through and up to which time, so that each report is sent once.
*/
class CrashReporter : public juce::Thread,
                      public juce::Timer
{
public:
    using Completion = std::function<void (bool success, juce::Time time)>;

    CrashReporter();
    ~CrashReporter() override;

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

    /** Zips one report and posts it; true when the server answered "success". */
    bool uploadReport (const juce::File& report);

    /** When a report was made, as the reporter compares it. */
    static juce::Time getReportTime (const juce::File& report);

private:
    void collectReportFolders();
    bool matchesBundle (const juce::File& report) const;
    bool crashReportMatches (const juce::File& report) const;
    bool ipsReportMatches (const juce::File& report) const;

    /** Writes the report into the zip; the start of the log line when that fails. */
    static juce::String writeZip (const juce::File& report, const juce::File& zip);

    Completion completion;
    juce::Time lastUpload;
    juce::Time newestReport;
    juce::String productId;
    juce::String productName;
    juce::String version;
    juce::String bundleIdentifier;
    juce::String uploadUrl;
    int userId = 0;
    juce::StringArray reportFolders;
    juce::CriticalSection lock;
    CurlInputStream* currentUpload = nullptr;

    // Cleared on destruction, so a completion posted just before never runs after it.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (CrashReporter)
};

} // namespace Quelm
