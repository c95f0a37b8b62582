#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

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
    /** The pixels JUCE makes of the pictures embedded in an SVG document: each
        decoded and drawn at its size once for every element that shows it. */
    static constexpr juce::int64 maxSvgPicturePixels = 2 * maxSide * maxSide;
    /** The work JUCE's SVG reader may do to build a document, in steps of
        about a nanosecond here (platform::SvgWork): the lock it is given
        is held for no more than about a second. */
    static constexpr double maxSvgWork = 1.0e9;
    /** How far anything of an SVG document may reach from its origin. */
    static constexpr double maxSvgCoordinate = 1.0e8;
    /** How many times its shorter side what an SVG document draws may be
        long: drawn to fit a few thousand pixels, it stays well within an int. */
    static constexpr double maxSvgReach = 1.0e5;

    /** Whether the element has the name as JUCE's SVG reader matches it
        anywhere: some names whatever their case, some without their
        namespace prefix; this matches either way. */
    static bool isSvgNamed (const juce::XmlElement& element, const char* name);

    /** The file's bytes; nothing when it is missing or unreadable (reason
        left empty), or larger than maxFileBytes (reason given). */
    static std::optional<juce::MemoryBlock> readFile (const juce::File& file, juce::String& refusal);

    /** The width and height a PNG, JPEG, GIF or WebP file decodes to, as
        platform::ImageFormats reads them from the header without decoding;
        nothing for other data or a header cut short or damaged. */
    static std::optional<juce::Point<int>> readSize (const void* data, size_t size);

    /** The decoded raster picture (platform::ImageFormats); null when the
        file is missing or of no known format (reason left empty), damaged
        (reason: the decoder that refused it and why), or beyond the limits
        or with a side of 0 pixels (reason given) - then nothing was decoded. */
    static juce::Image loadImage (const juce::File& file, juce::String& refusal);

    /** The SVG text of the file, parsed as platform::XmlReader does and
        made ready with prepareSvg; null with a reason when refused or not SVG. */
    static std::unique_ptr<juce::XmlElement> loadSvg (const juce::File& file, juce::String& refusal);

    /** Makes the document one that JUCE's SVG reader may be given, or says
        why it must not be (then the document may be half changed and is not
        to be used). Refused: too many elements or links; a chain of links
        that is long or comes back on itself, or a clip path holding a group
        (JUCE follows either until the stack ends); a picture linked from a
        file or address rather than embedded (JUCE opens any path it names);
        a picture in a clip path (decoded again for every element clipped);
        an embedded picture that does not decode, is beyond maxSide or is
        drawn at a size beyond it, or pictures beyond maxSvgPicturePixels;
        shapes, texts or pictures that, after their transforms, may reach
        beyond maxSvgCoordinate (platform::SvgExtent); numbers that JUCE's
        readers read out of an int's range; styles, transforms and
        references that would take JUCE longer than maxSvgWork to read.
        Names are compared as loosely as JUCE compares them anywhere.

        JUCE's own PNG, JPEG and GIF readers are not safe on damaged input,
        so each embedded picture that JUCE would decode is decoded here with
        platform::ImageFormats and replaced by a PNG written here. */
    static juce::String prepareSvg (juce::XmlElement& svg);

    /** The drawable JUCE's SVG reader makes of a document that prepareSvg
        accepted; null when it makes none, or with a reason when what it
        draws is so small or so thin, beyond maxSvgReach, that drawn to fit
        an area it would be scaled out of an int's range. Message thread, or
        with its lock: the drawable is made of components. */
    static std::unique_ptr<juce::Drawable> drawableOf (const juce::XmlElement& svg, juce::String& refusal);

private:
    PictureLimits() = delete;
};

} // namespace platform
