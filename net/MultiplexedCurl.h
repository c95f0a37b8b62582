#pragma once

#include <juce_core/juce_core.h>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "net/CurlManager.h"
#include "net/CurlRequests.h"
#include "net/CurlSecurity.h"

namespace Quelm
{

/** Downloads many URLs at once over one libcurl multi handle, multiplexed
    over HTTP/2 where the server offers it.

    Transfers are queued with addTransfer() and performed by run(), on the
    calling thread; every callback and function object runs on that thread,
    inside run(). A failed try is retried with a fresh handle until the
    transfer has failed maxAttempts times or the status handler gives it up.
    A reply that stands still for about 2 s while nothing else on its
    connection receives is nudged; a success (2xx) still standing still
    after restartAfterMs is restarted once without counting as a try. Any other
    reply ends as its status; libcurl's low-speed timer stays for really
    slow networks.
    addTransfer() may also be called while run() is working, from a callback
    or from another thread: such a transfer is performed in the same run.
*/
class MultiplexedCurl
{
public:
    class Transfer
    {
    public:
        /** The URL requested, with its parameters as a query. */
        juce::URL url;

        /** Bytes received in the current try. */
        std::vector<char> data;

        /** False after a failed try; true at the end when data holds the whole body with status 200. */
        bool ok = true;

        /** Set just before the final callback. */
        bool finished = false;

        juce::int64 bytesReceived = 0;
        int httpStatus = 0;
        int attempts = 0;   // failed tries so far
        juce::String error; // reason of the last failure; cleared on success

        juce::String requestHeaders;
        juce::String responseHeaders; // every header line received, across redirects and tries

        /** Called after each received chunk, after a retry has been set up, and once at the end. */
        std::function<void (Transfer&)> callback;

        /** The try went past the transfer's bound (see addTransfer). */
        bool isTooLarge() const noexcept { return tooLarge; }

    private:
        friend class MultiplexedCurl;

        Transfer (MultiplexedCurl& owner, const juce::URL& url,
            std::function<void (Transfer&)> callback, const juce::String& headers);

        static size_t writeCallback (char* data, size_t size, size_t count, void* userData);
        static size_t headerCallback (char* data, size_t size, size_t count, void* userData);

        using Clock = std::chrono::steady_clock;

        MultiplexedCurl& owner;
        juce::int64 maxBytes = -1; // below 0: the downloader's maxBodySize
        bool tooLarge = false;     // the body went past its bound

        // Set at the start of each try: when it last received anything, and
        // whether it was nudged since.
        Clock::time_point lastProgress;
        bool replyStarted = false;
        bool nudged = false;
        bool stallLogged = false;   // once per transfer: a slow server stands still at every burst
        bool restartedOnce = false; // the one restart that is not counted as a try

        Clock::time_point retryAt; // while it waits out the pause before its next try

        CURL* easyHandle = nullptr;
        curl_slist* headerList = nullptr;

        JUCE_DECLARE_NON_COPYABLE (Transfer)
    };

    explicit MultiplexedCurl (int maxConcurrentStreams);
    ~MultiplexedCurl();

    /** Most transfers in flight at once, and most HTTP/2 streams per connection. */
    void setMaxConcurrentStreams (int numStreams);

    /** At most this many connections to one host at once (0: no limit);
        further transfers wait for one of them, which stays open for them,
        rather than opening a burst of new ones. */
    void setMaxHostConnections (int numConnections);

    /** Queues a transfer; nothing is sent before run(). maxBytes bounds its
        body as maxBodySize does (0: nothing may arrive); below 0 it is
        maxBodySize. */
    void addTransfer (const juce::URL& url, std::function<void (Transfer&)> callback, juce::String headers = {},
        juce::int64 maxBytes = -1);

    /** Performs every queued transfer and returns when all have ended, when
        the abort check says so, or when libcurl's multi interface fails. A run
        that ends early drops the transfers still queued or in flight, without
        a final callback. Always returns true. */
    bool run();

