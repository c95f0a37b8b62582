#include <gtest/gtest.h>

#include <curl/curl.h>

#include "net/MultiplexedCurl.h"
#include "tests/net/CurlTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedThread.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <set>

using namespace testing_support;
using Quelm::MultiplexedCurl;

namespace
{

juce::MemoryBlock transferBytes (const MultiplexedCurl::Transfer& t) { return { t.data.data(), t.data.size() }; }

/** What one transfer's callback saw. */
struct Outcome
{
    int retries = 0; // calls made after a retry was set up
    int finals = 0;
    bool ok = false;
    int attempts = -1;
    int httpStatus = 0;
    juce::String error;
    juce::MemoryBlock data;
    juce::String responseHeaders;
};

/** Adds a transfer whose outcome lands in outcomes[name]. */
void addRecorded (MultiplexedCurl& curl, std::map<juce::String, Outcome>& outcomes, const juce::String& name,
    const juce::String& url, const juce::String& headers = {})
{
    curl.addTransfer (
        juce::URL (url), [&outcomes, name] (MultiplexedCurl::Transfer& t)
        {
            auto& o = outcomes[name];

            if (t.finished)
            {
                ++o.finals;
                o.ok = t.ok;
                o.attempts = t.attempts;
                o.httpStatus = t.httpStatus;
                o.error = t.error;
                o.data = transferBytes (t);
                o.responseHeaders = t.responseHeaders;
            }
            else if (t.data.empty())
            {
                // Chunks always bring bytes: an empty transfer here is a retry being set up.
                ++o.retries;
                EXPECT_FALSE (t.ok);
                EXPECT_EQ (t.bytesReceived, 0);
            }
        },
        headers);
}
} // namespace

//==============================================================================
TEST (MultiplexedCurl, RetriesFailedTriesUpToMaxAttempts)
{
    TrustedContentServer content;
    for (const auto* name : { "always503.bin", "twice503.bin", "dropped.bin" })
        content.files.root.get().getChildFile (name).replaceWithData (content.files.binary.getData(), content.files.binary.getSize());

    content.server.addFault ("/files/always503.bin", fault (R"({"status": 503})"));
    content.server.addFault ("/files/twice503.bin", fault (R"({"status": 503, "times": 2})"));
    content.server.addFault ("/files/dropped.bin", fault (R"({"drop": true, "times": 1})"));

    MultiplexedCurl curl (8);
    curl.maxAttempts = 5;
    std::vector<int> askedAbout;
    curl.statusHandler = [&] (int status)
    {
        askedAbout.push_back (status);
        return false;
    };

    std::map<juce::String, Outcome> outcomes;
    for (const auto* name : { "always503.bin", "twice503.bin", "dropped.bin" })
        addRecorded (curl, outcomes, name, content.file (name));

    EXPECT_TRUE (curl.run());

    const auto& always = outcomes["always503.bin"];
    EXPECT_EQ (always.retries, 4);
    EXPECT_EQ (always.finals, 1);
    EXPECT_FALSE (always.ok);
    EXPECT_EQ (always.attempts, 5);
    EXPECT_EQ (always.error, "HTTP Error 503");
    EXPECT_EQ (content.requestsFor ("/files/always503.bin").size(), 5);

    // A later try that succeeds holds only its own bytes and clears the error.
    const auto& twice = outcomes["twice503.bin"];
    EXPECT_EQ (twice.retries, 2);
    EXPECT_TRUE (twice.ok);
    EXPECT_EQ (twice.attempts, 2);
    EXPECT_TRUE (twice.error.isEmpty());
    EXPECT_EQ (twice.data, content.files.binary);

    // A failure without an HTTP status is retried without asking the handler.
    // (On a reused connection libcurl may already have retried it itself.)
    const auto& dropped = outcomes["dropped.bin"];
    EXPECT_TRUE (dropped.ok);
    EXPECT_LE (dropped.attempts, 1);
    EXPECT_EQ (content.requestsFor ("/files/dropped.bin").size(), 2);
    EXPECT_EQ (std::count (askedAbout.begin(), askedAbout.end(), 0), 0);
    EXPECT_EQ (askedAbout, (std::vector<int> (7, 503))); // every HTTP failure, the last one too
}

