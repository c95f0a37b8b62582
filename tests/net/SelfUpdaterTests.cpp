/*
 * Drives AutoUpdater through check, download and install against a local content server, with a
 * shell script in place of the system installer. The fixture publishes a catalogue and a package;
 * a check has to find an update before a download has something to fetch. The script leaves its
 * arguments, the folder's mode and the package it received in files, which the tests read back
 * once the updater has answered. Quit requests are counted, as they follow an install that went
 * through. The last test uses no fixture and compares the generated shell script as text.
 */
#include <gtest/gtest.h>

#include "net/AutoUpdater.h"
#include "platform/AuthorizationLauncher.h"
#include "support/AppGlobals.h"
#include "support/ElevatedSession.h"
#include "support/Logging.h"
#include "support/SystemQueries.h"
#include "tests/servers/TestServers.h"
#include "tests/support/PackedReplies.h"
#include "tests/support/ScopedDirectLauncher.h"
#include "tests/support/ScopedThread.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <sys/stat.h>
#include <thread>

using namespace testing_support;

namespace
{
// The seed is fixed, so the same 300,000 bytes are served in each run, and a shortened or altered
// copy compares unequal.
juce::MemoryBlock packageBytes()
{
    // Filled in place: growing a block a byte at a time copies it every time
    // under AddressSanitizer, whose realloc never grows in place.
    juce::MemoryBlock bytes (300000);
    juce::Random random (1234);
    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = (char) random.nextInt (256);
    return bytes;
}

// An empty argument leaves its property out instead of sending an empty text, so a case can offer
// a catalogue that lacks the version or the URL.
juce::var updateCatalogue (const juce::String& version, const juce::String& url)
{
    // The raw pointer is owned by nobody until the reference-counted var below takes it.
    auto update = new juce::DynamicObject();
    if (version.isNotEmpty())
        update->setProperty ("version", version);
    if (url.isNotEmpty())
        update->setProperty ("url_mac", url);

    auto catalogue = new juce::DynamicObject();
    catalogue->setProperty ("update", juce::var (update));
    return juce::var (catalogue);
}

class SelfUpdaterTest : public ::testing::Test
{
protected:
    SelfUpdaterTest()
    {
        packageFolder.get().getChildFile ("Ardeno.pkg").replaceWithData (package.getData(), package.getSize());
        // Counting replaces quitting: the test process has to outlive a successful install.
        updater.setQuitHandler ([this]
            {
                ++quitRequests;
            });
        // The script text needs the paths of the three result files, which are set by now because
        // member initialisers run before the constructor's body.
        updater.setInstallerProgram (writeInstaller (true));
    }

    // A stand-in for the system installer: keeps what it was given and
    // answers as the real one does.
    juce::File writeInstaller (bool succeeds)
    {
        // The quote, blanks, dollar sign and backticks in this name break an updater script that
        // passes the installer's path unquoted, so each install also exercises the quoting.
        auto folder = root.get().getChildFile ("it's a $HOME `dir`");
        folder.createDirectory();
        auto program = folder.getChildFile (succeeds ? "installer-ok" : "installer-fails");

        juce::String script;
        // The updater calls with -pkg, the package, -target and the folder, so $2 is the package.
        // The result files lie directly under the root, because a quote in their paths would end
        // the single-quoted strings here. The -c option of stat is the GNU form.
        script << "#!/bin/sh\n"
               << "echo \"$@\" > '" << argumentsFile.getFullPathName() << "'\n"
               << "stat -c %a \"$(dirname \"$2\")\" > '" << folderModeFile.getFullPathName() << "'\n"
               << "cp \"$2\" '" << receivedPackage.getFullPathName() << "'\n";

        // The failing variant has already copied the package when it exits with 1, so a test can
        // tell a failed install from one that was not started.
        if (succeeds)
            script << "echo 'installer: The install was successful.'\n";
        else
            script << "echo 'installer: Error - the package is damaged.'\nexit 1\n";

        // JUCE writes CR LF unless told otherwise, and the carriage return would become part of
        // the interpreter's name in the first line.
        program.replaceWithText (script, false, false, "\n");
        program.setExecutePermission (true);
        return program;
    }

