#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <optional>

namespace platform
{

/** Decodes pictures, which may come from outside and be damaged or hostile.
    PNG, JPEG and GIF go to libpng, libjpeg-turbo and giflib, each with its
    errors brought back to the caller, never to JUCE's own readers, which are
    not safe on damaged input. JUCE 7 cannot be given more formats, so the
    application registers them here (WebP). Nothing is decoded before the
    format's own decoder has read the size from the header: a picture with a
    side of 0 or beyond the limit is refused then, and a decoded picture of
    another size after. Register on the message thread before any loading
    starts; loading may then run on any thread. */
class ImageFormats
{
public:
    /** Beyond this on a side a picture is not decoded: 256 MiB of pixels. */
    static constexpr int defaultMaxSide = 8192;

    static void registerFormat (std::unique_ptr<juce::ImageFileFormat> format);

    /** The width and height the data decodes to, as its decoder reads them
        from the header, without decoding the pixels: for a GIF, its logical
        screen's, grown to hold its first picture; nothing for data no decoder reads (a WebP file is read
        even when no format for it is registered). */
    static std::optional<juce::Point<int>> readSize (const void* data, size_t size);

    /** As readSize above; when a decoder takes the data for its format but
        cannot read it, the refusal names the decoder and gives its reason
        (empty for data of no known format). */
    static std::optional<juce::Point<int>> readSize (const void* data, size_t size, juce::String& refusal);

    /** The decoded picture, or a null image when no format understands the
        data, it is damaged, or a side is 0 or more than maxSide. A GIF gives
        its first picture placed on its logical screen, transparent where the
        picture does not cover it. */
    static juce::Image loadFrom (const void* data, size_t size, int maxSide = defaultMaxSide);

    /** As loadFrom above, with the reason for a null image: the decoder that
        refused the data and why, or the size beyond the limit (empty for
        data of no known format). */
    static juce::Image loadFrom (const void* data, size_t size, int maxSide, juce::String& refusal);
    static juce::Image loadFrom (const juce::File& file, int maxSide = defaultMaxSide);

    /** As loadFrom above, decoded into an image of that type (the drawing
        process's memory file), but for WebP, whose format makes its own. */
    static juce::Image loadFrom (const void* data, size_t size, int maxSide, juce::String& refusal, const juce::ImageType& type);

private:
    ImageFormats() = delete;
};

} // namespace platform
