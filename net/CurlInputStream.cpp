/*
 * Implements a blocking input stream over one HTTP transfer, run by a libcurl multi handle that
 * holds a single easy handle. The setters shape the request until the first connect(); reading, or
 * asking for the status, response headers or length, connects first if that has not happened yet.
 * connect() sets the options and repeats singleStep() until body bytes or the end arrive, and
 * readOrSkip() continues the same way on demand. During a step, libcurl's callbacks fill the
 * receive buffer and header text and hand out the POST body. One lock guards the handles, so
 * cancel() can come from another thread.
 */
#include "net/CurlInputStream.h"

#include "net/CurlManager.h"
#include "net/CurlRequests.h"
#include "net/CurlSecurity.h"
#include "net/CurlShare.h"
#include "net/LoggedAddress.h"
#include "platform/UntrustedText.h"
#include "support/Logging.h"

#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace Quelm
{

namespace
{
    // JUCE keeps URL::createHeadersAndPostData private (its own WebInputStream is
    // the only friend), yet it is the one place that knows how JUCE encodes a
    // URL's parameters, POST data and file uploads into a request body. An
    // explicit instantiation may name a private member; that is how we reach it.
    using CreateHeadersAndPostData = void (juce::URL::*) (juce::String&, juce::MemoryBlock&, bool) const;

    // Declared at namespace scope because a friend defined inside a class template is not found by
    // ordinary name lookup; the instantiation below supplies the body.
    CreateHeadersAndPostData urlBodyBuilder();

    template <CreateHeadersAndPostData member>
    struct UrlBodyBuilderAccess
    {
        friend CreateHeadersAndPostData urlBodyBuilder() { return member; }
    };

    template struct UrlBodyBuilderAccess<&juce::URL::createHeadersAndPostData>;

    juce::String curlUserAgent()
    {
        // Asks the library loaded at run time, which may differ from the headers compiled against.
        return "curl/" + juce::String (curl_version_info (CURLVERSION_NOW)->version);
    }

    // The stream waits for libcurl at most this long at a time; cancel() wakes it earlier.
    constexpr int maxWaitMs = 1000;

    // Header lines into pairs; keys ignore case, repeated keys are joined with ",".
    juce::StringPairArray parseHttpHeaders (const juce::String& headerText)
    {
        juce::StringPairArray headers (true);

        for (const auto& line : juce::StringArray::fromLines (headerText))
        {
            // The blank line that closes a header block would otherwise become an empty key.
            if (line.isEmpty())
                continue;

            // Splits at the first ": " only, so "A: b: c" gives the key "A" and the value "b: c".
            // A line without it becomes a key with an empty value.
            const auto key = line.upToFirstOccurrenceOf (": ", false, false);
            auto value = line.fromFirstOccurrenceOf (": ", false, false);
            const auto previous = headers[key];

            // A missing key reads as empty, so a first value gets no leading comma; "Via: a"
            // followed by "via: b" ends as "a,b".
            if (previous.isNotEmpty())
                value = previous + "," + value;

            headers.set (key, value);
        }

        return headers;
    }
} // namespace

//==============================================================================
class CurlInputStream::Pimpl
{
public:
    // Returns early when both handles exist and are joined. Any failure falls through to
    // release(), which leaves both pointers null, so isError() is true from then on and connect()
    // returns false.
    Pimpl (const juce::URL& urlToUse, bool shouldUsePost)
        : url (urlToUse),
          usePost (shouldUsePost),
          requestVerb (shouldUsePost ? "POST" : "GET")
    {
        juce::SharedResourcePointer<CurlManager> context;
        const juce::ScopedLock contextLock (context->getLock());

        multi = curl_multi_init();

        if (multi != nullptr)
        {
            easy = curl_easy_init();

            if (easy != nullptr && curl_multi_add_handle (multi, easy) == CURLM_OK)
                return;
        }

        release();
        Logging::logMessage ("curl initialization failed", LogLevel::error);
    }

    ~Pimpl()
    {
        {
            // Once cancelled is set under the lock, singleStep() no longer enters a new poll, so
            // the wait below ends after the one in progress.
            const juce::ScopedLock sl (lock);
            cancelled = true;

            if (polling)
                curl_multi_wakeup (multi);
        }

        // A reader in another thread may still be inside curl_multi_poll; the
        // handles must outlive that call. It has been woken and returns at once.
        while (polling)
            juce::Thread::sleep (1);

        // The reader clears polling while it holds the lock, so taking the lock here waits for its
        // own release(). Ours then finds null pointers; without a reader it does the freeing.
        const juce::ScopedLock sl (lock);
        release();
    }

    //==============================================================================
    void release()
    {
        // Callers often hold the lock already, which works because a juce::CriticalSection can be
        // entered again by the same thread. The null checks make repeated calls harmless.
        const juce::ScopedLock sl (lock);

        if (easy != nullptr)
        {
            // The easy handle leaves the multi handle before either is cleaned up, the order
            // libcurl requires. The header list is freed only after that, since libcurl uses it in
            // place during a transfer.
            if (multi != nullptr)
                curl_multi_remove_handle (multi, easy);

            curl_slist_free_all (headerList);
            headerList = nullptr;
            curl_easy_cleanup (easy);
            easy = nullptr;
        }

        if (multi != nullptr)
        {
            curl_multi_cleanup (multi);
            multi = nullptr;
        }
    }

    void cancel()
    {
        const juce::ScopedLock sl (lock);
        // Never set back: a cancelled stream stays in error and cannot be connected again.
        cancelled = true;

        // The reader is waiting outside the lock: wake it, and it releases the
        // handles itself as soon as it is back (singleStep).
        if (polling)
            curl_multi_wakeup (multi);
        else
            release();
    }

    void useShare (CURLSH* share)
    {
        const juce::ScopedLock sl (lock);

        if (easy == nullptr || multi == nullptr)
            return;

        // The multi handle picks its connection cache when the handle joins it.
        curl_multi_remove_handle (multi, easy);
        const auto rc = curl_easy_setopt (easy, CURLOPT_SHARE, share);

        // A refused share is only remembered for getLastError(); the transfer still goes ahead
        // without it.
        if (rc != CURLE_OK)
            lastCurlCode = (int) rc;

        // An easy handle outside the multi handle would never make progress, so a failed rejoin
        // gives up both.
        if (curl_multi_add_handle (multi, easy) != CURLM_OK)
            release();
    }

    bool hasEasyHandle() const
    {
        const juce::ScopedLock sl (lock);
        return easy != nullptr && ! cancelled;
    }

    bool isError() const
    {
        const juce::ScopedLock sl (lock);
        return easy == nullptr || cancelled || transferError != 0;
    }

    // Buffered bytes come first: data that arrived before an error, a cancel or the end can still
    // be read.
    bool isExhausted() const
    {
        if (bufferedBytes() > 0)
            return false;

        const juce::ScopedLock sl (lock);
        return easy == nullptr || cancelled || transferError != 0 || finished;
    }

    // True only when the transfer ended without error and the reader has taken every byte. With a
    // known length of 500 the position must be 500; with an unknown one (-1), libcurl's clean end
    // is enough.
    bool hasReceivedWholeBody() const
    {
        if (bufferedBytes() > 0)
            return false;

        const juce::ScopedLock sl (lock);
        return easy != nullptr && ! cancelled && transferError == 0 && finished
               && (contentLength < 0 || position == contentLength);
    }

    // readOffset never passes the buffer's size, because both are reset together, so the unsigned
    // difference cannot wrap.
    size_t bufferedBytes() const noexcept { return receiveBuffer.size() - readOffset; }

    //==============================================================================
    void ensureHeadersEndInLineFeed()
    {
        // The body encoder may append header lines of its own; without a line end its first one
        // would run into the caller's last one.
        if (! requestHeaderText.endsWithChar ('\n'))
            requestHeaderText << "\r\n";
    }

    // Runs under the lock from connect(). Returns false at the first option libcurl refuses, with
    // that code in lastCurlCode.
    bool setOptions()
    {
        // For a GET the parameters belong in the address; for a POST they are left out here
        // because the body builder encodes them.
        const auto address = url.toString (! usePost);

        ensureHeadersEndInLineFeed();

        if (usePost)
        {
            (url.*urlBodyBuilder()) (requestHeaderText, requestBody, true);
            ensureHeadersEndInLineFeed();
        }

        bool ok = true;

        auto check = [&] (CURLcode rc)
        {
            if (ok && rc != CURLE_OK)
            {
                lastCurlCode = (int) rc;
                ok = false;
            }
        };

        // Each option is set only while all before it were accepted.
        auto set = [&] (CURLoption option, auto value)
        {
            if (ok)
                check (curl_easy_setopt (easy, option, value));
        };

        // libcurl copies string options, so the local address and the temporaries below may go
        // away. It does not copy what the data pointers and the error buffer point to; those live
        // in this object.
        set (CURLOPT_URL, address.toRawUTF8());
        set (CURLOPT_WRITEDATA, this);
        set (CURLOPT_WRITEFUNCTION, &Pimpl::writeCallback);
        // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program
        // with several threads.
        set (CURLOPT_NOSIGNAL, 1L);
        // curl_easy_setopt takes variable arguments and reads a long here, so the int must be
        // cast.
        set (CURLOPT_MAXREDIRS, (long) maxRedirects);
        set (CURLOPT_USERAGENT, curlUserAgent().toRawUTF8());
        // With a limit of zero or less, a redirect reply itself is handed to the caller.
        set (CURLOPT_FOLLOWLOCATION, maxRedirects > 0 ? 1L : 0L);

        if (ok)
            check (applyCurlSecurity (easy));

        set (CURLOPT_ERRORBUFFER, errorBuffer);
        // libcurl unpacks what the server says it packed, asked or not, unless
        // told to unpack nothing; the write callback bounds what it hands out.
        if (acceptedEncodings.isNotEmpty())
            set (CURLOPT_ACCEPT_ENCODING, acceptedEncodings.toRawUTF8());
        else
            set (CURLOPT_HTTP_CONTENT_DECODING, 0L);

        set (CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_1_1);

        if (usePost)
        {
            // The body is handed out piecewise by uploadCallback. The seek function lets libcurl
            // go back and send it again, for instance after a redirect or on a reused connection
            // that turned out dead.
            set (CURLOPT_READDATA, this);
            set (CURLOPT_READFUNCTION, &Pimpl::uploadCallback);
            set (CURLOPT_SEEKDATA, this);
            set (CURLOPT_SEEKFUNCTION, &Pimpl::seekCallback);
            set (CURLOPT_POST, 1L);
            // Without a size given up front, libcurl could not announce a length for a body that
            // comes from a callback.
            set (CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) requestBody.getSize());
        }

        // Replaces only the method word in the request; whether a body is sent still depends on
        // usePost.
        if (requestVerb != (usePost ? "POST" : "GET"))
            set (CURLOPT_CUSTOMREQUEST, requestVerb.toRawUTF8());

        set (CURLOPT_HEADERDATA, this);
        set (CURLOPT_HEADERFUNCTION, &Pimpl::headerCallback);

        // libcurl counts whole seconds, so the time is rounded up: 1500 ms becomes 2 s. Rounding
        // down would turn 500 ms into 0, which libcurl takes as its own default.
        if (timeOutMs > 0)
            set (CURLOPT_CONNECTTIMEOUT, (long) ((timeOutMs + 999) / 1000));
        else if (timeOutMs == 0)
            set (CURLOPT_CONNECTTIMEOUT, 5000L);

        if (timeOutMs >= 0)
        {
            // Ends a transfer that stays below 100 bytes per second for 10 seconds. A negative
            // timeout leaves this check off.
            set (CURLOPT_LOW_SPEED_LIMIT, 100L);
            set (CURLOPT_LOW_SPEED_TIME, 10L);
        }

        return ok;
    }

    //==============================================================================
    bool connect (std::function<bool (int, int)> progress)
    {
        {
            // Held only for the setup. The loop below runs without it, so that cancel() can get in
            // between steps.
            const juce::ScopedLock sl (lock);

            if (easy == nullptr || cancelled)
                return false;

            if (! setOptions())
            {
                release();
                return false;
            }

            if (requestHeaderText.isNotEmpty())
            {
                for (const auto& line : juce::StringArray::fromLines (requestHeaderText))
                {
                    // On failure curl_slist_append leaves the old list intact, so headerList keeps
                    // pointing to it until the append has worked and release() can free it.
                    auto* extended = curl_slist_append (headerList, line.toRawUTF8());

                    if (extended == nullptr)
                    {
                        release();
                        return false;
                    }

                    headerList = extended;
                }
            }

            if (auto rc = curl_easy_setopt (easy, CURLOPT_HTTPHEADER, headerList))
            {
                lastCurlCode = (int) rc;
                release();
                return false;
            }
        }

        progressFunction = std::move (progress);

        if (usePost)
            uploadSource = &requestBody;

        if (! finished)
        {
            // Starts at -1 so that the listener is called after the first step even if nothing has
            // been sent.
            juce::int64 lastReportedUpload = -1;

            for (;;)
            {
                // Body bytes follow the final headers, so status and headers are complete once
                // some are buffered. They stay there for the first read.
                if (bufferedBytes() > 0)
                    break;

                if (! hasEasyHandle())
                    return false;

                // A transfer error ends the wait, but the handle still exists, so whatever status
                // arrived is read below. isError() reports the failure.
                if (transferError != 0)
                    break;

                singleStep();

                // Compared for difference, not growth, because seekCallback can move the upload
                // position backwards.
                if (usePost && progressFunction != nullptr && (juce::int64) uploadPosition != lastReportedUpload)
                {
                    // The count is what libcurl has taken from the body so far. A false answer
                    // gives up the request and frees the handles.
                    if (! progressFunction ((int) uploadPosition, (int) requestBody.getSize()))
                    {
                        release();
                        return false;
                    }

                    lastReportedUpload = (juce::int64) uploadPosition;
                }

                if (finished)
                    break;
            }
        }

        const juce::ScopedLock sl (lock);

        // A cancel may have released the handles since the last step.
        if (easy == nullptr)
            return false;

        long status = 0;

        if (auto rc = curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &status))
            lastCurlCode = (int) rc;
        else
            statusCode = (int) status;

        contentLength = -1;

        // The length libcurl knows counts encoded bytes, while the stream hands
        // out decoded ones: an encoded body is of unknown length.
        const auto headers = parseHttpHeaders (responseHeaderText);

        if (! headers.getAllKeys().contains ("content-encoding", true))
        {
            // libcurl leaves -1 here when the server sent no length, which matches our own mark
            // for unknown.
            curl_off_t length = -1;

            if (auto rc = curl_easy_getinfo (easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length))
                lastCurlCode = (int) rc;
            else
                contentLength = (juce::int64) length;
        }

        return true;
    }

    //==============================================================================
    void singleStep()
    {
        // One round of work: waits for network activity up to maxWaitMs, then lets libcurl
        // transfer what it can, which runs the callbacks. A round may well bring no body bytes, so
        // callers loop.
        CURLM* multiToWaitOn = nullptr;

        {
            const juce::ScopedLock sl (lock);

            if (transferError != 0)
                return;

            if (cancelled || multi == nullptr)
            {
                release();
                return;
            }

            // polling is set before the lock is let go, so cancel() wakes the poll instead of
            // freeing the handle under it. A wakeup that arrives before the poll begins is not
            // lost: that poll returns at once.
            multiToWaitOn = multi;
            polling = true;
        }

        // Waits outside the lock so that cancel() can get in and wake us.
        const auto pollResult = curl_multi_poll (multiToWaitOn, nullptr, 0, maxWaitMs, nullptr);

        const juce::ScopedLock sl (lock);
        polling = false;

        if (cancelled)
        {
            release();
            return;
        }

        if (pollResult != CURLM_OK)
        {
            lastCurlCode = (int) pollResult;
            // transferError takes codes of the multi and the easy interface alike; zero means
            // success in both.
            transferError = (int) pollResult;
            return;
        }

        int stillRunning = 0;
        CURLMcode performResult;

        // Repeats only if libcurl asks to be called again at once.
        do
        {
            performResult = curl_multi_perform (multi, &stillRunning);

            if (performResult != CURLM_OK)
                lastCurlCode = (int) performResult;
        } while (performResult == CURLM_CALL_MULTI_PERFORM);

        transferError = (int) performResult;

        if (performResult == CURLM_OK && stillRunning == 0)
            finish();
    }

    // Called when no transfer is running any more. Fetches the result from libcurl's message
    // queue, the only place where the multi interface reports how a transfer ended.
    void finish()
    {
        const juce::ScopedLock sl (lock);

        if (easy == nullptr)
            return;

        int messagesLeft = 0;

        while (auto* message = curl_multi_info_read (multi, &messagesLeft))
        {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            {
                transferError = (int) message->data.result;

                if (transferError != 0)
                    lastCurlCode = transferError;

                finished = true;
                return;
            }
        }

        // Set even without a message for our handle, or the loops waiting for the end would go on.
        finished = true;
    }

    //==============================================================================
    int readOrSkip (void* buffer, int numBytes, bool skip)
    {
        // Blocks until numBytes are read or skipped, and returns fewer only at the end, on an
        // error or after a cancel. When skipping, buffer may be null.
        if (numBytes <= 0)
            return 0;

        auto* dest = static_cast<char*> (buffer);
        int done = 0;

        while (done < numBytes)
        {
            if (const auto available = bufferedBytes(); available > 0)
            {
                const auto take = juce::jmin ((size_t) (numBytes - done), available);

                if (! skip)
                    std::memcpy (dest + done, receiveBuffer.data() + readOffset, take);

                readOffset += take;
                position += (juce::int64) take;
                done += (int) take;

                // Emptied once everything is read, so the buffer holds only what has not been
                // taken yet and does not grow with the whole body.
                if (readOffset == receiveBuffer.size())
                {
                    receiveBuffer.clear();
                    readOffset = 0;
                }

                continue;
            }

            {
                const juce::ScopedLock sl (lock);

                // Checked only when the buffer is empty, so bytes that came with the last step are
                // still delivered.
                if (finished || easy == nullptr || cancelled || transferError != 0)
                    break;
            }

            // writeCallback lowers bytesToSkip as it drops bytes, and the difference is what was
            // skipped. With 1000 to skip and 1400 arriving, it drops 1000 and stores 400, and done
            // grows by 1000.
            const size_t toSkip = skip ? (size_t) (numBytes - done) : 0;
            bytesToSkip = toSkip;
            singleStep();

            if (skip)
            {
                const auto skipped = toSkip - bytesToSkip;
                position += (juce::int64) skipped;
                done += (int) skipped;
            }

            // Left standing, a remainder would make the next read lose its first bytes.
            bytesToSkip = 0;
        }

        return done;
    }

    //==============================================================================
    // libcurl callbacks; they run inside curl_multi_perform, under the lock.
    bool refusesWork() const noexcept { return easy == nullptr || cancelled || transferError != 0; }

    static size_t writeCallback (char* data, size_t size, size_t count, void* userData)
    {
        auto& self = *static_cast<Pimpl*> (userData);

        if (self.refusesWork())
            return 0;

        const auto bytes = size * count;

        // Counted as they come, unpacked: a small packed reply may unpack to
        // gigabytes within one call of curl_multi_perform. Returning less
        // than was given ends the transfer.
        if ((juce::int64) bytes > self.maxBodyBytes - self.bodyBytes)
        {
            // Unread bytes are dropped too. Swapping with an empty vector gives the memory back,
            // which clear() would not have to do.
            self.tooLarge = true;
            std::vector<char>().swap (self.receiveBuffer);
            self.readOffset = 0;
            Logging::logMessage ("Refused a reply larger than " + juce::File::descriptionOfSizeInBytes (self.maxBodyBytes)
                                     + ": " + LoggedAddress::of (self.url),
                LogLevel::error);
            return 0;
        }

        // bodyBytes never exceeds the limit, so the subtraction above cannot go negative. With 100
        // allowed and 90 counted, 10 more bytes are taken and 11 are refused.
        self.bodyBytes += (juce::int64) bytes;
        const auto skipped = juce::jmin (bytes, self.bytesToSkip);
        self.bytesToSkip -= skipped;

        // An exception must not travel through libcurl's C code; returning 0 makes the transfer
        // fail instead.
        try
        {
            self.receiveBuffer.insert (self.receiveBuffer.end(), data + skipped, data + bytes);
        }
        catch (const std::bad_alloc&)
        {
            return 0;
        }

        return bytes;
    }

    static size_t uploadCallback (char* buffer, size_t size, size_t count, void* userData)
    {
        auto& self = *static_cast<Pimpl*> (userData);

        if (self.refusesWork() || self.uploadSource == nullptr)
            return 0;

        const auto total = self.uploadSource->getSize();
        const auto remaining = total > self.uploadPosition ? total - self.uploadPosition : 0;
        // With a body of 100 bytes and room for 64, the calls copy 64 and then 36; a further one
        // would return 0, which means the end of the body.
        const auto toCopy = juce::jmin (size * count, remaining);

        std::memcpy (buffer, static_cast<const char*> (self.uploadSource->getData()) + self.uploadPosition, toCopy);
        self.uploadPosition += toCopy;
        return toCopy;
    }

    static int seekCallback (void* userData, curl_off_t offset, int origin)
    {
        auto& self = *static_cast<Pimpl*> (userData);

        if (self.refusesWork())
            return CURL_SEEKFUNC_FAIL;

        const auto size = (curl_off_t) self.requestBody.getSize();
        curl_off_t target = offset;

        if (origin == SEEK_CUR)
            target = (curl_off_t) self.uploadPosition + offset;
        else if (origin == SEEK_END)
            target = size + offset;

        // The end itself is a valid target. For a body of 100 bytes, SEEK_END with -20 gives 80,
        // while 101 is refused.
        if (target < 0 || target > size)
            return CURL_SEEKFUNC_FAIL;

        self.uploadPosition = (size_t) target;
        return CURL_SEEKFUNC_OK;
    }

    static size_t headerCallback (char* data, size_t size, size_t count, void* userData)
    {
        auto& self = *static_cast<Pimpl*> (userData);

        if (self.refusesWork())
            return 0;

        const auto bytes = size * count;
        const auto line = UntrustedText::fromUtf8 (data, bytes);

        if (! line.has_value())
        {
            Logging::logMessage ("Refused a reply header that is not UTF-8 text: " + LoggedAddress::of (self.url),
                LogLevel::warning);
            // Claims the line as handled, so only this header is lost; a smaller count would end
            // the transfer.
            return bytes;
        }

        // Each status line (after a redirect, say) starts a new header set.
        if (! line->containsChar (':') && line->startsWithIgnoreCase ("HTTP/"))
            self.responseHeaderText.clear();
        else
            self.responseHeaderText << *line;

        return bytes;
    }

    //==============================================================================
    juce::URL url;
    // Both handles are null after release(), and the other methods take a null easy handle as the
    // end of the stream.
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    int transferError = 0;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // Also keeps failures that do not stop the transfer, so it can be set while isError() is
    // false.
    int lastCurlCode = 0;
    int timeOutMs = 0;
    int maxRedirects = 5;
    juce::int64 maxBodyBytes = maxReplySize;
    juce::int64 bodyBytes = 0; // handed over by libcurl, skipped ones too
    bool tooLarge = false;
    juce::String acceptedEncodings { "gzip" };
    bool usePost;
    juce::String requestVerb;
    juce::int64 contentLength = -1;
    // Counts body bytes read or skipped by the caller, not those still buffered.
    juce::int64 position = 0;
    std::vector<char> receiveBuffer; // bytes received; those before readOffset are read
    size_t readOffset = 0;
    juce::MemoryBlock requestBody;
    juce::String responseHeaderText;
    juce::String requestHeaderText;
    // Stays -1 until connect() has obtained a status.
    int statusCode = -1;
    bool finished = false;
    size_t bytesToSkip = 0;
    const juce::MemoryBlock* uploadSource = nullptr;
    size_t uploadPosition = 0;
    std::function<bool (int, int)> progressFunction;
    // Also held during curl_multi_perform, so a cancel() from another thread may have to wait for
    // the callbacks to return.
    juce::CriticalSection lock;
    bool cancelled = false;              // guarded by the lock
    std::atomic<bool> polling { false }; // the reader is inside curl_multi_poll

    JUCE_DECLARE_NON_COPYABLE (Pimpl)
};

