#include "app/views/GUI_IconLoader.h"

#include "app/views/Palette.h"
#include "net/Metadata.h"
#include "platform/MemoryRelease.h"
#include "platform/PictureLimits.h"
#include "platform/RaceSteps.h"
#include "platform/gin/ImageEffects.h"
#include "products/ProductManager.h"
#include "support/Logging.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <vector>

//==============================================================================
/** Prepares one product's images on the pool thread and posts them to the
    message thread. The file is resolved on the message thread when the job
    is queued, so the job never reads the catalogue, which only the message
    thread may touch.

    A raster picture is decoded with the raster loads queued behind it, each
    taken from the pool only when the drawing process is ready for another
    picture: the process decodes one while this thread prepares the last,
    and the loads not yet taken stay where keepOnly can still drop them. */
class GUI_IconLoader::LoadJob : public juce::ThreadPoolJob
{
public:
    LoadJob (juce::WeakReference<GUI_IconLoader> loader, juce::ThreadPool& poolOfLoads, juce::uint64 queuedAs, int id,
        std::shared_ptr<const Quelm::ProductDataCache> cacheToUse, juce::String name)
        : juce::ThreadPoolJob ("icon " + juce::String (id)), owner (std::move (loader)), pool (poolOfLoads),
          order (queuedAs), productId (id), cache (std::move (cacheToUse)), iconName (std::move (name))
    {
    }

    JobStatus runJob() override
    {
        // The loader's destructor interrupts its jobs, so shouldExit() is
        // what tells this thread that the loader has gone; the weak
        // reference is only looked at on the message thread.
        if (isRaster (iconName))
        {
            decodeInTurn();
            return jobHasFinished;
        }

        auto images = iconName.isEmpty() ? Icon() : prepareIcon (*cache, iconName, [this]
                          {
                              return shouldExit();
                          });

        if (! shouldExit())
            post (productId, std::move (images));

        return jobHasFinished;
    }

    int getProductId() const noexcept { return productId; }

private:
    /** A load whose picture went to the drawing process, or whose file could
        not be read; in the order the loads were queued. */
    struct Claim
    {
        int productId;
        juce::String name;
        bool readFailed = false;
    };

    static bool isRaster (const juce::String& name) { return name.isNotEmpty() && ! name.endsWithIgnoreCase (".svg"); }

    void decodeInTurn()
    {
        bool ownGiven = false;

        platform::PictureLimits::loadEach (
            [this, &ownGiven]() -> std::optional<juce::MemoryBlock>
            {
                while (! shouldExit())
                {
                    auto claim = ownGiven ? claimFollowing() : std::optional<Claim> (Claim { productId, iconName });
                    ownGiven = true;

                    if (! claim.has_value())
                        return {};

                    juce::String refusal;
                    const auto bytes = readCachedBytes (*cache, claim->name, refusal);
                    claims.push_back (*claim);

                    if (bytes.has_value())
                        return juce::MemoryBlock (bytes->data(), bytes->size());

                    if (refusal.isNotEmpty())
                        logRefusal (*cache, claim->name, refusal);

                    claims.back().readFailed = true;
                    postReadFailures();
                }

                return {};
            },
            [this] (juce::Image image, const juce::String& refusal)
            {
                // Each picture given is answered once, in turn.
                if (claims.empty() || claims.front().readFailed)
                {
                    jassertfalse;
                    return false;
                }

                const auto claim = claims.front();
                claims.pop_front();

                if (refusal.isNotEmpty())
                {
                    logRefusal (*cache, claim.name, refusal);
                    image = {};
                }

                auto images = prepareDecoded (fitIcon (std::move (image)), [this]
                    {
                        return shouldExit();
                    });

                if (shouldExit())
                    return false;

                post (claim.productId, std::move (images));
                postReadFailures();
                return ! shouldExit();
            });

        postReadFailures();
    }

