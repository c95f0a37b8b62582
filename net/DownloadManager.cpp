#include "net/DownloadManager.h"

#include "net/CurlInputStream.h"
#include "net/LoggedAddress.h"
#include "support/Logging.h"

#include <limits>
#include <memory>

namespace Quelm
{

namespace
{
    constexpr int maxBlockSize = 128000;

    // A stated length only sizes the first allocation; a larger body still fits.
    constexpr juce::int64 maxPreallocation = 256 * 1024 * 1024;

    /** The address with its POST body; none means a GET. JUCE 7 copies an
        empty body with memcpy from a null pointer, so none is never set. */
    juce::URL withBody (const juce::String& url, const juce::String& postData)
    {
        juce::URL result (url);
        return postData.isEmpty() ? result : result.withPOSTData (postData);
    }
} // namespace

//==============================================================================
class DownloadManager::Download : public juce::Thread
{
public:
    Download (DownloadManager& ownerToUse, const juce::URL& url, const juce::String& headers,
        CompletionFunction completionToUse, ProgressFunction progressToUse, int id, bool isAsynchronous)
        : juce::Thread ("DownloadManager::Download"),
          completion (std::move (completionToUse)),
          progress (std::move (progressToUse)),
          owner (ownerToUse),
          extraHeaders (headers),
          asynchronous (isAsynchronous),
          downloadId (id)
    {
        // Through a copy and a move: JUCE 7's copy assignment passes an empty
        // POST body's null pointer to memcpy.
        result.url = juce::URL (url);
        result.downloadId = id;

        // Created here, on the creating thread, so that the download thread
        // only ever copies the shared weak pointer and never creates it.
        weakThis = this;
    }

    ~Download() override
    {
        requestStop();

        // Never killed: a thread ended by force leaves locks held and ends
        // the process. The cancelled stream returns soon; on a machine too
        // busy to let it within the time-out, the wait goes on.
        if (! waitForThreadToExit (owner.shutdownTimeout))
        {
            Logging::logMessage ("A download is slow to stop: " + LoggedAddress::of (result.url), LogLevel::warning);
            waitForThreadToExit (-1);
        }
    }

    /** Asks the thread to end and makes a blocked read return. */
    void requestStop()
    {
        signalThreadShouldExit();

        const juce::ScopedLock sl (streamLock);

        if (stream != nullptr)
            stream->cancel();
    }

    void run() override
    {
        for (int i = 0; i <= owner.retryLimit; ++i)
        {
            if (threadShouldExit())
                break;

            ++result.attempts;

            if (tryDownload())
                break;

            if (owner.retryDelay > 0.0)
                wait ((int) (owner.retryDelay * 1000.0));

            while (owner.paused && ! threadShouldExit())
                wait (500);
        }

        if (asynchronous && read != nullptr && ! threadShouldExit())
            read (result);

        if (asynchronous && ! threadShouldExit())
        {
            juce::MessageManager::callAsync ([weak = weakThis]
                {
                    if (auto* download = weak.get())
                        download->deliver();
                });
        }
    }

    /** On the message thread: hands the result out, then leaves the manager. */
    void deliver()
    {
        const auto size = (juce::int64) result.data.getSize();
        const auto url = result.url;
        auto weak = weakThis;

        owner.listeners.call ([&] (DownloadManager::Listener& l)
            {
                l.downloadProgress (url, size, size, 0);
            });

        if (weak != nullptr && completion != nullptr)
        {
            // Called through a copy: a completion that cancels this download
            // or deletes the manager deletes this object, and with it the
            // function object that is running.
            const auto finish = completion;
            finish (std::move (result));
        }

        // A listener or the completion may have cancelled this download, or
        // deleted the manager with it.
        if (weak != nullptr)
            owner.downloadFinished (this);
    }

