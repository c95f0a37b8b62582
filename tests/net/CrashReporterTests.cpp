/*
 * Runs the crash reporter against a test server, on report folders built under a test root, and
 * checks what was uploaded, which time the pass hands back and which zips stay behind. The fixture
 * writes reports, sets a reporter up, starts it and pumps the message loop until the completion
 * callback has run; the server's request log is then the evidence. The time handed back by one
 * pass is what the next start passes in, so it decides which reports are still new. The last tests
 * plant another user's links and pipes among the reports or zips, and make the pass once as root
 * in this process and once as an ordinary user through a helper test, which learns what was
 * planted from environment variables.
 */
#include <gtest/gtest.h>

#include "net/CrashReporter.h"
#include "net/CurlRequests.h"
#include "platform/Locations.h"
#include "support/HomeFolders.h"
#include "tests/servers/TestServers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlantedPipe.h"
#include "tests/support/TestRunnerProcess.h"
#include "tests/support/UnprivilegedUser.h"

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;
using Quelm::CrashReporter;

namespace
{
// What the completion callback of one pass was given. Its users keep it in a std::optional, so
// that a pass not yet over differs from one that failed and handed back the default time.
struct CrashReportOutcome
{
    bool success = false;
    juce::Time time;
};

class CrashReporterTest : public ::testing::Test
{
protected:
    CrashReporterTest()
    {
        // The members are initialised before this body, so the path is known here. The folder has
        // to exist before a test calls setUp, because the reporter searches only folders present
        // at that moment.
        reports.createDirectory();
    }

    // The path may name subfolders, which are made first. The default text is filler for tests
    // that pick reports by file name; the bundle variant judges the text, so its test passes its
    // own.
    juce::File writeReport (const juce::String& relativePath, const juce::String& text = "Exception Type: EXC_BAD_ACCESS\n")
    {
        auto file = reports.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }

    // Not an override of gtest's SetUp: each test calls it itself, because the moment matters.
    // Folders made after it are not searched. A userId of 0 makes the pass fail with nothing sent.
    void setUp (CrashReporter& reporter, int userId = 999999)
    {
        reporter.setup ("ardeno", "Quelm Ardeno", "3.1.11", juce::File(), userId, server.urlFor ("/crash/"));
    }

    // Starts the reporter without delay and waits for its callback. The result is empty if the
    // callback did not come within the bound, so callers assert has_value() before they read it.
    std::optional<CrashReportOutcome> runPass (CrashReporter& reporter, juce::Time lastUpload)
    {
        std::optional<CrashReportOutcome> outcome;
        reporter.start (0, lastUpload, [&outcome] (bool success, juce::Time time)
            {
                outcome = CrashReportOutcome { success, time };
            });
        // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function with a
        // result cannot do.
        EXPECT_TRUE (pumpUntil ([&]
            {
                return outcome.has_value();
            },
            30000));
        return outcome;
    }

    juce::Array<juce::var> uploads() const
    {
        // Filtered by path, so that other requests to the server are not counted. An upload
        // answered with a fault is still in the log, which lets the failure tests count attempts.
        juce::Array<juce::var> list;
        for (const auto& request : server.requests())
            if (request["path"].toString() == "/crash/")
                list.add (request);
        return list;
    }

    static juce::Time newestOf (std::initializer_list<juce::File> files)
    {
        // Starts at the epoch, the default juce::Time, which is also the result for an empty list.
        // The times come from getReportTime, so they compare equal to what the reporter hands
        // back.
        juce::Time newest;
        for (const auto& f : files)
            newest = std::max (newest, CrashReporter::getReportTime (f));
        return newest;
    }

    // Looks only at the top of the temporary folder, where the reporter makes its zips. Empty
    // after a pass means that each zip was removed again.
    juce::StringArray zipsLeft() const
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (platform::Locations::temporaryFolder(), false, "*.zip"))
            names.add (entry.getFile().getFileName());
        return names;
    }

    // The order of these members matters: they are built from the top and destroyed from the
    // bottom. The test root is there before the server, its settings and the report path, and
    // outlives them.
    ScopedTestRoot root;
    ContentServer server;
    ScopedServerSettings settings { &server };
    juce::File reports = platform::Locations::crashReportFolder();
};

