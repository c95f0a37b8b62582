#include "net/AsyncDownload.h"

#include "net/CurlInputStream.h"
#include "net/CurlRequests.h"

#include <mutex>
#include <thread>

namespace Quelm
{

AsyncDownload::AsyncDownload (const juce::URL& urlToFetch, Callback callbackToUse, int connectTimeoutMs,
    juce::int64 maxBodyBytes, const juce::String& encodingsToAsk, Reader read)
    : juce::Thread ("AsyncDownload"),
      url (urlToFetch),
      callback (std::move (callbackToUse)),
      reader (std::move (read)),
      timeoutMs (connectTimeoutMs),
      maxBytes (maxBodyBytes),
      encodings (encodingsToAsk)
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

    if (reader != nullptr && ! threadShouldExit())
        reader (data, ok);

    if (! threadShouldExit())
        triggerAsyncUpdate();
}

bool AsyncDownload::fetch()
{
    return fetchInto (url, timeoutMs, maxBytes, encodings, data, [this] (CurlInputStream* stream)
        {
            const juce::ScopedLock sl (streamLock);

            if (stream != nullptr && threadShouldExit())
                return false;

            currentStream = stream;
            return true;
        });
}

bool AsyncDownload::downloadCompleteReply (const juce::URL& urlToFetch, int connectTimeoutMs, juce::MemoryBlock& destination,
    const std::function<bool()>& shouldStop, juce::int64 maxBodyBytes, const juce::String& encodings)
{
    if (shouldStop == nullptr)
        return fetchInto (urlToFetch, connectTimeoutMs, maxBodyBytes, encodings, destination, [] (CurlInputStream*)
            {
                return true;
            });

    // The transfer blocks its thread, so it runs on a helper while this one
    // watches for the stop request and cancels the stream when it comes.
    std::mutex lock;
    CurlInputStream* current = nullptr;
    bool stopped = false;
    juce::WaitableEvent done;
    bool complete = false;

    std::thread transfer ([&]
        {
            complete = fetchInto (urlToFetch, connectTimeoutMs, maxBodyBytes, encodings, destination, [&] (CurlInputStream* stream)
                {
                    const std::lock_guard<std::mutex> sl (lock);
                    current = stream;
                    return stream == nullptr || ! stopped;
                });
            done.signal();
        });

    while (! done.wait (20))
    {
        if (shouldStop())
        {
            const std::lock_guard<std::mutex> sl (lock);
            stopped = true;

            if (current != nullptr)
                current->cancel();
        }
    }

    transfer.join();
    return complete && ! stopped;
}

bool AsyncDownload::fetchInto (const juce::URL& urlToFetch, int connectTimeoutMs, juce::int64 maxBodyBytes,
    const juce::String& encodings, juce::MemoryBlock& destination, const std::function<bool (CurlInputStream*)>& registerStream)
{
    // Server-given addresses: only what the https-only stream accepts, never a local file.
    CurlInputStream stream (urlToFetch, false);
    stream.withNumRedirectsToFollow (5).withMaxBodySize (maxBodyBytes).withAcceptedEncodings (encodings);

    if (connectTimeoutMs != 0)
        stream.withConnectionTimeout (connectTimeoutMs);

    if (! registerStream (&stream))
        return false;

    bool complete = false;

    if (stream.connect (nullptr) && stream.getStatusCode() == 200)
    {
        const auto sizeBefore = destination.getSize();

        if (! readWholeBody (stream, destination, maxBodyBytes))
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
