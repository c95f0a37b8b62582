#include "net/Metadata.h"

#include "net/CurlRequests.h"
#include "net/LoggedAddress.h"
#include "net/MultiplexedCurl.h"
#include "net/ServerLogin.h"
#include "platform/LogText.h"
#include "platform/PictureLimits.h"
#include "platform/UntrustedText.h"
#include "support/AppGlobals.h"
#include "support/Logging.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace
{
constexpr int streamsPerBatch = 30;

// A batch to an HTTP/1.1 server would otherwise open one connection per
// request at once; a few kept-alive ones serve it as fast.
constexpr int connectionsPerHost = 6;

// A server that fails is asked again after 0.5, 1, 2 and 4 s, not at once:
// a missing file is the answer (a 4xx gives up), an overloaded server or a
// dropped connection often is not. A server that says when to come back
// (Retry-After) is asked again then, but never waited for longer than 30 s.
constexpr int triesPerFetch = 5;
constexpr int firstRetryPauseMs = 500;
constexpr int longestRetryAfterMs = 30000;
const char* const stampKey = "last_modification";
constexpr size_t stampKeyLength = 17;

bool isUsablePictureName (const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;
    }

    return true;
}

/** C's atoi on the leading digits, without its overflow. */
juce::int64 leadingNumber (const juce::String& text)
{
    juce::int64 value = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty() && juce::CharacterFunctions::isDigit (*p); ++p)
    {
        if (value > (std::numeric_limits<juce::int64>::max() - 9) / 10)
            break;

        value = value * 10 + (juce::int64) (*p - '0');
    }

    return value;
}

bool isJsonBlank (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/** Whether the bytes hold one object and nothing else but blanks (and a
    byte-order mark): its braces close where the text ends. Only the parse
    of the list says more; this keeps what is plainly no product data (blanks,
    an error page, a body cut short) out of the cache. */
bool holdsOneObject (const std::vector<char>& bytes)
{
    const auto* p = bytes.data();
    const auto* end = p + bytes.size();

    if (end - p >= 3 && std::memcmp (p, "\xEF\xBB\xBF", 3) == 0)
        p += 3;

    while (p != end && isJsonBlank (*p))
        ++p;

    if (p == end || *p != '{')
        return false;

    size_t depth = 0;

    for (; p != end; ++p)
    {
        if (*p == '"')
        {
            // To the closing quote, past escaped ones.
            for (++p; p != end && *p != '"'; ++p)
                if (*p == '\\' && ++p == end)
                    return false;

            if (p == end)
                return false;
        }
        else if (*p == '{' || *p == '[')
        {
            ++depth;
        }
        else if ((*p == '}' || *p == ']') && --depth == 0)
        {
            break;
        }
    }

    if (p == end)
        return false;

    while (++p != end)
        if (! isJsonBlank (*p))
            return false;

    return true;
}

} // namespace

int Metadata::longestServerPausesMs()
{
    return (triesPerFetch - 1) * longestRetryAfterMs;
}

//==============================================================================
/** Fetches one batch of requests on its own thread and ends. */
class Metadata::RequestThread : public juce::Thread
{
public:
    RequestThread (const juce::String& name, juce::Array<Request> batchToFetch)
        : juce::Thread (name),
          batch (std::move (batchToFetch))
    {
    }

    ~RequestThread() override
    {
        // Asking the thread to exit makes the downloader's abort check stop it.
        stopThread (-1);
    }

