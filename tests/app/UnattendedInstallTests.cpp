#include <gtest/gtest.h>

#include "support/Crc32c.h"
#include "support/JsonFile.h"
#include "tests/app/ApplicationProcess.h"
#include "tests/demo/DemoCatalogue.h"
#include "tests/servers/TestServers.h"

#include <algorithm>
#include <string>
#include <vector>

// The built application, run unattended from the command line against the
// local servers, as a script on a machine without a screen would run it.

namespace
{
using app_tests::ApplicationProcess;
using namespace testing_support;

constexpr const char* demoUser = "demo@quelm.test";
constexpr const char* demoPassword = "correct horse battery";

class UnattendedInstall : public ::testing::Test
{
protected:
    void SetUp() override
    {
        catalogue = demo_catalogue::make (demo.get(), {}, demoPassword);
        ASSERT_TRUE (catalogue.isObject());

        // The files come over HTTP/2 from nghttpd, as from the content network.
        files = std::make_unique<Http2FileServer> (demo / "static");
        catalogue.getDynamicObject()->setProperty ("fileBase", files->url());
        server = std::make_unique<ContentServer> (catalogue, demo / "static");
    }

    std::map<std::string, std::string> environment (const juce::String& serverUrl) const
    {
        return { { "QUELM_ROOT", root.get().getFullPathName().toStdString() },
            { "QUELM_SERVER_URL", serverUrl.toStdString() },
            { "QUELM_ACCOUNT_URL", serverUrl.toStdString() },
            { "QUELM_EXTRA_CA", TestCertificates::get().caFile.getFullPathName().toStdString() },
            { "DISPLAY", "" } };
    }

    ApplicationProcess::Result install (const juce::String& user, const juce::String& password, int timeoutMs = 120000)
    {
        return ApplicationProcess::run ({ "--install_all", "--username", user, "--password", password },
            environment (server->url()), timeoutMs);
    }

    TempFolder demo, root;
    juce::var catalogue;
    std::unique_ptr<Http2FileServer> files;
    std::unique_ptr<ContentServer> server;
};

TEST_F (UnattendedInstall, InstallsEveryExpansionFromAnEmptyRootAndVerifiesIt)
{
    const auto run = install (demoUser, demoPassword);

    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("Unattended install: queued 5 product(s)")) << run.output;
    EXPECT_TRUE (run.output.contains ("Unattended install: skipping Pelorin (installer)")) << run.output;
    EXPECT_TRUE (run.output.contains ("Unattended install: finished")) << run.output;
    EXPECT_FALSE (run.output.contains (demoPassword)) << "the password is never written out";

    // Every file of every expansion is in its family's library folder with
    // the size and checksum its list gives.
    int checked = 0;
    for (const auto& product : demo_catalogue::allProducts (catalogue["owned"]))
    {
        if (product["CATEGORY"] == juce::var ("main"))
            continue;

        const auto family = product["FAMILY"].toString().toLowerCase();
        const Quelm::JsonFile familySettings (root / ("Users/Shared/Quelm/" + family + "/settings.json"));
        const auto library = familySettings.get<juce::String> ("/library_folder", {});
        ASSERT_TRUE (juce::File::isAbsolutePath (library)) << family;

        for (const auto& entry : *catalogue["fileLists"][juce::Identifier (product["PRODUCT_ID"].toString())]["files"].getArray())
        {
            const auto name = entry["NAME"].toString().fromFirstOccurrenceOf ("/", false, false);
            const auto file = juce::File (library).getChildFile (name);
            juce::MemoryBlock data;
            ASSERT_TRUE (file.loadFileAsData (data)) << file.getFullPathName();
            EXPECT_EQ ((juce::int64) data.getSize(), (juce::int64) entry["SIZE"]) << name;
            EXPECT_EQ ((juce::int64) Quelm::crc32c (data), (juce::int64) entry["CRC32C"]) << name;
            ++checked;
        }
    }
    EXPECT_GT (checked, 50);

    // A second run finds everything in place.
    const auto again = install (demoUser, demoPassword);
    EXPECT_EQ (again.exitCode, 0) << again.output;
    EXPECT_TRUE (again.output.contains ("Unattended install: everything is already up to date")) << again.output;
}