    juce::String checkAsync()
    {
        std::optional<juce::String> answer;
        updater.checkForUpdatesAsync ([&answer] (juce::String version)
            {
                answer = version;
            });
        EXPECT_TRUE (pumpUntil ([&]
            {
                return answer.has_value();
            },
            30000));
        return answer.value_or ("<none>");
    }

    // Stays empty when no answer came in time, and so compares unequal to both true and false.
    std::optional<bool> updateAsync()
    {
        std::optional<bool> answer;
        updater.updateNowAsync ([&answer] (bool ok)
            {
                answer = ok;
            });
        EXPECT_TRUE (pumpUntil ([&]
            {
                return answer.has_value();
            },
            30000));
        return answer;
    }

    // Takes the number of entries noted before the step under test, so lines logged earlier do not
    // count.
    juce::StringArray logLinesSince (int first)
    {
        juce::StringArray lines;
        const auto entries = Quelm::Logging::getInstance()->getEntries();
        for (int i = first; i < entries.size(); ++i)
            lines.add (entries[i].text);
        return lines;
    }

    // Declaration order matters here: the server is built on packageFolder, the settings point at
    // the server, and the result files lie under root. The updater comes after them and is
    // therefore destroyed before the server it talks to.
    ScopedTestRoot root;
    TempFolder packageFolder;
    const juce::MemoryBlock package = packageBytes();
    ContentServer server { updateCatalogue ("3.2.0", "{{server}}/files/Ardeno.pkg"), packageFolder.get() };
    ScopedServerSettings settings { &server };
    testing_support::ScopedDirectLauncher launcher;

    juce::File argumentsFile = root.get().getChildFile ("installer-arguments.txt");
    juce::File folderModeFile = root.get().getChildFile ("installer-folder-mode.txt");
    juce::File receivedPackage = root.get().getChildFile ("installer-received.pkg");

    AutoUpdater updater;
    int quitRequests = 0;
};
} // namespace

TEST_F (SelfUpdaterTest, TheCheckNamesThisVersionAndTheMachine)
{
    EXPECT_EQ (checkAsync(), "3.2.0");
    EXPECT_TRUE (updater.checkForUpdates());

    // One request came from the asynchronous check and one from the blocking check; both forms
    // have to ask the same question.
    const auto sent = server.requests();
    ASSERT_EQ (sent.size(), 2);

    for (const auto& request : sent)
    {
        EXPECT_EQ (request["method"].toString(), "GET");
        EXPECT_EQ (request["path"].toString(), "/update/3.1.11/");
        // A process under Rosetta is x64 code on an ARM machine, and it has to name the machine,
        // not itself.
        EXPECT_EQ (request["query"].toString(),
            "os=mac&os-version=" + juce::URL::addEscapeChars (Quelm::getMacOSVersion(), true)
                + "&arch=" + (Quelm::isRunningUnderRosetta() ? "arm" : "x64"));
    }
}

