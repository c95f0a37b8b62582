#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "platform/Descriptor.h"
#include "platform/FolderHandle.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace Quelm
{

class LoggingWindow;
struct LoggingWindowOptions;

enum class LogLevel : int
{
    debug = 0,
    log = 1,
    info = 2,
    warning = 3,
    error = 4
};

/** The process-wide logger.

    Any thread may log; every entry is kept in memory for the whole run,
    written to this run's log file at once, copied to stderr, and handed to
    the listeners on the message thread. One lock serialises all of it, so
    memory, file and stderr see the lines in one order.

    The logger owns the log window (LoggingWindow) once something asks for
    it, and refreshes it after new lines. JUCE deletes the desktop before the
    logger at shutdown, so the application closes the window first.
*/
class Logging : public juce::AsyncUpdater,
                public juce::DeletedAtShutdown,
                public juce::Logger
{
public:
    struct Entry
    {
        juce::int64 time = 0; // whole seconds since 1970
        juce::String text;
        LogLevel level = LogLevel::info;
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void logEntryAdded (const Entry& entry) = 0;
    };

    ~Logging() override;

    JUCE_DECLARE_SINGLETON (Logging, false)

    /** Logs one entry; callable from any thread. */
    static void logMessage (const juce::String& text, LogLevel level);

    /** juce::Logger: logs at the info level. */
    void logMessage (const juce::String& text) override;

    /** Opens the folder as the user's own (made 0700 when missing), keeps
        the three newest of the program's log files in it (the user's own
        plain ".txt" files there, never through a link) and opens a new one
        for this run. A folder that is not the user's to trust gets nothing,
        with a warning. An empty File stops file output. */
    void setLogFolder (const juce::File& folder);

    /** The same in a folder opened and judged already, held from now on. */
    void setLogFolder (platform::FolderHandle opened);

    /** Support header, earlier log files and every line of this run. */
    juce::String getLogText();
    juce::String getSupportInfo();
    juce::String getPreviousLogs();

    static juce::String formatEntry (const Entry& entry);
    static juce::String getLevelName (LogLevel level);

    juce::Array<Entry> getEntries();

    /** Lowest level the log window shows; the window sets it. */
    int getWindowLevel() const noexcept { return windowLevel.load(); }
    void setWindowLevel (int newLevel) noexcept { windowLevel = newLevel; }

    /** The log window, made hidden on the first call with these options; later
        calls return the same window and ignore the options. Message thread. */
    LoggingWindow* getWindow (const LoggingWindowOptions& options);
    void closeWindow();
    bool isWindowVisible() const;

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    void handleAsyncUpdate() override;

    juce::String creator;
    std::function<juce::String()> extraSupportInformation;

    /** One display as the support header describes it: its logical size and scale. */
    struct DisplayInfo
    {
        int width = 0, height = 0;
        double scale = 1.0;
    };

    /** Replaces the desktop's list of displays in the support header when set
        (a machine without a screen, such as a test runner, has none). */
    std::function<juce::Array<DisplayInfo>()> displaySource;

private:
    Logging();

    void addEntry (const juce::String& text, LogLevel level);

    juce::CriticalSection lock;
    juce::Array<Entry> entries;
    std::atomic<int> windowLevel { 0 };
    platform::FolderHandle logFolderHandle;
    std::string currentLogName;
    platform::Descriptor logFile;
    juce::ListenerList<Listener> listeners;
    std::atomic<bool> listenersAdded { false };
    std::unique_ptr<LoggingWindow> window;

    JUCE_DECLARE_NON_COPYABLE (Logging)
};

} // namespace Quelm