    void run() override
    {
        Quelm::MultiplexedCurl downloader (streamsPerBatch);
        downloader.setMaxHostConnections (connectionsPerHost);
        downloader.maxAttempts = triesPerFetch;
        downloader.retryPauseMs = firstRetryPauseMs;
        downloader.maxRetryAfterMs = longestRetryAfterMs;

        // The next request of the picture or the product asks again. A
        // timed-out request (408) and too many requests (429) say "later".
        downloader.statusHandler = [] (int status)
        {
            return status >= 400 && status < 500 && status != 408 && status != 429;
        };

        prepare (downloader);
        downloader.abortCheck = [this]
        {
            return threadShouldExit();
        };

        for (int i = 0; i < batch.size(); ++i)
            downloader.addTransfer (
                batch.getReference (i).url, [this, i] (Quelm::MultiplexedCurl::Transfer& transfer)
                {
                    if (transfer.finished)
                        finished (i, transfer);
                },
                getHeaders());

        downloader.run();
    }

protected:
    virtual void prepare (Quelm::MultiplexedCurl&) { }
    virtual juce::String getHeaders() { return {}; }

    /** The final callback of the transfer of the batch's request at index, on this thread. */
    virtual void finished (int index, Quelm::MultiplexedCurl::Transfer& transfer) = 0;

    juce::Array<Request> batch;
};

//==============================================================================
class Metadata::IconRequestThread : public RequestThread
{
public:
    IconRequestThread (juce::WeakReference<Metadata> ownerToUse, juce::WeakReference<Catalogue> catalogueToUse,
        std::shared_ptr<const Quelm::ProductDataCache> cacheToUse, juce::Array<Request> batchToFetch)
        : RequestThread ("IconRequestThread", std::move (batchToFetch)),
          owner (std::move (ownerToUse)),
          catalogue (std::move (catalogueToUse)),
          cache (std::move (cacheToUse))
    {
        startThread (juce::Thread::Priority::low);
    }

    ~IconRequestThread() override
    {
        // Stopped here, while finished() can still be called.
        stopThread (-1);
    }

private:
    void prepare (Quelm::MultiplexedCurl& downloader) override
    {
        downloader.userAgent = "ardeno/" + juce::String (JUCE_APPLICATION_VERSION_STRING);

        // No more than the loader would read: a larger picture never reaches the cache.
        downloader.maxBodySize = platform::PictureLimits::maxFileBytes;
    }

    void finished (int index, Quelm::MultiplexedCurl::Transfer& transfer) override
    {
        const auto& request = batch.getReference (index);

        if (! transfer.ok)
        {
            Quelm::Logging::logMessage ("Failed to download: " + transfer.error + " " + Quelm::LoggedAddress::of (request.url),
                Quelm::LogLevel::error);
            return;
        }

        // A picture that could not be written is still announced: the caller
        // repaints with what there is.
        juce::String refusal;
        writeCacheFile (*cache, Quelm::ProductDataCache::Part::images, request.cacheName, transfer.data.data(),
            transfer.data.size(), refusal);

        if (refusal.isNotEmpty())
            juce::MessageManager::callAsync ([weakCatalogue = catalogue, refusal]
                {
                    if (auto* c = weakCatalogue.get())
                        c->cacheRefused (refusal);
                });

        if (request.completion == nullptr)
            return;

        // Posted rather than run under the message-manager lock, so that the
        // transfers go on while the message thread is busy; dropped when the
        // fetcher has gone, as its callers expect.
        juce::MessageManager::callAsync ([weakOwner = owner, completion = request.completion]
            {
                if (weakOwner.get() != nullptr)
                    completion();
            });
    }

    juce::WeakReference<Metadata> owner;
    juce::WeakReference<Catalogue> catalogue;
    std::shared_ptr<const Quelm::ProductDataCache> cache;
};

//==============================================================================
class Metadata::JsonRequestThread : public RequestThread
{
public:
    JsonRequestThread (juce::WeakReference<Catalogue> catalogueToUse, Quelm::ServerLogin& signInToUse,
        std::shared_ptr<const Quelm::ProductDataCache> cacheToUse, juce::Array<Request> batchToFetch)
        : RequestThread ("JsonRequestThread", std::move (batchToFetch)),
          catalogue (std::move (catalogueToUse)),
          signIn (signInToUse),
          cache (std::move (cacheToUse)),
          ended ((size_t) batch.size(), false)
    {
        startThread (juce::Thread::Priority::low);
    }

    ~JsonRequestThread() override
    {
        stopThread (-1);
        endUnfinished();
    }