/** What the server was sent: "zip name: entry name: entry text" for each upload. */
juce::StringArray crUploadedZips (const ContentServer& server)
{
    juce::StringArray sent;

    for (const auto& request : server.requests())
    {
        if (request["path"].toString() != "/crash/")
            continue;

        // The outer key holds the uploaded parts of the request, the inner one is the form field's
        // own name.
        const auto upload = request["files"]["files"];
        juce::MemoryOutputStream zipBytes;
        juce::String line = upload["filename"].toString();

        // An upload that cannot be decoded still gives a line, with the zip's name alone, so a
        // comparison fails on it instead of missing it.
        if (juce::Base64::convertFromBase64 (zipBytes, upload["base64"].toString()))
        {
            // Nothing is copied: the stream reads the bytes held by zipBytes, and the zip reads
            // from the stream. Both must live as long as the zip is used.
            juce::MemoryInputStream zipStream (zipBytes.getData(), zipBytes.getDataSize(), false);
            juce::ZipFile zip (zipStream);

            // Each entry is appended to the same line, for example "a.zip: a.ips: text". A zip
            // with a second entry therefore differs from the expected line.
            for (int i = 0; i < zip.getNumEntries(); ++i)
            {
                std::unique_ptr<juce::InputStream> content (zip.createStreamForEntry (i));
                line << ": " << zip.getEntry (i)->filename << ": "
                     << (content != nullptr ? content->readEntireStreamAsString() : juce::String ("(unreadable)"));
            }
        }

        sent.add (line);
    }

    // Sorted with case, so the order of arrival does not matter. Expected lists must be written in
    // this order.
    sent.sort (false);
    return sent;
}

/** One pass of the reporter through the folders the start opens, as the
    application makes it, with another user's entry at the path: it passes
    over the entry, naming it and its owner, and waits on no pipe. */
void crPassOverAnotherUsersEntry (const juce::File& entry, const juce::String& owner, bool pipe)
{
    // Made before the folders are opened, so that lines logged while opening them are caught as
    // well.
    testing_support::LogCapture log;
    juce::String why;
    const auto home = Quelm::HomeFolders::open (&why);
    // A failed assertion leaves only this function; the caller carries on with its own checks.
    ASSERT_TRUE (home.isValid()) << why;

    std::optional<CrashReportOutcome> outcome;
    CrashReporter reporter;
    // Given before setup(), which settles the folders that will be searched.
    reporter.useFolders (home.crashReports, home.programCaches);
    reporter.setup ("ardeno", "Quelm Ardeno", "3.1.11", juce::File(), 999999,
        platform::PortSettings::getContentServerUrl() + "/crash/");

    // Armed far off: the pass runs below, where a wait in an open of the pipe shows and is let go.
    reporter.start (3600 * 1000, juce::Time(), [&outcome] (bool success, juce::Time time)
        {
            outcome = CrashReportOutcome { success, time };
        });

    // run() is called directly instead of waiting for the armed start. An open of a pipe can block
    // until its other end is opened, so this case runs under a guard that notices the wait and
    // ends it.
    if (pipe)
        EXPECT_TRUE (PlantedPipe (entry).runsWithoutWaiting ([&reporter]
            {
                reporter.run();
            }))
            << "the pass waited on another user's pipe";
    else
        reporter.run();

    // A generous bound, only to end a pass that hangs.
    ASSERT_TRUE (pumpUntil ([&]
        {
            return outcome.has_value();
        },
        30000));
    // Passing over another user's entry does not count as a failure of the pass.
    EXPECT_TRUE (outcome->success);

    bool named = false;

    // One and the same line must hold both the quoted full path and the owner in brackets; the two
    // spread over separate lines would not do.
    for (const auto& line : log.lines())
        named = named || (line.contains (entry.getFullPathName().quoted()) && line.contains ("(" + owner + ")"));

    EXPECT_TRUE (named) << log.lines().joinIntoString ("\n");
}

} // namespace

