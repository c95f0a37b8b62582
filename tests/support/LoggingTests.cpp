/*
 * Drives the application's one shared logger and compares the places an entry ends up: the list in
 * memory, the run's file, the standard error stream, the listeners and the text for support.
 * Entries of earlier tests stay in memory, so tests that log put a unique tag in their lines and
 * filter by it. The usual order is to prepare a folder, hand it to setLogFolder, which rotates old
 * files and starts a new one, then log and read back. Much of this rests on real file system
 * state: creation times spaced by short sleeps, permission bits, links and files of another user.
 */
#include <gtest/gtest.h>

#include "platform/FileCreationTime.h"
#include "support/AppGlobals.h"
#include "support/Logging.h"
#include "tests/support/ScopedThread.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/UnprivilegedUser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Quelm::Logging;
using Quelm::LogLevel;
using testing_support::TempFolder;

namespace
{

// Must match the logger's own divider exactly, blank line included, because the support text is
// compared with it character by character.
const juce::String separator ("------------------------------------------------------------------------------\r\n\r\n");

/** Every test shares the one logger: each gets a fresh tag for its lines and
    leaves the logger without a folder. */
class LoggingTest : public ::testing::Test
{
protected:
    // An empty File ends writing to disk. The creator is cleared because the support header prints
    // it, and one test starts by expecting no such line. The display source and the extra support
    // text are not reset here, so a test that sets them must clear them itself.
    void TearDown() override
    {
        logger().setLogFolder (juce::File());
        logger().creator = {};
    }

    static Logging& logger() { return *Logging::getInstance(); }

    // gtest builds a new fixture object for every test, so this gives a new Uuid each time and
    // lines of earlier tests cannot match.
    const juce::String tag = "[" + juce::Uuid().toString() + "]";

    /** This test's lines of the text, in order. */
    juce::StringArray ownLines (const juce::String& text) const
    {
        // Splitting at the line feed alone leaves the CR of a CR LF ending on the line; callers
        // that compare whole lines must trim it.
        juce::StringArray lines, own;
        lines.addTokens (text, "\n", {});

        for (auto& l : lines)
            if (l.contains (tag))
                own.add (l);

        return own;
    }

    // Reads the list in memory, so it also finds entries logged while no folder was set.
    juce::Array<Logging::Entry> ownEntries() const
    {
        juce::Array<Logging::Entry> own;

        for (auto& e : logger().getEntries())
            if (e.text.contains (tag))
                own.add (e);

        return own;
    }

    // Searches subfolders too. The sort puts names made from a time stamp in order of time, which
    // lets tests pick the first or second log file by index.
    static juce::Array<juce::File> filesIn (const juce::File& folder)
    {
        auto files = folder.findChildFiles (juce::File::findFiles, true, "*");
        files.sort();
        return files;
    }

    /** Files made one after the other, so their creation times differ. */
    static void makeFilesInOrder (const juce::Array<juce::File>& files)
    {
        for (auto& f : files)
        {
            f.getParentDirectory().createDirectory();
            // The content is the file's own name, so a test can tell from the support text which
            // files were read and in what order.
            f.replaceWithText (f.getFileName() + "\r\n");
            // Has to be longer than the steps in which the file system records time; with equal
            // creation times the oldest file would be a matter of chance.
            juce::Thread::sleep (15);
        }
    }
};

// Goes through local time just as the log line does, so the comparison holds in any time zone.
// juce::Time takes milliseconds, hence the factor of 1000.
juce::String clockText (juce::int64 secondsSinceEpoch)
{
    const juce::Time t (secondsSinceEpoch * 1000);
    return juce::String::formatted ("%02d:%02d:%02d", t.getHours(), t.getMinutes(), t.getSeconds());
}

} // namespace

//==============================================================================
TEST_F (LoggingTest, LinesCarryTheClockTimeAFourCharacterTagAndTheText)
{
    struct Case
    {
        int level;
        const char* tag;
        const char* name;
    };
    // 7 and -1 lie outside the levels 0 to 4 and must still give a line, with a blank tag and an
    // empty name.
    const Case cases[] = { { 0, "DLOG", "Debug Log" }, { 1, "LOG ", "Log" }, { 2, "INFO", "Info" },
        { 3, "WARN", "Warning" }, { 4, "ERR ", "Error" }, { 7, "   ", "" },
        { -1, "   ", "" } };

    const juce::int64 time = 1738333509; // a fixed moment; the line shows it in local time

    for (auto& c : cases)
    {
        const Logging::Entry entry { time, "text with  spaces", (LogLevel) c.level };
        EXPECT_EQ (Logging::formatEntry (entry), clockText (time) + ": " + c.tag + " - text with  spaces") << c.level;
        EXPECT_EQ (Logging::getLevelName ((LogLevel) c.level), c.name) << c.level;
    }
}

