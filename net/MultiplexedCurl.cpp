#include "net/MultiplexedCurl.h"

#include "net/CurlSecurity.h"
#include "net/LoggedAddress.h"
#include "platform/UntrustedText.h"
#include "support/Logging.h"
#include "support/WaitScale.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Quelm
{

namespace
{
    // Longest single wait for network activity, so the abort check is asked
    // at least once a second.
    constexpr int maxWaitMs = 1000;

    // A server's stated length is only a hint for the first allocation.
    constexpr curl_off_t maxReservation = 1024 * 1024 * 1024;

    // libcurl's receive buffer per handle. Its default of 16 KiB costs a wait,
    // a read and a callback for every 16 KiB of a large file; curl's own tool
    // uses this size for the same reason.
    constexpr long receiveBufferSize = 100 * 1024;

    // libcurl 7.88.1 can keep a stream's final frames unread when they arrive
    // in one read with another stream's end, and then never runs that
    // transfer again; only the low-speed timer (about 16 s) would end it. A
    // reply that has been quiet this long while nothing else on its
    // connection receives is nudged, which costs nothing and is repeated.
    constexpr auto stallTime = std::chrono::milliseconds (2000);

    // The longest pause before a try, however many failed before it.
    constexpr int maxRetryPauseShift = 16;

    bool completesBody (CURL* easy, juce::int64 received, size_t numBytes)
    {
        curl_off_t length = -1;
        return curl_easy_getinfo (easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0
               && received + (juce::int64) numBytes >= (juce::int64) length;
    }
} // namespace

//==============================================================================
MultiplexedCurl::Transfer::Transfer (MultiplexedCurl& ownerToUse, const juce::URL& urlToUse,
    std::function<void (Transfer&)> callbackToUse, const juce::String& headers)
    : url (urlToUse),
      requestHeaders (headers),
      callback (std::move (callbackToUse)),
      owner (ownerToUse)
{
}

size_t MultiplexedCurl::Transfer::writeCallback (char* bytes, size_t size, size_t count, void* userData)
{
    auto& transfer = *static_cast<Transfer*> (userData);
    const auto numBytes = size * count;

    const auto limit = transfer.owner.boundOf (transfer);

    // Counted as they come, unpacked: a small packed reply may unpack to
    // gigabytes within one call of curl_multi_perform. Returning less than
    // was given ends the try with a write error.
    if (limit >= 0 && transfer.bytesReceived + (juce::int64) numBytes > limit)
    {
        transfer.tooLarge = true;
        return 0;
    }

    if (transfer.owner.holdFinalChunk != nullptr && completesBody (transfer.easyHandle, transfer.bytesReceived, numBytes)
        && transfer.owner.holdFinalChunk (transfer))
        return CURL_WRITEFUNC_PAUSE;

    try
    {
        // Size the buffer once from the stated length instead of growing it by
        // doubling, which would leave up to twice a large file in memory.
        if (transfer.data.empty())
        {
            curl_off_t length = -1;

            if (curl_easy_getinfo (transfer.easyHandle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK
                && length > 0)
                transfer.owner.prepareBuffer (transfer,
                    (size_t) std::min ({ length, maxReservation, limit >= 0 ? (curl_off_t) limit : maxReservation }));
        }

        transfer.data.insert (transfer.data.end(), bytes, bytes + numBytes);
        transfer.bytesReceived += (juce::int64) numBytes;
        transfer.lastProgress = Clock::now();
        transfer.replyStarted = true;
        transfer.nudged = false;

        if (transfer.callback != nullptr)
            transfer.callback (transfer);
    }
    catch (const std::exception& e)
    {
        // Nothing may unwind through libcurl; returning 0 fails this try instead.
        Logging::logMessage ("Download aborted: " + juce::String (e.what()) + " " + LoggedAddress::of (transfer.url),
            LogLevel::error);
        return 0;
    }
    catch (...)
    {
        return 0;
    }

    return numBytes;
}

size_t MultiplexedCurl::Transfer::headerCallback (char* bytes, size_t size, size_t count, void* userData)
{
    auto& transfer = *static_cast<Transfer*> (userData);
    const auto numBytes = size * count;

    transfer.lastProgress = Clock::now();
    transfer.replyStarted = true;
    transfer.nudged = false;

    if (const auto line = UntrustedText::fromUtf8 (bytes, numBytes))
        transfer.responseHeaders << *line;
    else
        Logging::logMessage ("Refused a reply header that is not UTF-8 text: " + LoggedAddress::of (transfer.url),
            LogLevel::warning);

    return numBytes;
}

//==============================================================================
MultiplexedCurl::MultiplexedCurl (int maxConcurrentStreams)
    : userAgent ("curl/" + juce::String (curl_version_info (CURLVERSION_NOW)->version)),
      streamLimit (maxConcurrentStreams)
{
    const juce::ScopedLock contextLock (context->getLock());

    multi = curl_multi_init();

    if (multi != nullptr)
        storeError (curl_multi_setopt (multi, CURLMOPT_MAX_CONCURRENT_STREAMS, (long) maxConcurrentStreams));
    else
        Logging::logMessage ("curl initialization failed", LogLevel::error);
}

MultiplexedCurl::~MultiplexedCurl()
{
    for (auto& transfer : active)
        releaseHandle (*transfer);

    if (multi != nullptr)
        curl_multi_cleanup (multi);

    abortCheck = nullptr;
    progressCallback = nullptr;
    statusHandler = nullptr;
    active.clear();
    waiting.clear();
    pending.clear();
}

void MultiplexedCurl::setMaxConcurrentStreams (int numStreams)
{
    streamLimit = numStreams;

    if (multi != nullptr)
        storeError (curl_multi_setopt (multi, CURLMOPT_MAX_CONCURRENT_STREAMS, (long) numStreams));
}

void MultiplexedCurl::setMaxHostConnections (int numConnections)
{
    if (multi != nullptr)
        storeError (curl_multi_setopt (multi, CURLMOPT_MAX_HOST_CONNECTIONS, (long) numConnections));
}

void MultiplexedCurl::addTransfer (const juce::URL& url, std::function<void (Transfer&)> callback, juce::String headers,
    juce::int64 maxBytes)
{
    std::unique_ptr<Transfer> transfer (new Transfer (*this, url, std::move (callback), headers));
    transfer->maxBytes = maxBytes;

    const juce::ScopedLock sl (pendingLock);
    pending.push_back (std::move (transfer));

    // When run() is waiting in another thread, let it pick the transfer up now.
    if (running && multi != nullptr)
        curl_multi_wakeup (multi);
}

juce::String MultiplexedCurl::getLastError()
{
    errorBuffer[CURL_ERROR_SIZE - 1] = 0;
    const auto text = UntrustedText::fromUtf8 (std::string_view (errorBuffer)).value_or ("(an error text that is not UTF-8)");
    std::memset (errorBuffer, 0, sizeof (errorBuffer));
    return text;
}

double MultiplexedCurl::getCurrentSpeed() const
{
    double sum = 0.0;

    for (const auto& transfer : active)
    {
        curl_off_t speed = 0;

        if (transfer->easyHandle != nullptr
            && curl_easy_getinfo (transfer->easyHandle, CURLINFO_SPEED_DOWNLOAD_T, &speed) == CURLE_OK)
            sum += (double) speed;
    }

    return sum;
}

//==============================================================================
CURLcode MultiplexedCurl::setupHandle (Transfer& transfer)
{
    auto* easy = curl_easy_init();
    transfer.easyHandle = easy;

    if (easy == nullptr)
        return CURLE_FAILED_INIT;

    // A handle that cannot be made safe is not used at all.
    if (const auto rc = applyCurlSecurity (easy, trustAnchors))
    {
        storeError (rc);
        return rc;
    }

    // Any other refused option is remembered and the set-up goes on.
    auto set = [this, easy] (CURLoption option, auto value)
    {
        storeError (curl_easy_setopt (easy, option, value));
    };

    set (CURLOPT_URL, transfer.url.toString (true).toRawUTF8());
    set (CURLOPT_USERAGENT, userAgent.toRawUTF8());
    set (CURLOPT_FOLLOWLOCATION, 1L);
    set (CURLOPT_MAXREDIRS, 5L);
    set (CURLOPT_NOSIGNAL, 1L);
    set (CURLOPT_ERRORBUFFER, errorBuffer);

    if (transfer.requestHeaders.isNotEmpty())
    {
        for (const auto& line : juce::StringArray::fromLines (transfer.requestHeaders))
            if (auto* extended = curl_slist_append (transfer.headerList, line.toRawUTF8()))
                transfer.headerList = extended;

        set (CURLOPT_HTTPHEADER, transfer.headerList);
    }

    if (connectTimeoutMs > 0)
    {
        set (CURLOPT_CONNECTTIMEOUT, (long) ((connectTimeoutMs + 999) / 1000));
        set (CURLOPT_LOW_SPEED_LIMIT, 100L);
        set (CURLOPT_LOW_SPEED_TIME, 10L);
    }

    set (CURLOPT_WRITEDATA, &transfer);
    set (CURLOPT_WRITEFUNCTION, &Transfer::writeCallback);
    set (CURLOPT_HEADERDATA, &transfer);
    set (CURLOPT_HEADERFUNCTION, &Transfer::headerCallback);
    // libcurl unpacks what the server says it packed, asked or not, unless
    // told to unpack nothing; the write callback bounds what it hands out.
    if (acceptedEncodings.isNotEmpty())
        set (CURLOPT_ACCEPT_ENCODING, acceptedEncodings.toRawUTF8());
    else
        set (CURLOPT_HTTP_CONTENT_DECODING, 0L);

    set (CURLOPT_VERBOSE, 0L);
    set (CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_2_0);
    set (CURLOPT_PIPEWAIT, 1L);
    set (CURLOPT_BUFFERSIZE, receiveBufferSize);
    return CURLE_OK;
}

void MultiplexedCurl::releaseHandle (Transfer& transfer)
{
    if (transfer.easyHandle != nullptr)
    {
        storeError (curl_multi_remove_handle (multi, transfer.easyHandle));
        curl_easy_cleanup (transfer.easyHandle);
        transfer.easyHandle = nullptr;
    }

    curl_slist_free_all (transfer.headerList);
    transfer.headerList = nullptr;
}

void MultiplexedCurl::feedQueue()
{
    // At least one transfer runs, or a limit of 0 would never end.
    while ((juce::int64) active.size() < std::max ((juce::int64) 1, streamLimit))
    {
        std::unique_ptr<Transfer> transfer;

        {
            const juce::ScopedLock sl (pendingLock);

            if (pending.empty())
                return;

            transfer = std::move (pending.front());
            pending.pop_front();
        }

        if (startTry (*transfer))
            active.push_back (std::move (transfer));
        else
            finishTransfer (std::move (transfer));
    }
}

bool MultiplexedCurl::startTry (Transfer& transfer)
{
    transfer.lastProgress = Transfer::Clock::now();
    transfer.replyStarted = false;
    transfer.nudged = false;
    transfer.tooLarge = false;

    const auto setup = setupHandle (transfer);

    if (setup == CURLE_OK)
    {
        const auto rc = curl_multi_add_handle (multi, transfer.easyHandle);

        if (rc == CURLM_OK)
            return true;

        storeError (rc);
    }

    // A transfer without a handle in the multi handle would never end: it fails here.
    if (transfer.easyHandle != nullptr)
    {
        curl_easy_cleanup (transfer.easyHandle);
        transfer.easyHandle = nullptr;
    }

    transfer.ok = false;
    transfer.error = setup != CURLE_OK ? juce::String (curl_easy_strerror (setup)) : juce::String ("curl initialization failed");
    Logging::logMessage ("Download failed: " + transfer.error + " " + LoggedAddress::of (transfer.url), LogLevel::error);
    return false;
}

void MultiplexedCurl::startAgain (std::unique_ptr<Transfer> transfer)
{
    if (! startTry (*transfer))
    {
        finishTransfer (std::move (transfer));
        return;
    }

    // The callback hears of every new try, so that it can start afresh.
    if (transfer->callback != nullptr)
        transfer->callback (*transfer);

    active.push_back (std::move (transfer));
}

void MultiplexedCurl::startDueRetries()
{
    const auto now = Transfer::Clock::now();

    // Before the queue is fed: a retry takes the place its failed try had.
    for (auto it = waiting.begin(); it != waiting.end();)
    {
        if ((*it)->retryAt > now || (juce::int64) active.size() >= std::max ((juce::int64) 1, streamLimit))
        {
            ++it;
            continue;
        }

        auto transfer = std::move (*it);
        it = waiting.erase (it);

        startAgain (std::move (transfer));
    }
}

int MultiplexedCurl::msUntilNextRetry() const
{
    auto wait = maxWaitMs;
    const auto now = Transfer::Clock::now();

    // Without room for a retry, the end of a transfer in flight is what to wait for.
    if ((juce::int64) active.size() >= std::max ((juce::int64) 1, streamLimit))
        return wait;

    for (const auto& transfer : waiting)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (transfer->retryAt - now).count();
        wait = std::min (wait, (int) std::max ((decltype (left)) 0, left));
    }

    return wait;
}

bool MultiplexedCurl::hasWork()
{
    if (! active.empty() || ! waiting.empty())
        return true;

    const juce::ScopedLock sl (pendingLock);
    return ! pending.empty();
}

//==============================================================================
bool MultiplexedCurl::run()
{
    running = true;
    bool endedEarly = multi == nullptr;
    trustAnchors = CaSources::find();

    if (multi != nullptr)
    {
        feedQueue();

        int stillRunning = 0;
        storeError (curl_multi_setopt (multi, CURLMOPT_PIPELINING, (long) CURLPIPE_MULTIPLEX));
        storeError (curl_multi_perform (multi, &stillRunning));

        // Runs while anything is queued or in flight, not only while libcurl
        // reports running handles: transfers fed after the last perform call,
        // retries and transfers added meanwhile are all carried out.
        for (;;)
        {
            // What the last perform call finished comes first: a transfer that
            // failed at once (a refused address) must not wait out a poll.
            reapFinished();
            startDueRetries();
            feedQueue();

            if (! hasWork())
                break;

            if (abortCheck != nullptr && abortCheck())
            {
                endedEarly = true;
                break;
            }

            handleStalls();

            if (const auto rc = curl_multi_poll (multi, nullptr, 0, msUntilNextRetry(), nullptr))
            {
                storeError (rc);
                endedEarly = true;
                break;
            }

            if (const auto rc = curl_multi_perform (multi, &stillRunning))
            {
                storeError (rc);
                endedEarly = true;
                break;
            }
        }

        reapFinished();
    }

    // Only a run that was cut short leaves transfers behind; they are dropped
    // without a final call. A transfer that another thread adds after the
    // last look stays queued for the next run.
    for (auto& transfer : active)
        releaseHandle (*transfer);

    active.clear();
    waiting.clear();
    spareBuffers.clear();

    if (endedEarly)
    {
        const juce::ScopedLock sl (pendingLock);
        pending.clear();
    }

    running = false;
    return true;
}

void MultiplexedCurl::reapFinished()
{
    int messagesLeft = 0;

    while (auto* message = curl_multi_info_read (multi, &messagesLeft))
    {
        if (message->msg != CURLMSG_DONE)
            continue;

        // The message does not outlive the handle's removal: copy what we need.
        auto* const handle = message->easy_handle;
        const auto result = message->data.result;

        auto found = std::find_if (active.rbegin(), active.rend(),
            [handle] (const auto& t)
            {
                return t->easyHandle == handle;
            });

        if (found == active.rend())
            continue;

        auto transfer = std::move (*found);
        active.erase (std::next (found).base());

        long status = 0;

        if (const auto rc = curl_easy_getinfo (handle, CURLINFO_RESPONSE_CODE, &status))
            storeError (rc);

        transfer->httpStatus = (int) status;

        if (result == CURLE_OK && transfer->httpStatus == 200)
        {
            transfer->ok = true;
            transfer->error.clear();
            finishTransfer (std::move (transfer));
            continue;
        }

        transfer->ok = false;
        const auto address = LoggedAddress::of (transfer->url);

        // The bound is of the reply the transfer asked for: a failed status
        // ends as that status, however long its page, which was cut short at
        // the bound all the same.
        const bool answeredWithFailure = transfer->httpStatus >= 300;
        const bool tooLarge = transfer->tooLarge && ! answeredWithFailure;

        if (tooLarge)
        {
            transfer->data.clear();
            transfer->error = "The reply is larger than " + juce::File::descriptionOfSizeInBytes (boundOf (*transfer));

            // libcurl's own text would only say that the output could not be written.
            transfer->error.copyToUTF8 (errorBuffer, sizeof (errorBuffer));
            Logging::logMessage ("Download failed: " + transfer->error + " " + address, LogLevel::error);
        }
        else if (result != CURLE_OK && ! transfer->tooLarge)
        {
            storeError (result);
            const juce::String reason (curl_easy_strerror (result));
            Logging::logMessage ("Download failed: (" + juce::File::descriptionOfSizeInBytes (transfer->bytesReceived)
                                     + ") " + reason + " " + address,
                LogLevel::error);
            transfer->error = reason;
        }
        else
        {
            Logging::logMessage ("Download failed: HTTP " + juce::String (transfer->httpStatus) + " " + address,
                LogLevel::error);
            transfer->error = "HTTP Error " + juce::String (transfer->httpStatus);
        }

        // A failure without an HTTP status (0) or below 300 never asks the handler.
        // Another try of a body that is too large would bring the same.
        const bool givenUp = tooLarge
                             || (statusHandler != nullptr && transfer->httpStatus >= 300 && statusHandler (transfer->httpStatus));

        ++transfer->attempts;

        if (givenUp || transfer->attempts >= maxAttempts)
        {
            finishTransfer (std::move (transfer));
            continue;
        }

        // libcurl reads the header of the last reply, as seconds or a date
        // turned into seconds from now; 0 when it had none it could read.
        curl_off_t retryAfter = 0;

        if (maxRetryAfterMs > 0 && curl_easy_getinfo (handle, CURLINFO_RETRY_AFTER, &retryAfter) != CURLE_OK)
            retryAfter = 0;

        transfer->data.clear();
        transfer->bytesReceived = 0;
        releaseHandle (*transfer);

        if (const auto pause = pauseBeforeNextTry (transfer->attempts, (juce::int64) retryAfter); pause > 0)
        {
            transfer->retryAt = Transfer::Clock::now() + std::chrono::milliseconds (WaitScale::scaled ((int) std::min (pause, (juce::int64) std::numeric_limits<int>::max())));
            waiting.push_back (std::move (transfer));
            continue;
        }

        startAgain (std::move (transfer));
    }

    if (progressCallback != nullptr)
        progressCallback (getCurrentSpeed());
}

juce::int64 MultiplexedCurl::pauseBeforeNextTry (int failures, juce::int64 retryAfterSeconds) const
{
    // What a busy server asks for, within the bound; a value no larger than
    // the bound in seconds cannot overflow when turned into milliseconds.
    if (maxRetryAfterMs > 0 && retryAfterSeconds > 0)
        return retryAfterSeconds > maxRetryAfterMs / 1000 ? (juce::int64) maxRetryAfterMs : retryAfterSeconds * 1000;

    if (retryPauseMs <= 0)
        return 0;

    return (juce::int64) retryPauseMs << std::min (std::max (failures - 1, 0), maxRetryPauseShift);
}

void MultiplexedCurl::handleStalls()
{
    const auto now = Transfer::Clock::now();
    std::vector<Transfer*> toRestart;

    for (const auto& transfer : active)
    {
        auto& t = *transfer;

        // A request still waiting for its reply is the server's to answer.
        if (t.easyHandle == nullptr || ! t.replyStarted || now - t.lastProgress < stallTime
            || connectionIsReceiving (t, now))
            continue;

        if (! t.nudged)
        {
            // Pausing and going on makes libcurl look again at what it has
            // read off the socket already.
            if (! t.stallLogged)
                Logging::logMessage ("Download stalled with " + describeHeld (t) + ", nudged: " + LoggedAddress::of (t.url),
                    LogLevel::warning);

            t.stallLogged = true;
            t.nudged = true;
            storeError (curl_easy_pause (t.easyHandle, CURLPAUSE_ALL));
            storeError (curl_easy_pause (t.easyHandle, CURLPAUSE_CONT));
        }
        else if (! t.restartedOnce && now - t.lastProgress >= std::chrono::milliseconds (restartAfterMs) && isSuccessSoFar (t))
        {
            // Once per transfer, so that a really slow network still meets
            // the low-speed timer and the counted tries. A failed status is
            // never restarted: it ends as what it is, through the status
            // handler and the counted tries.
            Logging::logMessage ("Download still stalled with " + describeHeld (t) + ", restarted: " + LoggedAddress::of (t.url),
                LogLevel::warning);
            toRestart.push_back (&t);
        }
    }

    for (auto* t : toRestart)
    {
        auto found = std::find_if (active.begin(), active.end(),
            [t] (const auto& a)
            {
                return a.get() == t;
            });

        auto transfer = std::move (*found);
        active.erase (found);

        transfer->restartedOnce = true;
        transfer->ok = false;
        transfer->data.clear();
        transfer->bytesReceived = 0;
        releaseHandle (*transfer);

        startAgain (std::move (transfer));
    }
}

bool MultiplexedCurl::connectionIsReceiving (const Transfer& quiet, Transfer::Clock::time_point now) const
{
    // Another stream of the same connection that receives shows the
    // connection alive: the quiet one may just be waiting its turn.
    long quietPort = 0;

    if (curl_easy_getinfo (quiet.easyHandle, CURLINFO_LOCAL_PORT, &quietPort) != CURLE_OK)
        quietPort = 0;

    for (const auto& other : active)
    {
        if (other.get() == &quiet || other->easyHandle == nullptr || now - other->lastProgress >= stallTime)
            continue;

        long port = 0;

        // Where either port is unknown, the other may share the connection.
        if (quietPort == 0 || curl_easy_getinfo (other->easyHandle, CURLINFO_LOCAL_PORT, &port) != CURLE_OK
            || port == 0 || port == quietPort)
            return true;
    }

    return false;
}

bool MultiplexedCurl::isSuccessSoFar (const Transfer& transfer) const
{
    // The status of the reply now arriving; a redirect's own body is no success.
    long status = 0;
    return curl_easy_getinfo (transfer.easyHandle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200
           && status < 300;
}

juce::String MultiplexedCurl::describeHeld (const Transfer& transfer) const
{
    curl_off_t length = -1;
    auto text = juce::String (transfer.bytesReceived);

    if (curl_easy_getinfo (transfer.easyHandle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        text << " of " << juce::String ((juce::int64) length);

    return text + " bytes";
}

void MultiplexedCurl::finishTransfer (std::unique_ptr<Transfer> transfer)
{
    transfer->finished = true;
    releaseHandle (*transfer);

    if (transfer->callback != nullptr)
        transfer->callback (*transfer);

    recycleBuffer (transfer->data);
}

//==============================================================================
// Freshly allocated memory costs a page fault for every page it is written to,
// which for large files weighs more than the copying itself. Finished transfers
// therefore hand their buffers on to later ones. A transfer that starts
// receiving takes a spare buffer whenever there is one, and spare buffers are
// kept only while those in flight and the spare ones together stay within the
// stream limit: no more than that many bodies' worth of memory is ever held.
void MultiplexedCurl::prepareBuffer (Transfer& transfer, size_t expectedLength)
{
    if (transfer.data.capacity() >= expectedLength)
        return;

    if (! spareBuffers.empty())
    {
        // The smallest one that fits, else the largest, which is then grown.
        auto chosen = spareBuffers.begin();

        for (auto it = spareBuffers.begin(); it != spareBuffers.end(); ++it)
        {
            const bool fits = it->capacity() >= expectedLength;
            const bool chosenFits = chosen->capacity() >= expectedLength;

            if (fits ? (! chosenFits || it->capacity() < chosen->capacity())
                     : (! chosenFits && it->capacity() > chosen->capacity()))
                chosen = it;
        }

        std::vector<char> taken;
        taken.swap (*chosen);
        spareBuffers.erase (chosen);

        if (taken.capacity() > transfer.data.capacity())
            transfer.data.swap (taken);
    }

    transfer.data.reserve (expectedLength);
}

void MultiplexedCurl::recycleBuffer (std::vector<char>& buffer)
{
    if (buffer.capacity() == 0)
        return;

    auto held = (juce::int64) spareBuffers.size();

    for (const auto& transfer : active)
        if (transfer->data.capacity() > 0)
            ++held;

    if (held >= streamLimit)
        return;

    buffer.clear();
    spareBuffers.push_back (std::move (buffer));
}

} // namespace Quelm