// Four files, two uploads: .ips and .crash both count, also below a subfolder, while the other
// application's report is left out by its name and the notes by their extension.
TEST_F (CrashReporterTest, SendsEachOfThisApplicationsReportsZippedWithItsFields)
{
    const auto ips = writeReport ("Quelm Ardeno-2024-05-01-101010.ips", "{\"app_name\":\"Quelm Ardeno\"}\n{\"crashed\":true}\n");
    const auto crash = writeReport ("Retired/Quelm Ardeno_2023-01-01_Mac.crash");
    const auto other = writeReport ("OtherApp-2024-05-01-101010.ips");
    const auto notAReport = writeReport ("Quelm Ardeno-notes.txt");

    CrashReporter reporter;
    setUp (reporter);
    const auto outcome = runPass (reporter, juce::Time());

    ASSERT_TRUE (outcome.has_value());
    EXPECT_TRUE (outcome->success);
    // The stored time also covers the report of the other application.
    EXPECT_EQ (outcome->time, newestOf ({ ips, crash, other }));

    const auto sent = uploads();
    ASSERT_EQ (sent.size(), 2);

    juce::StringArray uploadedNames;

    for (const auto& request : sent)
    {
        EXPECT_EQ (request["method"].toString(), "POST");
        EXPECT_EQ (request["form"]["product"].toString(), "ardeno");
        EXPECT_EQ (request["form"]["platform"].toString(), "mac");
        EXPECT_EQ (request["form"]["version"].toString(), "3.1.11");
        EXPECT_EQ (request["form"]["userID"].toString(), "999999");

        const auto upload = request["files"]["files"];
        EXPECT_EQ (upload["contentType"].toString(), "application/zip");

        juce::MemoryOutputStream zipBytes;
        ASSERT_TRUE (juce::Base64::convertFromBase64 (zipBytes, upload["base64"].toString()));
        juce::MemoryInputStream zipStream (zipBytes.getData(), zipBytes.getDataSize(), false);
        juce::ZipFile zip (zipStream);
        ASSERT_EQ (zip.getNumEntries(), 1);

        const auto entryName = zip.getEntry (0)->filename;
        // The uploads may come in either order, so the source is found from the entry's name. An
        // unexpected name falls to crash and fails on the next line.
        const auto original = entryName == ips.getFileName() ? ips : crash;
        EXPECT_EQ (entryName, original.getFileName());
        EXPECT_EQ (upload["filename"].toString(), original.getFileNameWithoutExtension() + ".zip");

        std::unique_ptr<juce::InputStream> content (zip.createStreamForEntry (0));
        ASSERT_NE (content, nullptr);
        EXPECT_EQ (content->readEntireStreamAsString(), original.loadFileAsString());
        uploadedNames.add (entryName);
    }

    // Two uploads of the same report would pass the loop above; only seeing both names shows that
    // each report went once.
    EXPECT_TRUE (uploadedNames.contains (ips.getFileName()));
    EXPECT_TRUE (uploadedNames.contains (crash.getFileName()));
    EXPECT_TRUE (zipsLeft().isEmpty());
    EXPECT_TRUE (notAReport.existsAsFile());
}

// A report is new only if it is strictly later than the last upload. With the report's own time
// nothing is sent; with a time one millisecond earlier it is. Both passes hand back the report's
// time.
TEST_F (CrashReporterTest, AReportFromTheLastUploadTimeOrBeforeIsNotSentAgain)
{
    const auto report = writeReport ("Quelm Ardeno-2024.ips");
    const auto created = CrashReporter::getReportTime (report);

    {
        CrashReporter reporter;
        setUp (reporter);
        const auto outcome = runPass (reporter, created);
        ASSERT_TRUE (outcome.has_value());
        EXPECT_TRUE (outcome->success);
        EXPECT_EQ (outcome->time, created);
        EXPECT_TRUE (uploads().isEmpty());
    }

    CrashReporter reporter;
    setUp (reporter);
    const auto outcome = runPass (reporter, created - juce::RelativeTime::milliseconds (1));
    ASSERT_TRUE (outcome.has_value());
    EXPECT_TRUE (outcome->success);
    EXPECT_EQ (outcome->time, created);
    EXPECT_EQ (uploads().size(), 1);
}

