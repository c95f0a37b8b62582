#include "net/CurlRequests.h"

#include "net/CurlInputStream.h"
#include "platform/XmlReader.h"
#include "support/Logging.h"
#include "support/UntrustedText.h"

#include <curl/curl.h>

namespace Quelm
{

namespace
{
    class ProgressCallbackCaller : public CurlInputStream::Listener
    {
    public:
        ProgressCallbackCaller (juce::URL::OpenStreamProgressCallback* callbackToUse, void* contextToUse)
            : callback (callbackToUse), context (contextToUse)
        {
        }

        bool postDataSendProgress (CurlInputStream&, int bytesSent, int totalBytes) override
        {
            return callback (context, bytesSent, totalBytes);
        }

    private:
        juce::URL::OpenStreamProgressCallback* callback;
        void* context;
    };

    std::unique_ptr<CurlInputStream> openStream (const juce::URL& url,
        bool usePost,
        juce::StringPairArray* responseHeaders)
    {
        auto stream = createInputStream (url, usePost, nullptr, nullptr, {}, 0, responseHeaders, nullptr, 5, {});
        return std::unique_ptr<CurlInputStream> (static_cast<CurlInputStream*> (stream.release()));
    }
} // namespace

std::unique_ptr<juce::InputStream> createInputStream (const juce::URL& url,
    bool usePost,
    juce::URL::OpenStreamProgressCallback* progressCallback,
    void* progressCallbackContext,
    juce::String headers,
    int timeOutMs,
    juce::StringPairArray* responseHeaders,
    int* statusCode,
    int numRedirectsToFollow,
    juce::String httpRequestCmd)
{
    auto stream = std::make_unique<CurlInputStream> (url, usePost);

    std::unique_ptr<ProgressCallbackCaller> caller;

    if (progressCallback != nullptr)
        caller = std::make_unique<ProgressCallbackCaller> (progressCallback, progressCallbackContext);

    if (headers.isNotEmpty())
        stream->withExtraHeaders (headers);

    if (timeOutMs != 0)
        stream->withConnectionTimeout (timeOutMs);

    if (httpRequestCmd.isNotEmpty())
        stream->withCustomRequestCommand (httpRequestCmd);

    stream->withNumRedirectsToFollow (numRedirectsToFollow);

    const bool connected = stream->connect (caller.get());

    if (statusCode != nullptr)
        *statusCode = stream->getStatusCode();

    if (responseHeaders != nullptr)
        *responseHeaders = stream->getResponseHeaders();

    if (connected && ! stream->isError())
        return stream;

    return nullptr;
}

bool downloadToMemory (const juce::URL& url,
    juce::MemoryBlock& destination,
    bool usePost,
    juce::StringPairArray* responseHeaders)
{
    auto stream = openStream (url, usePost, responseHeaders);

    if (stream == nullptr)
        return false;

    stream->readIntoMemoryBlock (destination, -1);

    // A transfer that broke off leaves the stream in error: the body is incomplete.
    return ! stream->isError();
}

juce::String readEntireTextStream (const juce::URL& url, bool usePost)
{
    auto stream = openStream (url, usePost, nullptr);

    if (stream == nullptr)
        return {};

    const auto text = UntrustedText::readStream (*stream);

    if (stream->isError())
        return {};

    if (! text.has_value())
    {
        Logging::logMessage ("Refused a reply that is not UTF-8 text: " + url.toString (false), LogLevel::error);
        return {};
    }

    return *text;
}

std::unique_ptr<juce::XmlElement> readEntireXmlStream (const juce::URL& url, bool usePost)
{
    return platform::XmlReader::parse (readEntireTextStream (url, usePost), false);
}

juce::String getCurlVersionString()
{
    return "curl " + juce::String (curl_version_info (CURLVERSION_NOW)->version).replace ("-DEV", "");
}

} // namespace Quelm