TEST (MultiplexedCurl, AFailedTryIsRepeatedAfterAPauseThatGrowsWhileOthersGoOn)
{
    TrustedContentServer content;
    content.files.root.get().getChildFile ("thrice503.bin").replaceWithData (content.files.binary.getData(), content.files.binary.getSize());
    content.server.addFault ("/files/thrice503.bin", fault (R"({"status": 503, "times": 3})"));

    MultiplexedCurl curl (1); // the one slot is not held by the transfer that waits
    curl.maxAttempts = 4;
    curl.retryPauseMs = 200;

    std::map<juce::String, Outcome> outcomes;
    addRecorded (curl, outcomes, "failing", content.file ("thrice503.bin"));
    addRecorded (curl, outcomes, "other", content.file ("hello.txt"));
    EXPECT_TRUE (curl.run());

    const auto& failing = outcomes["failing"];
    EXPECT_TRUE (failing.ok) << failing.error;
    EXPECT_EQ (failing.retries, 3);
    EXPECT_EQ (failing.data, content.files.binary);
    EXPECT_TRUE (outcomes["other"].ok);

    // 0.2 s, 0.4 s and 0.8 s at least; the other transfer went during the first pause.
    const auto asked = content.requestsFor ("/files/thrice503.bin");
    ASSERT_EQ (asked.size(), 4);
    for (int i = 1; i < 4; ++i)
        EXPECT_GE ((double) asked[i]["time"] - (double) asked[i - 1]["time"], 0.1 * (1 << i)) << i;

    const auto other = content.requestsFor ("/files/hello.txt");
    ASSERT_EQ (other.size(), 1);
    EXPECT_LT ((double) other[0]["time"], (double) asked[1]["time"]);
}

// A busy server's Retry-After sets the next pause, within the bound; a reply
// without one that can be read pauses as any failure does.
TEST (MultiplexedCurl, AServerThatSaysWhenToComeBackIsAskedAgainThenWithinTheBound)
{
    struct PauseCase
    {
        const char* what;
        int maxRetryAfterMs;
        int failures;
        juce::int64 retryAfterSeconds;
        juce::int64 pauseMs;
    };
    const PauseCase pauses[] = {
        { "one second asked", 30000, 1, 1, 1000 },
        { "asked after three failures", 30000, 3, 2, 2000 },
        { "the bound itself", 30000, 1, 30, 30000 },
        { "an hour asked", 30000, 1, 3600, 30000 },
        { "the largest number asked", 30000, 1, std::numeric_limits<juce::int64>::max(), 30000 },
        { "none that could be read", 30000, 3, 0, 800 },
        { "a date gone by", 30000, 1, -5, 200 },
        { "read only when asked to", 0, 2, 5, 400 },
        { "a bound below a second", 500, 1, 1, 500 },
    };

    for (const auto& c : pauses)
    {
        SCOPED_TRACE (c.what);
        MultiplexedCurl curl (1);
        curl.retryPauseMs = 200;
        curl.maxRetryAfterMs = c.maxRetryAfterMs;
        EXPECT_EQ (curl.pauseBeforeNextTry (c.failures, c.retryAfterSeconds), c.pauseMs);
    }

    // Over the wire: the growing pause would be a millisecond.
    TrustedContentServer content;
    content.files.root.get().getChildFile ("busy.bin").replaceWithData (content.files.binary.getData(), content.files.binary.getSize());
    content.server.addFault ("/files/busy.bin", fault (R"({"status": 429, "times": 1, "headers": [["Retry-After", "1"]]})"));

    MultiplexedCurl curl (1);
    curl.maxAttempts = 2;
    curl.retryPauseMs = 1;
    curl.maxRetryAfterMs = 30000;

    std::map<juce::String, Outcome> outcomes;
    addRecorded (curl, outcomes, "busy", content.file ("busy.bin"));
    EXPECT_TRUE (curl.run());

    const auto& busy = outcomes["busy"];
    EXPECT_TRUE (busy.ok) << busy.error;
    EXPECT_EQ (busy.attempts, 1);
    EXPECT_EQ (busy.data, content.files.binary);

    const auto asked = content.requestsFor ("/files/busy.bin");
    ASSERT_EQ (asked.size(), 2);
    EXPECT_GE ((double) asked[1]["time"] - (double) asked[0]["time"], 0.9);
}

