/*
 * Tests HTTPS fetching against a local content server that records its requests and can be told to
 * misbehave. A typical test starts the server, sets a fault for a path where needed, reads through
 * a stream or helper, and then compares the bytes received and the recorded requests with what was
 * expected. The stream connects on demand, so extra headers or a share are set before the first
 * getter or read. Helpers report failure as null, false or an empty string, while a stream object
 * keeps its error for isError() and getLastError().
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include "net/AsyncDownload.h"
#include "net/CurlInputStream.h"
#include "net/CurlRequests.h"
#include "net/CurlSecurity.h"
#include "net/CurlShare.h"
#include "tests/net/CurlTestSupport.h"
#include "tests/support/ScopedThread.h"

#include <atomic>
#include <set>

using namespace testing_support;

namespace
{
// Reads until read() returns zero or less. The end of the body and a failure both stop the loop,
// so a caller that must tell them apart has to ask isError() afterwards.
juce::MemoryBlock readAll (juce::InputStream& stream, int blockSize)
{
    juce::MemoryBlock result;
    juce::HeapBlock<char> buffer (blockSize);

    for (;;)
    {
        const auto n = stream.read (buffer.get(), blockSize);

        if (n <= 0)
            break;

        // Append n bytes, not blockSize, since a read may come back short. With full reads of
        // 7777, a body of 300000 takes 38 blocks (295526 bytes) and a last one of 4474.
        result.append (buffer.get(), (size_t) n);
    }

    return result;
}

} // namespace

//==============================================================================
TEST (CurlInputStream, ReadsABodyWithItsLengthStatusAndHeaders)
{
    TrustedContentServer content;

    Quelm::CurlInputStream stream (juce::URL (content.file ("data.bin")), false);
    // No connect() has been called yet: asking for the status makes the connection, and the length
    // and headers below come from that same reply.
    EXPECT_EQ (stream.getStatusCode(), 200);
    EXPECT_EQ (stream.getTotalLength(), 300000);
    EXPECT_EQ (stream.getResponseHeaders()["content-length"], "300000");

    // An odd block size makes reads straddle what libcurl hands over.
    EXPECT_EQ (readAll (stream, 7777), content.files.binary);
    EXPECT_TRUE (stream.isExhausted());
    EXPECT_FALSE (stream.isError());
    EXPECT_EQ (stream.getPosition(), 300000);
    // The stream cannot go back, so 10 is refused once all has been read, while 300000 is where it
    // already stands and succeeds.
    EXPECT_FALSE (stream.setPosition (10));
    EXPECT_TRUE (stream.setPosition (300000));

    // A second connect sends nothing new.
    EXPECT_TRUE (stream.connect (nullptr));
    EXPECT_EQ (content.requestsFor ("/files/data.bin").size(), 1);
}

TEST (CurlInputStream, RequestsOfOneShareTakeTheConnectionTheLastLeftOpen)
{
    TrustedContentServer content;

    // Fetches the file three times and counts the connections by client port: a new TCP connection
    // comes from a port of its own, while a reused one shows the same port again.
    const auto fetchAll = [&] (Quelm::CurlShare* share)
    {
        // Forget the requests of an earlier call, or the second count would include the ports of
        // the first.
        content.server.reset();

        for (int i = 0; i < 3; ++i)
        {
            Quelm::CurlInputStream stream (juce::URL (content.file ("data.bin")), false);

            if (share != nullptr)
                stream.withShare (*share);

            // Reading to the end matters: libcurl closes an HTTP/1.x connection whose reply was
            // abandoned halfway, and then there would be nothing to reuse.
            EXPECT_EQ (readAll (stream, 65536), content.files.binary);
            EXPECT_EQ (stream.getStatusCode(), 200);
        }

        std::set<int> connections;
        for (const auto& request : content.requestsFor ("/files/data.bin"))
            connections.insert ((int) request["clientPort"]);

        return connections.size();
    };

    // Each stream alone opens a connection of its own; with a share, one serves all.
    EXPECT_EQ (fetchAll (nullptr), 3u);

    Quelm::CurlShare share;
    EXPECT_EQ (fetchAll (&share), 1u);
}

TEST (CurlInputStream, SkipsForwardWithoutKeepingTheSkippedBytes)
{
    TrustedContentServer content;
    const auto* expected = static_cast<const char*> (content.files.binary.getData());

    Quelm::CurlInputStream stream (juce::URL (content.file ("data.bin")), false);
    EXPECT_TRUE (stream.setPosition (0));
    EXPECT_TRUE (stream.setPosition (123456));

    char bytes[16] = {};
    ASSERT_EQ (stream.read (bytes, 16), 16);
    EXPECT_EQ (juce::MemoryBlock (bytes, 16), juce::MemoryBlock (expected + 123456, 16));
    // The read above ended at 123472. Skipping to 299990 leaves 10 of the 300000 bytes, which is
    // why the next read asks for 16 and gets 10.
    EXPECT_TRUE (stream.setPosition (299990));
    EXPECT_EQ (stream.read (bytes, 16), 10);
    EXPECT_EQ (juce::MemoryBlock (bytes, 10), juce::MemoryBlock (expected + 299990, 10));
    EXPECT_FALSE (stream.setPosition (400000));
}

TEST (CurlInputStream, SendsExtraHeadersCookiesAndItsUserAgent)
{
    TrustedContentServer content;

    Quelm::CurlInputStream stream (juce::URL (content.file ("hello.txt")), false);
    // The two calls add up instead of the second replacing the first. The first text has no line
    // end and the second holds two lines, so they must be joined without running into each other.
    stream.withExtraHeaders ("Cookie: ardeno_session=abc; theme=dark")
        .withExtraHeaders ("X-Quelm-Test: one\r\nX-Quelm-Other: two\r\n");

    EXPECT_EQ (stream.readEntireStreamAsString(), "Hello from the content server.\n");
    EXPECT_EQ (stream.getRequestHeaders()["x-quelm-other"], "two");

    const auto requests = content.requestsFor ("/files/hello.txt");
    ASSERT_EQ (requests.size(), 1);
    const auto headers = requests[0]["headers"];
    EXPECT_EQ (requests[0]["cookies"]["ardeno_session"].toString(), "abc");
    EXPECT_EQ (requests[0]["cookies"]["theme"].toString(), "dark");
    EXPECT_EQ (headers["x-quelm-test"].toString(), "one");
    EXPECT_EQ (headers["x-quelm-other"].toString(), "two");
    EXPECT_EQ (headers["user-agent"].toString(), "curl/" + juce::String (curl_version_info (CURLVERSION_NOW)->version));
    EXPECT_EQ (requests[0]["method"].toString(), "GET");
}

TEST (CurlInputStream, PostsFormParametersAndFileUploads)
{
    TrustedContentServer content;

    // Form parameters travel in the body of a POST.
    const auto form = juce::URL (content.server.urlFor ("/version/"))
                          .withParameter ("family", "pelorin")
                          .withParameter ("version", "1.2 & up");
    Quelm::readEntireTextStream (form, true);

    auto requests = content.requestsFor ("/version/");
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (requests[0]["method"].toString(), "POST");
    EXPECT_EQ (requests[0]["form"]["family"].toString(), "pelorin");
    // The space and the ampersand have to be escaped on the way: a bare ampersand would end the
    // field and cut the version short.
    EXPECT_EQ (requests[0]["form"]["version"].toString(), "1.2 & up");
    EXPECT_TRUE (requests[0]["query"].toString().isEmpty());

    // Parameters and a file as a multipart form, with upload progress.
    TempFolder temp;
    const auto upload = temp / "report.zip";
    // Text, so that the server's JSON record of the body stays readable.
    upload.replaceWithText (juce::String::repeatedString ("PK-report-", 20000), false, false, "\n");

    const auto multipart = juce::URL (content.server.urlFor ("/upload-check/"))
                               .withParameter ("product", "ardeno")
                               .withFileToUpload ("files", upload, "application/zip");

    struct Progress
    {
        int calls = 0;
        int lastSent = 0;
        int total = 0;
        bool allow = true;
    };

    // Captures nothing, so it can serve as a plain function pointer. Its state comes through the
    // context pointer, which must therefore stay valid during the request.
    auto onProgress = [] (void* context, int sent, int total)
    {
        auto& p = *static_cast<Progress*> (context);
        ++p.calls;
        p.lastSent = sent;
        p.total = total;
        return p.allow;
    };

    Progress progress;
    int status = 0;
    auto stream = Quelm::createInputStream (multipart, true, onProgress, &progress, {}, 5000, nullptr, &status);
    ASSERT_NE (stream, nullptr);
    EXPECT_EQ (status, 404);
    EXPECT_GT (progress.calls, 0);
    // The total is above the file's 200000 bytes (10 characters repeated 20000 times) since the
    // multipart form adds its boundaries, part headers and the product field.
    EXPECT_GT (progress.total, 200000);
    EXPECT_EQ (progress.lastSent, progress.total);

    requests = content.requestsFor ("/upload-check/");
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (requests[0]["form"]["product"].toString(), "ardeno");
    EXPECT_EQ (requests[0]["files"]["files"]["filename"].toString(), "report.zip");
    EXPECT_EQ (requests[0]["files"]["files"]["contentType"].toString(), "application/zip");
    EXPECT_EQ ((int) requests[0]["files"]["files"]["size"], 200000);

    // A progress callback that says no aborts the request.
    Progress refusing;
    refusing.allow = false;
    EXPECT_EQ (Quelm::createInputStream (multipart, true, onProgress, &refusing), nullptr);
    // One call is enough: after the first refusal the callback is not asked again, and no stream
    // is returned.
    EXPECT_EQ (refusing.calls, 1);
}

TEST (CurlInputStream, DecodesGzipAndThenKnowsNoLength)
{
    TrustedContentServer content;
    content.server.addFault ("/files/data.bin", fault (R"({"gzip": true})"));

    Quelm::CurlInputStream stream (juce::URL (content.file ("data.bin")), false);
    // A Content-Length would count the compressed bytes, while the reader receives decoded ones,
    // so the length is reported as unknown.
    EXPECT_EQ (stream.getTotalLength(), -1);
    EXPECT_EQ (stream.getResponseHeaders()["Content-Encoding"], "gzip");
    EXPECT_EQ (readAll (stream, 65536), content.files.binary);
    EXPECT_FALSE (stream.isError());

    const auto requests = content.requestsFor ("/files/data.bin");
    ASSERT_EQ (requests.size(), 1);
    EXPECT_TRUE (requests[0]["headers"]["accept-encoding"].toString().contains ("gzip"));
}

TEST (CurlInputStream, ErrorStatusesAreRepliesWithTheirPage)
{
    TrustedContentServer content;
    content.server.addFault ("/files/hello.txt", fault (R"({"status": 503, "body": "busy right now"})"));

    int status = 0;
    auto stream = Quelm::createInputStream (juce::URL (content.file ("hello.txt")), false,
        nullptr, nullptr, {}, 0, nullptr, &status);
    // A null stream stands for a request that failed. A 503 is still a reply, so the stream exists
    // and the status arrives through the last argument.
    ASSERT_NE (stream, nullptr);
    EXPECT_EQ (status, 503);
    EXPECT_EQ (stream->readEntireStreamAsString(), "busy right now");

    auto missing = Quelm::createInputStream (juce::URL (content.file ("nothing-here")), false,
        nullptr, nullptr, {}, 0, nullptr, &status);
    ASSERT_NE (missing, nullptr);
    EXPECT_EQ (status, 404);
}

TEST (CurlInputStream, FollowsAtMostFiveRedirects)
{
    TrustedContentServer content;
    // Five redirects make six requests: the five answered with a redirect and the one that gets
    // the file.
    content.server.addFault ("/files/hello.txt", fault (R"({"redirects": 5, "times": 1})"));
    content.server.addFault ("/files/data.bin", fault (R"({"redirects": 6, "times": 1})"));

    juce::StringPairArray headers;
    auto followed = Quelm::createInputStream (juce::URL (content.file ("hello.txt")), false,
        nullptr, nullptr, {}, 0, &headers);
    ASSERT_NE (followed, nullptr);
    EXPECT_EQ (followed->readEntireStreamAsString(), "Hello from the content server.\n");
    EXPECT_FALSE (headers.containsKey ("location")); // the final response's headers only
    EXPECT_EQ (content.requestsFor ("/files/hello.txt").size(), 6);

    Quelm::CurlInputStream tooMany (juce::URL (content.file ("data.bin")), false);
    EXPECT_FALSE (tooMany.connect (nullptr) && ! tooMany.isError());
    EXPECT_TRUE (tooMany.getLastError().contains ("[" + juce::String ((int) CURLE_TOO_MANY_REDIRECTS) + "]"));
    // The first request and the five followed redirects make six; the sixth redirect is received
    // but not followed.
    EXPECT_EQ (content.requestsFor ("/files/data.bin").size(), 6);
}

TEST (CurlInputStream, FetchesNothingButHttps)
{
    TrustedContentServer content;
    TempFolder temp;
    const auto localFile = temp / "local.txt";
    localFile.replaceWithText ("local secret");

    const auto plainHttp = "http://127.0.0.1:" + juce::String (content.server.port()) + "/files/hello.txt";

    content.server.addFault ("/to-http", juce::JSON::parse ("{\"redirectTo\": \"" + plainHttp + "\"}"));
    content.server.addFault ("/to-file", juce::JSON::parse ("{\"redirectTo\": \"file://" + localFile.getFullPathName() + "\"}"));

    // Two addresses begin as HTTPS and redirect elsewhere, two use another scheme from the start.
    // Each goes through three ways of fetching, which refuse in their own form: a null stream, an
    // empty string, or false.
    for (const auto& address : { content.server.urlFor ("/to-http"), content.server.urlFor ("/to-file"), plainHttp,
             juce::URL (localFile).toString (false) })
    {
        SCOPED_TRACE (address.toStdString());
        EXPECT_EQ (Quelm::createInputStream (juce::URL (address), false), nullptr);
        EXPECT_TRUE (Quelm::readEntireTextStream (juce::URL (address), false).isEmpty());

        juce::MemoryBlock block;
        EXPECT_FALSE (Quelm::downloadToMemory (juce::URL (address), block, false));
        EXPECT_EQ (block.getSize(), 0u);
    }

    // The redirects were asked for, but never followed.
    EXPECT_EQ (content.requestsFor ("/files/hello.txt").size(), 0);
    EXPECT_EQ (content.requestsFor ("/to-http").size(), 3);
}

TEST (CurlInputStream, RefusesAServerWhoseAuthorityIsNotTrusted)
{
    ServedFiles files;
    // Built directly, since TrustedContentServer would make its authority trusted for as long as
    // it lives.
    ContentServer server ({}, files.root.get());
    TempFolder temp;
    ScopedExtraCa noExtraAuthority (temp / "missing.pem");

    const juce::URL url (server.urlFor ("/files/hello.txt"));
    EXPECT_EQ (Quelm::createInputStream (url, false), nullptr);
    EXPECT_TRUE (Quelm::readEntireTextStream (url, false).isEmpty());

    Quelm::CurlInputStream stream (url, false);
    EXPECT_FALSE (stream.connect (nullptr) && ! stream.isError());
    char buffer[4];
    EXPECT_EQ (stream.read (buffer, 4), 0);

    // The first getLastError() returns libcurl's text followed by the bracketed code, the second
    // the code alone. The leading space goes with the code, so both expectations can share this
    // string.
    const auto code = " [" + juce::String ((int) CURLE_PEER_FAILED_VERIFICATION) + "]";
    const auto first = stream.getLastError();
    EXPECT_TRUE (first.containsIgnoreCase ("certificate")) << first;
    EXPECT_TRUE (first.endsWith (code)) << first;
    EXPECT_EQ (stream.getLastError(), code); // the text once, the code while it stands

    EXPECT_EQ (server.requests().size(), 0); // nothing was sent
}

// The extra authority is added to the system's, not put in their place: both
// the hashed system folder and the extra file must be consulted.
TEST (CurlInputStream, TrustsTheSystemFolderAndTheExtraFileTogether)
{
    ServedFiles files;
    ContentServer server ({}, files.root.get());
    const auto& testCa = TestCertificates::get().caFile;

    TempFolder temp;
    const auto emptyFolder = temp / "empty";
    emptyFolder.createDirectory();

    // A stand-in system folder that holds the test authority under its OpenSSL hash.
    const auto hashedFolder = temp / "hashed";
    hashedFolder.createDirectory();
    juce::ChildProcess hash;
    // OpenSSL finds an authority in a folder by its file name: the hash of the subject, with .0
    // appended for the first one. The tool computes that hash from the test certificate.
    ASSERT_TRUE (hash.start (juce::StringArray { "openssl", "x509", "-hash", "-noout", "-in", testCa.getFullPathName() }));
    const auto hashName = hash.readAllProcessOutput().trim();
    // The hash is eight hex digits. Checking the length keeps an error message from openssl from
    // being used as a file name.
    ASSERT_EQ (hashName.length(), 8) << hashName;
    ASSERT_TRUE (testCa.copyFileTo (hashedFolder.getChildFile (hashName + ".0")));

    const auto systemBundle = juce::File ("/etc/ssl/certs/ca-certificates.crt");

    struct Case
    {
        const char* name;
        juce::File extra;
        juce::File folder;
        bool trusted;
    };
    // The second row has the test authority only in the folder and the third only in the extra
    // file, so a row fails if one source replaces the other. The last row shows that the trust
    // really comes from that authority.
    const Case cases[] = {
        { "extra file, no system folder", testCa, emptyFolder, true },
        { "other extra file, authority in the folder", systemBundle.existsAsFile() ? systemBundle : temp / "none.pem", hashedFolder, true },
        { "extra file and the real system folder", testCa, Quelm::getSystemCaFolder(), true },
        { "authority in neither", temp / "none.pem", emptyFolder, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CURL* handle = curl_easy_init();
        ASSERT_NE (handle, nullptr);
        EXPECT_EQ (Quelm::applyCurlSecurity (handle, Quelm::CaSources::find (c.extra, c.folder)), CURLE_OK);
        curl_easy_setopt (handle, CURLOPT_URL, server.urlFor ("/files/hello.txt").toRawUTF8());
        // No body is needed: the TLS handshake decides the result, and an HTTP error status would
        // not make curl_easy_perform() fail by itself.
        curl_easy_setopt (handle, CURLOPT_NOBODY, 1L);
        const auto rc = curl_easy_perform (handle);
        curl_easy_cleanup (handle);
        EXPECT_EQ (rc == CURLE_OK, c.trusted) << curl_easy_strerror (rc);
    }
}

TEST (CurlInputStream, ALyingContentLengthFailsWithoutReservingIt)
{
    // A petabyte stated, a few bytes sent: reserving the stated length would
    // end the process.
    TrustedContentServer content;
    content.server.addFault ("/files/", fault (R"({"wrongLength": 1000000000000000})"));

    juce::MemoryBlock block;
    EXPECT_FALSE (Quelm::downloadToMemory (juce::URL (content.file ("data.bin")), block, false));
    EXPECT_TRUE (Quelm::readEntireTextStream (juce::URL (content.file ("hello.txt")), false).isEmpty());
    EXPECT_FALSE (Quelm::AsyncDownload::downloadCompleteReply (juce::URL (content.file ("data.bin")), 5000, block));
}

TEST (CurlInputStream, ABodyCutShortIsAFailure)
{
    TrustedContentServer content;
    content.server.addFault ("/files/data.bin", fault (R"({"cut": true})"));
    content.server.addFault ("/files/hello.txt", fault (R"({"cut": 10})"));

    juce::MemoryBlock block;
    EXPECT_FALSE (Quelm::downloadToMemory (juce::URL (content.file ("data.bin")), block, false));
    EXPECT_TRUE (Quelm::readEntireTextStream (juce::URL (content.file ("hello.txt")), false).isEmpty());

    Quelm::CurlInputStream stream (juce::URL (content.file ("data.bin")), false);
    EXPECT_EQ (stream.getTotalLength(), 300000);
    EXPECT_EQ (readAll (stream, 65536).getSize(), 150000u); // what came can still be read
    EXPECT_TRUE (stream.isExhausted());
    // Exhausted and failed at once: a caller that checks only isExhausted() would take 150000
    // bytes for the whole file.
    EXPECT_TRUE (stream.isError());
    EXPECT_TRUE (stream.getLastError().endsWith (" [" + juce::String ((int) CURLE_PARTIAL_FILE) + "]"));
}

TEST (CurlInputStream, CancelWakesAReaderBlockedInAnotherThread)
{
    TrustedContentServer content;
    content.server.addFault ("/files/hello.txt", fault (R"({"delay": 60})"));

    Quelm::CurlInputStream stream (juce::URL (content.file ("hello.txt")), false);
    // Starts at -1 so that a read which did not return cannot be mistaken for one that returned 0.
    // It is atomic because the reader thread writes it and this one reads it.
    std::atomic<int> bytesRead { -1 };
    juce::WaitableEvent readerEnded;

    testing_support::ScopedThread reader (
        [&]
        {
            char buffer[64];
            bytesRead = stream.read (buffer, sizeof (buffer));
            readerEnded.signal();
        },
        [&]
        {
            stream.cancel();
        });

    // Cancel only once the server has recorded the request. An earlier cancel might reach the
    // stream before the reader was waiting for a reply.
    ASSERT_TRUE (pumpUntil ([&]
        {
            return content.requestsFor ("/files/hello.txt").size() == 1;
        }));

    // The wait below is 30 seconds, half the server's delay, so a reader that ends in time was
    // woken by this call.
    stream.cancel();

    // The server answers only after a minute; the reader must not wait for that.
    EXPECT_TRUE (readerEnded.wait (30000));
    reader.join();
    EXPECT_EQ (bytesRead.load(), 0);
    EXPECT_TRUE (stream.isError());
    EXPECT_TRUE (stream.isExhausted());
}

TEST (CurlRequests, AWholeBodyIsReadUpToTheCapOnly)
{
    // A stream that does not know its length, as a chunked reply.
    struct UnknownLength : juce::MemoryInputStream
    {
        using juce::MemoryInputStream::MemoryInputStream;
        juce::int64 getTotalLength() override { return -1; }
    };

    const auto body = randomBytes (200000, 7);

    for (bool stated : { true, false })
    {
        SCOPED_TRACE (stated ? "stated length" : "unknown length");
        // Opens a new stream for each check, because reading uses one up. The streams are told not
        // to copy body, which therefore has to outlive them.
        const auto open = [&]() -> std::unique_ptr<juce::InputStream>
        {
            if (stated)
                return std::make_unique<juce::MemoryInputStream> (body, false);
            return std::make_unique<UnknownLength> (body, false);
        };

        // Four bytes are already there, to show that the body is appended and that the cap counts
        // the body alone: a cap of 200000 passes although the block ends at 200004.
        juce::MemoryBlock destination ("kept", 4);
        EXPECT_TRUE (Quelm::readWholeBody (*open(), destination, (juce::int64) body.getSize()));
        EXPECT_EQ (destination.getSize(), body.getSize() + 4);

        destination = juce::MemoryBlock ("kept", 4);
        // A cap of 199999 refuses the body. With a stated length that can be known before reading,
        // with an unknown one only after bytes have arrived, yet the caller's block must look the
        // same in both cases.
        EXPECT_FALSE (Quelm::readWholeBody (*open(), destination, (juce::int64) body.getSize() - 1));
        EXPECT_EQ (destination, juce::MemoryBlock ("kept", 4)) << "nothing of a refused body stays";
    }
}

TEST (CurlInputStream, VersionStringNamesLibcurl)
{
    const auto version = Quelm::getCurlVersionString();
    EXPECT_TRUE (version.startsWith ("curl "));
    EXPECT_FALSE (version.contains ("-DEV"));
    // A development build of libcurl marks its version with -DEV, which the string leaves out.
    // Removing it from the expected text lets the check hold for both kinds of build.
    EXPECT_TRUE (version.contains (juce::String (curl_version_info (CURLVERSION_NOW)->version).replace ("-DEV", "")));
}