//==============================================================================
CurlInputStream::CurlInputStream (const juce::URL& url, bool usePost)
    : pimpl (std::make_unique<Pimpl> (url, usePost))
{
}

// Defined here because deleting the Pimpl needs its complete type.
CurlInputStream::~CurlInputStream() = default;

// Adds to earlier headers and keeps each block ended by a line break, so that blocks from several
// calls do not merge. Like the other setters, it does nothing once connect() has been called.
CurlInputStream& CurlInputStream::withExtraHeaders (const juce::String& extraHeaders)
{
    if (! hasCalledConnect)
    {
        auto& text = pimpl->requestHeaderText;

        if (text.isNotEmpty() && ! text.endsWithChar ('\n'))
            text << "\r\n";

        text << extraHeaders;

        if (text.isNotEmpty() && ! text.endsWithChar ('\n'))
            text << "\r\n";
    }

    return *this;
}

CurlInputStream& CurlInputStream::withCustomRequestCommand (const juce::String& customRequestCommand)
{
    if (! hasCalledConnect)
        pimpl->requestVerb = customRequestCommand;

    return *this;
}

CurlInputStream& CurlInputStream::withConnectionTimeout (int timeoutInMs)
{
    if (! hasCalledConnect)
        pimpl->timeOutMs = timeoutInMs;

    return *this;
}

