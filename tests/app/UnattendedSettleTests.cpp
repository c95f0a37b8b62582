#include "tests/app/MainComponentFixture.h"

#include "support/WaitScale.h"
#include "tests/support/LogCapture.h"

// An unattended run in this process, with the long waits shrunk by one
// factor: the server's pauses and the run's time-outs keep their proportions.

namespace
{
using app_tests::MainComponentFixture;
using testing_support::pumpUntil;

class UnattendedSettle : public MainComponentFixture
{
protected:
    void SetUp() override
    {
        MainComponentFixture::SetUp();

        // A plug-in of its own family, which no unattended run installs:
        // the run waits for its product data, checks it and ends.
        const auto account = juce::JSON::parse (R"({
            "users": [ { "username": "demo@quelm.test", "password": "correct horse battery",
                         "firstname": "Demo", "fullname": "Demo User" } ],
            "owned": {
                "families": [ "ORVANT" ],
                "familyNames": { "ORVANT": "Orvant" },
                "categories": { "ORVANT": [ "main" ] },
                "data": { "ORVANT": { "main": [ { "PRODUCT_ID": 3001, "FAMILY": "ORVANT", "CATEGORY": "main",
                    "DISPLAY_NAME": "Orvant", "VERSION": "1.0.4", "HAS_CONTENT": false,
                    "RELEASEDATE": "2024-04-16", "LAST_MODIFICATION": "2024-04-16 10:00:00" } ] } },
                "auto-downloads": [], "delete-list": [], "rename-list": [] },
            "fileLists": { "3001": { "files": [], "urls": {}, "total_length": 0 } } })");
        ASSERT_TRUE (account.isObject());
        server->setCatalogue (account);
        Quelm::WaitScale::setForTests (0.01);
    }

    void TearDown() override
    {
        MainComponentFixture::TearDown();
        Quelm::WaitScale::setForTests (1.0);
    }
};

// Four "later" answers at the longest pause a server may ask for, then the
// data: every request was answered, so the run waits them out and ends well.
TEST_F (UnattendedSettle, AServerThatSaysLaterFourTimesIsWaitedFor)
{
    server->addFault ("/products/list/mac/3001.json",
        juce::JSON::parse (R"({ "status": 503, "times": 4, "delay": 0.05, "headers": [ [ "Retry-After", "30" ] ] })"));
    const testing_support::LogCapture log;

    start ({ "--install_all", "--username", demoUser, "--password", demoPassword }, false);

    ASSERT_TRUE (pumpUntil ([&]
        {
            return exitCode.has_value();
        },
        60000));
    EXPECT_EQ (*exitCode, 0) << log.lines().joinIntoString ("\n");
    ASSERT_TRUE (main->getVerdict().has_value());
    EXPECT_FALSE (main->getVerdict()->text.contains ("did not arrive")) << main->getVerdict()->text;

    int dataRequests = 0;
    for (const auto& request : server->requests())
        dataRequests += request["path"].toString().startsWith ("/products/list/mac/3001.json") ? 1 : 0;
    EXPECT_EQ (dataRequests, 5);
}
} // namespace