    void run() override
    {
        RequestThread::run();

        // A stopped run drops its transfers without a final callback; their
        // pending tasks end all the same, so the first run and the automatic
        // updates are never held back for good.
        endUnfinished();
    }

private:
    juce::String getHeaders() override { return signIn.getCookieHeader(); }

    void prepare (Quelm::MultiplexedCurl& downloader) override { downloader.maxBodySize = Quelm::ReplyBounds::bytesOf (Quelm::ReplyBounds::fileList); }

    void finished (int index, Quelm::MultiplexedCurl::Transfer& transfer) override
    {
        const auto& request = batch.getReference (index);
        ended[(size_t) index] = true;

        // A body that is no object, or one past what its list may become, is
        // refused as an empty one is: the product goes unchecked, and the
        // cache keeps what it had.
        const bool arrived = transfer.ok && ! transfer.data.empty();
        juce::String notProductData;

        if (arrived && ! holdsOneObject (transfer.data))
            notProductData = "it is not one JSON object";
        else if (arrived)
            if (const auto checked = Quelm::UntrustedText::checkJson ({ transfer.data.data(), transfer.data.size() },
                    Quelm::ReplyBounds::fileListWithAddresses);
                checked.failed())
                notProductData = checked.getErrorMessage();

        const bool fetched = arrived && notProductData.isEmpty();
        std::shared_ptr<const std::vector<char>> json;
        juce::String refusal;

        // The list goes on as it arrived: what the cache holds afterwards,
        // written or not, is not read back for it.
        if (fetched)
        {
            writeCacheFile (*cache, Quelm::ProductDataCache::Part::products, request.cacheName, transfer.data.data(),
                transfer.data.size(), refusal);

            // Taken over, not copied; only a larger buffer that an earlier
            // transfer handed on is copied from, and goes on to the next.
            if (transfer.data.capacity() / 2 <= transfer.data.size())
                json = std::make_shared<const std::vector<char>> (std::move (transfer.data));
            else
                json = std::make_shared<const std::vector<char>> (transfer.data.begin(), transfer.data.end());
        }

        juce::MessageManager::callAsync ([weakCatalogue = catalogue, id = request.productId, arrived, fetched, json, refusal, notProductData]
            {
                auto* c = weakCatalogue.get();

                if (c == nullptr)
                    return;

                if (refusal.isNotEmpty())
                    c->cacheRefused (refusal);

                if (c->hasProduct (id))
                {
                    if (! fetched)
                    {
                        const auto name = c->getProductStamps (id).displayName;
                        Quelm::Logging::logMessage (arrived ? "Refused the product data of " + name + ": " + notProductData
                                                            : "Failed to download json for: " + name,
                            Quelm::LogLevel::error);
                        c->productInfoFailed (id);
                    }

                    if (fetched)
                        c->productInfoFetched (id, json);
                }

                // After the follow-ups, so that a first run that this end
                // starts is queued behind them.
                c->endPendingTask();
            });
    }

    void endUnfinished()
    {
        for (size_t i = 0; i < ended.size(); ++i)
        {
            if (ended[i])
                continue;

            ended[i] = true;
            juce::MessageManager::callAsync ([weakCatalogue = catalogue]
                {
                    if (auto* c = weakCatalogue.get())
                        c->endPendingTask();
                });
        }
    }

    juce::WeakReference<Catalogue> catalogue;
    Quelm::ServerLogin& signIn;
    std::shared_ptr<const Quelm::ProductDataCache> cache;
    std::vector<bool> ended; // per request of the batch: its pending task has ended
};

//==============================================================================
Metadata::Metadata (Catalogue& catalogueToUse, Quelm::ServerLogin& signInToUse)
    : catalogue (catalogueToUse),
      weakCatalogue (&catalogueToUse),
      signIn (signInToUse),
      cache (std::make_shared<const Quelm::ProductDataCache> (signIn.getDataFolder()))
{
}

