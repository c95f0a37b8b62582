#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

#include "net/CurlManager.h"
#include "net/CurlRequests.h"

namespace Quelm
{

/** Runs HTTPS requests in the background, one thread per request, and
    answers each on the message thread with a DownloadResult.

    Requests beyond the concurrency limit wait and start in the order they
    were made. Everything but blockingDownload() is called on the message
    thread; listeners and completion functions are called there too.
*/
class DownloadManager
{
public:
    struct DownloadResult
    {
        juce::URL url;                         // the request, with its POST data
        int downloadId = 0;                    // 0 for a blocking download
        int attempts = 0;                      // tries made
        juce::MemoryBlock data;                // body of the last try that got a connection
        bool ok = false;                       // the whole body arrived with status 200
        int httpCode = 0;                      // status of the last connected try
        juce::StringPairArray responseHeaders; // keys ignore case; repeated keys joined with ","
        juce::String error;                    // libcurl's text of the first failed try that had one
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** The download list has become empty because one was delivered or cancelled. */
        virtual void allDownloadsFinished() = 0;

        virtual void downloadProgress (juce::URL url, juce::int64 downloaded, juce::int64 total,
            juce::int64 sinceLastReport) = 0;
    };

    using CompletionFunction = std::function<void (DownloadResult)>;
    using ProgressFunction = std::function<void (juce::int64 downloaded, juce::int64 total, juce::int64 sinceLastReport)>;

    /** Reads a reply on its download thread, after its last try and before
        the completion is posted: what comes from outside is parsed there,
        never on the message thread, and handed to the completion whole
        through what the two share. Not called for a cancelled request. */
    using ReadFunction = std::function<void (const DownloadResult&)>;

    DownloadManager (int connectTimeoutMs, int shutdownTimeoutMs);
    ~DownloadManager();

    /** Starts a request (a POST when postData is not empty) and returns its
        id. maxBytes bounds its reply; 0 leaves the manager's bound.
        logsFailure false leaves a failure to the completion to say, for a
        caller that logs the reason itself. read, when set, runs on the
        download thread before the completion (see ReadFunction). */
    int startAsyncDownload (juce::String url, juce::String postData,
        CompletionFunction completion = nullptr,
        ProgressFunction progress = nullptr,
        juce::String extraHeaders = {},
        juce::int64 maxBytes = 0,
        bool logsFailure = true,
        ReadFunction read = nullptr);

    int startAsyncDownload (juce::URL url,
        CompletionFunction completion = nullptr,
        ProgressFunction progress = nullptr,
        juce::String extraHeaders = {},
        juce::int64 maxBytes = 0,
        bool logsFailure = true,
        ReadFunction read = nullptr);

    /** Runs the request on the calling thread, which may be any thread. */
    DownloadResult blockingDownload (juce::String url, juce::String postData, juce::String extraHeaders = {});
    DownloadResult blockingDownload (juce::URL url, juce::String extraHeaders = {});

    /** Drops the request; its completion is never called. */
    void cancelDownload (int downloadId);

    /** Drops every request without telling anyone. */
    void cancelAllDownloads();

    /** Most bytes of one reply (maxReplySize unless changed): a larger body
        fails its request with an error instead of filling memory. */
    void setMaxReplySize (juce::int64 maxBytes) { maxReplyBytes = maxBytes; }

    void setConcurrentDownloadLimit (int limit);
    void setThreadPriority (juce::Thread::Priority priority);
    void pauseDownloads (bool shouldPause);

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

private:
    class Download;

    void triggerNextDownload();
    void downloadFinished (Download* download);

    juce::SharedResourcePointer<CurlManager> context;
    juce::ListenerList<Listener> listeners;
    int nextId = 0;
    const int connectTimeout;
    const int shutdownTimeout;
    const int retryLimit = 0;
    const int progressInterval = 1000;
    const int blockSize = 128000;
    juce::Thread::Priority threadPriority = juce::Thread::Priority::low;
    const double retryDelay = 0.0;
    int runningCount = 0;
    int concurrencyLimit = 100;
    juce::OwnedArray<Download> downloads;
    std::atomic<bool> paused { false };
    std::atomic<juce::int64> maxReplyBytes { maxReplySize };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadManager)
};

} // namespace Quelm
