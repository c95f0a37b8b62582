/*
 * Reads and writes WebP pictures by way of whole-file buffers in memory. Decoding goes from stream
 * to memory block to a software ARGB image, encoding from any valid image to a packed buffer to
 * the stream. Both directions convert alpha, since libwebp's plain BGRA is not premultiplied and
 * JUCE's pixels are. Failure gives a null image or false.
 */
#include "platform/gin/WEBPImageFormat.h"

#include <webp/decode.h>
#include <webp/encode.h>

namespace gin
{

namespace
{
    // A WebP file can be no larger than its RIFF size field allows.
    constexpr juce::int64 maximumFileSize = 0xffffffffLL;
} // namespace

WEBPImageFormat::WEBPImageFormat (float q) : quality (juce::jlimit (0.0f, 100.0f, q)) { }

juce::String WEBPImageFormat::getFormatName() { return "WebP"; }

bool WEBPImageFormat::canUnderstand (juce::InputStream& input)
{
    // Bytes 4 to 7 hold the RIFF size and are not compared. The read moves the stream on, so it
    // must be rewound before decodeImage.
    char header[12] = {};
    return input.read (header, sizeof (header)) == (int) sizeof (header) && memcmp (header, "RIFF", 4) == 0
           && memcmp (header + 8, "WEBP", 4) == 0;
}

bool WEBPImageFormat::usesFileExtension (const juce::File& file) { return file.hasFileExtension ("webp"); }

juce::Image WEBPImageFormat::decodeImage (juce::InputStream& input)
{
    juce::MemoryBlock data;
    const auto remaining = input.getNumBytesRemaining();
    if (remaining > maximumFileSize)
        return {};
    // A negative count means the length is unknown: -1 reads to the end, and the size is checked
    // again afterwards.
    input.readIntoMemoryBlock (data, remaining >= 0 ? (ssize_t) remaining : (ssize_t) -1);
    if (data.getSize() > (size_t) maximumFileSize)
        return {};

    const auto* bytes = static_cast<const uint8_t*> (data.getData());
    int width = 0, height = 0;
    if (! WebPGetInfo (bytes, data.getSize(), &width, &height) || width <= 0 || height <= 0)
        return {};

    juce::Image image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        const auto outputSize = (size_t) pixels.lineStride * (size_t) height;
        // JUCE's ARGB is premultiplied BGRA in memory on little-endian machines.
        if (WebPDecodeBGRAInto (bytes, data.getSize(), pixels.data, outputSize, pixels.lineStride) == nullptr)
            return {};

        // Red 200 at alpha 128 becomes about 100.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y))->premultiply();
    }
    return image;
}

bool WEBPImageFormat::writeImageToStream (const juce::Image& source, juce::OutputStream& output)
{
    if (! source.isValid())
        return false;

    // Other formats become ARGB, so the loop below can read each pixel as a PixelARGB.
    const auto image = source.convertedToFormat (juce::Image::ARGB);
    const int width = image.getWidth(), height = image.getHeight();

    juce::HeapBlock<uint8_t> bgra ((size_t) width * (size_t) height * 4);
    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                // Unpremultiplied in a copy, because the converted image may share its pixels with
                // the source.
                auto p = *reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, y));
                p.unpremultiply();
                // Rows are packed without padding, matching the stride of width * 4 given to the
                // encoder: pixel (1, 2) of a 10-wide image starts at byte 84.
                auto* out = bgra + ((size_t) y * (size_t) width + (size_t) x) * 4;
                out[0] = p.getBlue();
                out[1] = p.getGreen();
                out[2] = p.getRed();
                out[3] = p.getAlpha();
            }
    }

    // Stays null if encoding fails; WebPFree accepts that.
    uint8_t* encoded = nullptr;
    const auto size = WebPEncodeBGRA (bgra, width, height, width * 4, quality, &encoded);
    const bool written = size > 0 && output.write (encoded, size);
    WebPFree (encoded);
    return written;
}

} // namespace gin