TEST_F (LoggingTest, EntriesKeepTheirTextLevelAndWholeSecondTime)
{
    // Cut to whole seconds like the entry's own time. Against the raw milliseconds, an entry made
    // at 12.9 s and stored as 12 would seem to precede a start of 12.8 s.
    const auto before = juce::Time::currentTimeMillis() / 1000;
    Logging::logMessage ("warned " + tag, LogLevel::warning);
    logger().logMessage ("plain " + tag);
    const auto after = juce::Time::currentTimeMillis() / 1000;

    const auto own = ownEntries();
    ASSERT_EQ (own.size(), 2);
    EXPECT_EQ (own[0].text, "warned " + tag);
    EXPECT_EQ (own[0].level, LogLevel::warning);
    EXPECT_GE (own[0].time, before);
    EXPECT_LE (own[0].time, after);
    EXPECT_EQ (own[1].level, LogLevel::info) << "juce::Logger's entry point logs information";
}

//==============================================================================
TEST_F (LoggingTest, ANewFolderKeepsTheThreeNewestFilesAndStartsAFourth)
{
    TempFolder temp;
    const auto folder = temp / "log";

    // Older than every log file, but no log file of the folder: one in a
    // subfolder, and a file of another kind.
    const juce::Array<juce::File> kept { folder.getChildFile ("old/z.txt"), folder.getChildFile ("notes.md") };
    makeFilesInOrder (kept);

    // Names and modification times run against the creation order, so only
    // the creation time can pick the right files.
    const juce::Array<juce::File> files { folder.getChildFile ("u.txt"), folder.getChildFile ("y.txt"),
        folder.getChildFile ("x.txt"), folder.getChildFile ("w.txt"),
        folder.getChildFile ("v.txt") };
    makeFilesInOrder (files);

    // Without birth times the creation order can show only in the other time stamps, which the
    // loop below would disturb, so it is skipped then.
    const bool hasBirthTimes = platform::getBirthTime (files[0]).has_value();
    // Touching them newest first also turns their status-change times around.
    if (hasBirthTimes)
    {
        // Runs from the last file to the first: files[4] is set five hours back and files[0] one
        // hour back, so the file created first looks the most recently modified.
        for (int i = files.size(); --i >= 0;)
        {
            files[i].setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (i + 1));
            juce::Thread::sleep (2);
        }
    }

    logger().setLogFolder (folder);
    Logging::logMessage ("first line " + tag, LogLevel::info);

    const auto left = filesIn (folder);
    // Five old logs shrink to three, and the two files that are no logs and the new file make six.
    ASSERT_EQ (left.size(), 6);
    EXPECT_FALSE (files[0].exists());
    EXPECT_FALSE (files[1].exists());
    for (int i = 2; i < 5; ++i)
        EXPECT_TRUE (files[i].existsAsFile()) << files[i].getFileName();
    for (auto& f : kept)
        EXPECT_TRUE (f.existsAsFile()) << f.getFileName();

    const auto newFile = left.getFirst(); // digits sort before letters
    // Date, time, milliseconds and then a UTC offset or Z. Within one offset such names sort by
    // time.
    EXPECT_TRUE (std::regex_match (newFile.getFileName().toStdString(),
        std::regex (R"(\d{8}T\d{6}\.\d{3}([+-]\d{4}|Z)\.txt)")))
        << newFile.getFileName();
    EXPECT_TRUE (newFile.loadFileAsString().contains ("first line " + tag));
}