Metadata::~Metadata()
{
    cancelPendingUpdate();

    for (int i = threads.size(); --i >= 0;)
        threads.remove (i);

    // Requests that never reached a thread end their pending tasks here.
    if (auto* c = weakCatalogue.get())
        for (int i = 0; i < productRequests.size(); ++i)
            c->endPendingTask();
}

//==============================================================================
Metadata::PictureName Metadata::getPictureName (const juce::String& url)
{
    auto last = url.fromLastOccurrenceOf ("/", false, false);

    if (! last.endsWithIgnoreCase (".svg"))
        last = last.contains ("_") ? last.fromFirstOccurrenceOf ("_", false, false) : juce::String();

    const auto lastUnderscore = last.lastIndexOfChar ('_');
    const auto lastDot = last.lastIndexOfChar ('.');

    PictureName picture;
    picture.name = (lastUnderscore >= 0 ? last.substring (0, lastUnderscore) : last)
                   + (lastDot >= 0 ? last.substring (lastDot) : juce::String());

    const auto afterUnderscore = last.substring (lastUnderscore + 1);
    const auto dotInRest = afterUnderscore.lastIndexOfChar ('.');
    picture.stamp = leadingNumber (dotInRest >= 0 ? afterUnderscore.substring (0, dotInRest) : afterUnderscore);

    if (! isUsablePictureName (picture.name))
        picture.name = {};

    return picture;
}

juce::File Metadata::getPictureFile (const juce::String& name)
{
    return applicationDataFolder().getChildFile ("cache/images").getChildFile (name);
}

juce::File Metadata::getProductInfoFile (int productId)
{
    return applicationDataFolder().getChildFile ("cache/products").getChildFile (getProductInfoName (productId));
}

juce::String Metadata::getProductInfoName (int productId)
{
    return juce::String (productId) + ".json";
}

bool Metadata::writeCacheFile (const Quelm::ProductDataCache& cache, Quelm::ProductDataCache::Part part,
    const juce::String& name, const char* data, size_t size, juce::String& refusal)
{
    // The picture and the product threads may both be making "cache" at once.
    // Beside the target and renamed over it, never written in place, in the
    // folders reached through the data folder the sign-in holds.
    juce::String why;
    bool entryRefused = false;
    refusal.clear();

    if (cache.write (part, name, data, size, why, entryRefused))
        return true;

    if (entryRefused)
        refusal = why;

    Quelm::Logging::logMessage ("Write failed: " + cache.pathOf (part, name) + " (" + why + ")", Quelm::LogLevel::error);
    return false;
}

juce::String Metadata::findStamp (const std::string& json, bool* notText)
{
    if (notText != nullptr)
        *notText = false;

    if (json.size() <= 16)
        return {};

    const auto* begin = json.data();
    const auto* end = begin + json.size();
    const auto* key = std::search (begin, end, stampKey, stampKey + stampKeyLength);

    // Past the key and the byte after it (its closing quote, normally).
    if (end - key < (std::ptrdiff_t) stampKeyLength + 1)
        return {};

    const auto* open = std::find (key + stampKeyLength + 1, end, '"');

    if (open == end)
        return {};

    const auto* close = std::find (open + 1, end, '"');

    if (close == end)
        return {};

    // The cache file's bytes as they are: JUCE would copy an overlong form
    // past the end of the string it makes.
    if (auto stamp = Quelm::UntrustedText::fromUtf8 (open + 1, (size_t) (close - open - 1)))
        return *stamp;

    if (notText != nullptr)
        *notText = true;

    return {};
}