    /** Takes the first load still queued out of the pool when it is a raster
        picture too; nothing when the queue is empty or begins with another
        kind, which keeps its place so that loads come nearest first. */
    std::optional<Claim> claimFollowing()
    {
        // The pool's selector visits the queue from its end under the pool's
        // lock, and deletes what it removes: one pass finds the first load,
        // another takes it by its place in the order of queueing, which no
        // other load shares, should it be dropped meanwhile.
        struct FirstQueued : juce::ThreadPool::JobSelector
        {
            bool isJobSuitable (juce::ThreadPoolJob* job) override
            {
                if (! job->isRunning())
                {
                    const auto* load = dynamic_cast<const LoadJob*> (job);
                    first = load != nullptr && isRaster (load->iconName) ? std::optional<juce::uint64> (load->order) : std::nullopt;
                }

                return false;
            }

            std::optional<juce::uint64> first;
        } firstQueued;

        pool.removeAllJobs (false, 0, &firstQueued);

        if (! firstQueued.first.has_value())
            return {};

        struct TakeOne : juce::ThreadPool::JobSelector
        {
            explicit TakeOne (juce::uint64 o) : order (o) { }

            bool isJobSuitable (juce::ThreadPoolJob* job) override
            {
                const auto* load = dynamic_cast<const LoadJob*> (job);
                if (load == nullptr || load->order != order || load->isRunning())
                    return false;

                taken = Claim { load->productId, load->iconName };
                return true;
            }

            const juce::uint64 order;
            std::optional<Claim> taken;
        } takeOne (*firstQueued.first);

        pool.removeAllJobs (false, 0, &takeOne);
        return takeOne.taken;
    }

    /** The empty tiles of unreadable files that no decoded picture before
        them still waits for. */
    void postReadFailures()
    {
        while (! claims.empty() && claims.front().readFailed && ! shouldExit())
        {
            post (claims.front().productId, {});
            claims.pop_front();
        }
    }

    void post (int id, Icon images)
    {
        juce::MessageManager::callAsync ([weak = owner, id, delivered = std::move (images)]() mutable
            {
                if (auto* loader = weak.get())
                    loader->deliver (id, std::move (delivered));
            });
    }

    juce::WeakReference<GUI_IconLoader> owner;
    juce::ThreadPool& pool;
    const juce::uint64 order;
    const int productId;
    const std::shared_ptr<const Quelm::ProductDataCache> cache;
    const juce::String iconName;
    std::deque<Claim> claims;
};

//==============================================================================
GUI_IconLoader::GUI_IconLoader (ProductManager& manager, Metadata& metadataService)
    : productManager (manager),
      metadata (metadataService),
      cache (manager.getDataCache()),
      pool (1, juce::Thread::Priority::low)
{
    icons.max_load_factor (1.0f);

    // The images of cards that scroll away are let go; they should leave
    // the process's resident memory when they do.
    platform::MemoryRelease::returnLargeBlocksWhenFreed();
}

GUI_IconLoader::~GUI_IconLoader()
{
    pool.removeAllJobs (true, 10);
    masterReference.clear();
    icons.clear();
    platform::MemoryRelease::returnFreedMemory();
}

void GUI_IconLoader::addListener (Listener* listener)
{
    listeners.add (listener);
}

void GUI_IconLoader::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

const GUI_IconLoader::Icon& GUI_IconLoader::getIcon (int productId) const
{
    static const Icon empty;
    const auto found = icons.find (productId);
    return found != icons.end() ? found->second : empty;
}

void GUI_IconLoader::loadIconAsync (int productId)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (productManager.hasProduct (productId))
    {
        // Called after a newer icon has been written to the cache.
        metadata.getIconFile (productManager.getProduct (productId).data.LOGO,
            [weak = juce::WeakReference<GUI_IconLoader> (this), productId]
            {
                if (auto* loader = weak.get())
                {
                    auto& icon = loader->icons[productId];
                    icon.requested = false;

                    // What is held (often the empty tile of a missing file) is
                    // out of date; a card far from the screen is prepared
                    // from the new file when it comes near.
                    if (loader->isWanted (productId))
                        loader->queueLoad (productId);
                    else
                        letGo (icon);
                }
            });

        metadata.requestProductInfo (productId);
    }

    icons[productId].requested = true;

    // Whatever the cache holds now; a download in flight brings a second
    // load. A card far from the screen is prepared when it comes near.
    if (isWanted (productId))
        queueLoad (productId);
}