// libcurl keeps using the share handle, so the share must outlive this stream's transfer. A share
// without a handle is ignored.
CurlInputStream& CurlInputStream::withShare (CurlShare& share)
{
    if (! hasCalledConnect && share.get() != nullptr)
        pimpl->useShare (share.get());

    return *this;
}

CurlInputStream& CurlInputStream::withNumRedirectsToFollow (int numRedirects)
{
    if (! hasCalledConnect)
        pimpl->maxRedirects = numRedirects;

    return *this;
}

// A negative limit counts as 0, which refuses a reply with any body at all.
CurlInputStream& CurlInputStream::withMaxBodySize (juce::int64 maxBytes)
{
    if (! hasCalledConnect)
        pimpl->maxBodyBytes = juce::jmax ((juce::int64) 0, maxBytes);

    return *this;
}

// An empty text turns unpacking off, and the body is then delivered just as the server packed it.
CurlInputStream& CurlInputStream::withAcceptedEncodings (const juce::String& encodings)
{
    if (! hasCalledConnect)
        pimpl->acceptedEncodings = encodings;

    return *this;
}

bool CurlInputStream::connect (Listener* listener)
{
    // One stream makes one request; later calls only tell whether it is still without error.
    if (hasCalledConnect)
        return ! isError();

    // Set before the work begins, so a listener that asks this stream for its status during the
    // upload does not start a second connect.
    hasCalledConnect = true;

    return pimpl->connect ([this, listener] (int bytesSent, int totalBytes)
        {
            return listener == nullptr || listener->postDataSendProgress (*this, bytesSent, totalBytes);
        });
}