TEST (MultiplexedCurl, ABodyLargerThanTheCapFailsWithoutAnotherTry)
{
    TrustedContentServer content;
    MultiplexedCurl curl (8);
    curl.maxAttempts = 5;
    curl.maxBodySize = (juce::int64) content.files.binary.getSize() - 1;

    std::map<juce::String, Outcome> outcomes;
    addRecorded (curl, outcomes, "large", content.file ("data.bin"));
    addRecorded (curl, outcomes, "small", content.file ("hello.txt"));
    EXPECT_TRUE (curl.run());

    const auto& large = outcomes["large"];
    EXPECT_EQ (large.finals, 1);
    EXPECT_FALSE (large.ok);
    EXPECT_EQ (large.retries, 0);
    EXPECT_TRUE (large.error.contains ("larger than")) << large.error;
    EXPECT_EQ (content.requestsFor ("/files/data.bin").size(), 1);
    EXPECT_TRUE (outcomes["small"].ok);
}

// One transfer given up fails the job, whose abort check then ends the whole run.
TEST (MultiplexedCurl, AForbiddenTransferIsGivenUpAndEndsTheRunAtOnce)
{
    TrustedContentServer content;
    content.files.root.get().getChildFile ("forbidden.bin").replaceWithText ("no");
    content.server.addFault ("/files/forbidden.bin", fault (R"({"status": 403})"));
    content.server.addFault ("/files/hello.txt", fault (R"({"delay": 60})"));

    MultiplexedCurl curl (8);
    curl.maxAttempts = 5;
    curl.statusHandler = [] (int status)
    {
        return status == 403;
    };
    bool failed = false;
    curl.abortCheck = [&]
    {
        return failed;
    };

    std::map<juce::String, Outcome> outcomes;
    for (int i = 0; i < 3; ++i)
        addRecorded (curl, outcomes, "slow" + juce::String (i), content.file ("hello.txt") + "?n=" + juce::String (i));

    curl.addTransfer (juce::URL (content.file ("forbidden.bin")), [&] (MultiplexedCurl::Transfer& t)
        {
            if (t.finished && ! t.ok)
            {
                failed = true;
                outcomes["forbidden"].attempts = t.attempts;
                outcomes["forbidden"].error = t.error;
            }
        });

    // The slow replies come only after a minute; the run must not wait for them.
    EXPECT_TRUE (curl.run());

    EXPECT_TRUE (failed);
    EXPECT_EQ (outcomes["forbidden"].attempts, 1);
    EXPECT_EQ (outcomes["forbidden"].error, "HTTP Error 403");
    EXPECT_EQ (content.requestsFor ("/files/forbidden.bin").size(), 1);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (outcomes["slow" + juce::String (i)].finals, 0); // dropped without a final call

    // The downloader is ready for the next batch.
    failed = false;
    addRecorded (curl, outcomes, "after", content.file ("data.bin"));
    curl.run();
    EXPECT_TRUE (outcomes["after"].ok);
}

TEST (MultiplexedCurl, CarriesOutTransfersAddedWhileOthersRun)
{
    TrustedContentServer content;
    content.server.addFault ("/files/empty.bin", fault (R"({"delay": 2})"));

    MultiplexedCurl curl (1); // one at a time: every transfer is fed after an earlier one ended
    std::map<juce::String, Outcome> outcomes;

    for (int i = 0; i < 5; ++i)
        addRecorded (curl, outcomes, "queued" + juce::String (i), content.file ("hello.txt") + "?q=" + juce::String (i));

    // From a callback, on the run's own thread.
    curl.addTransfer (juce::URL (content.file ("data.bin")), [&] (MultiplexedCurl::Transfer& t)
        {
            if (t.finished)
                addRecorded (curl, outcomes, "fromCallback", content.file ("hello.txt") + "?from=callback");
        });

    // From another thread, while the slow transfer keeps the run going.
    std::atomic<bool> slowStarted { false };
    addRecorded (curl, outcomes, "slow", content.file ("empty.bin"));

    testing_support::ScopedThread adder ([&]
        {
            for (int i = 0; i < 1000 && content.requestsFor ("/files/empty.bin").isEmpty(); ++i)
                juce::Thread::sleep (5);
            addRecorded (curl, outcomes, "fromThread", content.file ("hello.txt") + "?from=thread");
            slowStarted = true;
        });

    curl.run();
    adder.join();
    EXPECT_TRUE (slowStarted);

    for (const auto& name : { "queued0", "queued1", "queued2", "queued3", "queued4", "fromCallback", "fromThread", "slow" })
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (outcomes[name].finals, 1);
        EXPECT_TRUE (outcomes[name].ok);
    }
}

