/*
 * Exercises DownloadManager against the local content server, both through blockingDownload(),
 * which returns its result directly, and through startAsyncDownload(), whose completions arrive on
 * the message thread. An asynchronous test must therefore run the message loop, mostly by
 * pumpUntil(), before it can see a result. Together the tests fix what counts as success, how
 * large a reply may be, in what order queued downloads start, and what is still delivered after a
 * cancel or the manager's end. Listeners belong to the tests, which remove them before they go.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include "net/DownloadManager.h"
#include "tests/net/CurlTestSupport.h"

#include <optional>
#include <vector>

using namespace testing_support;
using Quelm::DownloadManager;

namespace
{

struct DownloadEventRecorder : DownloadManager::Listener
{
    void allDownloadsFinished() override { ++allFinished; }

    void downloadProgress (juce::URL, juce::int64 downloaded, juce::int64 total, juce::int64 sinceLast) override
    {
        reports.push_back ({ downloaded, total, sinceLast });
    }

    int allFinished = 0;
    // One entry per progress call, in the order downloaded, total, gained since the last report.
    std::vector<std::array<juce::int64, 3>> reports;
};
} // namespace

//==============================================================================
TEST (DownloadManager, DeliversResultsOnTheMessageThreadInOrderOfIds)
{
    TrustedContentServer content;
    DownloadManager manager (5000, 5000);
    DownloadEventRecorder listener;
    manager.addListener (&listener);
    // A null listener is added on purpose: the deliveries below must come through all the same.
    manager.addListener (nullptr);

    std::vector<DownloadManager::DownloadResult> results;
    auto collect = [&] (DownloadManager::DownloadResult r)
    {
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        results.push_back (std::move (r));
    };

    const auto first = manager.startAsyncDownload (content.file ("data.bin"), {}, collect);
    const auto second = manager.startAsyncDownload (content.file ("hello.txt"), {}, collect);
    // Ids count up from 1 in the order of the calls; 0 is what a blocking download carries.
    EXPECT_EQ (first, 1);
    EXPECT_EQ (second, 2);

    ASSERT_TRUE (pumpUntil ([&]
        {
            // Wait for the listener too: allDownloadsFinished() comes once for the pair, not after
            // each download, and may follow the second completion.
            return results.size() == 2 && listener.allFinished == 1;
        }));

    for (const auto& r : results)
    {
        EXPECT_TRUE (r.ok);
        EXPECT_EQ (r.httpCode, 200);
        EXPECT_EQ (r.attempts, 1);
        EXPECT_TRUE (r.error.isEmpty());

        // Matched by id, so the check does not depend on which of the two arrived first.
        const auto expected = r.downloadId == first ? content.files.binary
                                                    : juce::MemoryBlock ("Hello from the content server.\n", 31);
        EXPECT_EQ (r.data, expected);
    }

    // Each delivery reports the whole size once more.
    EXPECT_GE (listener.reports.size(), 2u);
    // The listener was declared after the manager and is destroyed first, so it has to be taken
    // out while it still exists.
    manager.removeListener (&listener);
}

TEST (DownloadManager, ReportsThrottledProgressEndingWithTheWholeBody)
{
    TrustedContentServer content;
    DownloadManager manager (5000, 5000);

    std::vector<std::array<juce::int64, 3>> reports;
    bool done = false;

    manager.startAsyncDownload (
        content.file ("data.bin"), {},
        [&] (DownloadManager::DownloadResult)
        {
            done = true;
        },
        [&] (juce::int64 d, juce::int64 t, juce::int64 s)
        {
            reports.push_back ({ d, t, s });
        });

    ASSERT_TRUE (pumpUntil ([&]
        {
            return done;
        }));
    ASSERT_FALSE (reports.empty());
    EXPECT_EQ (reports.back()[0], 300000);
    EXPECT_EQ (reports.back()[1], 300000);

    juce::int64 sum = 0;
    for (const auto& r : reports)
        sum += r[2];
    // The third figure is the gain since the report before, so the gains add up to the whole body:
    // reports at 120000 and 300000 would carry 120000 and 180000.
    EXPECT_EQ (sum, 300000);
}

TEST (DownloadManager, SendsPostDataExtraHeadersAndCookies)
{
    TrustedContentServer content;
    DownloadManager manager (3000, 1000);

    const auto result = manager.blockingDownload (content.server.urlFor ("/echo/"), "username=ann&avatar=",
        "Cookie: ardeno_session=s3cret\r\nX-Quelm: 1");
    EXPECT_EQ (result.downloadId, 0);
    // The 404 does not matter here, since the test looks at what was sent and not at what came
    // back.
    EXPECT_EQ (result.httpCode, 404);
    EXPECT_EQ (result.url.getPostData(), "username=ann&avatar=");

    const auto requests = content.requestsFor ("/echo/");
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (requests[0]["method"].toString(), "POST");
    EXPECT_EQ (requests[0]["form"]["username"].toString(), "ann");
    EXPECT_EQ (requests[0]["cookies"]["ardeno_session"].toString(), "s3cret");
    EXPECT_EQ (requests[0]["headers"]["x-quelm"].toString(), "1");
}

// What counts as success: status 200 and the whole body, whatever the transport did.
TEST (DownloadManager, JudgesEachKindOfReply)
{
    TrustedContentServer content;
    DownloadManager manager (5000, 5000);

    struct Case
    {
        const char* name;
        const char* faultJson; // on /files/<file>, or empty
        const char* file;
        bool ok;
        int httpCode;
    };

    // A 200 alone is not success: the two cut bodies and the overstated length keep that status
    // and still fail, because the body is not whole. A 204 fails though nothing went wrong in
    // transit. The code is 0 when no reply came, and 302 for six redirects, the last reply before
    // giving up.
    const Case cases[] = {
        { "plain body", "", "data.bin", true, 200 },
        { "empty body", "", "empty.bin", true, 200 },
        { "gzip decoded", R"({"gzip": true})", "data.bin", true, 200 },
        { "five redirects", R"({"redirects": 5})", "data.bin", true, 200 },
        { "error page", R"({"status": 503})", "data.bin", false, 503 },
        { "not found", "", "missing.bin", false, 404 },
        { "no content", R"({"status": 204})", "hello.txt", false, 204 },
        { "cut with stated length", R"({"cut": true})", "data.bin", false, 200 },
        { "cut with unknown length", R"({"cut": 5000, "gzip": true})", "data.bin", false, 200 },
        { "stated length too long", R"({"wrongLength": 400000})", "data.bin", false, 200 },
        { "connection dropped", R"({"drop": true})", "data.bin", false, 0 },
        { "six redirects", R"({"redirects": 6})", "data.bin", false, 302 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // One server is used for all rows, so the fault of the row before has to be cleared first.
        content.server.reset();

        if (juce::String (c.faultJson).isNotEmpty())
            content.server.addFault ("/files/" + juce::String (c.file), fault (c.faultJson));

        const auto result = manager.blockingDownload (juce::URL (content.file (c.file)));
        EXPECT_EQ (result.ok, c.ok);
        EXPECT_EQ (result.httpCode, c.httpCode);
        // A failure is reported after a single attempt, even for a dropped connection.
        EXPECT_EQ (result.attempts, 1);

        if (c.ok && juce::String (c.file) == "data.bin")
        {
            EXPECT_EQ (result.data, content.files.binary);
        }

        // Transport failures carry libcurl's text; HTTP statuses are not transport failures.
        if (c.httpCode == 200 && ! c.ok)
        {
            EXPECT_TRUE (result.error.isNotEmpty());
        }

        if (c.httpCode == 503 || c.httpCode == 404)
        {
            EXPECT_TRUE (result.error.isEmpty()) << result.error;
            EXPECT_GT (result.data.getSize(), 0u); // the error page
        }
    }
}

TEST (DownloadManager, AReplyLargerThanTheCapFailsCleanly)
{
    TrustedContentServer content;
    DownloadManager manager (5000, 5000);
    const auto size = (juce::int64) content.files.binary.getSize();

    struct Case
    {
        const char* name;
        const char* faultJson;
        juce::int64 cap;
        bool ok;
    };
    // The cap is inclusive: 300000 passes and 299999 fails. The gzip rows show that it counts
    // decoded bytes, since random data does not shrink and its compressed form would exceed 300000
    // by itself.
    const Case cases[] = {
        { "stated length at the cap", "", size, true },
        { "stated length above it", "", size - 1, false },
        { "unknown length at the cap", R"({"gzip": true})", size, true },
        { "unknown length above it", R"({"gzip": true})", size - 1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        content.server.reset();
        if (juce::String (c.faultJson).isNotEmpty())
            content.server.addFault ("/files/data.bin", fault (c.faultJson));

        manager.setMaxReplySize (c.cap);
        const auto result = manager.blockingDownload (juce::URL (content.file ("data.bin")));
        EXPECT_EQ (result.ok, c.ok);
        EXPECT_EQ (result.attempts, 1);

        if (c.ok)
        {
            EXPECT_EQ (result.data, content.files.binary);
        }
        else
        {
            EXPECT_TRUE (result.error.contains ("larger than")) << result.error;
            // An oversized reply hands out no partial data, unlike an error page, whose text is
            // kept.
            EXPECT_EQ (result.data.getSize(), 0u);
        }
    }

    // Every reply of the servers is far below the cap that is set unless changed.
    EXPECT_GE (Quelm::maxReplySize, 64 * 1024 * 1024);
}

TEST (DownloadManager, RefusesRedirectsAwayFromHttps)
{
    TrustedContentServer content;
    DownloadManager manager (5000, 5000);
    TempFolder temp;
    const auto secret = temp / "secret.txt";
    secret.replaceWithText ("not for the server");

    const auto plainHttp = "http://127.0.0.1:" + juce::String (content.server.port()) + "/files/hello.txt";
    content.server.addFault ("/a", juce::JSON::parse ("{\"redirectTo\": \"" + plainHttp + "\"}"));
    content.server.addFault ("/b", juce::JSON::parse ("{\"redirectTo\": \"file://" + secret.getFullPathName() + "\"}"));

    for (const auto* path : { "/a", "/b" })
    {
        const auto result = manager.blockingDownload (juce::URL (content.server.urlFor (path)));
        EXPECT_FALSE (result.ok);
        // The status is that of the redirect itself, the last reply received; the refusal to
        // follow it shows in ok and in the error text.
        EXPECT_EQ (result.httpCode, 302);
        EXPECT_FALSE (result.data.toString().contains ("not for the server"));
        EXPECT_TRUE (result.error.contains ("[" + juce::String ((int) CURLE_UNSUPPORTED_PROTOCOL) + "]")) << result.error;
    }

    EXPECT_EQ (content.requestsFor ("/files/hello.txt").size(), 0);
}

TEST (DownloadManager, RefusesAServerWhoseAuthorityIsNotTrusted)
{
    ServedFiles files;
    ContentServer server ({}, files.root.get());
    TempFolder temp;
    ScopedExtraCa noExtraAuthority (temp / "missing.pem");
    DownloadManager manager (5000, 5000);

    const auto result = manager.blockingDownload (juce::URL (server.urlFor ("/files/hello.txt")));
    EXPECT_FALSE (result.ok);
    // The TLS handshake fails before any HTTP is exchanged, so there is no status to report and
    // the server records no request.
    EXPECT_EQ (result.httpCode, 0);
    EXPECT_EQ (result.attempts, 1);
    EXPECT_TRUE (result.error.containsIgnoreCase ("certificate")) << result.error;
    EXPECT_EQ (server.requests().size(), 0);
}

// libcurl gives up on a body slower than 100 bytes a second for 10 seconds.
TEST (DownloadManager, AbortsATricklingBody)
{
    TrustedContentServer content;
    content.server.addFault ("/files/hello.txt", fault (R"({"trickle": 30, "rate": 1})"));
    DownloadManager manager (5000, 5000);

    const auto result = manager.blockingDownload (juce::URL (content.file ("hello.txt")));
    EXPECT_FALSE (result.ok);
    // The headers came in time, so the status is 200 although the body did not complete. The file
    // has 31 bytes, and fewer have arrived.
    EXPECT_EQ (result.httpCode, 200);
    EXPECT_LT (result.data.getSize(), 31u);
    EXPECT_TRUE (result.error.contains ("[" + juce::String ((int) CURLE_OPERATION_TIMEDOUT) + "]")) << result.error;
}

TEST (DownloadManager, QueuesBeyondTheLimitAndStartsInOrder)
{
    TrustedContentServer content;
    content.server.addFault ("/files/hello.txt", fault (R"({"delay": 60})"));
    DownloadManager manager (5000, 5000);
    manager.setConcurrentDownloadLimit (1);
    DownloadEventRecorder listener;
    manager.addListener (&listener);

    std::vector<int> delivered;
    auto note = [&] (DownloadManager::DownloadResult r)
    {
        delivered.push_back (r.downloadId);
    };

    const auto slow = manager.startAsyncDownload (content.file ("hello.txt"), {}, note);
    const auto next = manager.startAsyncDownload (content.file ("data.bin"), {}, note);
    const auto last = manager.startAsyncDownload (content.file ("empty.bin"), {}, note);

    ASSERT_TRUE (pumpUntil ([&]
        {
            return content.requestsFor ("/files/hello.txt").size() == 1;
        }));
    // Nothing can signal that a download did not start, so the loop runs for 200 ms to give a
    // wrongly started one time to show up at the server.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (content.requestsFor ("/files/data.bin").size(), 0);

    // Cancelling the running one frees its slot; the others follow in order.
    manager.cancelDownload (slow);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return delivered.size() == 2;
        }));
    // The slow id is missing: a cancelled download is not delivered, and the listener still hears
    // only once that all have finished.
    EXPECT_EQ (delivered, (std::vector<int> { next, last }));
    EXPECT_EQ (listener.allFinished, 1);
    manager.removeListener (&listener);
}

TEST (DownloadManager, CancellingADownloadWhoseThreadEndedFreesItsSlot)
{
    TrustedContentServer content;
    DownloadManager manager (5000, 5000);
    manager.setConcurrentDownloadLimit (1);
    DownloadEventRecorder listener;
    manager.addListener (&listener);

    int completions = 0;
    const auto first = manager.startAsyncDownload (content.file ("hello.txt"), {},
        [&] (DownloadManager::DownloadResult)
        {
            ++completions;
        });

    // Let its thread finish without running the message loop, so that its
    // delivery is still waiting when it is cancelled.
    for (int i = 0; i < 500 && content.requestsFor ("/files/hello.txt").isEmpty(); ++i)
        juce::Thread::sleep (10);
    // The server has recorded the request, but the download thread still has to read the reply and
    // end. The pause gives it time for that; the loop above waits about 5 seconds at most (500
    // times 10 ms).
    juce::Thread::sleep (300);

    manager.cancelDownload (first);
    // The message loop has not run since the cancel, so the listener was called from within
    // cancelDownload() itself.
    EXPECT_EQ (listener.allFinished, 1);

    bool secondDone = false;
    // With a limit of one, this download can start only if the cancelled one gave its slot back.
    manager.startAsyncDownload (content.file ("data.bin"), {},
        [&] (DownloadManager::DownloadResult r)
        {
            secondDone = r.ok;
        });

    EXPECT_TRUE (pumpUntil ([&]
        {
            return secondDone;
        }));
    // The loop has run by now, so the first delivery had its chance and was dropped.
    EXPECT_EQ (completions, 0);
    manager.removeListener (&listener);
}

TEST (DownloadManager, CancelAllAndDestructionDeliverNothing)
{
    TrustedContentServer content;
    content.server.addFault ("/files/hello.txt", fault (R"({"delay": 60})"));
    DownloadEventRecorder listener;
    int completions = 0;
    auto count = [&] (DownloadManager::DownloadResult)
    {
        ++completions;
    };

    {
        DownloadManager manager (5000, 30000);
        manager.addListener (&listener);
        manager.startAsyncDownload (content.file ("hello.txt"), {}, count);
        manager.startAsyncDownload (content.file ("hello.txt"), {}, count);
        ASSERT_TRUE (pumpUntil ([&]
            {
                return content.requestsFor ("/files/hello.txt").size() == 2;
            }));

        manager.cancelAllDownloads();
        // Cancelling everything is silent, whereas cancelling the last single download does call
        // allDownloadsFinished().
        EXPECT_EQ (listener.allFinished, 0);

        // The manager can be used again after cancelAllDownloads(). The server's record is not
        // cleared, so this request is its third.
        manager.startAsyncDownload (content.file ("hello.txt"), {}, count);
        ASSERT_TRUE (pumpUntil ([&]
            {
                return content.requestsFor ("/files/hello.txt").size() == 3;
            }));
        manager.removeListener (&listener);
        // The manager goes while its request waits for the server.
    }

    // Runs what may still be queued from the manager that is gone, so a late delivery would show
    // up in the counts.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_EQ (completions, 0);
    EXPECT_EQ (listener.allFinished, 0);
}

TEST (DownloadManager, ACompletionMayDeleteTheManagerItRunsIn)
{
    TrustedContentServer content;
    auto manager = std::make_unique<DownloadManager> (5000, 5000);
    juce::String seen;

    // The captured text is read after the manager, and the download that
    // held this function, are gone.
    const juce::String label ("completion state kept alive");
    manager->startAsyncDownload (content.file ("hello.txt"), {}, [&manager, &seen, label] (DownloadManager::DownloadResult r)
        {
            // Destroys the manager, and with it the download that holds this function, while the
            // function is still running. label is a copy kept in the function's own state, so the
            // next line works only if that state outlives the manager; manager and seen refer to
            // variables of the test.
            manager.reset();
            seen = label + (r.ok ? " ok" : " failed");
        });

    // Both assignments happen within one callback on the message thread, so seen is set by the
    // time this wait finds the manager null.
    ASSERT_TRUE (pumpUntil ([&]
        {
            return manager == nullptr;
        }));
    EXPECT_EQ (seen, "completion state kept alive ok");
}