void GUI_IconLoader::cancelPendingLoads()
{
    pool.removeAllJobs (true, 10);
    pendingLoads.clear();
}

void GUI_IconLoader::keepOnly (const juce::Array<int>& productIds, size_t spareBytes)
{
    JUCE_ASSERT_MESSAGE_THREAD

    wantedIds.emplace (productIds.begin(), productIds.end());
    ++keepOnlyCalls;

    for (auto id : productIds)
        lastNear[id] = keepOnlyCalls;

    // Loads not started yet for products that went away are dropped.
    struct GoneAway : juce::ThreadPool::JobSelector
    {
        explicit GoneAway (GUI_IconLoader& o) : owner (o) { }

        bool isJobSuitable (juce::ThreadPoolJob* job) override
        {
            auto* load = dynamic_cast<LoadJob*> (job);
            if (load == nullptr || load->isRunning() || owner.isWanted (load->getProductId()))
                return false;

            dropped.add (load->getProductId());
            return true;
        }

        GUI_IconLoader& owner;
        juce::Array<int> dropped;
    } goneAway (*this);

    pool.removeAllJobs (false, 0, &goneAway);

    for (auto id : goneAway.dropped)
    {
        if (auto found = pendingLoads.find (id); found != pendingLoads.end() && --found->second <= 0)
            pendingLoads.erase (found);

        // A load asked for over held images means the cache may hold a newer
        // file than they show: they are out of date, and are prepared again
        // when the card comes back.
        if (auto found = icons.find (id); found != icons.end())
            letGo (found->second);
    }

    // The images of cards gone from near the screen, most recently near
    // first: those beyond the spare room are let go.
    std::vector<std::pair<juce::uint64, int>> spares;
    for (const auto& [id, icon] : icons)
        if (! isWanted (id) && icon.colour.isValid())
            spares.emplace_back (lastNear[id], id);

    std::sort (spares.begin(), spares.end(), std::greater<>());

    size_t kept = 0, letGoBytes = 0;
    for (const auto& spare : spares)
    {
        auto& icon = icons[spare.second];
        const auto bytes = getBytes (icon);
        kept += bytes;

        if (kept > spareBytes)
        {
            letGo (icon);
            letGoBytes += bytes;
        }
    }

    // A page hidden lets go of many at once; the shadows among them are
    // small blocks, which the allocator would otherwise keep.
    if (letGoBytes >= 8 * 1024 * 1024)
        platform::MemoryRelease::returnFreedMemory();

    // Those that were asked for and have nothing (let go, or never loaded
    // while far away), nearest first; a failed load is not tried again.
    for (auto id : productIds)
        if (const auto found = icons.find (id); found != icons.end() && ! found->second.loaded && pendingLoads.count (id) == 0)
            queueLoad (id);
}

void GUI_IconLoader::letGo (Icon& icon)
{
    icon.colour = icon.contrast = icon.grey = icon.brightGrey = icon.colourShadow = icon.greyShadow = {};
    icon.loaded = false;
}

size_t GUI_IconLoader::getBytes (const Icon& icon)
{
    size_t bytes = 0;
    for (const auto* image : { &icon.colour, &icon.contrast, &icon.grey, &icon.brightGrey, &icon.colourShadow, &icon.greyShadow })
        if (image->isValid())
            bytes += (size_t) image->getWidth() * (size_t) image->getHeight() * (image->getFormat() == juce::Image::SingleChannel ? 1u : 4u);
    return bytes;
}

bool GUI_IconLoader::isWanted (int productId) const
{
    return ! wantedIds.has_value() || wantedIds->count (productId) > 0;
}

void GUI_IconLoader::queueLoad (int productId)
{
    if (! productManager.hasProduct (productId))
        return;

    const auto name = Metadata::getPictureName (productManager.getProduct (productId).data.LOGO).name;
    ++pendingLoads[productId];
    pool.addJob (new LoadJob (this, pool, ++loadsQueued, productId, cache, name), true);
}

