/*
 * Checks the test servers themselves: sign-in and sessions, generated file lists, injected faults,
 * held replies and HTTP/2. Each test builds its own server and talks to it through fetch(), a bare
 * libcurl client separate from the one inside the server classes. post() and sessionOf() return
 * small functions that fetch() applies to its handle before the transfer. The content server
 * records what fetch() sends but not the control requests, and the tests rely on that when they
 * count or wait for recorded requests.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include "tests/servers/TestServers.h"
#include "tests/support/ScopedThread.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>

using namespace testing_support;

namespace
{
// A failed transfer still fills what had arrived by then, so body can hold part of a file next to
// an error code. The fault cases depend on this.
struct Fetched
{
    CURLcode code = CURLE_OK;
    long status = 0;
    long httpVersion = 0;
    std::string body, headers;
};

size_t append (char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*> (target)->append (data, size * count);
    return size * count;
}

// A plain libcurl transfer that trusts only the test authority.
Fetched fetch (const juce::String& url, const std::function<void (CURL*)>& configure = {})
{
    Fetched result;
    CURL* curl = curl_easy_init();
    curl_easy_setopt (curl, CURLOPT_URL, url.toRawUTF8());
    // libcurl copies string options, so these temporaries may end with the statement. Certificate
    // and host checks are on by default and stay on.
    curl_easy_setopt (curl, CURLOPT_CAINFO, TestCertificates::get().caFile.getFullPathName().toRawUTF8());
    curl_easy_setopt (curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt (curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt (curl, CURLOPT_HEADERFUNCTION, append);
    curl_easy_setopt (curl, CURLOPT_HEADERDATA, &result.headers);
    // Runs after the defaults above, so a test can override them as well as add options.
    if (configure)
        configure (curl);
    result.code = curl_easy_perform (curl);
    curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_easy_getinfo (curl, CURLINFO_HTTP_VERSION, &result.httpVersion);
    curl_easy_cleanup (curl);
    return result;
}

// libcurl does not copy POSTFIELDS, and just the pointer is captured here, so form must outlive
// the transfer; the tests pass string literals. The text must already be percent-encoded.
std::function<void (CURL*)> post (const char* form)
{
    return [form] (CURL* c)
    {
        curl_easy_setopt (c, CURLOPT_POSTFIELDS, form);
    };
}

// Sends the session cookie that a sign-in reply set.
std::function<void (CURL*)> sessionOf (const Fetched& signIn)
{
    // Cuts the name and value out of the reply headers and leaves the attributes behind:
    // "Set-Cookie: ardeno_session=abc; Path=/" gives "ardeno_session=abc". A missing cookie is
    // recorded as a failure and an empty one is sent. The returned function holds its own copy, so
    // signIn need not live on.
    const auto start = signIn.headers.find ("ardeno_session=");
    EXPECT_NE (start, std::string::npos) << signIn.headers;
    const auto cookie = start == std::string::npos ? std::string()
                                                   : signIn.headers.substr (start, signIn.headers.find (';', start) - start);
    return [cookie] (CURL* c)
    {
        curl_easy_setopt (c, CURLOPT_COOKIE, cookie.c_str());
    };
}

juce::var json (const std::string& text) { return juce::JSON::parse (juce::String (text)); }

// The first listed file names a SOURCE and no size, so the server has to measure it; the second
// states its size and checksum and needs no file. "{{server}}" comes back as the server's own URL.
juce::var catalogue()
{
    return juce::JSON::parse (R"({
        "users": [ { "username": "ann@example.com", "password": "pass word+1",
                     "firstname": "Ann", "fullname": "Ann Example" } ],
        "owned": { "families": ["pelorin"], "familyNames": { "pelorin": "Pelorin" },
                   "categories": { "pelorin": ["exp"] },
                   "data": { "pelorin": { "exp": [ { "PRODUCT_ID": 7, "LAST_MODIFICATION": "2024-05-01" } ] } },
                   "auto-downloads": [ { "NAME": "$app$/news.json", "URL": "{{server}}/files/news.json" } ] },
        "fileLists": { "7": { "files": [ { "NAME": "$pelorin$/Samples/check.bin", "SOURCE": "packs/check.bin" },
                                         { "NAME": "$pelorin$/Samples/stated.bin", "SIZE": 3, "CRC32C": 1 } ] } },
        "versions": { "pelorin": { "1.0.0": "# Pelorin 1.0.0" } }
    })");
}
} // namespace

TEST (TestServers, SignInOpensASessionForTheAccountEndpoints)
{
    ContentServer server (catalogue());
    const auto owned = server.urlFor ("/products/owned/?includeExpired=1");

    EXPECT_EQ (fetch (owned).status, 401);

    // A refusal is told by the JSON status in the body and the absence of a cookie.
    const auto refused = fetch (server.urlFor ("/login/ardeno/"),
        post ("os=mac&os-version=14.5&arch=x64&username=ann%40example.com&password=wrong"));
    EXPECT_EQ (json (refused.body)["status"].toString(), "error");
    EXPECT_EQ (refused.headers.find ("Set-Cookie"), std::string::npos);

    // The form has the space as %20 and the plus as %2B, since a bare + would be decoded as a
    // space. The recorded form is checked further down for the decoded text.
    const auto signedIn = fetch (server.urlFor ("/login/ardeno/"),
        post ("os=mac&os-version=14.5&arch=x64&username=ann%40example.com&password=pass%20word%2B1"));
    const auto reply = json (signedIn.body);
    ASSERT_EQ (reply["status"].toString(), "success") << signedIn.body;
    EXPECT_EQ (reply["credentials_ardeno_json"]["username"].toString(), "ann@example.com");

    const auto withCookie = sessionOf (signedIn);
    const auto list = fetch (owned, withCookie);
    EXPECT_EQ (list.status, 200);
    EXPECT_EQ (json (list.body)["familyNames"]["pelorin"].toString(), "Pelorin");
    EXPECT_EQ (json (list.body)["auto-downloads"][0]["URL"].toString(), server.urlFor ("/files/news.json"));

    // No form this time: the cookie alone has to be enough to resume the session.
    const auto resumed = fetch (server.urlFor ("/login/ardeno/"), withCookie);
    EXPECT_EQ (json (resumed.body)["status"].toString(), "success");

    fetch (server.urlFor ("/logout/"), withCookie);
    EXPECT_EQ (fetch (owned, withCookie).status, 401);

    // The seven fetches so far, in order: owned list refused, sign-in refused, sign-in, owned
    // list, resumed sign-in, logout, owned list refused. Index 2 is thus the successful sign-in
    // and index 3 the list fetched with the cookie. Adding a fetch above shifts these numbers.
    const auto recorded = server.requests();
    ASSERT_EQ (recorded.size(), 7);
    EXPECT_EQ (recorded[2]["form"]["password"].toString(), "pass word+1");
    EXPECT_EQ (recorded[2]["form"]["os-version"].toString(), "14.5");
    EXPECT_EQ (recorded[3]["path"].toString(), "/products/owned/");
    EXPECT_EQ (recorded[3]["params"]["includeExpired"].toString(), "1");

    server.reset();
    EXPECT_TRUE (server.requests().isEmpty());

    {
        // The inner scope ends the settings object before the last check, which needs the previous
        // URL to be back.
        ScopedServerSettings settings (&server);
        EXPECT_EQ (platform::PortSettings::getContentServerUrl(), server.url());
        EXPECT_EQ (platform::PortSettings::getExtraCaFile(), TestCertificates::get().caFile);
    }
    EXPECT_NE (platform::PortSettings::getContentServerUrl(), server.url());
}

TEST (TestServers, FileListsDescribeAndServeTheStaticFiles)
{
    TempFolder folder;
    const auto servedRoot = folder / "public";
    servedRoot.getChildFile ("packs/check.bin").create();
    servedRoot.getChildFile ("packs/check.bin").replaceWithText ("123456789");
    (folder / "outside.txt").replaceWithText ("not served");

    ContentServer server (catalogue(), servedRoot);
    const auto signedIn = fetch (server.urlFor ("/login/ardeno/"),
        post ("username=ann%40example.com&password=pass%20word%2B1"));
    const auto withCookie = sessionOf (signedIn);
    const auto list = json (fetch (server.urlFor ("/products/urls/3.1.11/mac/7/"), withCookie).body);
    const auto& generated = list["files"][0];
    EXPECT_EQ ((int) generated["SIZE"], 9);
    // Read as 64 bits, because the value 3808858755 is larger than a 32-bit int can hold.
    EXPECT_EQ ((juce::int64) generated["CRC32C"], 0xE3069283LL); // CRC-32C check value of "123456789"
    EXPECT_TRUE (generated["MTIME"].toString().isNotEmpty());
    EXPECT_EQ ((int) list["files"][1]["SIZE"], 3); // stated values are served as given
    // 9 measured bytes plus the 3 stated ones.
    EXPECT_EQ ((int) list["total_length"], 12);

    // The urls object is keyed by the checksum in decimal: 0xE3069283 is 3808858755.
    const auto url = list["urls"][juce::Identifier ("3808858755")].toString();
    EXPECT_EQ (url, server.urlFor ("/files/packs/check.bin"));
    EXPECT_EQ (fetch (url).body, "123456789");

    const auto info = json (fetch (server.urlFor ("/products/list/mac/7.json"), withCookie).body);
    EXPECT_EQ (info["last_modification"].toString(), "2024-05-01");

    // Lists are kept ready between requests, yet a file rewritten in place,
    // with its old size and time, is listed with its new checksum.
    const auto served = servedRoot.getChildFile ("packs/check.bin");
    const auto time = served.getLastModificationTime();
    {
        // Writing from position 0 replaces the nine bytes inside the same file. The braces close
        // the stream before the old time is set, as a later write would change the time again.
        juce::FileOutputStream out (served);
        ASSERT_TRUE (out.openedOk() && out.setPosition (0));
        out.writeText ("987654321", false, false, nullptr);
    }
    ASSERT_TRUE (served.setLastModificationTime (time));
    ASSERT_EQ (served.getSize(), 9);
    const auto again = json (fetch (server.urlFor ("/products/urls/3.1.11/mac/7/"), withCookie).body);
    EXPECT_EQ ((juce::int64) again["files"][0]["CRC32C"], 0xE46BD790LL);
    EXPECT_EQ (again["files"][0]["MTIME"].toString(), generated["MTIME"].toString());

    const auto outside = fetch (server.urlFor ("/files/../outside.txt"),
        [] (CURL* c)
        {
            // Without this libcurl resolves "/../" itself and the server would never see it. The
            // file does exist next to the served folder, so the 404 is not just a missing file.
            curl_easy_setopt (c, CURLOPT_PATH_AS_IS, 1L);
        });
    EXPECT_EQ (outside.status, 404);
}

TEST (TestServers, FaultsMisbehaveAsAskedAndThenStop)
{
    TempFolder root;
    (root / "data.bin").replaceWithText ("0123456789abcdef0123456789abcdef");
    ContentServer server ({}, root.get());
    const auto url = server.urlFor ("/files/data.bin");
    const std::string whole = "0123456789abcdef0123456789abcdef";

    // The fault covers two requests, so the third gets the real file.
    server.addFault ("/files/", json (R"({"status":503,"times":2})"));
    EXPECT_EQ (fetch (url).status, 503);
    EXPECT_EQ (fetch (url).status, 503);
    EXPECT_EQ (fetch (url).body, whole);

    const auto followAtMost5 = [] (CURL* c)
    {
        // These limits decide several cases below: five redirects pass and seven fail, a redirect
        // to a file: URL is refused, and a transfer slower than 100 bytes a second for one second
        // is aborted as timed out.
        curl_easy_setopt (c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt (c, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt (c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt (c, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt (c, CURLOPT_LOW_SPEED_LIMIT, 100L);
        curl_easy_setopt (c, CURLOPT_LOW_SPEED_TIME, 1L);
    };

    // body is what must have arrived, even if the transfer failed; for the timed-out case it is
    // just the beginning.
    struct Case
    {
        const char* fault;
        CURLcode expected;
        std::string body;
    };
    // Half of the 32 bytes arrive both with "cut" and with "wrongLength", but libcurl reports only
    // the first as partial. The second looks like a complete transfer, so a client has to compare
    // sizes to notice it. The burst case pauses 0.2 s, too short for the low-speed limit.
    const Case cases[] = {
        { R"({"cut":true})", CURLE_PARTIAL_FILE, whole.substr (0, 16) },
        { R"({"wrongLength":true})", CURLE_OK, whole.substr (0, 16) },
        { R"({"drop":true})", CURLE_GOT_NOTHING, "" },
        { R"({"redirects":7})", CURLE_TOO_MANY_REDIRECTS, "" },
        { R"({"redirects":5})", CURLE_OK, whole },
        { R"({"redirectTo":"file:///etc/passwd"})", CURLE_UNSUPPORTED_PROTOCOL, "" },
        { R"({"gzip":true})", CURLE_OK, whole },
        { R"({"trickle":3})", CURLE_OPERATION_TIMEDOUT, whole.substr (0, 1) },
        { R"({"burst":8,"gap":0.2,"gaps":1})", CURLE_OK, whole },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        auto fault = json (c.fault);
        fault.getDynamicObject()->setProperty ("times", 1);
        server.addFault ("/files/data.bin", fault);

        const auto faulted = fetch (url, followAtMost5);
        EXPECT_EQ (faulted.code, c.expected) << curl_easy_strerror (faulted.code);
        EXPECT_EQ (faulted.body.substr (0, c.body.size()), c.body);
        // A matching prefix and a size no larger than expected together mean equality. How many
        // bytes trickle through before the timeout depends on timing, so that case is held to the
        // prefix alone.
        if (c.expected != CURLE_OPERATION_TIMEDOUT)
        {
            EXPECT_LE (faulted.body.size(), c.body.size());
        }

        EXPECT_EQ (fetch (url, followAtMost5).body, whole) << "the fault applies once only";
    }

    const auto recorded = server.requests();
    // Looks up the request by the fault recorded with it. A record without one gives a void value,
    // for which isBool() is false.
    const auto gzipped = std::find_if (recorded.begin(), recorded.end(), [] (const juce::var& r)
        {
            return r["fault"]["gzip"].isBool();
        });
    ASSERT_NE (gzipped, recorded.end());
    EXPECT_TRUE ((*gzipped)["headers"]["accept-encoding"].toString().contains ("gzip"));
}

TEST (TestServers, AHeldReplyGoesOnlyOnceReleased)
{
    TempFolder root;
    (root / "data.bin").replaceWithText ("held");
    ContentServer server ({}, root.get());
    const auto url = server.urlFor ("/files/data.bin");
    server.addFault ("/files/", json (R"({"hold":true,"times":1})"));

    // Declared before the thread that writes to them, so they are destroyed after it.
    Fetched held;
    std::atomic<bool> answered { false };
    ScopedThread fetcher (
        [&]
        {
            held = fetch (url);
            answered = true;
        },
        [&]
        {
            server.release();
        });

    // Recorded when it arrives; others are answered meanwhile.
    ASSERT_TRUE (pumpUntil ([&]
        {
            return ! server.requests().isEmpty();
        },
        300000));
    ASSERT_EQ (server.requests().size(), 1);
    // The single hold was used up by the recorded request, so this one is answered at once. Had
    // the test not waited for that record, this fetch could have taken the hold itself.
    EXPECT_EQ (fetch (url).body, "held");
    EXPECT_FALSE (answered);

    server.release();
    // held is written by the other thread without a lock, so it may be read only after the join.
    fetcher.join();
    EXPECT_EQ (held.status, 200);
    EXPECT_EQ (held.body, "held");
}

TEST (TestServers, AReleaseThatComesBeforeTheHoldBeginsLetsTheReplyGo)
{
    TempFolder root;
    (root / "data.bin").replaceWithText ("held");
    ContentServer server ({}, root.get());
    const auto url = server.urlFor ("/files/data.bin");
    // The server waits for the release between recording the request and holding its reply.
    server.addFault ("/files/", json (R"({"hold":true,"releaseFirst":true,"times":1})"));

    Fetched held;
    ScopedThread fetcher (
        [&]
        {
            held = fetch (url);
        },
        [&]
        {
            server.release();
        });

    ASSERT_TRUE (pumpUntil ([&]
        {
            return ! server.requests().isEmpty();
        },
        300000));
    // The request is recorded but its reply is not yet held. A release that counted only for holds
    // already begun would be lost, and the fetch would run into its 60 s timeout, which the code
    // check below would show.
    server.release();
    fetcher.join();
    EXPECT_EQ (held.code, CURLE_OK) << curl_easy_strerror (held.code);
    EXPECT_EQ (held.body, "held");
}

TEST (TestServers, Http2FileServerNegotiatesHttp2)
{
    TempFolder root;
    (root / "sub/file.bin").create();
    (root / "sub/file.bin").replaceWithText ("multiplexed");

    Http2FileServer server (root.get());
    const auto fetched = fetch (server.url() + "/sub/file.bin", [] (CURL* c)
        {
            // HTTP/2 is offered but HTTP/1.1 would be accepted too, so the negotiated version is
            // checked as well as the body.
            curl_easy_setopt (c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
        });

    EXPECT_EQ (fetched.code, CURLE_OK);
    EXPECT_EQ (fetched.httpVersion, CURL_HTTP_VERSION_2_0);
    EXPECT_EQ (fetched.body, "multiplexed");
}