TEST (MultiplexedCurl, DownloadsOverHttp2WithAtMostTheStreamLimitInFlight)
{
    TempFolder docRoot;
    std::vector<juce::MemoryBlock> contents;

    // Mixed sizes, so that buffers handed on from finished transfers are
    // sometimes too small and sometimes too large for the next one.
    for (int i = 0; i < 24; ++i)
    {
        contents.push_back (randomBytes ((size_t) (1 + (i * 7) % 5) * 100 * 1024 + (size_t) i, i + 1));
        (docRoot / ("f" + juce::String (i) + ".bin")).replaceWithData (contents.back().getData(), contents.back().getSize());
    }

    Http2FileServer server (docRoot.get());
    ScopedServerSettings trust;

    MultiplexedCurl curl (8);
    curl.userAgent = "ardeno/3.1.11";
    curl.maxAttempts = 5;
    curl.setMaxConcurrentStreams (8);

    std::set<int> inFlight;
    size_t mostInFlight = 0;
    int good = 0;
    double lastSpeed = -1.0;
    curl.progressCallback = [&] (double speed)
    {
        lastSpeed = speed;
    };

    for (int i = 0; i < 24; ++i)
    {
        curl.addTransfer (juce::URL (server.url() + "/f" + juce::String (i) + ".bin"), [&, i] (MultiplexedCurl::Transfer& t)
            {
                if (! t.finished)
                {
                    inFlight.insert (i);
                    mostInFlight = std::max (mostInFlight, inFlight.size());
                    return;
                }

                inFlight.erase (i);
                EXPECT_TRUE (t.ok) << t.error;
                EXPECT_TRUE (t.responseHeaders.startsWith ("HTTP/2 200")) << t.responseHeaders;
                EXPECT_EQ (transferBytes (t), contents[(size_t) i]);
                good += t.ok ? 1 : 0;
            });
    }

    curl.run();
    EXPECT_EQ (good, 24);
    EXPECT_LE (mostInFlight, 8u);
    EXPECT_GE (mostInFlight, 2u); // multiplexed, not one after the other
    EXPECT_GE (lastSpeed, 0.0);
    EXPECT_TRUE (curl.getLastError().isEmpty());
}

TEST (MultiplexedCurl, RefusesAServerWhoseAuthorityIsNotTrusted)
{
    TempFolder docRoot;
    (docRoot / "a.bin").replaceWithText ("a");
    Http2FileServer server (docRoot.get());
    TempFolder temp;
    ScopedExtraCa noExtraAuthority (temp / "missing.pem");

    MultiplexedCurl curl (8);
    curl.maxAttempts = 2;
    std::map<juce::String, Outcome> outcomes;
    addRecorded (curl, outcomes, "a", server.url() + "/a.bin");
    curl.run();

    EXPECT_FALSE (outcomes["a"].ok);
    EXPECT_EQ (outcomes["a"].attempts, 2);
    EXPECT_EQ (outcomes["a"].httpStatus, 0);
    EXPECT_EQ (outcomes["a"].error, curl_easy_strerror (CURLE_PEER_FAILED_VERIFICATION));
    EXPECT_TRUE (curl.getLastError().containsIgnoreCase ("certificate"));
}