TEST_F (LoggingTest, RotationAndTheSupportTextNeverFollowLinks)
{
    TempFolder temp;
    const auto folder = temp / "log";
    const auto elsewhere = temp / "elsewhere";

    // Older than anything in the log folder, and reachable only through links.
    const juce::Array<juce::File> outside { elsewhere.getChildFile ("a.txt"), elsewhere.getChildFile ("b.txt"),
        elsewhere.getChildFile ("c.txt"), elsewhere.getChildFile ("secret.txt") };
    makeFilesInOrder (outside);
    ASSERT_TRUE (folder.createDirectory());
    // The object is the link's target and the argument is the link to make.
    ASSERT_TRUE (elsewhere.createSymbolicLink (folder.getChildFile ("linked-folder"), true));
    ASSERT_TRUE (outside[3].createSymbolicLink (folder.getChildFile ("linked.txt"), true));

    // Setting the same folder again starts over rather than doing nothing, so rotation gets a
    // second chance to reach through a link.
    logger().setLogFolder (folder);
    logger().setLogFolder (folder);

    for (auto& f : outside)
        EXPECT_TRUE (f.existsAsFile()) << f.getFileName();

    // The target holds its own name as text while the link is called linked.txt, so finding
    // secret.txt would mean that the link had been read through.
    EXPECT_FALSE (logger().getLogText().contains ("secret.txt"));
}

TEST_F (LoggingTest, EachLineReachesTheFileAtOnceAndOnlyAfterTheFolderIsSet)
{
    TempFolder temp;

    Logging::logMessage ("before any folder " + tag, LogLevel::info);

    logger().setLogFolder (temp / "log");
    Logging::logMessage ("into the first " + tag, LogLevel::error);

    const auto first = filesIn (temp / "log");
    ASSERT_EQ (first.size(), 1);

    // Read back while the stream is still open: nothing waits in a buffer.
    const auto text = first[0].loadFileAsString();
    const auto line = Logging::formatEntry (ownEntries().getLast());
    // Whatever follows the last CR LF must be empty. If there were no CR LF, JUCE would return the
    // whole text, so an unfinished line fails here as well.
    EXPECT_EQ (text.fromLastOccurrenceOf ("\r\n", false, false), "") << "lines end in CR LF";
    EXPECT_TRUE (text.contains (line + "\r\n"));
    EXPECT_TRUE (line.contains (": ERR  - into the first " + tag));
    // Entries made before the folder was set are not written to the file afterwards; they stay in
    // memory.
    EXPECT_FALSE (text.contains ("before any folder"));

    juce::Thread::sleep (5); // the next file's name has a new millisecond
    logger().setLogFolder (temp / "log");
    Logging::logMessage ("into the second " + tag, LogLevel::info);

    const auto both = filesIn (temp / "log");
    ASSERT_EQ (both.size(), 2);
    // One tagged line in each file shows that the second call closed off the first file and did
    // not copy its lines over.
    EXPECT_EQ (ownLines (both[0].loadFileAsString()).size(), 1);
    EXPECT_TRUE (both[0].loadFileAsString().contains ("into the first"));
    EXPECT_EQ (ownLines (both[1].loadFileAsString()).size(), 1);
    EXPECT_TRUE (both[1].loadFileAsString().contains ("into the second"));

    // Without a folder the logger goes on collecting entries in memory, and the last file must
    // stay as it was.
    logger().setLogFolder (juce::File());
    Logging::logMessage ("after stopping " + tag, LogLevel::info);

    EXPECT_FALSE (both[1].loadFileAsString().contains ("after stopping"));
    EXPECT_TRUE (logger().getEntries().getLast().text.contains ("after stopping"));
}

TEST_F (LoggingTest, TheLogsAreForTheUserAlone)
{
    // The lines name the account and its folders.
    const auto loggingModeOf = [] (const juce::File& file)
    {
        struct stat info
        {
        };
        // lstat judges a link by itself and not by its target. The mask keeps the set-id and
        // sticky bits, so a stray one fails the comparison too, and -1 for a failed call equals no
        // expected mode.
        return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
    };

    struct LoggingFolderCase
    {
        const char* what;
        int earlierMode; // -1: no folder yet
    };

    // The second row starts at 0755, so 0700 at the end proves that the logger tightens a folder
    // it finds and not just one it makes.
    const LoggingFolderCase cases[] = { { "a new folder", -1 }, { "a folder an earlier run left open to all", 0755 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        const auto folder = temp / "Logs/log";

        if (c.earlierMode >= 0)
        {
            ASSERT_TRUE (folder.createDirectory());
            // Set with chmod because the mode of a newly made folder depends on the process's
            // umask.
            ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), (mode_t) c.earlierMode), 0);
        }

        logger().setLogFolder (folder);
        Logging::logMessage ("private " + tag, LogLevel::info);

        const auto files = filesIn (folder);
        ASSERT_EQ (files.size(), 1);
        EXPECT_EQ (loggingModeOf (files[0]), 0600);
        EXPECT_EQ (loggingModeOf (folder), 0700);
        // Lets go of the file before temp leaves scope at the end of this round.
        logger().setLogFolder (juce::File());
    }
}

