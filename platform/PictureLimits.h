#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <optional>

namespace platform
{

/** Bounds on pictures that come from outside (product icons, the plug-in
    header's pictures, the account picture), checked before anything large
    is read or decoded: the file's size, a raster picture's dimensions as its
    decoder reads them from the header, and what JUCE's SVG reader would be
    given. Every refusal says why,
    for the caller's log. Any thread. */
class PictureLimits
{
public:
    static constexpr juce::int64 maxFileBytes = 4 * 1024 * 1024;
    static constexpr int maxSide = 2048;         // either dimension of a decoded picture
    static constexpr int maxSvgElements = 10000; // JUCE builds a component for most of them
    static constexpr int maxSvgLinks = 200;      // "use" elements, each found by a walk of the whole document
    static constexpr int maxSvgLinkChain = 8;    // a "use" of a "use" ...

    /** The file's bytes; nothing when it is missing or unreadable (reason
        left empty), or larger than maxFileBytes (reason given). */
    static std::optional<juce::MemoryBlock> readFile (const juce::File& file, juce::String& refusal);

    /** The width and height a PNG, JPEG, GIF or WebP file decodes to, as
        platform::ImageFormats reads them from the header without decoding;
        nothing for other data or a header cut short or damaged. */
    static std::optional<juce::Point<int>> readSize (const void* data, size_t size);

    /** The decoded raster picture (platform::ImageFormats); null when the
        file is missing, not a picture or damaged (reason left empty), or
        beyond the limits or with a side of 0 pixels (reason given) - then
        nothing was decoded. */
    static juce::Image loadImage (const juce::File& file, juce::String& refusal);

    /** The SVG text of the file, parsed as platform::XmlReader does and
        checked with checkSvg; null with a reason when refused or not SVG. */
    static std::unique_ptr<juce::XmlElement> loadSvg (const juce::File& file, juce::String& refusal);

    /** Why JUCE's SVG reader must not be given the document, or empty when
        it may: too many elements or links, a chain of links that is long or
        comes back on itself (JUCE follows it until the stack ends), a
        picture linked from a file or address rather than embedded (JUCE
        opens any path it names), or an embedded picture beyond maxSide. */
    static juce::String checkSvg (const juce::XmlElement& svg);

private:
    PictureLimits() = delete;
};

} // namespace platform