TEST_F (UnattendedInstall, ThePasswordLeavesTheProcessListOnceRead)
{
    // The sign-in is held back, so the run is still there to be looked at.
    server->addFault ("/login/", juce::JSON::parse (R"({"delay": 20})"));
    const std::string password (demoPassword);
    bool hidden = false;
    std::vector<std::string> seen;

    const auto run = ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", demoPassword },
        environment (server->url()), 60000, [&] (pid_t pid)
        {
            // What "ps" shows every user of the machine.
            juce::MemoryBlock bytes;
            juce::File ("/proc/" + juce::String (pid) + "/cmdline").loadFileAsData (bytes);
            const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());
            seen.clear();
            for (size_t start = 0; start < text.size();)
            {
                const auto end = text.find ('\0', start);
                seen.push_back (text.substr (start, end - start));
                start = end == std::string::npos ? text.size() : end + 1;
            }

            const auto option = std::find (seen.begin(), seen.end(), "--password");
            hidden = option != seen.end() && std::next (option) != seen.end()
                     && *std::next (option) == std::string (password.size(), 'x');
            return hidden;
        });

    EXPECT_TRUE (hidden) << run.output;
    EXPECT_EQ (std::find (seen.begin(), seen.end(), password), seen.end());
}

TEST_F (UnattendedInstall, AWrongPasswordEndsWithTheServersMessage)
{
    const auto run = install (demoUser, "wrong password 123");

    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("Sign in failed: The e-mail address or the password is not correct."))
        << run.output;
    EXPECT_FALSE (run.output.contains ("wrong password 123")) << "the password is never written out";
    EXPECT_FALSE (root.get().getChildFile ("Library/Audio/Presets").exists()) << "nothing was installed";
}

TEST_F (UnattendedInstall, AnUnreachableServerEndsWithinTheTimeOut)
{
    // A port that was free a moment ago: nothing answers there.
    const auto port = server->port();
    server.reset();

    const auto run = ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", demoPassword },
        environment ("https://127.0.0.1:" + juce::String (port)), 60000);

    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_LT (run.seconds, 30.0);
    EXPECT_TRUE (run.output.fromFirstOccurrenceOf ("Sign in failed: ", false, false).contains ("127.0.0.1"))
        << run.output;
}

TEST_F (UnattendedInstall, WithoutAnAccountOrStoredSignInNothingWaitsForAPerson)
{
    const auto run = ApplicationProcess::run ({ "--install_all", "--username", demoUser }, environment (server->url()));

    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("Sign in failed: no stored sign-in")) << run.output;
}

TEST_F (UnattendedInstall, AHeadlessRunStartsNoDesktopHelperAndLeavesTheHomeFolderAlone)
{
    // JUCE's dark-mode query would run gsettings, which makes the user's
    // dconf cache below the home folder when no runtime folder is set.
    TempFolder home;
    auto variables = environment (server->url());
    variables["HOME"] = home.get().getFullPathName().toStdString();
    variables["XDG_RUNTIME_DIR"] = "";
    variables["XDG_CACHE_HOME"] = "";
    variables["XDG_CONFIG_HOME"] = "";

    const auto run = ApplicationProcess::run ({ "--install_all", "--username", demoUser, "--password", "wrong password 123" },
        variables);

    EXPECT_EQ (run.exitCode, 1) << run.output;
    juce::StringArray written;
    for (auto& entry : home.get().findChildFiles (juce::File::findFilesAndDirectories, true))
        written.add (entry.getRelativePathFrom (home.get()));
    EXPECT_TRUE (written.isEmpty()) << written.joinIntoString (", ");
}

TEST_F (UnattendedInstall, WithoutADisplayOnlyTheUnattendedInstallRuns)
{
    const auto run = ApplicationProcess::run ({}, environment (server->url()), 30000);

    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("No display")) << run.output;
}

TEST_F (UnattendedInstall, ASecondInstanceEndsAtOnceAndSilently)
{
    // The first instance waits for its sign-in reply while the second starts.
    server->addFault ("/login/", juce::JSON::parse (R"({ "delay": 8 })"));

    std::unique_ptr<ApplicationProcess::Result> first;
    std::thread firstRun ([&]
        {
            first = std::make_unique<ApplicationProcess::Result> (install (demoUser, "wrong password 123"));
        });

    // The first holds the lock once its sign-in request has reached the server.
    ASSERT_TRUE (pumpUntil ([&]
        {
            for (auto& request : server->requests())
                if (request["path"].toString().startsWith ("/login/"))
                    return true;
            return false;
        },
        30000));

    const auto second = install (demoUser, demoPassword, 30000);
    firstRun.join();

    EXPECT_EQ (second.exitCode, 0) << second.output;
    EXPECT_FALSE (second.output.contains (" - ")) << "no log line: " << second.output;
    EXPECT_LT (second.seconds, 5.0);
    EXPECT_EQ (first->exitCode, 1) << first->output;
}
} // namespace