TEST (MultiplexedCurl, JudgesEachKindOfReply)
{
    TrustedContentServer content;

    struct Case
    {
        const char* name;
        const char* faultJson;
        bool ok;
        const char* error;
    };
    const Case cases[] = {
        { "gzip", R"({"gzip": true})", true, "" },
        { "five-redirects", R"({"redirects": 5})", true, "" },
        { "six-redirects", R"({"redirects": 6})", false, curl_easy_strerror (CURLE_TOO_MANY_REDIRECTS) },
        { "to-http", "", false, curl_easy_strerror (CURLE_UNSUPPORTED_PROTOCOL) },
        { "to-file", "", false, curl_easy_strerror (CURLE_UNSUPPORTED_PROTOCOL) },
        { "cut", R"({"cut": true})", false, curl_easy_strerror (CURLE_PARTIAL_FILE) },
        { "wrong-length", R"({"wrongLength": 400000})", false, curl_easy_strerror (CURLE_PARTIAL_FILE) },
    };

    const auto plainHttp = "http://127.0.0.1:" + juce::String (content.server.port()) + "/files/data.bin";
    MultiplexedCurl curl (8);
    curl.maxAttempts = 1;
    std::map<juce::String, Outcome> outcomes;

    for (const auto& c : cases)
    {
        const auto path = "/files/" + juce::String (c.name) + ".bin";
        content.files.root.get().getChildFile (juce::String (c.name) + ".bin").replaceWithData (content.files.binary.getData(), content.files.binary.getSize());

        if (juce::String (c.faultJson).isNotEmpty())
            content.server.addFault (path, fault (c.faultJson));

        addRecorded (curl, outcomes, c.name, content.server.urlFor (path));
    }

    content.server.addFault ("/files/to-http.bin", juce::JSON::parse ("{\"redirectTo\": \"" + plainHttp + "\"}"));
    content.server.addFault ("/files/to-file.bin", juce::JSON::parse ("{\"redirectTo\": \"file:///etc/hostname\"}"));

    curl.run();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto& o = outcomes[c.name];
        EXPECT_EQ (o.finals, 1);
        EXPECT_EQ (o.ok, c.ok);
        EXPECT_EQ (o.error, juce::String (c.error));

        if (c.ok)
        {
            EXPECT_EQ (o.data, content.files.binary);
        }
    }

    EXPECT_EQ (content.requestsFor ("/files/data.bin").size(), 0); // the http redirect was never followed
}

TEST (MultiplexedCurl, SendsItsUserAgentAndExtraHeaders)
{
    TrustedContentServer content;
    MultiplexedCurl curl (30);
    curl.userAgent = "ardeno/3.1.11";

    std::map<juce::String, Outcome> outcomes;
    addRecorded (curl, outcomes, "h", content.file ("hello.txt"), "Cookie: ardeno_session=xyz\r\nX-Quelm: 2");
    curl.run();

    EXPECT_TRUE (outcomes["h"].ok);
    const auto requests = content.requestsFor ("/files/hello.txt");
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (requests[0]["headers"]["user-agent"].toString(), "ardeno/3.1.11");
    EXPECT_EQ (requests[0]["headers"]["x-quelm"].toString(), "2");
    EXPECT_EQ (requests[0]["cookies"]["ardeno_session"].toString(), "xyz");
}

// libcurl gives up on a body slower than 100 bytes a second for 10 seconds.
TEST (MultiplexedCurl, AbortsATricklingBody)
{
    TrustedContentServer content;
    content.server.addFault ("/files/hello.txt", fault (R"({"trickle": 30, "rate": 1})"));

    MultiplexedCurl curl (8);
    curl.maxAttempts = 1;
    std::map<juce::String, Outcome> outcomes;
    addRecorded (curl, outcomes, "t", content.file ("hello.txt"));
    curl.run();

    EXPECT_FALSE (outcomes["t"].ok);
    EXPECT_EQ (outcomes["t"].error, curl_easy_strerror (CURLE_OPERATION_TIMEDOUT));
}

