#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "support/ProductDataCache.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Quelm
{
class ServerLogin;
}

/** Keeps the local cache of product metadata and product pictures current.

    Product JSON goes to "cache/products/<id>.json" and pictures to
    "cache/images/" in the application-data folder, which the sign-in holds
    open: the cache is read and written through it alone (ProductDataCache).
    A product JSON just fetched is handed on as it arrived, whether or not
    it could be kept; a reply that is empty or plainly no JSON object is not
    product data, and is neither kept nor handed on. Requests made during one
    turn of the message loop are fetched together by a thread of their own,
    many at once over one multiplexed downloader. A 4xx reply is the answer
    to that fetch; a 5xx, a 408, a 429 or a network failure is tried again
    after a pause that grows, or after the reply's Retry-After (at most
    30 s). Once a product's JSON is current the catalogue is asked to
    reload the product's file list and to verify it.

    Everything public runs on the message thread, and so does every follow-up
    of a fetch: the request threads write the cache and post the rest.
*/
class Metadata : private juce::AsyncUpdater
{
public:
    /** What the fetcher needs of the product catalogue, which lives above
        this layer. Called on the message thread only. */
    class Catalogue
    {
    public:
        /** What the fetcher reads of one product. */
        struct ProductStamps
        {
            juce::String displayName;
            juce::String lastModification; // the list's "LAST_MODIFICATION"
            juce::String verifiedAgainst;  // that of the last verification; empty when never verified
        };

        virtual ~Catalogue() = default;

        virtual bool hasProduct (int productId) const = 0;
        virtual ProductStamps getProductStamps (int productId) const = 0;

        /** In list order. */
        virtual juce::Array<int> getProductIds() const = 0;

        /** Whether the product speaks for its family (see ProductManager). */
        virtual bool isFirstMainProduct (int productId) const = 0;

        /** The product's JSON in the cache is current: reload its file list and verify it. */
        virtual void productInfoCurrent (int productId) = 0;

        /** The product's JSON was just fetched: its file list is these bytes,
            as they arrived, whatever the cache now holds; verify it. */
        virtual void productInfoFetched (int productId, std::shared_ptr<const std::vector<char>> /*json*/)
        {
            productInfoCurrent (productId);
        }

        /** An entry of the cache that the run may not use (another user's,
            a link, a pipe) was met; the reason names it and its owner. */
        virtual void cacheRefused (const juce::String& /*why*/) { }

        /** The product's JSON could not be fetched, or what came was none: it is not checked with it. */
        virtual void productInfoFailed (int /*productId*/) { }

        /** A product JSON request holds back the first run and the automatic updates until it ends. */
        virtual void beginPendingTask() = 0;
        virtual void endPendingTask() = 0;

    private:
        JUCE_DECLARE_WEAK_REFERENCEABLE (Catalogue)
    };

    /** One file to fetch. */
    struct Request
    {
        int productId = 0; // 0 for a picture
        juce::URL url;
        juce::String cacheName;           // the file's name in its part of the cache
        std::function<void()> completion; // pictures only; may be empty
    };

    /** The cache name and stamp that a picture URL gives. */
    struct PictureName
    {
        juce::String name; // empty when the URL names no usable file
        juce::int64 stamp = 0;
    };

    Metadata (Catalogue& catalogue, Quelm::ServerLogin& signIn);

    /** Stops every request thread; no completion arrives afterwards. */
    ~Metadata() override;

    /** Fetches the picture when its cache file is missing or older than the
        URL's stamp; the completion follows a fetch that arrived. */
    void getIconFile (const juce::String& url, std::function<void()> completion);

    /** Once per product until clearRequested(): reloads and verifies the
        product at once when its cached JSON is current, else after fetching it. */
    void requestProductInfo (int productId);

    /** requestProductInfo() for every product that speaks for its family,
        those changed since their last verification first. */
    void requestAllProductInfo();

    /** Lets the next requests examine every product again. */
    void clearRequested();

    //==============================================================================
    /** The name rule that the picture cache and the application's icon
        loader share: "<id>_<stamp>.svg" is cached as "<id>.svg", and a
        name that is not SVG loses its part up to the first "_" first. A name
        that could leave the cache folder ("", ".", "..", separators, control
        characters) comes back empty. */
    static PictureName getPictureName (const juce::String& url);

    /** The longest one fetch waits in all between its tries at the server's
        request (Retry-After), unscaled. */
    static int longestServerPausesMs();

    /** "cache/images/" + name in the application-data folder. */
    static juce::File getPictureFile (const juce::String& name);

    /** "cache/products/<id>.json" in the application-data folder. */
    static juce::File getProductInfoFile (int productId);

    /** The "last_modification" text of a product JSON, found by scanning its
        bytes rather than parsing it; empty when they are short or hold no
        such quoted text, or when that text is not UTF-8 (notText is then set). */
    static juce::String findStamp (const std::string& json, bool* notText = nullptr);

    /** findStamp() of the product's JSON in the cache; empty when it is
        missing, and with why when it may not be read. */
    static juce::String readCachedStamp (const Quelm::ProductDataCache& cache, int productId, juce::String& whyNot);

    /** The product's JSON's name in "cache/products". */
    static juce::String getProductInfoName (int productId);

    /** Puts the bytes in place of a cache file in one step (see
        platform::ReplacementFile), without waiting for the disk: a cache file
        that is lost is only fetched again. Logs and returns false when it
        could not be written; refusal then names an entry of the cache that
        the run may not replace (empty for a failure of the disk). */
    static bool writeCacheFile (const Quelm::ProductDataCache& cache, Quelm::ProductDataCache::Part part,
        const juce::String& name, const char* data, size_t size, juce::String& refusal);

private:
    class RequestThread;
    class IconRequestThread;
    class JsonRequestThread;

    void handleAsyncUpdate() override;

    /** Queues the product's JSON unless its cache is current; true when current. */
    bool queueProductInfoIfStale (int productId);

    Catalogue& catalogue;
    juce::WeakReference<Catalogue> weakCatalogue; // for what may outlive the catalogue
    Quelm::ServerLogin& signIn;
    std::shared_ptr<const Quelm::ProductDataCache> cache;
    juce::Array<Request> iconRequests;
    juce::Array<Request> productRequests;
    std::set<int> requestedIds;
    juce::OwnedArray<RequestThread> threads;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Metadata)
    JUCE_DECLARE_NON_COPYABLE (Metadata)
};
