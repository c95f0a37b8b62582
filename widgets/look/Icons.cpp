/*
 * Turns an icon spec into a juce::Path fitted to an area. createIconDrawable() picks the source by
 * the spec's prefix, getDrawablePath() fits the drawable and takes its outline, and getIconPath()
 * keeps the result in a process-wide cache. The cache holds one entry per key with the area and
 * placement it was built for, so asking for another size rebuilds that entry in place. Padding is
 * turned into a smaller area before the cache is consulted.
 */
#include "widgets/look/Icons.h"

#include "support/EmbeddedResources.h"

namespace Quelm
{

namespace KitIcons
{
    // Everything before the first "/" is the cache key, so a changed drawing under the same name
    // would still share the old entry. The black stroke never reaches the screen as such, since
    // callers get a path and fill it in their own colour.
    const juce::String clock = "inline:clock/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 512 512\">"
                               "<circle cx=\"256\" cy=\"256\" r=\"216\" fill=\"none\" stroke=\"#000\" stroke-width=\"48\"/>"
                               "<path d=\"M256 128 L256 256 L344 312\" fill=\"none\" stroke=\"#000\" stroke-width=\"48\" "
                               "stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>";

    const juce::String deleteCross = "inline:delete/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 320 512\">"
                                     "<path d=\"M48 144 L272 368 M272 144 L48 368\" fill=\"none\" stroke=\"#000\" "
                                     "stroke-width=\"56\" stroke-linecap=\"round\"/></svg>";

    const juce::String loginSignUp = "inline:login-sign-up/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 512 512\">"
                                     "<path d=\"M320 64 L432 64 Q464 64 464 96 L464 416 Q464 448 432 448 L320 448\" "
                                     "fill=\"none\" stroke=\"#000\" stroke-width=\"48\" stroke-linecap=\"round\" "
                                     "stroke-linejoin=\"round\"/><path d=\"M48 256 L320 256 M224 160 L320 256 L224 352\" "
                                     "fill=\"none\" stroke=\"#000\" stroke-width=\"48\" stroke-linecap=\"round\" "
                                     "stroke-linejoin=\"round\"/></svg>";

    const juce::String loginKey = "inline:login-key/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 512 512\">"
                                  "<circle cx=\"160\" cy=\"256\" r=\"104\" fill=\"none\" stroke=\"#000\" stroke-width=\"56\"/>"
                                  "<path d=\"M264 256 L480 256 M400 256 L400 344 M464 256 L464 320\" fill=\"none\" "
                                  "stroke=\"#000\" stroke-width=\"48\" stroke-linecap=\"round\" "
                                  "stroke-linejoin=\"round\"/></svg>";
} // namespace KitIcons

namespace
{
    struct CacheEntry
    {
        juce::Rectangle<float> area;
        juce::RectanglePlacement placement { juce::RectanglePlacement::centred };
        juce::Path path;
    };

    /** Goes with JUCE's shutdown, not with the program's statics: a path still
        alive when JUCE's leak detector counts at exit would be taken for a leak. */
    struct IconPathCache : public juce::DeletedAtShutdown
    {
        // Resets the singleton's pointer, which would otherwise dangle after JUCE deletes the
        // object at shutdown.
        ~IconPathCache() override { clearSingletonInstance(); }

        juce::HashMap<juce::String, CacheEntry> entries { 101 };

        JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (IconPathCache)
    };

    JUCE_IMPLEMENT_SINGLETON (IconPathCache)

    juce::HashMap<juce::String, CacheEntry>& iconPathCache() { return IconPathCache::getInstance()->entries; }

    FileIconLoader& fileIconLoader()
    {
        static FileIconLoader loader;
        return loader;
    }

    juce::String cacheKey (const juce::String& spec)
    {
        // "inline:clock/<svg ...>" is stored as "inline:clock", which keeps the SVG text out of
        // the key.
        return spec.startsWith ("inline:") ? spec.upToFirstOccurrenceOf ("/", false, false) : spec;
    }

