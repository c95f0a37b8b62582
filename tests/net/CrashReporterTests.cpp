#include <gtest/gtest.h>

#include "net/CrashReporter.h"
#include "net/CurlRequests.h"
#include "platform/Locations.h"
#include "tests/servers/TestServers.h"

#include <optional>

using namespace testing_support;
using Quelm::CrashReporter;

namespace
{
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
        reports.createDirectory();
    }

    juce::File writeReport (const juce::String& relativePath, const juce::String& text = "Exception Type: EXC_BAD_ACCESS\n")
    {
        auto file = reports.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }

    void setUp (CrashReporter& reporter, int userId = 999999)
    {
        reporter.setup ("ardeno", "Quelm Ardeno", "3.1.11", juce::File(), userId, server.urlFor ("/crash/"));
    }

    std::optional<CrashReportOutcome> runPass (CrashReporter& reporter, juce::Time lastUpload)
    {
        std::optional<CrashReportOutcome> outcome;
        reporter.start (0, lastUpload, [&outcome] (bool success, juce::Time time)
            {
                outcome = CrashReportOutcome { success, time };
            });
        EXPECT_TRUE (pumpUntil ([&]
            {
                return outcome.has_value();
            },
            30000));
        return outcome;
    }

    juce::Array<juce::var> uploads() const
    {
        juce::Array<juce::var> list;
        for (const auto& request : server.requests())
            if (request["path"].toString() == "/crash/")
                list.add (request);
        return list;
    }

    static juce::Time newestOf (std::initializer_list<juce::File> files)
    {
        juce::Time newest;
        for (const auto& f : files)
            newest = std::max (newest, CrashReporter::getReportTime (f));
        return newest;
    }

    juce::StringArray zipsLeft() const
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (platform::Locations::temporaryFolder(), false, "*.zip"))
            names.add (entry.getFile().getFileName());
        return names;
    }

    ScopedTestRoot root;
    ContentServer server;
    ScopedServerSettings settings { &server };
    juce::File reports = platform::Locations::crashReportFolder();
};
} // namespace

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
        const auto original = entryName == ips.getFileName() ? ips : crash;
        EXPECT_EQ (entryName, original.getFileName());
        EXPECT_EQ (upload["filename"].toString(), original.getFileNameWithoutExtension() + ".zip");

        std::unique_ptr<juce::InputStream> content (zip.createStreamForEntry (0));
        ASSERT_NE (content, nullptr);
        EXPECT_EQ (content->readEntireStreamAsString(), original.loadFileAsString());
        uploadedNames.add (entryName);
    }

    EXPECT_TRUE (uploadedNames.contains (ips.getFileName()));
    EXPECT_TRUE (uploadedNames.contains (crash.getFileName()));
    EXPECT_TRUE (zipsLeft().isEmpty());
    EXPECT_TRUE (notAReport.existsAsFile());
}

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
    const auto lastUpload = juce::Time (1000);

    const juce::String faults[] = { R"({"status":500,"times":1})", R"({"drop":true,"times":1})",
        R"({"status":200,"body":"{\"status\":\"error\"}","times":1})",
        R"({"status":200,"body":"ok","times":1})" };

    for (const auto& fault : faults)
    {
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

    server.reset();
    CrashReporter nextStart;
    setUp (nextStart);
    const auto outcome = runPass (nextStart, lastUpload);
    ASSERT_TRUE (outcome.has_value());
    EXPECT_TRUE (outcome->success);
    EXPECT_EQ (uploads().size(), 2);
}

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
    server.addFault ("/crash/", juce::JSON::parse (R"({"delay":30})"));

    bool completed = false;
    {
        CrashReporter reporter;
        setUp (reporter);
        reporter.start (0, juce::Time(), [&completed] (bool, juce::Time)
            {
                completed = true;
            });
        ASSERT_TRUE (pumpUntil ([&]
            {
                return uploads().size() == 1;
            }));
    }

    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (completed);
    EXPECT_EQ (uploads().size(), 1);
    EXPECT_TRUE (zipsLeft().isEmpty());
}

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

TEST_F (CrashReporterTest, TheBundleVariantMatchesByIdentifierAndVersion)
{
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

    for (const auto& c : cases)
        EXPECT_EQ (found.contains (reports.getChildFile (c.name).getFullPathName()), c.matches) << c.name;

    // The product sent is the identifier's last part.
    const auto outcome = runPass (reporter, juce::Time());
    ASSERT_TRUE (outcome.has_value());
    EXPECT_TRUE (outcome->success);
    for (const auto& request : uploads())
        EXPECT_EQ (request["form"]["product"].toString(), "pelorin");
}