int CurlInputStream::getStatusCode()
{
    if (! hasCalledConnect)
        connect (nullptr);

    return pimpl->statusCode;
}

juce::StringPairArray CurlInputStream::getResponseHeaders()
{
    if (! hasCalledConnect)
        connect (nullptr);

    return parseHttpHeaders (pimpl->responseHeaderText);
}

// Does not connect. After a POST has been connected, the result includes the headers added by the
// body encoder.
juce::StringPairArray CurlInputStream::getRequestHeaders() const
{
    return parseHttpHeaders (pimpl->requestHeaderText);
}

bool CurlInputStream::isError() const
{
    return pimpl->isError();
}

bool CurlInputStream::isTooLarge() const
{
    const juce::ScopedLock sl (pimpl->lock);
    return pimpl->tooLarge;
}

bool CurlInputStream::hasReceivedWholeBody() const
{
    return pimpl->hasReceivedWholeBody();
}

void CurlInputStream::cancel()
{
    pimpl->cancel();
}

juce::String CurlInputStream::getLastError()
{
    const juce::ScopedLock sl (pimpl->lock);

    // libcurl would only say that the output could not be written.
    if (pimpl->tooLarge)
        return "The reply is larger than " + juce::File::descriptionOfSizeInBytes (pimpl->maxBodyBytes);

    // The text is read up to its terminator, so the last byte is forced to zero first.
    pimpl->errorBuffer[CURL_ERROR_SIZE - 1] = 0;
    auto text = UntrustedText::fromUtf8 (std::string_view (pimpl->errorBuffer)).value_or ("(an error text that is not UTF-8)");
    // The text is handed out once; a second call returns only the code, if there is one.
    std::memset (pimpl->errorBuffer, 0, sizeof (pimpl->errorBuffer));

    if (pimpl->lastCurlCode > 0)
        text << " [" << pimpl->lastCurlCode << "]";

    return text;
}