    juce::Rectangle<float> padded (juce::Rectangle<float> area, float paddingFactor)
    {
        // The margin follows the shorter side: 40 × 20 with factor 0.1 loses 2 on every side and
        // becomes 36 × 16. Factors above 0.5 would turn that side negative, hence the clamps.
        const auto d = juce::jmin (area.getWidth(), area.getHeight()) * paddingFactor;
        return { area.getX() + d,
            area.getY() + d,
            juce::jmax (0.0f, area.getWidth() - 2 * d),
            juce::jmax (0.0f, area.getHeight() - 2 * d) };
    }

    std::unique_ptr<juce::Drawable> drawableFromSvgText (const juce::String& text)
    {
        auto xml = juce::XmlDocument::parse (text);
        return xml != nullptr ? juce::Drawable::createFromSVG (*xml) : nullptr;
    }
} // namespace

juce::String getIconResourceName (const juce::String& spec)
{
    // Inline specs must leave before the split at the last "/", because their SVG text contains
    // slashes of its own.
    if (spec.startsWith ("inline:") || spec.startsWith ("file:"))
        return {};
    return spec.fromLastOccurrenceOf ("/", false, false).removeCharacters ("-").replaceCharacter ('.', '_');
}

std::unique_ptr<juce::Drawable> createIconDrawable (const juce::String& spec)
{
    if (spec.startsWith ("file:"))
    {
        auto& loader = fileIconLoader();
        return loader ? loader (spec.substring (5)) : nullptr;
    }

    // Cuts at the first "/" so that the slashes inside the SVG survive. A spec without one gives
    // empty text, which does not parse, and so a null drawable.
    if (spec.startsWith ("inline:"))
        return drawableFromSvgText (spec.fromFirstOccurrenceOf ("/", false, false));

    int size = 0;
    const auto name = getIconResourceName (spec);
    if (auto* data = BinaryData::getNamedResource (name.toRawUTF8(), size); data != nullptr && size > 0)
        return drawableFromSvgText (juce::String::fromUTF8 (data, size));

    return nullptr;
}

juce::Path getDrawablePath (juce::Drawable& drawable, juce::RectanglePlacement placement, juce::Rectangle<float> area)
{
    // Replaces the transform of the drawable passed in, and has to come first because the outline
    // is taken with that transform applied.
    drawable.setTransformToFit (area, placement);
    return drawable.getOutlineAsPath();
}

juce::Path getDrawablePath (juce::Drawable& drawable, juce::Component& target, float paddingFactor)
{
    return getDrawablePath (drawable, juce::RectanglePlacement (0), padded (target.getLocalBounds().toFloat(), paddingFactor));
}

juce::Path getIconPathUncached (const juce::String& spec,
    juce::RectanglePlacement placement,
    juce::Rectangle<float> area,
    float paddingFactor)
{
    if (auto drawable = createIconDrawable (spec))
        return getDrawablePath (*drawable, placement, padded (area, paddingFactor));
    return {};
}

const juce::Path& getIconPath (const juce::String& spec,
    juce::RectanglePlacement placement,
    juce::Rectangle<float> area,
    float paddingFactor)
{
    const auto key = cacheKey (spec);
    const auto fitted = padded (area, paddingFactor);
    auto& cache = iconPathCache();

    if (cache.contains (key))
    {
        auto& entry = cache.getReference (key);
        // An empty path counts as a miss, so an icon that could not be resolved is tried again on
        // the next call, for instance after a file loader has been set.
        if (! entry.path.isEmpty() && entry.area == fitted && entry.placement == placement)
            return entry.path;
    }

    // getReference() adds a default entry for a new key; for a known one the path is overwritten
    // where it lies, which changes what earlier references see.
    auto& entry = cache.getReference (key);
    entry.area = fitted;
    entry.placement = placement;
    // The padding is already in fitted, so 0 is passed on to keep it from being applied twice.
    entry.path = getIconPathUncached (spec, placement, fitted, 0.0f);
    return entry.path;
}

const juce::Path& getIconPath (const juce::String& spec, juce::Component& target, float paddingFactor)
{
    return getIconPath (spec, juce::RectanglePlacement (0), padded (target.getLocalBounds().toFloat(), paddingFactor), 0.0f);
}

// Paths already cached are left alone; the new loader is asked when an entry is next built.
void setFileIconLoader (FileIconLoader loader) { fileIconLoader() = std::move (loader); }

} // namespace Quelm