TEST_F (CrashReporterTest, AFailedUploadKeepsTheOldTimeSoTheNextStartSendsAgain)
{
    writeReport ("Quelm Ardeno-1.ips");
    writeReport ("Quelm Ardeno-2.ips");
    // One second after the epoch: older than the reports just written, so they are new, yet
    // different from the default time, so that handing it back unchanged can be told from handing
    // back nothing.
    const auto lastUpload = juce::Time (1000);

    // A server error, a dropped connection, a JSON answer that reports an error, and an answer
    // that is not JSON. The last two come with status 200, which alone is not enough for success.
    const juce::String faults[] = { R"({"status":500,"times":1})", R"({"drop":true,"times":1})",
        R"({"status":200,"body":"{\"status\":\"error\"}","times":1})",
        R"({"status":200,"body":"ok","times":1})" };

    for (const auto& fault : faults)
    {
        // Clears the request log too, so that the count of one below belongs to this fault. Each
        // fault is spent after one request: a pass that went on to the second report would show a
        // second upload.
        server.reset();
        server.addFault ("/crash/", juce::JSON::parse (fault));

        CrashReporter reporter;
        setUp (reporter);
        const auto outcome = runPass (reporter, lastUpload);
        ASSERT_TRUE (outcome.has_value());
        EXPECT_FALSE (outcome->success) << fault;
        EXPECT_EQ (outcome->time, lastUpload) << fault;
        EXPECT_EQ (uploads().size(), 1) << fault; // the pass stops at the first failure
        EXPECT_TRUE (zipsLeft().isEmpty()) << fault;
    }

    // From here the server answers without a fault and its log is empty, so both uploads counted
    // below were made by this start.
    server.reset();
    CrashReporter nextStart;
    setUp (nextStart);
    const auto outcome = runPass (nextStart, lastUpload);
    ASSERT_TRUE (outcome.has_value());
    EXPECT_TRUE (outcome->success);
    EXPECT_EQ (uploads().size(), 2);
}

// Unlike a missing report folder, a missing user id is a failure: the time stays as it was given,
// so the report is still new to a later start.
TEST_F (CrashReporterTest, WithoutAUserIdNothingIsSent)
{
    writeReport ("Quelm Ardeno-1.ips");

    CrashReporter reporter;
    setUp (reporter, 0);
    const auto outcome = runPass (reporter, juce::Time());
    ASSERT_TRUE (outcome.has_value());
    EXPECT_FALSE (outcome->success);
    EXPECT_EQ (outcome->time, juce::Time());
    EXPECT_TRUE (uploads().isEmpty());
}

TEST_F (CrashReporterTest, WithoutAReportFolderThePassSucceedsWithTheSameTime)
{
    // Removes the folder the fixture made, before setUp looks for it.
    reports.deleteRecursively();

    CrashReporter reporter;
    setUp (reporter);
    const auto outcome = runPass (reporter, juce::Time (5000));
    ASSERT_TRUE (outcome.has_value());
    EXPECT_TRUE (outcome->success);
    EXPECT_EQ (outcome->time, juce::Time (5000));
}

TEST_F (CrashReporterTest, TheZipTakesAFreeNameAndIsAlwaysRemoved)
{
    writeReport ("Quelm Ardeno-7.ips");
    // Occupies the name the reporter would choose first. The zip must then go out as "Quelm
    // Ardeno-7 (2).zip", and only this file, unchanged, may remain in the folder.
    const auto existing = platform::Locations::temporaryFolder().getChildFile ("Quelm Ardeno-7.zip");
    existing.replaceWithText ("someone else's");

    CrashReporter reporter;
    setUp (reporter);
    const auto outcome = runPass (reporter, juce::Time());
    ASSERT_TRUE (outcome.has_value());
    EXPECT_TRUE (outcome->success);

    const auto sent = uploads();
    ASSERT_EQ (sent.size(), 1);
    EXPECT_EQ (sent[0]["files"]["files"]["filename"].toString(), "Quelm Ardeno-7 (2).zip");
    EXPECT_EQ (zipsLeft(), juce::StringArray ("Quelm Ardeno-7.zip"));
    EXPECT_EQ (existing.loadFileAsString(), "someone else's");
}

TEST_F (CrashReporterTest, DestroyingItDuringAnUploadStopsThePassSilently)
{
    writeReport ("Quelm Ardeno-1.ips");
    writeReport ("Quelm Ardeno-2.ips");
    // The delay holds the answer back, so that the reporter is destroyed while its first upload is
    // still under way.
    server.addFault ("/crash/", juce::JSON::parse (R"({"delay":30})"));

    // Declared outside the reporter's scope, because the callback refers to it and a late call
    // could come after the reporter is gone.
    bool completed = false;
    {
        CrashReporter reporter;
        setUp (reporter);
        reporter.start (0, juce::Time(), [&completed] (bool, juce::Time)
            {
                completed = true;
            });
        // The server logs a request before it answers, so a single entry here means that the
        // upload has begun but is not answered.
        ASSERT_TRUE (pumpUntil ([&]
            {
                return uploads().size() == 1;
            }));
    }

    // Gives a callback that was already posted the chance to arrive, so that its absence means
    // something.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (completed);
    EXPECT_EQ (uploads().size(), 1);
    EXPECT_TRUE (zipsLeft().isEmpty());
}

