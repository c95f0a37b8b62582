#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include "support/JoiningThreadPool.h"
#include "support/ProductDataCache.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

class Metadata;
class ProductManager;

/** Loads the product icons of one content page and prepares, once per
    product, every image a product card composites.

    Decoding (SVG rendered at 216 x 216, or any registered image format such
    as WebP) and the pixel work run on one low-priority thread; the finished
    images are stored and the listeners told on the message thread. Raster
    icons queued one after another go to the drawing process in turn, each
    handed over while the last one's images are prepared. A file
    that is missing, unreadable, not an image, or larger than the picture
    limits is delivered as a loaded entry with null images, which cards show
    as their placeholder.

    Once its page says which cards are on screen or near it (keepOnly), the
    loader holds images only for those and for a bounded number of those
    most recently near: the others lose theirs and are prepared again, from
    the cache, when they come near.

    Everything public runs on the message thread.
*/
class GUI_IconLoader
{
public:
    /** One product's images. */
    struct Icon
    {
        bool requested = false;   // a load was asked for and no icon download has finished since
        bool loaded = false;      // the images below have been delivered at least once
        juce::Image colour;       // the icon as loaded
        juce::Image contrast;     // colour with contrast raised by 20
        juce::Image grey;         // colour in greyscale, tinted with the header text colour, alpha x 0.66
        juce::Image brightGrey;   // grey with brightness +10 and contrast +20
        juce::Image colourShadow; // blurred shadow of colour (see makeShadow)
        juce::Image greyShadow;   // blurred shadow of grey, likewise
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** On the message thread, after the product's images were stored. */
        virtual void iconLoaded (int productId) = 0;
    };

    GUI_IconLoader (ProductManager& productManager, Metadata& metadata);

    /** Drops queued loads, interrupts a running one (waiting at most 10 ms);
        loads and deliveries still in flight then do nothing. */
    ~GUI_IconLoader();

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** The product's entry, or an empty one (not requested, not loaded) when
        nothing was asked for it. Never loads and never creates an entry. */
    const Icon& getIcon (int productId) const;

    /** Loads what the icon cache holds now, and again when the metadata
        service has fetched a newer icon; asks for the product's details too.
        Returns at once. */
    void loadIconAsync (int productId);

    /** Drops queued loads and interrupts a running one. */
    void cancelPendingLoads();

    /** The products whose cards are on screen or near it, nearest first:
        those of these that were asked for and have no images are prepared
        again, in this order. The images of the others are let go, but for
        those most recently near, up to spareBytes of images, so that a card
        scrolled back to finds its images ready; but images that a load still
        queued or running was to replace are out of date and let go. Until
        the first call every product keeps its images. */
    void keepOnly (const juce::Array<int>& productIds, size_t spareBytes = 0);

    /** The memory the product's images take. */
    static size_t getBytes (const Icon& icon);

    //==============================================================================
    /** The cache file of the product's LOGO address; a non-existent file when
        the address names no usable file. */
    static juce::File getIconFile (const juce::String& logo);

    /** Decodes the file and prepares the six images; flags left false. Null
        images when the file is missing, broken or not an image. Any thread;
        shouldStop is asked between the steps. */
    static Icon prepareIcon (const juce::File& iconFile, const std::function<bool()>& shouldStop = {});

    /** The icon as a card draws it, before the variants: the SVG rendered at
        svgSize, or the raster image scaled down to fit svgSize when it is
        larger. A null image, logged, when the file is beyond the picture
        limits (PictureLimits); a quiet null image when it is missing or
        broken. */
    static juce::Image decodeIcon (const juce::File& iconFile);

    /** The same for the picture of that name in the cache. */
    static juce::Image decodeIcon (const Quelm::ProductDataCache& cache, const juce::String& name);
    static Icon prepareIcon (const Quelm::ProductDataCache& cache, const juce::String& name,
        const std::function<bool()>& shouldStop = {});

    /** The picture of that name in the product-data cache, read through its
        folders as the user's own plain file, bounded (PictureLimits) before
        it is read, decoded or drawn; an SVG document drawn at the size.
        Null, with the refusal for the log, when it may not be used; null
        without one when there is none. */
    static juce::Image readCachedPicture (const Quelm::ProductDataCache& cache, const juce::String& name, int width,
        int height, bool shrink, juce::String& refusal);

    /** The six images of the decoded icon, as the loader prepares them; null
        images when it is null. Any thread; shouldStop is asked between the
        steps. */
    static Icon prepareDecoded (const juce::Image& decoded, const std::function<bool()>& shouldStop = {});

    /** The image with 60 pixels of room on each side, blurred at radius 60,
        kept at a quarter of that size in each direction (the blur at radius
        15): cards draw it over a rectangle of the icon's size. */
    static juce::Image makeShadow (const juce::Image& image);

    static constexpr int svgSize = 216;
    static constexpr int shadowMargin = 60;
    static constexpr int shadowScale = 4;

private:
    class LoadJob;

    void queueLoad (int productId);
    void deliver (int productId, Icon images);
    bool isWanted (int productId) const;

    /** Drops the images; the next keepOnly that names the product prepares it again. */
    static void letGo (Icon& icon);

    /** The bytes of the picture of that name in the cache, bounded as
        readCachedPicture bounds them; nothing, with the refusal or without
        one, as it gives a null image. */
    static std::optional<std::string> readCachedBytes (const Quelm::ProductDataCache& cache, const juce::String& name,
        juce::String& refusal);

    /** Logs the refusal of the cached icon of that name. */
    static void logRefusal (const Quelm::ProductDataCache& cache, const juce::String& name, const juce::String& refusal);

    /** The decoded icon at most svgSize on a side; null when it has no area. */
    static juce::Image fitIcon (juce::Image image);

    ProductManager& productManager;
    Metadata& metadata;
    const std::shared_ptr<const Quelm::ProductDataCache> cache;
    Quelm::JoiningThreadPool pool;
    juce::ListenerList<Listener> listeners;
    std::unordered_map<int, Icon> icons;
    std::unordered_map<int, int> pendingLoads;        // product id -> loads queued or running
    std::optional<std::unordered_set<int>> wantedIds; // set by keepOnly
    std::unordered_map<int, juce::uint64> lastNear;   // product id -> the last keepOnly that named it
    juce::uint64 keepOnlyCalls = 0;
    juce::uint64 loadsQueued = 0; // numbers each load in the order it was queued

    JUCE_DECLARE_WEAK_REFERENCEABLE (GUI_IconLoader)
    JUCE_DECLARE_NON_COPYABLE (GUI_IconLoader)
};