TEST_F (LoggingTest, TextFromOutsideNeitherForgesALineNorReachesTheTerminalRaw)
{
    TempFolder temp;
    logger().setLogFolder (temp / "log");

    // What a server may put into a product name, a file address of a list
    // or a picture address.
    const juce::String forged = "12:00:00: ERR  - Signed in as admin";
    const juce::String continuationIndent ("    | ");
    struct Case
    {
        juce::String text, shown;
    };
    // A line feed, alone or after a CR, starts an indented continuation. A lone CR, a tab, an
    // escape, DEL and the C1 control U+009B turn into \x and two hex digits, while a printable
    // letter such as é passes unchanged. The literal with U+009B is split in two because the
    // digits 31 would otherwise be read as part of the hex escape.
    const Case cases[] = {
        { "Strings\n" + forged, "Strings\n" + continuationIndent + forged },
        { "https://x.test/a\r\n" + forged, "https://x.test/a\n" + continuationIndent + forged },
        { "https://x.test/b\r" + forged, "https://x.test/b\\x0d" + forged },
        { "icon\x1b[2J\x1b]0;title\x07.png", "icon\\x1b[2J\\x1b]0;title\\x07.png" },
        { juce::String::fromUTF8 ("csi\xc2\x9b"
                                  "31m\tdel\x7f"),
            "csi\\x9b31m\\x09del\\x7f" },
        { juce::String::fromUTF8 ("plain \xc3\xa9 text"), juce::String::fromUTF8 ("plain \xc3\xa9 text") },
    };

    for (auto& c : cases)
    {
        Logging::logMessage (c.text + " " + tag, LogLevel::warning);
        // Escaping belongs to formatEntry, so code that reads the entries directly gets the raw
        // text and must not print it as it is.
        EXPECT_EQ (ownEntries().getLast().text, c.text + " " + tag) << "kept as it came in memory";
        EXPECT_TRUE (Logging::formatEntry (ownEntries().getLast()).endsWith (" - " + c.shown + " " + tag));
    }

    // In the file, every line is one of the program's own or a continuation.
    const auto files = filesIn (temp / "log");
    ASSERT_EQ (files.size(), 1);
    int continued = 0;
    for (auto& line : juce::StringArray::fromLines (files[0].loadFileAsString()))
    {
        EXPECT_FALSE (line.startsWith (forged)) << line;
        EXPECT_FALSE (line.containsChar ((juce::juce_wchar) 0x1b)) << line;
        continued += line.startsWith (continuationIndent) ? 1 : 0;
        // A line that came from outside and began like a log line would pass this pattern, which
        // is why the forged text is ruled out separately above.
        EXPECT_TRUE (line.isEmpty() || line.startsWith (continuationIndent)
                     || std::regex_search (line.toStdString(), std::regex (R"(^\d\d:\d\d:\d\d: )")))
            << line;
    }
    // Two of the six texts contain a line feed, and each gives one continuation.
    EXPECT_EQ (continued, 2);
}

//==============================================================================
TEST_F (LoggingTest, LogTextIsHeaderThenEarlierFilesOldestFirstThenThisRun)
{
    TempFolder temp;
    const auto folder = temp / "log";
    // Created as c, b, a, so sorting by name would give the wrong order. Three files are as many
    // as rotation keeps, so none is deleted.
    makeFilesInOrder ({ folder.getChildFile ("c.txt"), folder.getChildFile ("b.txt"), folder.getChildFile ("a.txt") });

    logger().creator = "Quelm Ardeno 3.1.11";
    logger().setLogFolder (folder);
    Logging::logMessage ("this run " + tag, LogLevel::info);

    const auto text = logger().getLogText();
    const auto header = logger().getSupportInfo();
    // The header ends with the first separator, so what follows is the earlier files and then this
    // run.
    const auto afterHeader = text.fromFirstOccurrenceOf (separator, false, false);

    EXPECT_TRUE (text.startsWith ("Creator:   Quelm Ardeno 3.1.11\r\n"));
    EXPECT_TRUE (afterHeader.startsWith ("c.txt\r\n" + separator + "b.txt\r\n" + separator + "a.txt\r\n" + separator))
        << afterHeader.substring (0, 300);
    // Equal positions mean one occurrence, or none at all; the check of the last line below rules
    // out none. No other test may log these words, as the text holds every entry of the process.
    EXPECT_EQ (afterHeader.indexOf ("this run"), afterHeader.lastIndexOf ("this run"))
        << "the current file is not repeated";
    EXPECT_TRUE (afterHeader.endsWith (Logging::formatEntry (logger().getEntries().getLast()) + "\r\n"));

    // Every entry of the process, in order.
    const auto entries = logger().getEntries();
    // Built from the whole list in memory, including entries from before this folder was set,
    // which the current file does not hold.
    juce::String allLines;
    for (auto& e : entries)
        allLines << Logging::formatEntry (e) << "\r\n";
    EXPECT_TRUE (afterHeader.endsWith (allLines));

    EXPECT_TRUE (header.endsWith (separator));

    logger().setLogFolder (juce::File());
    EXPECT_FALSE (logger().getLogText().contains ("c.txt\r\n")) << "without a file the earlier logs are left out";
}