// A server that sends part of a body and stands still: only a success that
// stands still for long is restarted, and a reply that still moves never is.
TEST (MultiplexedCurl, AReplyThatStandsStillEndsAsWhatItIs)
{
    struct Case
    {
        const char* name;
        const char* faultJson;
        bool ok;
        int httpStatus;
    };
    const Case cases[] = {
        // Standing still past the restart time: restarted, the next request
        // would be answered with the file.
        { "standing-404", R"({"status": 404, "burst": 10, "gap": 7, "gaps": 1, "times": 1})", false, 404 },
        { "standing-403", R"({"status": 403, "burst": 10, "gap": 7, "gaps": 1, "times": 1})", false, 403 },
        // 800 bytes a second, in bursts with gaps well within the restart
        // time: far above the low-speed floor.
        { "bursts", R"({"burst": 2000, "gap": 2.5})", true, 200 },
    };

    TrustedContentServer content;
    const auto body = randomBytes (6000, 77);
    LogCapture log;

    MultiplexedCurl curl (8);
    curl.maxAttempts = 1;
    curl.restartAfterMs = 5000; // below the error rows' stand, clear of the low-speed window
    std::vector<int> askedAbout;
    curl.statusHandler = [&] (int status)
    {
        askedAbout.push_back (status);
        return status == 403 || status == 404;
    };

    std::map<juce::String, Outcome> outcomes;

    for (const auto& c : cases)
    {
        const auto path = "/files/" + juce::String (c.name) + ".bin";
        content.files.root.get().getChildFile (juce::String (c.name) + ".bin").replaceWithData (body.getData(), body.getSize());
        content.server.addFault (path, fault (c.faultJson));
        addRecorded (curl, outcomes, c.name, content.server.urlFor (path));
    }

    curl.run();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto& o = outcomes[c.name];
        const auto path = "/files/" + juce::String (c.name) + ".bin";
        EXPECT_EQ (o.finals, 1);
        EXPECT_EQ (o.retries, 0);
        EXPECT_EQ (o.ok, c.ok) << o.error;
        EXPECT_EQ (o.httpStatus, c.httpStatus);
        EXPECT_EQ (content.requestsFor (path).size(), 1);
        EXPECT_EQ (log.count ("restarted: " + content.server.urlFor (path), Quelm::LogLevel::warning), 0);

        if (c.ok)
        {
            EXPECT_TRUE (o.data == body);
        }
        else
        {
            EXPECT_EQ (o.error, "HTTP Error " + juce::String (c.httpStatus));
        }
    }

    std::sort (askedAbout.begin(), askedAbout.end());
    EXPECT_EQ (askedAbout, (std::vector<int> { 403, 404 }));

    // Nudged at a gap perhaps, but told once, not at every gap.
    EXPECT_LE (log.count ("nudged: " + content.server.urlFor ("/files/bursts.bin"), Quelm::LogLevel::warning), 1)
        << log.lines().joinIntoString ("\n");
}

