#include "support/Logging.h"
#include "support/LoggingWindow.h"

#include "platform/FileCreationTime.h"
#include "platform/Locations.h"
#include "platform/MachineInfo.h"
#include "platform/UntrustedText.h"
#include "platform/UsersFolder.h"
#include "support/TextUtilities.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace Quelm
{

namespace
{
    const char* const separatorLine =
        "------------------------------------------------------------------------------\r\n\r\n";

    const char* getLevelTag (LogLevel level)
    {
        switch (level)
        {
            case LogLevel::debug: return "DLOG";
            case LogLevel::log: return "LOG ";
            case LogLevel::info: return "INFO";
            case LogLevel::warning: return "WARN";
            case LogLevel::error: return "ERR ";
        }

        return "   ";
    }

    juce::Array<Logging::DisplayInfo> getDesktopDisplays()
    {
        juce::Array<Logging::DisplayInfo> result;

        for (auto& display : juce::Desktop::getInstance().getDisplays().displays)
            result.add ({ display.totalArea.getWidth(), display.totalArea.getHeight(), display.scale });

        return result;
    }

    juce::int64 secondsSinceEpoch()
    {
        using namespace std::chrono;
        return (juce::int64) duration_cast<seconds> (system_clock::now().time_since_epoch()).count();
    }

    // What "id -u" prints, asked of the kernel: starting a child process
    // here would fork a program whose other threads may hold the allocator.
    bool isRunningAsAdmin()
    {
        return ::geteuid() == 0;
    }

    /** A run that crashed while writing may have cut its last character in
        two; its whole lines are kept. */
    juce::String readEarlierLog (const platform::FolderHandle& folder, const std::string& name)
    {
        const auto file = folder.openFile (juce::String::fromUTF8 (name.c_str()));
        std::string bytes;
        char buffer[65536];

        for (ssize_t got = 0; file.isValid() && (got = ::read (file.get(), buffer, sizeof (buffer))) != 0;)
        {
            if (got < 0 && errno == EINTR)
                continue;

            if (got < 0)
                break;

            bytes.append (buffer, (size_t) got);
        }

        const std::string_view text (bytes);

        if (auto whole = UntrustedText::fromUtf8 (text))
            return *whole;

        if (auto lines = UntrustedText::fromUtf8 (text.substr (0, text.find_last_of ('\n') + 1)))
            return *lines + "(the rest of this log is not UTF-8 text)\r\n";

        return "(this log is not UTF-8 text)\r\n";
    }

    /** The log files of the program in the folder, oldest first: the user's
        own plain files of one name, one level, never through a link. */
    std::vector<std::string> logFilesIn (const platform::FolderHandle& folder)
    {
        std::vector<std::string> names;

        // A name that is not UTF-8 is none of the program's.
        for (const auto& entry : folder.list())
            if (S_ISREG (entry.info.st_mode) && entry.info.st_uid == ::geteuid() && entry.info.st_nlink == 1
                && UntrustedText::isValidUtf8 (entry.name.data(), entry.name.size())
                && juce::String::fromUTF8 (entry.name.c_str()).endsWith (".txt"))
                names.push_back (entry.name);

        platform::sortByCreationTime (folder.get(), names);
        return names;
    }
} // namespace

JUCE_IMPLEMENT_SINGLETON (Logging)

Logging::Logging() = default;

Logging::~Logging()
{
    clearSingletonInstance();
    cancelPendingUpdate();

    listeners.clear();
    window.reset();

    const juce::ScopedLock sl (lock);
    logFile = {};
}

//==============================================================================
void Logging::logMessage (const juce::String& text, LogLevel level)
{
    // Null only when logging from inside the logger's own construction.
    if (auto* logger = getInstance())
        logger->addEntry (text, level);
}

void Logging::logMessage (const juce::String& text)
{
    addEntry (text, LogLevel::info);
}

void Logging::addEntry (const juce::String& text, LogLevel level)
{
    // One lock over the whole call keeps memory, file and stderr in one order,
    // and the times of the entries never run backwards.
    const juce::ScopedLock sl (lock);
    const Entry entry { secondsSinceEpoch(), text, level };

    entries.add (entry);
    triggerAsyncUpdate();

    const auto line = formatEntry (entry);

    // Unbuffered, so the line goes to the file in one write at once and
    // survives a crash of the process; no fsync, which on Linux would wait
    // for the disk on every line while every other thread waits for the lock.
    if (logFile.isValid())
    {
        const auto bytes = (line + "\r\n").toStdString();

        for (size_t written = 0; written < bytes.size();)
        {
            const auto done = ::write (logFile.get(), bytes.data() + written, bytes.size() - written);

            if (done < 0 && errno == EINTR)
                continue;

            if (done <= 0)
                break;

            written += (size_t) done;
        }
    }

    juce::Logger::outputDebugString (line);

    if (listenersAdded.load())
    {
        juce::MessageManager::callAsync ([entry]
            {
                // The logger is deleted on the message thread, so it cannot go
                // away while this runs.
                if (auto* logger = getInstanceWithoutCreating())
                    logger->listeners.call ([&entry] (Listener& l)
                        {
                            l.logEntryAdded (entry);
                        });
            });
    }
}

//==============================================================================
void Logging::setLogFolder (const juce::File& folder)
{
    const juce::ScopedLock sl (lock);

    logFile = {};
    logFolderHandle = {};
    currentLogName.clear();

    if (folder == juce::File())
        return;

    // The logs name the account and its folders: their folder is the
    // user's alone, reached by descriptor, also when an earlier run made it
    // open to all.
    juce::String whyNot;
    auto opened = platform::UsersFolder::openPrivate (folder, 0700, &whyNot);

    if (! opened.isValid())
    {
        addEntry ("Not writing a log file in " + folder.getFullPathName().quoted() + ": " + whyNot, LogLevel::warning);
        return;
    }

    setLogFolder (std::move (opened));
}

void Logging::setLogFolder (platform::FolderHandle opened)
{
    const juce::ScopedLock sl (lock);

    logFile = {};
    logFolderHandle = {};
    currentLogName.clear();

    if (! opened.isValid())
        return;

    const auto folder = juce::File (opened.getPath());

    // Only the program's own files in the folder it opened go.
    auto files = logFilesIn (opened);

    for (size_t i = 0; i + 3 < files.size(); ++i)
        opened.remove (juce::String::fromUTF8 (files[i].c_str()));

    const auto name = (juce::Time::getCurrentTime().toISO8601 (false) + ".txt").toStdString();

    // Made for the user alone; a second run in the same millisecond appends.
    platform::Descriptor made (::openat (opened.get(), name.c_str(),
        O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    struct stat info
    {
    };

    if (! made.isValid() || ::fstat (made.get(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid()
        || info.st_nlink != 1)
    {
        addEntry ("Not writing a log file in " + folder.getFullPathName().quoted() + ": " + juce::String (name).quoted()
                      + " cannot be made there",
            LogLevel::warning);
        return;
    }

    logFile = std::move (made);
    logFolderHandle = std::move (opened);
    currentLogName = name;
}

//==============================================================================
juce::String Logging::getLogText()
{
    auto text = getSupportInfo();

    bool writingToFile = false;

    {
        const juce::ScopedLock sl (lock);
        writingToFile = logFile.isValid();
    }

    // Read the earlier files without holding up the threads that log.
    if (writingToFile)
        text << getPreviousLogs();

    for (auto& e : getEntries())
        text << formatEntry (e) << "\r\n";

    return text;
}

juce::String Logging::getPreviousLogs()
{
    platform::FolderHandle folder;
    std::string current;

    {
        const juce::ScopedLock sl (lock);
        folder = logFolderHandle.duplicate();
        current = currentLogName;
    }

    if (! folder.isValid())
        return {};

    // This run's lines come from memory. Leave out our own file by name: a
    // file that sorts after it (another instance started later) is an earlier
    // log as far as this run is concerned.
    auto files = logFilesIn (folder);
    files.erase (std::remove (files.begin(), files.end(), current), files.end());

    juce::String text;

    for (auto& name : files)
        text << readEarlierLog (folder, name) << separatorLine;

    return text;
}

juce::String Logging::getSupportInfo()
{
    juce::String info;

    if (creator.isNotEmpty())
        info << "Creator:   " << creator << "\r\n";

    info << "Location:  " << platform::Locations::runningProgram().getFullPathName() << "\r\n"
         << "Timestamp: " << juce::Time::getCurrentTime().toString (true, true, true, true) << "\r\n\r\n"
         << "Computer:  " << juce::SystemStats::getComputerName() << "\r\n"
         << "OS:        " << platform::MachineInfo::getOperatingSystemName() << "\r\n"
         << "Device:    " << (platform::MachineInfo::getDeviceManufacturer() + " " + platform::MachineInfo::getDeviceDescription()).trim() << "\r\n"
         << "Admin:     " << (isRunningAsAdmin() ? "Yes" : "No") << "\r\n\r\n"
         << "CPU:       " << juce::SystemStats::getCpuVendor() << " " << juce::SystemStats::getCpuModel() << " "
         << juce::SystemStats::getCpuSpeedInMegahertz() << " MHz\r\n"
         << "Cores:     " << juce::SystemStats::getNumPhysicalCpus() << " / " << juce::SystemStats::getNumCpus() << "\r\n"
         << "Memory:    " << juce::roundToInt (juce::SystemStats::getMemorySizeInMegabytes() / 1024.0) << " GB\r\n";

    for (auto& display : displaySource ? displaySource() : getDesktopDisplays())
    {
        info << juce::String::formatted ("Display:   %d x %d @ %d%%\r\n",
            juce::roundToInt (display.width * display.scale),
            juce::roundToInt (display.height * display.scale),
            juce::roundToInt (display.scale * 100.0));
    }

    if (extraSupportInformation)
        info << extraSupportInformation();

    info << separatorLine;
    return info;
}

//==============================================================================
namespace
{
    // A line break inside a text goes on with this, never at a line's start.
    const char* const continuationIndent = "    | ";

    /** Every text passes here on its way into a line of the file, the
        standard error stream or the support text. */
    juce::String asLogLineText (const juce::String& text)
    {
        if (! hasControlCharacters (text))
            return text;

        // Names, addresses and messages from servers reach here as they came: a
        // line break inside a text goes on indented, so no text can start a line
        // that looks like the program's own, and every other control character
        // (ESC of a terminal sequence among them) is written as \xNN.
        juce::String result;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            if (c == '\r' && *p == '\n')
                continue;

            if (c == '\n')
                result << "\n"
                       << continuationIndent;
            else if (isControlCharacter (c))
                result << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
            else
                result += c;
        }

        return result;
    }
} // namespace

juce::String Logging::formatEntry (const Entry& entry)
{
    const auto seconds = (std::time_t) entry.time;
    std::tm local {};
    localtime_r (&seconds, &local);

    char time[100] = {};
    std::strftime (time, sizeof (time), "%T", &local);

    return juce::String (time) + ": " + getLevelTag (entry.level) + " - " + asLogLineText (entry.text);
}

juce::String Logging::getLevelName (LogLevel level)
{
    switch (level)
    {
        case LogLevel::debug: return "Debug Log";
        case LogLevel::log: return "Log";
        case LogLevel::info: return "Info";
        case LogLevel::warning: return "Warning";
        case LogLevel::error: return "Error";
    }

    return {};
}

juce::Array<Logging::Entry> Logging::getEntries()
{
    const juce::ScopedLock sl (lock);
    return entries;
}

//==============================================================================
void Logging::addListener (Listener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD
    listeners.add (listener);
    listenersAdded = true;
}

void Logging::removeListener (Listener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD
    listeners.remove (listener);
}

LoggingWindow* Logging::getWindow (const LoggingWindowOptions& options)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (window == nullptr)
        window = std::make_unique<LoggingWindow> (*this, options);

    return window.get();
}

void Logging::closeWindow()
{
    JUCE_ASSERT_MESSAGE_THREAD
    window.reset();
}

bool Logging::isWindowVisible() const
{
    return window != nullptr && window->isVisible();
}

void Logging::handleAsyncUpdate()
{
    if (window != nullptr)
        window->refresh();
}

} // namespace Quelm