juce::int64 CurlInputStream::getTotalLength()
{
    if (! hasCalledConnect)
        connect (nullptr);

    return pimpl->contentLength;
}

bool CurlInputStream::isExhausted()
{
    return pimpl->isExhausted();
}

int CurlInputStream::read (void* destBuffer, int maxBytesToRead)
{
    if (! hasCalledConnect)
        connect (nullptr);

    return pimpl->readOrSkip (destBuffer, maxBytesToRead, false);
}

juce::int64 CurlInputStream::getPosition()
{
    return pimpl->position;
}

// Can connect and block, since moving forward means receiving the bytes in between. Going
// backwards is refused, and staying put needs no connection.
bool CurlInputStream::setPosition (juce::int64 newPosition)
{
    auto remaining = newPosition - pimpl->position;

    if (remaining < 0)
        return false;

    if (remaining == 0)
        return true;

    if (! hasCalledConnect)
        connect (nullptr);

    // Forward only: skipped bytes are dropped as they arrive, never stored.
    while (remaining > 0)
    {
        // readOrSkip() counts in int, so a longer distance is covered in several chunks.
        const auto chunk = (int) juce::jmin (remaining, (juce::int64) std::numeric_limits<int>::max());
        const auto skipped = pimpl->readOrSkip (nullptr, chunk, true);
        remaining -= skipped;

        // The body ended early or failed, and the position stays where it got to: going from 100
        // to 250 with only 120 bytes left returns false at 220.
        if (skipped < chunk)
            return false;
    }

    return true;
}

} // namespace Quelm