void GUI_IconLoader::deliver (int productId, Icon images)
{
    if (auto found = pendingLoads.find (productId); found != pendingLoads.end() && --found->second <= 0)
        pendingLoads.erase (found);

    if (! productManager.hasProduct (productId))
        return;

    // A card that went far away meanwhile is prepared again when it comes
    // back: what it held is older than what was just read.
    if (! isWanted (productId))
    {
        if (auto found = icons.find (productId); found != icons.end())
            letGo (found->second);
        return;
    }

    auto& icon = icons[productId];
    icon.colour = std::move (images.colour);
    icon.contrast = std::move (images.contrast);
    icon.grey = std::move (images.grey);
    icon.brightGrey = std::move (images.brightGrey);
    icon.colourShadow = std::move (images.colourShadow);
    icon.greyShadow = std::move (images.greyShadow);
    icon.loaded = true;

    listeners.call ([productId] (Listener& listener)
        {
            listener.iconLoaded (productId);
        });
}

//==============================================================================
juce::File GUI_IconLoader::getIconFile (const juce::String& logo)
{
    const auto name = Metadata::getPictureName (logo).name;
    return name.isEmpty() ? juce::File() : Metadata::getPictureFile (name);
}

GUI_IconLoader::Icon GUI_IconLoader::prepareIcon (const juce::File& iconFile, const std::function<bool()>& shouldStop)
{
    return prepareDecoded (decodeIcon (iconFile), shouldStop);
}

GUI_IconLoader::Icon GUI_IconLoader::prepareIcon (const Quelm::ProductDataCache& iconCache, const juce::String& name,
    const std::function<bool()>& shouldStop)
{
    return prepareDecoded (decodeIcon (iconCache, name), shouldStop);
}

GUI_IconLoader::Icon GUI_IconLoader::prepareDecoded (const juce::Image& decoded, const std::function<bool()>& shouldStop)
{
    const auto stopping = [&shouldStop]
    {
        return shouldStop != nullptr && shouldStop();
    };

    Icon icon;

    if (! decoded.isValid() || stopping())
        return icon;

    // The pixel operations below write to the bitmap directly.
    const auto colour = juce::SoftwareImageType().convert (decoded);

    auto contrast = colour.createCopy();
    gin::applyContrast (contrast, 20.0f);

    auto grey = colour.createCopy();
    gin::applyGreyScale (grey);
    gin::applyBlend (grey, gin::BlendMode::Multiply, color::headerText);

    if (grey.hasAlphaChannel())
        grey.multiplyAllAlphas (0.66f);

    auto brightGrey = grey.createCopy();
    gin::applyBrightnessContrast (brightGrey, 10.0f, 20.0f);

    if (stopping())
        return icon;

    auto colourShadow = makeShadow (colour);

    if (stopping())
        return icon;

    icon.greyShadow = makeShadow (grey);
    icon.colourShadow = std::move (colourShadow);
    icon.colour = colour;
    icon.contrast = std::move (contrast);
    icon.grey = std::move (grey);
    icon.brightGrey = std::move (brightGrey);
    return icon;
}

juce::Image GUI_IconLoader::decodeIcon (const juce::File& iconFile)
{
    if (iconFile == juce::File() || ! iconFile.existsAsFile())
        return {};

    juce::String refusal;
    juce::Image image;

    if (iconFile.getFileName().endsWithIgnoreCase (".svg"))
        image = platform::PictureLimits::loadSvg (iconFile, svgSize, svgSize, refusal);
    else
        image = platform::PictureLimits::loadImage (iconFile, refusal);

    if (refusal.isNotEmpty())
    {
        Quelm::Logging::logMessage ("Refused icon " + iconFile.getFullPathName().quoted() + ": " + refusal,
            Quelm::LogLevel::warning);
        return {};
    }

    return fitIcon (image);
}

juce::Image GUI_IconLoader::decodeIcon (const Quelm::ProductDataCache& iconCache, const juce::String& name)
{
    juce::String refusal;
    const auto image = readCachedPicture (iconCache, name, svgSize, svgSize, false, refusal);

    if (refusal.isNotEmpty())
    {
        logRefusal (iconCache, name, refusal);
        return {};
    }

    return fitIcon (image);
}

void GUI_IconLoader::logRefusal (const Quelm::ProductDataCache& iconCache, const juce::String& name, const juce::String& refusal)
{
    Quelm::Logging::logMessage ("Refused icon " + iconCache.pathOf (Quelm::ProductDataCache::Part::images, name).quoted() + ": " + refusal,
        Quelm::LogLevel::warning);
}