    DownloadResult result;
    CompletionFunction completion;
    ProgressFunction progress;
    ReadFunction read; // set before the thread starts
    DownloadManager& owner;
    const juce::String extraHeaders;
    bool started = false;
    juce::int64 maxBytes = 0; // 0: the manager's
    bool logsFailure = true;
    const bool asynchronous;
    const int downloadId;

private:
    bool tryDownload()
    {
        const bool usePost = result.url.getPostDataAsMemoryBlock().getSize() > 0;
        const auto maxBodyBytes = maxBytes > 0 ? maxBytes : owner.maxReplyBytes.load();

        auto newStream = std::make_unique<CurlInputStream> (result.url, usePost);

        if (extraHeaders.isNotEmpty())
            newStream->withExtraHeaders (extraHeaders);

        newStream->withConnectionTimeout (owner.connectTimeout);
        newStream->withMaxBodySize (maxBodyBytes);

        CurlInputStream* s = nullptr;

        {
            const juce::ScopedLock sl (streamLock);

            if (threadShouldExit())
                return false;

            stream = std::move (newStream);
            s = stream.get();
        }

        const auto address = LoggedAddress::of (result.url);

        auto takeErrorOnce = [this, s]
        {
            if (result.error.isEmpty())
                result.error = s->getLastError();
        };

        if (! s->connect (nullptr))
        {
            takeErrorOnce();
            logFailure (address);
            return false;
        }

        result.httpCode = s->getStatusCode();
        result.responseHeaders = s->getResponseHeaders();
        result.data.reset();

        lastProgressBytes = 0;
        lastProgressTime = juce::Time::getMillisecondCounter();

        const auto total = s->getTotalLength();
        const auto limit = total >= 0 ? total : std::numeric_limits<juce::int64>::max();
        juce::int64 received = 0;
        bool readFailed = false, tooLarge = false;

        const auto refuseTooLarge = [&]
        {
            result.error = "The reply is larger than " + juce::File::descriptionOfSizeInBytes (maxBodyBytes);
            readFailed = tooLarge = true;
        };

        if (total > maxBodyBytes)
            refuseTooLarge();

        try
        {
            juce::MemoryOutputStream out (result.data, false);

            if (total > 0 && ! readFailed)
                out.preallocate ((size_t) juce::jmin (total, maxPreallocation));

            juce::HeapBlock<char> buffer (maxBlockSize);

            while (! readFailed && ! s->isExhausted() && ! threadShouldExit() && received < limit)
            {
                const auto wanted = (int) juce::jmin ((juce::int64) juce::jmin (owner.blockSize, maxBlockSize),
                    limit - received);
                const auto numRead = s->read (buffer.get(), wanted);

                if (owner.paused)
                {
                    readFailed = true;
                    break;
                }

                if (numRead <= 0)
                    break;

                if (received + numRead > maxBodyBytes)
                {
                    refuseTooLarge();
                    break;
                }

                // Grown by half again when full, never past the bound: the
                // stream alone grows a megabyte at a time, copying it all each time.
                if ((size_t) (received + numRead) >= result.data.getSize())
                    out.preallocate ((size_t) juce::jmin (maxBodyBytes + 1, (received + numRead) * 3 / 2 + maxBlockSize));

                out.write (buffer.get(), (size_t) numRead);
                received += numRead;
                updateProgress (received, limit, false);
            }
        }
        catch (const std::bad_alloc&)
        {
            result.error = "Out of memory";
            readFailed = true;
        }

        // The stream ends at the same bound while the body arrives, before a
        // packed reply has been unpacked whole.
        if (s->isTooLarge() && ! tooLarge)
            refuseTooLarge();

        // None of a refused body is handed on.
        if (tooLarge)
            result.data.reset();

        // The body is whole when all stated bytes arrived, or, with no stated
        // length, when the transfer ended without error: a connection that
        // broke off (a cut or unterminated chunked body) leaves the stream in error.
        const bool complete = total >= 0 ? received == total
                                         : (s->isExhausted() && ! s->isError());

        const bool ok = ! readFailed && complete && result.httpCode == 200;

        if (! ok && result.httpCode != 204)
        {
            takeErrorOnce();
            logFailure (address);
        }

        updateProgress (received, limit, true);

        if (! ok)
            takeErrorOnce();

        result.ok = ok;
        return ok;
    }

    void logFailure (const juce::String& address) const
    {
        if (logsFailure)
            Logging::logMessage ("Failed to download: " + address + " " + result.error, LogLevel::error);
    }

    void updateProgress (juce::int64 downloaded, juce::int64 total, bool force)
    {
        if (progress == nullptr)
            return;

        const auto now = juce::Time::getMillisecondCounter();

        if (! force && (int) (now - lastProgressTime) < owner.progressInterval)
            return;

        const auto previous = lastProgressBytes;
        lastProgressBytes = downloaded;
        lastProgressTime = now;

        if (previous >= downloaded)
            return;

        const auto sinceLastReport = downloaded - previous;

        juce::MessageManager::callAsync ([weak = weakThis, downloaded, total, sinceLastReport]
            {
                if (auto* download = weak.get())
                {
                    const auto url = download->result.url;
                    download->owner.listeners.call ([&] (DownloadManager::Listener& l)
                        {
                            l.downloadProgress (url, downloaded, total, sinceLastReport);
                        });

                    if (weak != nullptr && download->progress != nullptr)
                        download->progress (downloaded, total, sinceLastReport);
                }
            });
    }