// The folders are settled at setup, the files in them at the search: New/ came too late and is not
// searched, while the third report, written just as late into Old/, is found.
TEST_F (CrashReporterTest, OnlyFoldersPresentAtSetupAreSearched)
{
    writeReport ("Old/Quelm Ardeno-1.ips");

    CrashReporter reporter;
    setUp (reporter);
    writeReport ("New/Quelm Ardeno-2.ips");
    writeReport ("Old/Quelm Ardeno-3.ips");

    auto found = reporter.findNewReports (juce::Time());
    found.sort (false);
    EXPECT_EQ (found, juce::StringArray (reports.getChildFile ("Old/Quelm Ardeno-1.ips").getFullPathName(),
                          reports.getChildFile ("Old/Quelm Ardeno-3.ips").getFullPathName()));
    EXPECT_TRUE (reporter.hasNewReports (juce::Time()));
}

// This setup takes a bundle identifier and a version. A report matches when its text shows that
// bundle in that version, whatever the file is called.
TEST_F (CrashReporterTest, TheBundleVariantMatchesByIdentifierAndVersion)
{
    // Names no plug-in outright: the crashed thread, number 3, has a frame of com.quelm.pelorin,
    // and the list of binary images gives that bundle's version as 1.2.3.
    const juce::String crashedInPlugin =
        "Crashed Thread:        3  AudioEngine\n"
        "Thread 2:: Idle\n"
        "0   libsystem_kernel.dylib 0x1\n"
        "Thread 3 Crashed:: AudioEngine\n"
        "0   com.quelm.pelorin      0x2 render\n"
        "Binary Images:\n"
        "0x3 - 0x4 com.quelm.pelorin (1.2.3) <uuid> /Library/Audio/Plug-Ins/VST3/Pelorin.vst3\n";

    struct Case
    {
        juce::String name, text;
        bool matches;
    };
    // a has another identifier and c another version, while b matches although a build number
    // follows the version. d matches through thread 3; e claims thread 2, whose only frame is a
    // system library, so it does not. f matches on its second image, g has version 1.0, and h
    // lacks the header line that comes before the JSON body in f and g.
    const Case cases[] = {
        { "a.crash", "PlugIn Identifier: com.other.synth\nPlugIn Version: 1.2.3\n", false },
        { "b.crash", "PlugIn Identifier: com.quelm.pelorin\nPlugIn Version: 1.2.3 (123)\n", true },
        { "c.crash", "PlugIn Identifier: com.quelm.pelorin\nPlugIn Version: 1.2.4\n", false },
        { "d.crash", crashedInPlugin, true },
        { "e.crash", crashedInPlugin.replace ("Crashed Thread:        3", "Crashed Thread:        2"), false },
        { "f.ips", "{\"bug_type\":\"309\"}\n{\"usedImages\":[{\"CFBundleIdentifier\":\"com.apple.x\"},"
                   "{\"CFBundleIdentifier\":\"com.quelm.pelorin\",\"CFBundleShortVersionString\":\"1.2.3\"}]}\n",
            true },
        { "g.ips", "{\"bug_type\":\"309\"}\n{\"usedImages\":[{\"CFBundleIdentifier\":\"com.quelm.pelorin\","
                   "\"CFBundleShortVersionString\":\"1.0\"}]}\n",
            false },
        { "h.ips", "{\"usedImages\":[{\"CFBundleIdentifier\":\"com.quelm.pelorin\",\"CFBundleShortVersionString\":\"1.2.3\"}]}\n", false },
    };

    for (const auto& c : cases)
        writeReport (c.name, c.text);

    CrashReporter reporter;
    reporter.setup ("Pelorin", "1.2.3", "com.quelm.pelorin", 999999, server.urlFor ("/crash/"));
    const auto found = reporter.findNewReports (juce::Time());

    // Checked both ways, so a report wrongly found fails like one that is missed.
    for (const auto& c : cases)
        EXPECT_EQ (found.contains (reports.getChildFile (c.name).getFullPathName()), c.matches) << c.name;

    // The product sent is the identifier's last part.
    const auto outcome = runPass (reporter, juce::Time());
    ASSERT_TRUE (outcome.has_value());
    EXPECT_TRUE (outcome->success);
    // Setup was given "Pelorin" with a capital, so the lower-case name cannot be that argument
    // passed on unchanged.
    for (const auto& request : uploads())
        EXPECT_EQ (request["form"]["product"].toString(), "pelorin");
}

