#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>

#include "net/CurlRequests.h"

namespace Quelm
{

class CurlInputStream;

/** Reads one URL into memory on its own thread and hands the bytes to a
    function on the message thread.

    The download counts as ok only when the whole body of a reply with status
    200 arrived (for a local-file URL: when the file could be read), so an
    error page or a body cut short is never taken for the real thing.
    Deleting the object stops its transfer and drops its answer.
*/
class AsyncDownload : public juce::Thread,
                      private juce::AsyncUpdater
{
public:
    using Callback = std::function<void (AsyncDownload*, juce::MemoryBlock data, bool ok)>;

    /** Reads the body on the download's own thread before the callback is
        posted, so that the message thread never parses it. */
    using Reader = std::function<void (const juce::MemoryBlock& data, bool ok)>;

    /** Starts at once, at low priority. timeoutMs is the connect time-out;
        0 keeps the stream's default. A body of more than maxBytes, counted
        unpacked as it arrives, fails. encodings are those asked for and
        unpacked (see CurlInputStream::withAcceptedEncodings()). read, when
        set, is called on the download's thread (see Reader). */
    AsyncDownload (const juce::URL& url, Callback callback, int timeoutMs, juce::int64 maxBytes = maxReplySize,
        const juce::String& encodings = "gzip", Reader read = nullptr);
    ~AsyncDownload() override;

    void run() override;

    /** The same fetch, blocking on the calling thread; appends the body to data.
        shouldStop, asked every few milliseconds while the transfer runs,
        ends it early with a failure. */
    static bool downloadCompleteReply (const juce::URL& url, int timeoutMs, juce::MemoryBlock& data,
        const std::function<bool()>& shouldStop = nullptr, juce::int64 maxBytes = maxReplySize,
        const juce::String& encodings = "gzip");

private:
    void handleAsyncUpdate() override;
    bool fetch();

    /** registerStream is told of the stream before it connects (returning false
        abandons it) and told nullptr once it is done with it. */
    static bool fetchInto (const juce::URL& url, int timeoutMs, juce::int64 maxBytes, const juce::String& encodings,
        juce::MemoryBlock& data, const std::function<bool (CurlInputStream*)>& registerStream);

    juce::URL url;
    Callback callback;
    Reader reader;
    int timeoutMs = 0;
    juce::int64 maxBytes = maxReplySize;
    juce::String encodings;
    bool ok = false;
    juce::MemoryBlock data;

    juce::CriticalSection streamLock;
    CurlInputStream* currentStream = nullptr;

    JUCE_DECLARE_NON_COPYABLE (AsyncDownload)
};

} // namespace Quelm