    juce::CriticalSection streamLock; // the current stream, against requestStop() from the message thread
    std::unique_ptr<CurlInputStream> stream;
    juce::uint32 lastProgressTime = 0;
    juce::int64 lastProgressBytes = 0;
    juce::WeakReference<Download> weakThis;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Download)
    JUCE_DECLARE_NON_COPYABLE (Download)
};

//==============================================================================
DownloadManager::DownloadManager (int connectTimeoutMs, int shutdownTimeoutMs)
    : connectTimeout (connectTimeoutMs),
      shutdownTimeout (shutdownTimeoutMs)
{
}

DownloadManager::~DownloadManager()
{
    cancelAllDownloads();
    listeners.clear();
}

int DownloadManager::startAsyncDownload (juce::String url, juce::String postData,
    CompletionFunction completion, ProgressFunction progress,
    juce::String extraHeaders, juce::int64 maxBytes, bool logsFailure, ReadFunction read)
{
    return startAsyncDownload (withBody (url, postData),
        std::move (completion), std::move (progress), extraHeaders, maxBytes, logsFailure, std::move (read));
}

int DownloadManager::startAsyncDownload (juce::URL url, CompletionFunction completion,
    ProgressFunction progress, juce::String extraHeaders, juce::int64 maxBytes, bool logsFailure, ReadFunction read)
{
    const auto id = ++nextId;
    auto* download = downloads.add (new Download (*this, url, extraHeaders, std::move (completion), std::move (progress), id, true));
    download->maxBytes = maxBytes;
    download->logsFailure = logsFailure;
    download->read = std::move (read);
    triggerNextDownload();
    return id;
}

DownloadManager::DownloadResult DownloadManager::blockingDownload (juce::String url, juce::String postData,
    juce::String extraHeaders)
{
    return blockingDownload (withBody (url, postData), extraHeaders);
}

DownloadManager::DownloadResult DownloadManager::blockingDownload (juce::URL url, juce::String extraHeaders)
{
    Download download (*this, url, extraHeaders, nullptr, nullptr, 0, false);
    download.run();
    return download.result;
}

void DownloadManager::triggerNextDownload()
{
    for (auto* download : downloads)
    {
        if (download->started)
            continue;

        if (runningCount >= concurrencyLimit)
            break;

        download->started = true;
        ++runningCount;
        download->startThread (threadPriority);
    }
}

void DownloadManager::downloadFinished (Download* download)
{
    --runningCount;
    downloads.removeObject (download);
    triggerNextDownload();

    if (downloads.isEmpty())
        listeners.call ([] (Listener& l)
            {
                l.allDownloadsFinished();
            });
}

void DownloadManager::cancelDownload (int downloadId)
{
    for (int i = downloads.size(); --i >= 0;)
    {
        auto* download = downloads.getUnchecked (i);

        if (download->downloadId != downloadId)
            continue;

        // A started download holds its slot until it is delivered or cancelled,
        // also when its thread has already ended and the delivery is on its way.
        if (download->started)
            --runningCount;

        downloads.remove (i);
        triggerNextDownload();

        if (downloads.isEmpty())
            listeners.call ([] (Listener& l)
                {
                    l.allDownloadsFinished();
                });

        return;
    }
}

void DownloadManager::cancelAllDownloads()
{
    runningCount = 0;

    // Stop them all first, so that their threads wind down side by side.
    for (auto* download : downloads)
        download->requestStop();

    while (! downloads.isEmpty())
        downloads.removeLast();
}

void DownloadManager::setConcurrentDownloadLimit (int limit)
{
    concurrencyLimit = limit;
    triggerNextDownload();
}

void DownloadManager::setThreadPriority (juce::Thread::Priority priority)
{
    threadPriority = priority;
}

void DownloadManager::pauseDownloads (bool shouldPause)
{
    paused = shouldPause;
}

void DownloadManager::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);
}

void DownloadManager::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

} // namespace Quelm