TEST_F (CrashReporterTest, TheUsersOwnReportsReachedThroughTheStartsFoldersAreSentOnceEach)
{
    writeReport ("Quelm Ardeno-top.ips", "top");
    writeReport ("Retired/Older/Quelm Ardeno-below.crash", "below");

    juce::String why;
    const auto home = Quelm::HomeFolders::open (&why);
    ASSERT_TRUE (home.isValid()) << why;

    // Stands for the time an application keeps between starts. The default lets the first start
    // send both reports; the time it hands back leaves the second with none.
    juce::Time stored;

    for (int start = 0; start < 2; ++start)
    {
        CrashReporter reporter;
        reporter.useFolders (home.crashReports, home.programCaches);
        setUp (reporter);
        const auto outcome = runPass (reporter, stored);
        ASSERT_TRUE (outcome.has_value());
        EXPECT_TRUE (outcome->success);
        stored = outcome->time;
    }

    // Covers the uploads of both starts together, so a report sent again by the second would add a
    // line.
    EXPECT_EQ (crUploadedZips (server), juce::StringArray ("Quelm Ardeno-below.zip: Quelm Ardeno-below.crash: below",
                                            "Quelm Ardeno-top.zip: Quelm Ardeno-top.ips: top"));
    EXPECT_TRUE (zipsLeft().isEmpty());
}

