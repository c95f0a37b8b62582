#include "net/AsyncDownload.h"

#include "net/CurlInputStream.h"
#include "net/CurlRequests.h"

namespace Quelm
{

AsyncDownload::AsyncDownload (const juce::URL& urlToFetch, Callback callbackToUse, int connectTimeoutMs)
    : juce::Thread ("AsyncDownload"),
      url (urlToFetch),
      callback (std::move (callbackToUse)),
      timeoutMs (connectTimeoutMs)
{
    startThread (juce::Thread::Priority::low);
}

AsyncDownload::~AsyncDownload()
{
    cancelPendingUpdate();
    signalThreadShouldExit();

    {
        const juce::ScopedLock sl (streamLock);

        if (currentStream != nullptr)
            currentStream->cancel();
    }

    // The cancelled transfer returns promptly; waiting for it (rather than
    // killing the thread after a deadline) keeps libcurl's state intact.
    stopThread (-1);
}

void AsyncDownload::run()
{
    ok = fetch();

    if (! threadShouldExit())
        triggerAsyncUpdate();
}

bool AsyncDownload::fetch()
{
    return fetchInto (url, timeoutMs, data, [this] (CurlInputStream* stream)
        {
            const juce::ScopedLock sl (streamLock);

            if (stream != nullptr && threadShouldExit())
                return false;

            currentStream = stream;
            return true;
        });
}

bool AsyncDownload::downloadCompleteReply (const juce::URL& urlToFetch, int connectTimeoutMs, juce::MemoryBlock& destination)
{
    return fetchInto (urlToFetch, connectTimeoutMs, destination, [] (CurlInputStream*)
        {
            return true;
        });
}

bool AsyncDownload::fetchInto (const juce::URL& urlToFetch, int connectTimeoutMs, juce::MemoryBlock& destination,
    const std::function<bool (CurlInputStream*)>& registerStream)
{
    // Server-given addresses: only what the https-only stream accepts, never a local file.
    CurlInputStream stream (urlToFetch, false);
    stream.withNumRedirectsToFollow (5);

    if (connectTimeoutMs != 0)
        stream.withConnectionTimeout (connectTimeoutMs);

    if (! registerStream (&stream))
        return false;

    bool complete = false;

    if (stream.connect (nullptr) && stream.getStatusCode() == 200)
    {
        const auto sizeBefore = destination.getSize();

        if (! readWholeBody (stream, destination))
        {
            registerStream (nullptr);
            return false;
        }

        // A transfer that ended in error was cut short; so was one that
        // stopped before the length the server stated.
        const auto received = (juce::int64) (destination.getSize() - sizeBefore);
        const auto stated = stream.getTotalLength();
        complete = ! stream.isError() && (stated < 0 || received == stated);
    }

    registerStream (nullptr);
    return complete;
}

void AsyncDownload::handleAsyncUpdate()
{
    // The callback may delete this object (a new download replacing it), so it
    // runs from copies and nothing here touches a member afterwards.
    if (auto callbackCopy = callback)
        callbackCopy (this, data, ok);
}

} // namespace Quelm
