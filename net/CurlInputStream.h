#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Quelm
{

class CurlShare;

/** A blocking input stream over one HTTPS request, driven by libcurl.

    The first read, or the first question about length, status or headers,
    sends the request; later reads hand out the body as it arrives and block
    the calling thread while nothing is buffered. HTTP statuses are not
    judged: a 404 is a successful transfer whose status is 404.

    One thread reads a stream; cancel() and the destructor may be called from
    another thread while it waits, and make the waiting reader return at once.
*/
class CurlInputStream : public juce::InputStream
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** Called while a POST body is being sent; return false to abort. */
        virtual bool postDataSendProgress (CurlInputStream& stream, int bytesSent, int totalBytes) = 0;
    };

    CurlInputStream (const juce::URL& url, bool usePost);
    ~CurlInputStream() override;

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;

    /** Builders; they take effect only before the first connect. */
    CurlInputStream& withExtraHeaders (const juce::String& extraHeaders);
    CurlInputStream& withCustomRequestCommand (const juce::String& customRequestCommand);
    CurlInputStream& withConnectionTimeout (int timeoutInMs);
    CurlInputStream& withNumRedirectsToFollow (int numRedirects);

    /** Most bytes of the body, counted as libcurl hands them over, after
        unpacking: one byte more ends the transfer there and drops what is
        buffered (see isTooLarge()). maxReplySize unless changed. */
    CurlInputStream& withMaxBodySize (juce::int64 maxBytes);

    /** The encodings the request asks for, as in Accept-Encoding, which
        libcurl unpacks ("gzip" unless changed); empty asks for none and
        hands the body out as it was sent, unpacked by nobody. */
    CurlInputStream& withAcceptedEncodings (const juce::String& encodings);

    /** Takes a connection to the server that an earlier request of the share
        left open, and leaves its own there; the share must outlive the stream. */
    CurlInputStream& withShare (CurlShare& share);

    /** Sends the request and waits for the first body bytes or the end of the
        transfer. Only the first call does anything; later ones return !isError(). */
    bool connect (Listener* listener);

    int getStatusCode();
    juce::StringPairArray getResponseHeaders();
    juce::StringPairArray getRequestHeaders() const;

    bool isError() const;

    /** Whether the body went past withMaxBodySize(); the transfer ended then. */
    bool isTooLarge() const;

    /** Whether the body has been read to its end as it was sent: the transfer
        finished without error and was not cancelled, and the stream handed
        out the length the server stated (when it stated one). */
    bool hasReceivedWholeBody() const;

    /** Ends the transfer; a reader blocked in another thread returns. */
    void cancel();

    /** libcurl's description of the last failure (once), with its code in brackets. */
    juce::String getLastError();

private:
    class Pimpl;
    std::unique_ptr<Pimpl> pimpl;
    bool hasCalledConnect = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurlInputStream)
};

} // namespace Quelm
