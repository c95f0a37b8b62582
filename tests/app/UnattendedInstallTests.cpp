#include <gtest/gtest.h>

#include "tests/app/ApplicationProcess.h"
#include "tests/demo/DemoCatalogue.h"
#include "tests/servers/TestServers.h"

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
    std::unique_ptr<ContentServer> server;
};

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