juce::Image GUI_IconLoader::readCachedPicture (const Quelm::ProductDataCache& pictureCache, const juce::String& name,
    int width, int height, bool shrink, juce::String& refusal)
{
    const auto bytes = readCachedBytes (pictureCache, name, refusal);

    if (! bytes.has_value())
        return {};

    if (name.endsWithIgnoreCase (".svg"))
        return platform::PictureLimits::drawSvg (bytes->data(), bytes->size(), width, height, refusal, shrink);

    return platform::PictureLimits::loadImage (bytes->data(), bytes->size(), refusal);
}

std::optional<std::string> GUI_IconLoader::readCachedBytes (const Quelm::ProductDataCache& pictureCache,
    const juce::String& name, juce::String& refusal)
{
    constexpr auto part = Quelm::ProductDataCache::Part::images;
    const auto path = pictureCache.pathOf (part, name);
    refusal.clear();
    platform::RaceSteps::reach ("picture-before-read", path);

    // Refused before it is read, as PictureLimits refuses a file at a path.
    if (const auto info = pictureCache.statOfFile (part, name);
        info.has_value() && (juce::int64) info->st_size > platform::PictureLimits::maxFileBytes)
    {
        refusal = "its " + juce::String ((juce::int64) info->st_size) + " bytes are more than "
                  + juce::String (platform::PictureLimits::maxFileBytes);
        return {};
    }

    auto bytes = pictureCache.read (part, name, (size_t) platform::PictureLimits::maxFileBytes, refusal);

    if (bytes.has_value())
        platform::RaceSteps::reach (name.endsWithIgnoreCase (".svg") ? "picture-before-draw" : "picture-before-decode", path);

    return bytes;
}

juce::Image GUI_IconLoader::fitIcon (juce::Image image)
{
    // A side of 0 would scale the other by 1/0 below: no picture, as a broken one.
    if (image.getBounds().isEmpty())
        return {};

    // Six images are made of it; a card never draws it larger than this.
    if (image.getWidth() > svgSize || image.getHeight() > svgSize)
    {
        const auto scale = juce::jmin ((float) svgSize / (float) image.getWidth(), (float) svgSize / (float) image.getHeight());
        const auto width = juce::jmax (1, juce::roundToInt ((float) image.getWidth() * scale));
        const auto height = juce::jmax (1, juce::roundToInt ((float) image.getHeight() * scale));

        // Not Image::rescaled: it leaves a picture without alpha uncleared,
        // and the resampler blends the partly covered last column into what
        // the memory held before.
        juce::Image scaled (image.getFormat(), width, height, true, juce::SoftwareImageType());
        {
            juce::Graphics g (scaled);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.drawImageTransformed (image,
                juce::AffineTransform::scale ((float) width / (float) image.getWidth(), (float) height / (float) image.getHeight()), false);
        }
        image = scaled;
    }

    return image;
}

juce::Image GUI_IconLoader::makeShadow (const juce::Image& image)
{
    if (! image.isValid())
        return {};

    // Blurred this wide, the shadow holds no detail a quarter of its
    // resolution would lose, and cards draw it smaller than its full size:
    // kept small, it costs a sixteenth of the memory and of the blur.
    const auto fullWidth = image.getWidth() + 2 * shadowMargin, fullHeight = image.getHeight() + 2 * shadowMargin;
    const auto width = juce::jmax (1, (fullWidth + shadowScale - 1) / shadowScale);
    const auto height = juce::jmax (1, (fullHeight + shadowScale - 1) / shadowScale);
    juce::Image shadow (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());

    {
        // Placed in proportion, so that the shadow drawn over any rectangle
        // falls where the full-size one would.
        const auto sx = (float) width / (float) fullWidth, sy = (float) height / (float) fullHeight;
        juce::Graphics g (shadow);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (image, { (float) shadowMargin * sx, (float) shadowMargin * sy, (float) image.getWidth() * sx,
                                (float) image.getHeight() * sy });
    }

    gin::applyStackBlur (shadow, (unsigned int) (shadowMargin / shadowScale));
    return shadow;
}