TEST_F (SelfUpdaterTest, OnlyANewerPackageOverHttpsIsAnUpdate)
{
    struct Case
    {
        juce::var catalogue;
        juce::String asyncVersion;
        // Kept apart from the version because the two forms can differ: see the case without a
        // version.
        bool blockingResult;
    };
    const Case cases[] = {
        { updateCatalogue ("3.2.0", "{{server}}/files/Ardeno.pkg"), "3.2.0", true },
        { updateCatalogue ("", "{{server}}/files/Ardeno.pkg"), "", true },
        { updateCatalogue ("3.2.0", ""), "", false },
        { updateCatalogue ("3.1.11", "{{server}}/files/Ardeno.pkg"), "", false },
        { updateCatalogue ("3.1.11.0", "{{server}}/files/Ardeno.pkg"), "", false },
        { updateCatalogue (" 3.1.11 ", "{{server}}/files/Ardeno.pkg"), "", false },
        { updateCatalogue ("3.1.12", "{{server}}/files/Ardeno.pkg"), "3.1.12", true },
        { updateCatalogue ("3.2.0", "http://127.0.0.1:9/Ardeno.pkg"), "", false },
        { updateCatalogue ("3.2.0", "file:///etc/passwd"), "", false },
        { juce::JSON::parse (R"({"update": "this is no JSON"})"), "", false },
        { juce::JSON::parse (R"({"update": ["3.2.0"]})"), "", false },
        { juce::JSON::parse (R"({})"), "", false },
    };

    // One updater serves the whole table, so a refusal after an accepted case also shows that the
    // earlier find is dropped.
    for (const auto& c : cases)
    {
        const auto label = juce::JSON::toString (c.catalogue, true);
        server.setCatalogue (c.catalogue);
        EXPECT_EQ (checkAsync(), c.asyncVersion) << label;
        EXPECT_EQ (updater.checkForUpdates(), c.blockingResult) << label;
    }

    server.setCatalogue (updateCatalogue ("3.2.0", "{{server}}/files/Ardeno.pkg"));
    // The body carries a version and a package URL, yet the 503 status has to leave the answer
    // empty.
    server.addFault ("/update/", juce::JSON::parse (R"({"status":503,"body":"{\"version\":\"3.2.0\",\"url_mac\":\"https://127.0.0.1:9/x.pkg\"}"})"));
    EXPECT_EQ (checkAsync(), "");
}

TEST_F (SelfUpdaterTest, ASecondCheckReplacesTheFirst)
{
    // The delay applies to one request, so the first check hangs for three seconds while the
    // second is answered at once.
    server.addFault ("/update/", juce::JSON::parse (R"({"delay":3,"times":1})"));

    int firstAnswers = 0;
    updater.checkForUpdatesAsync ([&] (juce::String)
        {
            ++firstAnswers;
        });
    // The first request has to be at the server already; otherwise the second check would replace
    // one that had not begun.
    ASSERT_TRUE (pumpUntil ([&]
        {
            return server.requests().size() == 1;
        }));

    EXPECT_EQ (checkAsync(), "3.2.0");
    // Gives a callback that was already queued for the first check the chance to run and be
    // counted.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (firstAnswers, 0);
}

TEST_F (SelfUpdaterTest, ACompletePackageIsInstalledFromAPrivateFolder)
{
    const auto firstLog = Quelm::Logging::getInstance()->getEntries().size();

    ASSERT_EQ (checkAsync(), "3.2.0");
    EXPECT_EQ (updateAsync(), std::optional<bool> (true));
    EXPECT_EQ (quitRequests, 1);

    // The blocking install gets a check of its own. Its run of the script overwrites the result
    // files, so the expectations below look at this second install.
    ASSERT_TRUE (updater.checkForUpdates());
    EXPECT_TRUE (updater.updateNow());
    EXPECT_EQ (quitRequests, 2);

    juce::MemoryBlock received;
    ASSERT_TRUE (receivedPackage.loadFileAsData (received));
    EXPECT_EQ (received, package);

    // Splitting at blanks gives four parts only while the package path and the root path contain
    // none.
    const auto arguments = juce::StringArray::fromTokens (argumentsFile.loadFileAsString().trim(), " ", {});
    ASSERT_EQ (arguments.size(), 4);
    EXPECT_EQ (arguments[0], "-pkg");
    EXPECT_EQ (arguments[2], "-target");
    EXPECT_EQ (arguments[3], root.get().getFullPathName()); // the folder that stands in for "/"

    const juce::File installedFrom (arguments[1]);
    EXPECT_EQ (installedFrom.getFileName(), "Ardeno.pkg");
    EXPECT_NE (installedFrom.getParentDirectory(), juce::File ("/tmp"));
    // The script had to note the mode while it ran, since the folder is gone by the time the test
    // looks.
    EXPECT_EQ (folderModeFile.loadFileAsString().trim(), "700");
    EXPECT_FALSE (installedFrom.getParentDirectory().exists()); // removed after the install

    for (const auto& line : logLinesSince (firstLog))
        EXPECT_FALSE (line.contains ("install failed")) << line;
}

TEST_F (SelfUpdaterTest, TheUpdatePackageArrivesAsSent)
{
    // Asked for without an encoding, a reply the server says is packed is
    // installed as it came, never unpacked on the way.
    const auto packed = gzipZeros (4 * 1024 * 1024);

    for (const bool blocking : { false, true })
    {
        SCOPED_TRACE (blocking ? "blocking" : "asynchronous");
        // Starts the request list afresh, so each pass sees exactly two: the check and the
        // package.
        server.reset();
        servePacked (server, "/files/", packed, "gzip");
        // Without this the second pass could be satisfied by the file the first one left.
        receivedPackage.deleteFile();

        ASSERT_TRUE (updater.checkForUpdates());
        EXPECT_TRUE (blocking ? updater.updateNow() : updateAsync() == std::optional<bool> (true));

        const auto sent = server.requests();
        ASSERT_EQ (sent.size(), 2);
        EXPECT_EQ (sent[1]["path"].toString(), "/files/Ardeno.pkg");
        // The second request is the one for the package. Both no header and "identity" ask for the
        // bytes as they are.
        const auto asked = sent[1]["headers"]["accept-encoding"].toString();
        EXPECT_TRUE (asked.isEmpty() || asked == "identity") << asked;

        juce::MemoryBlock received;
        ASSERT_TRUE (receivedPackage.loadFileAsData (received));
        EXPECT_EQ (received, packed);
    }

    // One per pass, as the count runs on over both.
    EXPECT_EQ (quitRequests, 2);
}

TEST_F (SelfUpdaterTest, AFailedInstallIsLoggedAndTheApplicationGoesOn)
{
    updater.setInstallerProgram (writeInstaller (false));
    const auto firstLog = Quelm::Logging::getInstance()->getEntries().size();

    ASSERT_TRUE (updater.checkForUpdates());
    EXPECT_FALSE (updater.updateNow());

    EXPECT_EQ (quitRequests, 0);
    // The package reached the script, so the failure is the installer's and not the download's.
    EXPECT_TRUE (receivedPackage.existsAsFile());
    const auto lines = logLinesSince (firstLog);
    EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [] (const juce::String& line)
        {
            // The reason in the log is the line the script printed, which the updater has to pick
            // up from the installer's output.
            return line.startsWith ("Auto update install failed: installer: Error - the package is damaged.");
        }))
        << lines.joinIntoString ("\n");

    const juce::File installedFrom (juce::StringArray::fromTokens (argumentsFile.loadFileAsString(), " ", {})[1]);
    EXPECT_FALSE (installedFrom.getParentDirectory().exists());

    // The asynchronous form answers false, so the start-up dialog can say so.
    ASSERT_EQ (checkAsync(), "3.2.0");
    EXPECT_EQ (updateAsync(), std::optional<bool> (false));
    EXPECT_EQ (quitRequests, 0);
}