    /** libcurl's text of the last error of any handle (once). */
    juce::String getLastError();

    /** Summed download speed of the transfers in flight, in bytes per second. */
    double getCurrentSpeed() const;

    /** Sent with each handle created afterwards. */
    juce::String userAgent;

    int maxAttempts = 10;

    /** The pause before the second try, doubled before each further one;
        0 tries again at once. */
    int retryPauseMs = 0;

    /** Above 0: a failed reply's Retry-After (seconds or a date) sets the
        pause before the next try instead, at most this long. */
    int maxRetryAfterMs = 0;

    /** How long a success may stand still before its one restart. Busy
        mirrors and throttling proxies pause a few seconds between bursts:
        only a reply quiet for longer, close to the low-speed window, is
        given up. */
    int restartAfterMs = 8000;

    /** Most bytes of one body, counted as libcurl hands them over, after
        unpacking; 0 for no limit. A larger body fails its transfer at once,
        without another try, and its bytes are dropped. */
    juce::int64 maxBodySize = maxReplySize;

    /** The encodings asked for, as in Accept-Encoding, which libcurl
        unpacks; empty asks for none and hands bodies out as they were sent. */
    juce::String acceptedEncodings { "gzip" };

    /** Returning true ends run() early. */
    std::function<bool()> abortCheck;

    /** Summed download speed, after each batch of finished transfers. */
    std::function<void (double bytesPerSecond)> progressCallback;

    /** Asked with a failed try's HTTP status of 300 or more; true gives the transfer up. */
    std::function<bool (int httpStatus)> statusHandler;

    /** The pause before the next try of a transfer that has failed this many
        times, given the Retry-After of its last reply in seconds (0 or less
        when it had none that could be read). */
    juce::int64 pauseBeforeNextTry (int failures, juce::int64 retryAfterSeconds) const;

    /** Tests only: asked when a chunk would complete a body of stated length;
        true leaves that chunk in libcurl, unread, as libcurl sometimes does
        with a stream's final frame. */
    std::function<bool (const Transfer&)> holdFinalChunk;

private:
    CURLcode setupHandle (Transfer& transfer);
    bool startTry (Transfer& transfer);
    void startAgain (std::unique_ptr<Transfer> transfer);
    void releaseHandle (Transfer& transfer);
    void feedQueue();
    void startDueRetries();
    int msUntilNextRetry() const;
    bool isSuccessSoFar (const Transfer& transfer) const;

    /** The most bytes of the transfer's body; below 0 when it has no bound. */
    juce::int64 boundOf (const Transfer& transfer) const noexcept
    {
        if (transfer.maxBytes >= 0)
            return transfer.maxBytes;

        return maxBodySize > 0 ? maxBodySize : -1;
    }
    void reapFinished();
    void finishTransfer (std::unique_ptr<Transfer> transfer);
    void handleStalls();
    bool connectionIsReceiving (const Transfer& quiet, Transfer::Clock::time_point now) const;
    juce::String describeHeld (const Transfer& transfer) const;
    bool hasWork();
    void prepareBuffer (Transfer& transfer, size_t expectedLength);
    void recycleBuffer (std::vector<char>& buffer);
    void storeError (int code) noexcept
    {
        if (code != 0)
            lastError = code;
    }

    juce::SharedResourcePointer<CurlManager> context;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CaSources trustAnchors; // looked up at the start of each run, not for each of its files
    int lastError = 0;
    CURLM* multi = nullptr;
    const int connectTimeoutMs = 10000;
    juce::int64 streamLimit;

    juce::CriticalSection pendingLock;              // addTransfer may come from another thread
    std::deque<std::unique_ptr<Transfer>> pending;  // in the order they were added
    std::vector<std::unique_ptr<Transfer>> active;  // handles in the multi handle
    std::vector<std::unique_ptr<Transfer>> waiting; // failed tries pausing before their next one
    std::vector<std::vector<char>> spareBuffers;    // storage of finished transfers, for later ones
    std::atomic<bool> running { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiplexedCurl)
};

} // namespace Quelm
