#include "tests/app/MainComponentFixture.h"

#include "support/WaitScale.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedRaceHook.h"

#include <atomic>
#include <memory>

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
// One product's list held while it is read: the other product's is read and
// checked meanwhile, and the run's last line names the one still held.
TEST_F (UnattendedSettle, AListStillBeingReadHoldsBackNoOtherCheckAndIsNamed)
{
    const auto account = juce::JSON::parse (R"({
        "users": [ { "username": "demo@quelm.test", "password": "correct horse battery",
                     "firstname": "Demo", "fullname": "Demo User" } ],
        "owned": {
            "families": [ "ORVANT", "VARDEN" ],
            "familyNames": { "ORVANT": "Orvant", "VARDEN": "Varden" },
            "categories": { "ORVANT": [ "main" ], "VARDEN": [ "main" ] },
            "data": {
                "ORVANT": { "main": [ { "PRODUCT_ID": 3001, "FAMILY": "ORVANT", "CATEGORY": "main",
                    "DISPLAY_NAME": "Orvant", "VERSION": "1.0.4", "HAS_CONTENT": false,
                    "RELEASEDATE": "2024-04-16", "LAST_MODIFICATION": "2024-04-16 10:00:00" } ] },
                "VARDEN": { "main": [ { "PRODUCT_ID": 3002, "FAMILY": "VARDEN", "CATEGORY": "main",
                    "DISPLAY_NAME": "Varden", "VERSION": "2.0.1", "HAS_CONTENT": false,
                    "RELEASEDATE": "2024-04-16", "LAST_MODIFICATION": "2024-04-16 10:00:00" } ] } },
            "auto-downloads": [], "delete-list": [], "rename-list": [] },
        "fileLists": { "3001": { "files": [], "urls": {}, "total_length": 0 },
                       "3002": { "files": [], "urls": {}, "total_length": 0 } } })");
    ASSERT_TRUE (account.isObject());
    server->setCatalogue (account);

    // The time-out that ends the run gets room enough for Varden's check
    // under any load: it restarts with every step of that check.
    Quelm::WaitScale::setForTests (0.05);

    // Varden's list is read only once Orvant's is held, whichever came first;
    // each wait is bounded, so that a reading that cannot go on ends the test.
    struct ListReadingHold
    {
        std::atomic<bool> orvantHeld { false };
        juce::WaitableEvent orvantReached { true };
        juce::WaitableEvent released { true };
    };

    const auto hold = std::make_shared<ListReadingHold>();
    const testing_support::ScopedRaceHook hook ([hold] (const char* step, const juce::String& detail)
        {
            if (juce::String (step) != "file-list-read")
                return;

            if (detail == "3001")
            {
                hold->orvantHeld = true;
                hold->orvantReached.signal();
                hold->released.wait (60000);
            }
            else if (detail == "3002")
            {
                hold->orvantReached.wait (60000);
            }
        });
    const juce::ScopeGuard release { [hold]
        {
            hold->released.signal();
        } };

    const testing_support::LogCapture log;
    start ({ "--install_all", "--username", demoUser, "--password", demoPassword }, false);

    ASSERT_TRUE (pumpUntil ([&]
        {
            return exitCode.has_value();
        },
        90000));
    EXPECT_TRUE (hold->orvantHeld.load());
    EXPECT_EQ (*exitCode, 1);
    EXPECT_EQ (main->getProductManager().getRunCheck (3002), ProductManager::RunCheck::checked);
    ASSERT_TRUE (main->getVerdict().has_value());
    EXPECT_TRUE (main->getVerdict()->text.contains ("still being read")) << main->getVerdict()->text;
    EXPECT_TRUE (main->getVerdict()->text.contains ("Orvant")) << main->getVerdict()->text;
    EXPECT_FALSE (main->getVerdict()->text.contains ("Varden")) << main->getVerdict()->text;
}
} // namespace