juce::String Metadata::readCachedStamp (const Quelm::ProductDataCache& cache, int productId, juce::String& whyNot)
{
    // Read rather than mapped: for files of a few kB a mapping costs several
    // times what reading them does, and the scan is the same. On the message
    // thread: a pipe at the name is refused, never waited on.
    const auto bytes = cache.read (Quelm::ProductDataCache::Part::products, getProductInfoName (productId),
        Quelm::ReplyBounds::fileList.maxBytes, whyNot);
    if (! bytes.has_value())
        return {};

    bool notText = false;
    auto stamp = findStamp (*bytes, &notText);

    if (notText)
        Quelm::Logging::logMessage ("Not using the stamp of the cached product data "
                                        + Quelm::quotedForLog (cache.pathOf (Quelm::ProductDataCache::Part::products,
                                            getProductInfoName (productId)))
                                        + ": it is not UTF-8 text",
            Quelm::LogLevel::warning);

    return stamp;
}

//==============================================================================
void Metadata::getIconFile (const juce::String& url, std::function<void()> completion)
{
    if (url.isEmpty())
        return;

    const auto picture = getPictureName (url);

    // The name comes from the server: one that would leave the cache folder is refused.
    if (picture.name.isEmpty())
    {
        Quelm::Logging::logMessage ("Refused picture " + Quelm::LoggedAddress::of (url).quoted() + ": its name is not a plain file name",
            Quelm::LogLevel::error);
        return;
    }

    // A missing file is fetched whatever the stamp: an address without one
    // has the stamp 0, which any modification time would satisfy. Only the
    // user's own plain file counts as there.
    if (const auto info = cache->statOfFile (Quelm::ProductDataCache::Part::images, picture.name);
        info.has_value() && (juce::int64) info->st_mtime >= picture.stamp)
        return;

    Request request;
    request.url = juce::URL (url.startsWith ("/") ? contentServerUrl() + url : url);
    request.cacheName = picture.name;
    request.completion = std::move (completion);
    iconRequests.add (std::move (request));
    triggerAsyncUpdate();
}

bool Metadata::queueProductInfoIfStale (int productId)
{
    juce::String refused;
    const auto stored = readCachedStamp (*cache, productId, refused);

    // What the cache holds there is not used: the JSON is fetched instead.
    if (refused.isNotEmpty())
    {
        Quelm::Logging::logMessage ("Not reading the cached product data: " + refused, Quelm::LogLevel::error);
        catalogue.cacheRefused (refused);
    }

    if (stored.isNotEmpty() && stored == catalogue.getProductStamps (productId).lastModification)
        return true;

    catalogue.beginPendingTask();

    Request request;
    request.productId = productId;
    request.url = juce::URL (contentServerUrl() + "/products/list/mac/" + getProductInfoName (productId));
    request.cacheName = getProductInfoName (productId);
    productRequests.add (std::move (request));
    triggerAsyncUpdate();
    return false;
}

void Metadata::requestProductInfo (int productId)
{
    if (! catalogue.hasProduct (productId))
        return;

    if (! requestedIds.insert (productId).second)
        return;

    if (queueProductInfoIfStale (productId))
        catalogue.productInfoCurrent (productId);
}

void Metadata::requestAllProductInfo()
{
    const auto ids = catalogue.getProductIds();

    for (auto id : ids)
    {
        if (! catalogue.isFirstMainProduct (id))
            continue;

        const auto stamps = catalogue.getProductStamps (id);

        if (stamps.verifiedAgainst.isNotEmpty() && stamps.verifiedAgainst != stamps.lastModification)
            requestProductInfo (id);
    }

    for (auto id : ids)
        if (catalogue.isFirstMainProduct (id))
            requestProductInfo (id);
}

void Metadata::clearRequested()
{
    requestedIds.clear();
}

//==============================================================================
void Metadata::handleAsyncUpdate()
{
    // Threads of earlier batches that have ended are of no further use.
    for (int i = threads.size(); --i >= 0;)
        if (! threads.getUnchecked (i)->isThreadRunning())
            threads.remove (i);

    if (! iconRequests.isEmpty())
    {
        threads.add (new IconRequestThread (this, weakCatalogue, cache, iconRequests));
        iconRequests.clearQuick();
    }

    if (! productRequests.isEmpty())
    {
        threads.add (new JsonRequestThread (weakCatalogue, signIn, cache, productRequests));
        productRequests.clearQuick();
    }
}