TEST_F (SelfUpdaterTest, AnIncompleteOrFailedDownloadIsNeverInstalled)
{
    const juce::String faults[] = { R"({"cut":true})", R"({"cut":1000})", R"({"status":500})",
        R"({"status":404,"body":"not here"})", R"({"drop":true})" };

    for (const auto& fault : faults)
    {
        server.reset();
        // The fault has no "times" limit, so it meets both the asynchronous and the blocking
        // download of this round.
        server.addFault ("/files/", juce::JSON::parse (fault));
        quitRequests = 0;

        ASSERT_EQ (checkAsync(), "3.2.0");
        EXPECT_EQ (updateAsync(), std::optional<bool> (false)) << fault;
        EXPECT_EQ (quitRequests, 0) << fault;

        // The blocking form gives up as well, and the application goes on.
        ASSERT_TRUE (updater.checkForUpdates());
        EXPECT_FALSE (updater.updateNow()) << fault;
        EXPECT_EQ (quitRequests, 0) << fault;

        // Nothing deletes these files between rounds, so an install in one round would show in the
        // later ones too.
        EXPECT_FALSE (argumentsFile.exists()) << fault;
        EXPECT_FALSE (receivedPackage.exists()) << fault;
    }
}

TEST_F (SelfUpdaterTest, AStopRequestEndsTheBlockingCheckAndDownload)
{
    struct Case
    {
        const char* name;
        const char* path;
        const char* faultJson;
    };
    // A check the server holds back, and a package that would take two minutes.
    const Case cases[] = {
        { "check", "/update/", R"({"delay": 60})" },
        { "download", "/files/", R"({"trickle": 120, "rate": 1000})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.reset();
        const bool checking = juce::String (c.name) == "check";
        // A download needs the result of a check, which has to be made before the transfer under
        // test starts.
        if (! checking)
        {
            ASSERT_TRUE (updater.checkForUpdates());
        }
        server.addFault (c.path, juce::JSON::parse (c.faultJson));

        // Both flags cross threads and are atomic. The plain result is written by the job and read
        // after the join; it starts as true so that a job that did nothing fails the test.
        std::atomic<bool> stop { false }, ended { false };
        bool result = true;
        ScopedThread job (
            [&]
            {
                const auto stopRequested = [&]
                {
                    return stop.load();
                };
                result = checking ? updater.checkForUpdates (stopRequested) : updater.updateNow (stopRequested);
                ended = true;
            },
            [&]
            {
                stop = true;
            });

        // Stopping before the request has arrived would test a transfer that had not begun.
        ASSERT_TRUE (pumpUntil ([&]
            {
                for (auto& request : server.requests())
                    if (request["path"].toString().startsWith (c.path))
                        return true;
                return false;
            }));
        stop = true;
        // The limit of 50 seconds lies below the 60 of the held check and the 120 of the slow
        // package, so an end within it comes from the stop request and not from the server.
        const bool endedBeforeTheServer = pumpUntil ([&]
            {
                return ended.load();
            },
            50000);
        job.join();

        EXPECT_TRUE (endedBeforeTheServer);
        EXPECT_FALSE (result);
        EXPECT_EQ (quitRequests, 0);
        EXPECT_FALSE (receivedPackage.exists());
    }
}

TEST_F (SelfUpdaterTest, AServerThatNeverAnswersTheHandshakeTimesOut)
{
    // A port that takes connections into its backlog and never answers:
    // the check gives up after the connect time-out of the other requests.
    juce::StreamingSocket listener;
    // Port 0 lets the system choose a free port, which is read back for the URL below.
    ASSERT_TRUE (listener.createListener (0, "127.0.0.1"));
    const auto previous = platform::PortSettings::getContentServerUrl();
    platform::PortSettings::setContentServerUrl ("https://127.0.0.1:" + juce::String (listener.getBoundPort()));

    std::atomic<bool> stop { false }, ended { false };
    bool found = true;
    ScopedThread job (
        [&]
        {
            found = updater.checkForUpdates ([&]
                {
                    return stop.load();
                });
            ended = true;
        },
        [&]
        {
            stop = true;
        });

    // The stop flag is raised after this wait, so an end within six connect time-outs is the
    // updater's own doing.
    const bool timedOut = pumpUntil ([&]
        {
            return ended.load();
        },
        AutoUpdater::connectTimeoutMs * 6);
    stop = true;
    job.join();
    // An ASSERT placed between the change of the URL and this line would return early and skip the
    // restoring.
    platform::PortSettings::setContentServerUrl (previous);

    EXPECT_TRUE (timedOut);
    EXPECT_FALSE (found);
}

TEST_F (SelfUpdaterTest, WithoutACheckThereIsNothingToDownload)
{
    // The refusal still has to arrive through the callback; silence would give an empty optional
    // here.
    EXPECT_EQ (updateAsync(), std::optional<bool> (false));
    EXPECT_EQ (quitRequests, 0);
    EXPECT_FALSE (argumentsFile.exists());
}

TEST (SelfUpdaterScript, EveryPathIsQuotedForTheShell)
{
    EXPECT_EQ (AutoUpdater::buildInstallScript (juce::File ("/usr/sbin/installer"), juce::File ("/tmp/x/Ardeno.pkg"),
                   juce::File ("/"), juce::File ("/tmp/x/Ardeno_install_out.txt")),
        "#!/bin/sh\n'/usr/sbin/installer' -pkg '/tmp/x/Ardeno.pkg' -target '/' > '/tmp/x/Ardeno_install_out.txt'\n");

    // Single quotes keep blanks, $( ), backticks and double quotes literal. A single quote inside
    // a path closes the string, adds an escaped quote and opens it again, so it's becomes
    // 'it'\''s'.
    EXPECT_EQ (AutoUpdater::buildInstallScript (juce::File ("/opt/it's/in stall"), juce::File ("/tmp/$(x)/a`b`.pkg"),
                   juce::File ("/srv/my root"), juce::File ("/tmp/\"q\"/out.txt")),
        "#!/bin/sh\n'/opt/it'\\''s/in stall' -pkg '/tmp/$(x)/a`b`.pkg' -target '/srv/my root' > '/tmp/\"q\"/out.txt'\n");
}
