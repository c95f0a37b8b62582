#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** Icon specs and the process-wide icon path cache.

    An icon spec names where an icon's SVG comes from:
    - "inline:" + name + "/" + SVG text: the SVG written into the spec (cached
      under "inline:" + name, so one name means one icon);
    - "file:" + name: handed to the file icon loader that the application may set;
    - anything else: an embedded SVG resource, named by the part after the last
      "/" with "-" removed and "." turned into "_" ("ellipsis-v.svg" is
      "ellipsisv_svg").
    Message thread only: the cache and the loader are not locked.
*/
namespace Quelm
{

using FileIconLoader = std::function<std::unique_ptr<juce::Drawable> (const juce::String& name)>;

/** The drawable of a spec, or null (no loader, no resource, not XML, not SVG). */
std::unique_ptr<juce::Drawable> createIconDrawable (const juce::String& spec);

/** The icon fitted into the area shrunk by min (w, h) × padding on every side,
    from the cache (placement 0 fits proportionally and centres). The reference stays valid until the next call for the
    same spec. An icon that cannot be resolved gives an empty path. */
const juce::Path& getIconPath (const juce::String& spec,
    juce::RectanglePlacement placement,
    juce::Rectangle<float> area,
    float paddingFactor);

/** The same for a component's local bounds, placement 0. */
const juce::Path& getIconPath (const juce::String& spec, juce::Component& target, float paddingFactor);

/** The same path, built afresh without touching the cache. */
juce::Path getIconPathUncached (const juce::String& spec,
    juce::RectanglePlacement placement,
    juce::Rectangle<float> area,
    float paddingFactor);

juce::Path getDrawablePath (juce::Drawable& drawable, juce::RectanglePlacement placement, juce::Rectangle<float> area);
juce::Path getDrawablePath (juce::Drawable& drawable, juce::Component& target, float paddingFactor);

void setFileIconLoader (FileIconLoader loader);

/** The name of the resource that a spec reads, or "" for inline and file specs. */
juce::String getIconResourceName (const juce::String& spec);

/** The kit's own inline icons. */
namespace KitIcons
{
    extern const juce::String clock;
    extern const juce::String deleteCross;
    extern const juce::String loginSignUp;
    extern const juce::String loginKey;
} // namespace KitIcons

} // namespace Quelm