// libcurl 7.88.1 sometimes keeps a stream's final frame unread and never runs
// that transfer again; the stand-in keeps the final chunk in libcurl instead.
// Without a nudge the run would stand still until the 30 s bound below ends it.
TEST (MultiplexedCurl, ATransferWhoseFinalChunkLibcurlKeepsIsNudgedOrRestarted)
{
    struct Case
    {
        const char* name;
        bool keptUntilRestarted; // a nudge does not help
    };
    const Case cases[] = { { "nudge-helps", false }, { "nudge-fails", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder docRoot;
        std::vector<juce::MemoryBlock> contents;

        for (int i = 0; i < 4; ++i)
        {
            contents.push_back (randomBytes ((size_t) (i + 1) * 256 * 1024 + (size_t) i, 500 + i));
            (docRoot / ("s" + juce::String (i) + ".bin")).replaceWithData (contents.back().getData(), contents.back().getSize());
        }

        Http2FileServer server (docRoot.get());
        ScopedServerSettings trust;
        LogCapture log;

        MultiplexedCurl curl (8);
        curl.maxAttempts = 1; // a restart counted as a try would fail the transfer

        std::map<juce::String, Outcome> outcomes;
        for (int i = 0; i < 4; ++i)
            addRecorded (curl, outcomes, "s" + juce::String (i), server.url() + "/s" + juce::String (i) + ".bin");

        const auto heldUrl = server.url() + "/s1.bin";
        int holds = 0;
        curl.holdFinalChunk = [&] (const MultiplexedCurl::Transfer& t)
        {
            if (t.url.toString (true) != heldUrl)
                return false;

            const bool hold = c.keptUntilRestarted ? outcomes["s1"].retries == 0 : holds == 0;
            holds += hold ? 1 : 0;
            return hold;
        };

        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        bool cutShort = false;
        curl.abortCheck = [&]
        {
            cutShort = juce::Time::getMillisecondCounter() > deadline;
            return cutShort;
        };

        curl.run();

        EXPECT_FALSE (cutShort);
        EXPECT_GE (holds, 1);

        for (int i = 0; i < 4; ++i)
        {
            const auto& o = outcomes["s" + juce::String (i)];
            SCOPED_TRACE (i);
            EXPECT_EQ (o.finals, 1);
            EXPECT_TRUE (o.ok) << o.error;
            EXPECT_EQ (o.attempts, 0);
            EXPECT_EQ (o.retries, i == 1 && c.keptUntilRestarted ? 1 : 0);
            EXPECT_EQ (o.data.getSize(), contents[(size_t) i].getSize());
            EXPECT_TRUE (o.data == contents[(size_t) i]);
        }

        const auto held = juce::String (contents[1].getSize());
        EXPECT_EQ (log.count ("Download stalled with ", Quelm::LogLevel::warning), 1) << log.lines().joinIntoString ("\n");
        EXPECT_EQ (log.count (" of " + held + " bytes, nudged: " + heldUrl, Quelm::LogLevel::warning), 1);
        EXPECT_EQ (log.count ("Download still stalled with ", Quelm::LogLevel::warning), c.keptUntilRestarted ? 1 : 0);
        EXPECT_EQ (log.count (" of " + held + " bytes, restarted: " + heldUrl, Quelm::LogLevel::warning),
            c.keptUntilRestarted ? 1 : 0);
    }
}

// A stream that waits while another one of its connection receives may just
// be waiting its turn at the server: it is nudged only once the connection is quiet.
TEST (MultiplexedCurl, AQuietReplyIsLeftAloneWhileItsConnectionStillReceives)
{
    TempFolder docRoot;
    const auto small = randomBytes (200 * 1024, 61);
    const auto large = randomBytes (16 * 1024 * 1024, 62);
    (docRoot / "small.bin").replaceWithData (small.getData(), small.getSize());
    (docRoot / "large.bin").replaceWithData (large.getData(), large.getSize());

    Http2FileServer server (docRoot.get());
    ScopedServerSettings trust;
    LogCapture log;

    MultiplexedCurl curl (8);
    std::map<juce::String, Outcome> outcomes;
    addRecorded (curl, outcomes, "small", server.url() + "/small.bin");

    // The large body keeps arriving, slowly, until well after the small one's
    // end was held, then goes on at full speed.
    const auto smallUrl = server.url() + "/small.bin";
    juce::uint32 heldAt = 0;
    bool largeFinished = false;
    bool largeFinishedAtRelease = false;
    int asked = 0;

    curl.addTransfer (juce::URL (server.url() + "/large.bin"), [&] (MultiplexedCurl::Transfer& t)
        {
            if (t.finished)
            {
                largeFinished = true;
                EXPECT_TRUE (t.ok) << t.error;
                EXPECT_TRUE (transferBytes (t) == large);
            }
            else if (heldAt == 0)
            {
                juce::Thread::sleep (10); // leaves the small body time to arrive first
            }
            else if (juce::Time::getMillisecondCounter() - heldAt < 3500)
            {
                juce::Thread::sleep (100);
            }
        });

    curl.holdFinalChunk = [&] (const MultiplexedCurl::Transfer& t)
    {
        if (t.url.toString (true) != smallUrl)
            return false;

        if (++asked == 1)
        {
            heldAt = juce::Time::getMillisecondCounter();
            return true;
        }

        largeFinishedAtRelease = largeFinished;
        return false;
    };

    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    curl.abortCheck = [&]
    {
        return juce::Time::getMillisecondCounter() > deadline;
    };

    curl.run();

    EXPECT_TRUE (largeFinished);
    EXPECT_TRUE (largeFinishedAtRelease);
    EXPECT_EQ (outcomes["small"].finals, 1);
    EXPECT_TRUE (outcomes["small"].ok);
    EXPECT_TRUE (outcomes["small"].data == small);
    EXPECT_EQ (log.count ("nudged: " + smallUrl, Quelm::LogLevel::warning), 1) << log.lines().joinIntoString ("\n");
    EXPECT_EQ (log.count ("Download stalled with ", Quelm::LogLevel::warning), 1);
    EXPECT_EQ (log.count ("Download still stalled with ", Quelm::LogLevel::warning), 0);
}

TEST (MultiplexedCurl, RunWithoutTransfersReturnsAtOnce)
{
    MultiplexedCurl curl (8);
    int asked = 0;
    curl.abortCheck = [&]
    {
        ++asked;
        return false;
    };
    EXPECT_TRUE (curl.run());
    EXPECT_EQ (asked, 0);
}
