#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>
#include <optional>

namespace platform
{

/** Bounds on pictures that come from outside (product icons, the plug-in
    header's pictures, the account picture), checked before anything large
    is read or decoded: the file's size, a raster picture's dimensions as its
    decoder reads them from the header, and what an SVG document may have
    read besides itself. Every refusal says why, for the caller's log.
    Any thread. */
class PictureLimits
{
public:
    static constexpr juce::int64 maxFileBytes = 4 * 1024 * 1024;
    static constexpr int maxSide = 2048; // either dimension of a decoded picture
    /** The pixels of the pictures embedded in an SVG document, as their headers declare them. */
    static constexpr juce::int64 maxSvgPicturePixels = 2 * (juce::int64) maxSide * maxSide;

    /** The file's bytes; nothing when it is missing or unreadable (reason
        left empty), or larger than maxFileBytes (reason given). */
    static std::optional<juce::MemoryBlock> readFile (const juce::File& file, juce::String& refusal);

    /** The width and height a PNG, JPEG, GIF or WebP file decodes to, as
        platform::ImageFormats reads them from the header without decoding;
        nothing for other data or a header cut short or damaged. */
    static std::optional<juce::Point<int>> readSize (const void* data, size_t size);

    /** The decoded raster picture (platform::ImageFormats, in the drawing
        process alone: platform::SvgDrawing::decodeFromOutside); null when the
        file is missing or of no known format (reason left empty), damaged
        (reason: the decoder that refused it and why), or beyond the limits
        or with a side of 0 pixels (reason given) - then nothing was decoded -
        or when the drawing process refuses it as it refuses a document. */
    static juce::Image loadImage (const juce::File& file, juce::String& refusal);

    /** The same for the bytes of a picture already read (at most maxFileBytes). */
    static juce::Image loadImage (const void* data, size_t size, juce::String& refusal);

    /** Gives the bytes of one picture after another, nothing once there
        are no more. */
    using NextPicture = std::function<std::optional<juce::MemoryBlock>()>;

    /** Is given each picture's image and refusal as loadImage gives them;
        false asks for no more. */
    using PictureDone = std::function<bool (juce::Image image, const juce::String& refusal)>;

    /** Several pictures decoded as loadImage decodes each, in the order
        next gives them, one after another in one drawing process, which is
        handed the next before the last one's pixels are read back: it
        decodes while done copies and uses them
        (SvgDrawing::decodeEachFromOutside). next is asked for a picture only
        while at most one other is in hand; done is called for each in turn
        and may take its time. Once done returns false, next is not asked
        again and a picture still in the process is dropped unanswered. */
    static void loadEach (const NextPicture& next, const PictureDone& done);

    /** The SVG document of the file drawn with librsvg (platform::SvgDrawing)
        to fit width x height, proportions kept: centred in an image of that
        size, or with shrink, in an image of the size that fits them. Null
        when the file is missing (reason left empty), or with the reason
        when it is refused as readFile and drawSvg refuse it. */
    static juce::Image loadSvg (const juce::File& file, int width, int height, juce::String& refusal, bool shrink = false);

    /** The same for the document's bytes, at most maxFileBytes, which are
        read, judged and drawn in the drawing process alone
        (platform::SvgDrawing::drawFromOutside, platform::SvgPreparation).
        Refused: XML that platform::SvgReferences does not read (nested too
        deeply, too many attributes on an element, entities nested too deeply
        or written out past maxFileBytes, an encoding other than UTF-8,
        Latin-1 or windows-1252, which it turns into UTF-8, as it inflates
        gzip); a reference to anything but an element of the document
        ("#id"), in a link, a url(), a style sheet or an "@import"; an
        embedded picture whose bytes do not begin as PNG or JPEG, or whose
        header does not declare a size within maxSide, or pictures beyond
        maxSvgPicturePixels; what platform::SvgDrawing refuses, which bounds
        the reading's and drawing's time and memory, the decoding of the
        embedded pictures with it. librsvg is given the document's own bytes,
        but for each embedded picture's link, written again with the bytes
        checked and the type they begin as: only PNG or JPEG reach its
        decoders. */
    static juce::Image drawSvg (const void* data, size_t size, int width, int height, juce::String& refusal, bool shrink = false);

private:
    PictureLimits() = delete;
};

} // namespace platform