TEST (CrashReporterAsUsers, AnotherUsersEntryAmongTheReportsOrZipsIsNamedAndNothingGoesThroughIt)
{
    // The zip's link is planted in the caches folder, the other entries in the reports folder.
    enum class CrPlant
    {
        linkToFolder,
        linkToReport,
        linkAtTheZipsName,
        pipe
    };

    struct CrCase
    {
        const char* what;
        CrPlant plant;
    };

    const CrCase cases[] = {
        { "a link to a folder with a report", CrPlant::linkToFolder },
        { "a link to a report", CrPlant::linkToReport },
        { "a dangling link at the zip's name", CrPlant::linkAtTheZipsName },
        { "a pipe at a report's name", CrPlant::pipe },
    };

    for (const bool asUser : { false, true })
    {
        SCOPED_TRACE (asUser ? "run by an ordinary user" : "run by root");
        const testing_support::RootOrUserRun run (asUser);
        const auto& other = run.other;

        // A skip ends the whole test, not just this round. Root comes first, so its cases have run
        // before the ordinary user's round can be skipped.
        if (run.whyNot().isNotEmpty())
            GTEST_SKIP() << run.whyNot();

        ContentServer server;
        ScopedServerSettings settings { &server };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            server.reset();
            ScopedTestRoot scoped;
            const auto rootFolder = run.rootFolder (scoped.get());
            const auto home = run.homeIn (rootFolder);
            const auto reports = home.getChildFile ("Library/Logs/DiagnosticReports");
            const auto zips = home.getChildFile ("Library/Caches/Quelm Ardeno");
            ASSERT_TRUE (zips.createDirectory());
            ASSERT_TRUE (reports.getChildFile ("Sub").createDirectory());
            ASSERT_TRUE (reports.getChildFile ("Quelm Ardeno-own.ips").replaceWithText ("own"));
            ASSERT_TRUE (reports.getChildFile ("Sub/Quelm Ardeno-sub.ips").replaceWithText ("sub"));
            // Comes after the user's own files are made and before the other user's are, so that
            // the entries given away below keep their owner.
            run.handOver (rootFolder);

            // Open to all, so that only going through the entry could put anything there.
            const auto victim = rootFolder.getChildFile ("victim");
            const auto theirs = victim.getChildFile ("Quelm Ardeno-theirs.ips");
            ASSERT_TRUE (victim.createDirectory());
            ASSERT_TRUE (theirs.replaceWithText ("their secret"));
            ASSERT_EQ (::chmod (victim.getFullPathName().toRawUTF8(), 0777), 0);
            ASSERT_EQ (::chmod (theirs.getFullPathName().toRawUTF8(), 0644), 0);
            other.giveAway (victim);
            other.giveAway (theirs);

            juce::File entry;
            // The name expected for the user's first zip; it changes only where the planted link
            // already takes that name.
            juce::String zipOfOwn = "Quelm Ardeno-own.zip";

            switch (c.plant)
            {
                // Following this link would bring the other user's report into the search.
                case CrPlant::linkToFolder:
                    entry = reports.getChildFile ("Theirs");
                    other.plantLink (entry, victim);
                    break;
                case CrPlant::linkToReport:
                    entry = reports.getChildFile ("Quelm Ardeno-linked.ips");
                    other.plantLink (entry, theirs);
                    break;
                // The link's target does not exist: creating the zip through it would make
                // planted.zip in the other user's folder. The name counts as taken, so the zip
                // gets "(2)".
                case CrPlant::linkAtTheZipsName:
                    entry = zips.getChildFile ("Quelm Ardeno-own.zip");
                    other.plantLink (entry, victim.getChildFile ("planted.zip"));
                    zipOfOwn = "Quelm Ardeno-own (2).zip";
                    break;
                case CrPlant::pipe:
                    entry = reports.getChildFile ("Quelm Ardeno-pipe.ips");
                    ASSERT_EQ (::mkfifo (entry.getFullPathName().toRawUTF8(), 0666), 0);
                    // mkfifo's mode is cut down by the umask, so the full mode is set again here.
                    ASSERT_EQ (::chmod (entry.getFullPathName().toRawUTF8(), 0666), 0);
                    other.giveAway (entry);
                    break;
            }

            if (asUser)
            {
                // The test authority's certificate is public; the user reads a copy.
                const auto ca = rootFolder.getChildFile ("ca.pem");
                ASSERT_TRUE (TestCertificates::get().caFile.copyFileTo (ca));
                ASSERT_EQ (::chmod (ca.getFullPathName().toRawUTF8(), 0644), 0);

                // The ordinary user's run gets no objects from this one: the root, the server's
                // address and the certificate reach it by environment, as do the planted entry,
                // its owner and whether it is a pipe.
                juce::StringPairArray environment;
                environment.set ("QUELM_ROOT", rootFolder.getFullPathName());
                environment.set ("QUELM_SERVER_URL", server.url());
                environment.set ("QUELM_EXTRA_CA", ca.getFullPathName());
                environment.set ("ARDENO_HELPER_CRASH_ENTRY", entry.getFullPathName());
                environment.set ("ARDENO_HELPER_CRASH_OWNER", other.login());
                environment.set ("ARDENO_HELPER_CRASH_PIPE", c.plant == CrPlant::pipe ? "1" : "0");
                juce::String output;
                // The DISABLED_ prefix keeps the helper out of ordinary runs, as it needs the
                // entry planted here. Its output is shown if it fails.
                EXPECT_TRUE (run.runner->runTests ("CrashReporterAsUsersHelper.DISABLED_PassOverTheEntry", output, environment))
                    << output;
            }
            else
            {
                crPassOverAnotherUsersEntry (entry, other.login(), c.plant == CrPlant::pipe);
            }

            // The user's own reports went, each once; nothing of the other user's did.
            EXPECT_EQ (crUploadedZips (server), juce::StringArray (zipOfOwn + ": Quelm Ardeno-own.ips: own",
                                                    "Quelm Ardeno-sub.zip: Quelm Ardeno-sub.ips: sub"));

            // Nothing was made where a link leads, and the own zips are gone.
            EXPECT_EQ (victim.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
            EXPECT_FALSE (victim.getChildFile ("planted.zip").exists());
            EXPECT_EQ (theirs.loadFileAsString(), "their secret");

            // Both names the first zip may take are tried. exists() looks through links, so the
            // dangling link still lying at the first name counts as absent.
            for (const auto* zip : { "Quelm Ardeno-own.zip", "Quelm Ardeno-own (2).zip", "Quelm Ardeno-sub.zip" })
                EXPECT_FALSE (zips.getChildFile (zip).exists()) << zip;
        }
    }
}

// The user's run, as the user: one pass with the other user's entry planted.
TEST (CrashReporterAsUsersHelper, DISABLED_PassOverTheEntry)
{
    // Plants nothing itself: the calling test has made the entry and set these variables, and it
    // checks the uploads and the folders afterwards.
    crPassOverAnotherUsersEntry (juce::File (testing_support::helperArgument ("ARDENO_HELPER_CRASH_ENTRY")),
        testing_support::helperArgument ("ARDENO_HELPER_CRASH_OWNER"),
        testing_support::helperArgument ("ARDENO_HELPER_CRASH_PIPE") == "1");
}