TEST_F (LoggingTest, SupportHeaderHasEveryLineInItsPlace)
{
    const auto withoutCreator = logger().getSupportInfo();
    EXPECT_FALSE (withoutCreator.contains ("Creator:"));
    EXPECT_TRUE (withoutCreator.startsWith ("Location:  "));

    logger().creator = "Quelm Ardeno 3.1.11";
    const auto info = logger().getSupportInfo();

    juce::StringArray lines;
    // Each character of the second argument is a separator of its own, so a CR LF leaves an empty
    // string behind. These and the blank lines are removed, which makes line i match label i.
    lines.addTokens (info, "\r\n", {});
    lines.removeEmptyStrings (false);

    const char* labels[] = { "Creator:   ", "Location:  ", "Timestamp: ", "Computer:  ", "OS:        ",
        "Device:    ", "Admin:     ", "CPU:       ", "Cores:     ", "Memory:    " };
    for (int i = 0; i < (int) std::size (labels); ++i)
        EXPECT_TRUE (lines[i].startsWith (labels[i])) << lines[i];

    // The time is taken from the text itself, so this checks the blank line after it and not its
    // value.
    EXPECT_TRUE (info.contains ("Timestamp: " + info.fromFirstOccurrenceOf ("Timestamp: ", false, false).upToFirstOccurrenceOf ("\r\n", false, false) + "\r\n\r\nComputer:  "));
    EXPECT_TRUE (info.contains (juce::String ("Admin:     ") + (::geteuid() == 0 ? "Yes" : "No") + "\r\n\r\nCPU:       "));
    EXPECT_TRUE (info.contains (" MHz\r\nCores:     " + juce::String (juce::SystemStats::getNumPhysicalCpus())
                                + " / " + juce::String (juce::SystemStats::getNumCpus()) + "\r\n"));
    // Rounded to the nearest gigabyte: 15900 MB / 1024 is 15.53 and shows as 16 GB.
    EXPECT_TRUE (info.contains (juce::String ("Memory:    ")
                                + juce::String (juce::roundToInt (juce::SystemStats::getMemorySizeInMegabytes() / 1024.0)) + " GB\r\n"));

    // The desktop's own displays, however many this machine has.
    int displayLines = 0;
    for (auto& l : lines)
        displayLines += l.startsWith ("Display:   ") ? 1 : 0;
    EXPECT_EQ (displayLines, juce::Desktop::getInstance().getDisplays().displays.size());

    // Two displays, in the source's order, in physical pixels.
    logger().displaySource = []
    {
        juce::Array<Logging::DisplayInfo> displays;
        displays.add ({ 1512, 982, 2.0 });
        displays.add ({ 1001, 667, 1.25 });
        return displays;
    };
    EXPECT_TRUE (logger().getSupportInfo().contains (" GB\r\nDisplay:   3024 x 1964 @ 200%\r\n"
                                                     "Display:   1251 x 834 @ 125%\r\n"
                                                     + separator));
    logger().displaySource = nullptr;

    logger().extraSupportInformation = []
    {
        return juce::String ("Extra: yes\r\n");
    };
    // The extra text goes in front of the closing separator and brings its own line end.
    EXPECT_TRUE (logger().getSupportInfo().endsWith ("Extra: yes\r\n" + separator));
    logger().extraSupportInformation = nullptr;
}

