/*
 * Opens HTTPS requests and collects their bodies in memory as bytes, text or XML. Each fetch goes
 * through createInputStream(), which configures a CurlInputStream, connects it and hands it over
 * only when that worked; readWholeBody() then drains it up to a byte limit. A normal end and a
 * broken transfer look alike to that loop, so the fetching functions ask the stream for isError()
 * after reading.
 */
#include "net/CurlRequests.h"

#include "net/CurlInputStream.h"
#include "net/LoggedAddress.h"
#include "platform/UntrustedText.h"
#include "platform/XmlReader.h"
#include "support/Logging.h"

#include <curl/curl.h>

namespace Quelm
{

namespace
{
    // Calls the function pointer without a null check, so createInputStream() makes one only when
    // a callback was given.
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
        // The downcast holds because createInputStream() builds no other stream type; a null
        // result stays null.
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

    // Connecting comes after the builders, which have no effect later, and before the status and
    // headers are copied, so a failed request fills them too.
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

    // Bytes that arrived before a transfer broke off stay in destination, so callers must go by
    // the result.
    if (! readWholeBody (*stream, destination))
        return false;

    // A transfer that broke off leaves the stream in error: the body is incomplete.
    return ! stream->isError();
}

juce::String readEntireTextStream (const juce::URL& url, bool usePost)
{
    auto stream = openStream (url, usePost, nullptr);

    if (stream == nullptr)
        return {};

    const auto text = readWholeBodyAsText (*stream);

    // Asked before the text is judged: a body cut inside a multi-byte character is a failed
    // transfer, not a reply to log as non-UTF-8.
    if (stream->isError())
        return {};

    if (! text.has_value())
    {
        Logging::logMessage ("Refused a reply that is not UTF-8 text: " + LoggedAddress::of (url), LogLevel::error);
        return {};
    }

    return *text;
}

bool readWholeBody (juce::InputStream& stream, juce::MemoryBlock& destination, juce::int64 maxBytes)
{
    constexpr juce::int64 maxPreallocation = 16 * 1024 * 1024;
    constexpr int blockSize = 65536;
    const auto sizeBefore = destination.getSize();
    bool tooLarge = false;

    try
    {
        // An unknown length (-1) makes this negative, which passes the limit test and starts with
        // one block.
        const auto stated = stream.getTotalLength() - stream.getPosition();
        tooLarge = stated > maxBytes;

        // Grown by half again each time it fills (never past the bound), so a
        // reply of unknown length is copied a few times in all, not once a
        // megabyte. Room for one byte more than stated lets the read that
        // finds the end go without growing.
        const auto ceiling = maxBytes + 1;
        // A stated 1000 gives room for 1001: after 1000 bytes the next read asks for one more,
        // gets none and ends the loop.
        auto capacity = stated > 0 && ! tooLarge ? juce::jmin (stated + 1, maxPreallocation) : (juce::int64) blockSize;
        capacity = juce::jmin (capacity, ceiling);
        destination.ensureSize (sizeBefore + (size_t) capacity);
        juce::int64 received = 0;

        while (! tooLarge)
        {
            if (received == capacity)
            {
                // From 65536 the capacity goes to 131072, 196608, then 294912. A full buffer at
                // the ceiling has already set tooLarge, so growth here is never zero and neither
                // is the next read's size.
                capacity = juce::jmin (capacity + juce::jmax (capacity / 2, (juce::int64) blockSize), ceiling);
                destination.ensureSize (sizeBefore + (size_t) capacity);
            }

            // Worked out afresh for each read, since growing may move the block.
            auto* target = static_cast<char*> (destination.getData()) + sizeBefore + received;
            const auto numRead = stream.read (target, (int) juce::jmin ((juce::int64) blockSize, capacity - received));

            if (numRead <= 0)
                break;

            received += numRead;
            tooLarge = received > maxBytes;
        }

        // Cuts off the spare room, leaving the earlier content and the bytes received.
        if (! tooLarge)
            destination.setSize (sizeBefore + (size_t) received);

        // A stream that ended at its own bound has said so already.
        const auto* curlStream = dynamic_cast<const CurlInputStream*> (&stream);

        if (! tooLarge && (curlStream == nullptr || ! curlStream->isTooLarge()))
            return true;

        if (tooLarge)
            Logging::logMessage ("Refused a reply larger than " + juce::File::descriptionOfSizeInBytes (maxBytes),
                LogLevel::error);
    }
    catch (const std::bad_alloc&)
    {
    }

    // Reached after a refusal or a failed allocation; drops what was appended and keeps the
    // caller's earlier bytes.
    destination.setSize (sizeBefore);
    return false;
}

std::optional<juce::String> readWholeBodyAsText (juce::InputStream& stream)
{
    juce::MemoryBlock body;

    // An empty string, not nullopt, which is kept for bytes that are not UTF-8.
    if (! readWholeBody (stream, body))
        return juce::String();

    std::string_view bytes (static_cast<const char*> (body.getData()), body.getSize());

    // A body shorter than three bytes is compared as it is, without going out of range.
    if (bytes.substr (0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix (3);

    return UntrustedText::fromUtf8 (bytes);
}

std::unique_ptr<juce::XmlElement> readEntireXmlStream (const juce::URL& url, bool usePost)
{
    return platform::XmlReader::parse (readEntireTextStream (url, usePost), false);
}

juce::String getCurlVersionString()
{
    // A version of "7.88.1-DEV" becomes "curl 7.88.1".
    return "curl " + juce::String (curl_version_info (CURLVERSION_NOW)->version).replace ("-DEV", "");
}

} // namespace Quelm
