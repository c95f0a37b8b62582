#pragma once

#include <juce_core/juce_core.h>

#include <memory>

#include "platform/PortSettings.h"
#include "tests/support/TestHelpers.h"

/*  Real local servers for the tests: the content-and-account server
    (tests/servers/content_server.py) and an HTTP/2 file server (nghttpd), both
    on 127.0.0.1 with a certificate of a test authority made at run time.

    The server processes die with the test process, also when it crashes: each
    is started with a parent-death signal (tied to the thread that starts it, so
    create servers on the message thread, where the tests run), and the content
    server also watches its parent. Failing to start a server throws
    std::runtime_error with the server's log, which fails the test.
*/
namespace testing_support
{

// CA + localhost certificate made once per test process in a temporary folder (openssl).
struct TestCertificates
{
    static const TestCertificates& get();
    juce::File caFile, certFile, keyFile; // PEM
};

class ServerProcess;

// The content-and-account server (python3 tests/servers/content_server.py) on 127.0.0.1, free port.
class ContentServer
{
public:
    /** catalogue: the server's data (users, update reply, owned products, file lists,
        version histories...; see content_server.py), void for none.
        staticRoot: the folder served below "/files/" and read for generated file lists. */
    explicit ContentServer (const juce::var& catalogue = {}, const juce::File& staticRoot = {});
    ~ContentServer(); // stops the process

    juce::String url() const;                             // "https://127.0.0.1:<port>" (no trailing slash)
    juce::String urlFor (const juce::String& path) const; // url() + path
    int port() const;

    void setCatalogue (const juce::var& catalogue);

    // fault: e.g. {"status":503,"times":2}, {"cut":true}, {"wrongLength":true}, {"drop":true},
    // {"trickle":5}, {"gzip":true}, {"redirects":7}, {"redirectTo":"http://127.0.0.1:1/x"}
    // (also "delay" seconds, "hold": true to answer only once released ("releaseFirst": true to wait for a release
    // before holding), "rate" bytes a second while trickling, "burst" bytes sent at a time with "gap"
    // seconds between (at most "gaps" times), "headers" [[name, value]...],
    // "body" and "contentType" of an error page, "method", "bodyBase64": a reply of exactly
    // those bytes, and "headers" values as Latin-1 bytes); without "times" it stays.
    void addFault (const juce::String& pathPrefix, const juce::var& fault);

    void reset();                            // clears faults and the request record, releases held replies
    void release();                          // lets the replies held by "hold" faults go
    juce::Array<juce::var> requests() const; // recorded requests, oldest first

private:
    void control (const juce::String& method, const juce::String& path, const juce::String& body,
        juce::String* reply = nullptr) const;

    juce::File work; // catalogue and log, private to this server
    std::unique_ptr<ServerProcess> process;
    int serverPort = 0;

    JUCE_DECLARE_NON_COPYABLE (ContentServer)
};

// HTTP/2 over TLS file server: Debian's nghttpd serving docRoot on 127.0.0.1, free port.
class Http2FileServer
{
public:
    explicit Http2FileServer (const juce::File& docRoot);
    ~Http2FileServer();

    juce::String url() const; // "https://127.0.0.1:<port>"
    int port() const;

private:
    juce::File work;
    std::unique_ptr<ServerProcess> process;
    int serverPort = 0;

    JUCE_DECLARE_NON_COPYABLE (Http2FileServer)
};

// Points platform::PortSettings at the CA (setExtraCaFile) and, optionally, a content server's URL,
// for the lifetime of the object.
class ScopedServerSettings
{
public:
    explicit ScopedServerSettings (const ContentServer* server = nullptr);
    ~ScopedServerSettings();

private:
    juce::File previousCaFile;
    juce::String previousContentUrl, previousAccountUrl;

    JUCE_DECLARE_NON_COPYABLE (ScopedServerSettings)
};

} // namespace testing_support