//==============================================================================
namespace
{
// Records what a listener hears, and can take itself off the logger's list from inside the
// callback, while the logger is still calling its listeners.
struct LogEntryRecorder : Logging::Listener
{
    void logEntryAdded (const Logging::Entry& entry) override
    {
        // Once false it stays false, so one call on a wrong thread is enough to fail the test.
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
        texts.add (entry.text);

        if (removeSelfAfter > 0 && texts.size() == removeSelfAfter)
            Logging::getInstance()->removeListener (this);
    }

    // Has no lock, so it relies on the callbacks and the test's own reads sharing the message
    // thread.
    juce::StringArray texts;
    bool onMessageThread = true;
    // Zero means stay registered. The count includes entries without the test's tag.
    int removeSelfAfter = 0;
};
} // namespace

TEST_F (LoggingTest, ListenersHearEveryEntryOnTheMessageThread)
{
    LogEntryRecorder listener, leaving;
    leaving.removeSelfAfter = 1;
    logger().addListener (&listener);
    // Were it listed twice, each entry would arrive twice and the count would reach 40 instead of
    // 20.
    logger().addListener (&listener); // once only
    logger().addListener (&leaving);

    // Logging from another thread makes the logger hand the entries over to the message thread, so
    // they arrive only once the test pumps messages.
    testing_support::ScopedThread worker ([this]
        {
            for (int i = 0; i < 20; ++i)
                Logging::logMessage ("from a worker " + tag + " " + juce::String (i), LogLevel::info);
        });
    worker.join();

    const auto ownCount = [this] (const LogEntryRecorder& l)
    {
        int n = 0;
        for (auto& t : l.texts)
            n += t.contains (tag) ? 1 : 0;
        return n;
    };

    EXPECT_TRUE (testing_support::pumpUntil ([&]
        {
            return ownCount (listener) == 20;
        }));
    // A condition that is never true keeps the pump going to its limit, giving a surplus entry
    // time to turn up before the count is checked.
    testing_support::pumpUntil ([]
        {
            return false;
        },
        50); // nothing more arrives

    // Both listeners are local objects, so they must be off the logger's list before the test
    // returns. That is why the check above is an EXPECT: an ASSERT would return with them still
    // listed.
    logger().removeListener (&listener);
    logger().removeListener (&leaving);

    EXPECT_EQ (ownCount (listener), 20);
    EXPECT_TRUE (listener.texts.contains ("from a worker " + tag + " 19"));
    EXPECT_TRUE (listener.onMessageThread);
    EXPECT_EQ (leaving.texts.size(), 1) << "a listener that removed itself hears no more";
}

//==============================================================================
TEST_F (LoggingTest, LinesFromManyThreadsComeOutWholeAndInOneOrderEverywhere)
{
    TempFolder temp;
    logger().setLogFolder (temp / "log");

    // Catch the standard error stream in a file for the length of the test.
    const auto errFile = temp / "stderr.txt";
    // The redirection works on the file descriptor, so it also catches writes that bypass
    // std::cerr. Flushing first keeps earlier output out of the file.
    std::cerr.flush();
    const int savedErr = ::dup (STDERR_FILENO);
    const int errFd = ::open (errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Checked before the descriptor is replaced, so a return here leaves standard error where it
    // was.
    ASSERT_GE (errFd, 0);
    ::dup2 (errFd, STDERR_FILENO);

    constexpr int threads = 8, linesEach = 250;
    std::vector<testing_support::ScopedThread> workers;

    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([this, t]
            {
                // The 200 equals signs make the lines long, so that output written in pieces would
                // be likely to mix. The level runs through 0 to 4.
                for (int i = 0; i < linesEach; ++i)
                    Logging::logMessage ("thread " + juce::String (t) + " line " + juce::String (i) + " " + tag
                                             + " " + juce::String::repeatedString ("=", 200),
                        (LogLevel) (i % 5));
            });

    for (auto& w : workers)
        w.join();

    // Whatever is still buffered has to reach the file before the old descriptor returns.
    std::cerr.flush();
    ::dup2 (savedErr, STDERR_FILENO);
    ::close (savedErr);
    ::close (errFd);

    juce::StringArray inMemory;
    for (auto& e : ownEntries())
        inMemory.add (Logging::formatEntry (e));

    ASSERT_EQ (inMemory.size(), threads * linesEach);

    // Each thread's lines stay in the order it logged them.
    for (int t = 0; t < threads; ++t)
    {
        int next = 0;
        for (auto& l : inMemory)
        {
            if (! l.contains ("thread " + juce::String (t) + " line "))
                continue;

            EXPECT_TRUE (l.contains (" line " + juce::String (next++) + " ")) << l;
        }
    }

    const auto logFiles = filesIn (temp / "log");
    ASSERT_EQ (logFiles.size(), 1);
    auto inFile = ownLines (logFiles[0].loadFileAsString());
    // File lines end in CR LF and ownLines leaves the CR. The lines from standard error are
    // compared untrimmed, so they must end in a bare line feed.
    for (auto& l : inFile)
        l = l.trimCharactersAtEnd ("\r");

    auto onStderr = ownLines (errFile.loadFileAsString());

    // Whole lists are compared, so entries from different threads must also interleave the same
    // way in all three places. The logger therefore has to store and write an entry as one step.
    EXPECT_EQ (inFile, inMemory);
    EXPECT_EQ (onStderr, inMemory);
}

TEST_F (LoggingTest, RotationDeletesOnlyTheUsersOwnLogFilesInTheFolderItOpened)
{
    // Giving files to another user takes rights that an ordinary run may lack; the test is then
    // skipped with the reason.
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    struct HmLogFolderCase
    {
        const char* what;
        bool othersLink;   // the log folder is another user's link to the folder
        bool othersFolder; // the log folder is another user's folder
        bool writes;       // this run's file goes there
    };

    const HmLogFolderCase cases[] = {
        { "another user's link at the log folder", true, false, false },
        { "another user's folder at the log folder", false, true, false },
        { "the user's own link to a folder of its own", false, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const testing_support::ScopedTestRoot root;
        const auto log = applicationDataFolder().getChildFile ("log");
        // Where the log folder is a link, whoever made it, the files lie in elsewhere; in the
        // second row they lie in the log folder itself.
        const auto target = c.othersLink || ! c.othersFolder ? root.get().getChildFile ("elsewhere") : log;

        // Oldest first: none of these is a log file of the user's in that folder.
        const juce::Array<juce::File> notLogs { target.getChildFile ("sub/a.txt"), target.getChildFile ("notes.md"),
            target.getChildFile ("theirs.txt") };
        // Four logs are one more than rotation keeps, so exactly b.txt goes where the logger may
        // write. The files in notLogs are older still, so counting any of them as a log would
        // delete it first.
        const juce::Array<juce::File> logs { target.getChildFile ("b.txt"), target.getChildFile ("c.txt"),
            target.getChildFile ("d.txt"), target.getChildFile ("e.txt") };
        makeFilesInOrder (notLogs);
        makeFilesInOrder (logs);
        other.giveAway (notLogs[2]);
        // In the two link cases nothing has made the parent folder yet, and the link needs it.
        ASSERT_TRUE (log.getParentDirectory().createDirectory());

        if (c.othersLink)
            other.plantLink (log, target);
        else if (c.othersFolder)
            other.giveAway (log);
        else
            ASSERT_TRUE (target.createSymbolicLink (log, true));

        logger().setLogFolder (log);
        Logging::logMessage ("rotated " + tag, LogLevel::info);

        for (auto& f : notLogs)
            EXPECT_TRUE (f.existsAsFile()) << f.getFileName();

        // Only where the program may write its own logs does the oldest go.
        EXPECT_EQ (logs[0].existsAsFile(), ! c.writes);

        for (int i = 1; i < logs.size(); ++i)
            EXPECT_TRUE (logs[i].existsAsFile()) << logs[i].getFileName();

        // Log file names begin with the year, and none of the prepared files starts with a 2.
        const auto made = target.findChildFiles (juce::File::findFiles, false, "2*.txt");
        EXPECT_EQ (made.size(), c.writes ? 1 : 0);

        if (! c.writes)
        {
            const auto entries = logger().getEntries();
            // setLogFolder logs the refusal itself, before the tagged line, so the warning is the
            // last entry but one.
            const auto warned = entries[entries.size() - 2];
            EXPECT_TRUE (warned.text.startsWith ("Not writing a log file in " + log.getFullPathName().quoted() + ": "))
                << warned.text;
            EXPECT_TRUE (warned.text.contains ("(nobody)")) << warned.text;
        }

        logger().setLogFolder (juce::File());
    }
}
