/*
 * Decodes a whole GIF at once into images that need neither the stream nor the decoder afterwards;
 * frames and delays grow together, so one index serves both.
 */
#include "widgets/controls/GIFFrames.h"

#include <cstring>

namespace Quelm
{

GIFFrames::GIFFrames (const juce::File& file, GIFDecoder::Limits limits)
{
    if (auto stream = file.createInputStream())
        decode (*stream, limits);
}

GIFFrames::GIFFrames (std::unique_ptr<juce::InputStream> stream, GIFDecoder::Limits limits)
{
    if (stream != nullptr)
        decode (*stream, limits);
}

void GIFFrames::decode (juce::InputStream& stream, GIFDecoder::Limits limits)
{
    GIFDecoder decoder (stream, limits);
    if (! decoder.open())
        return;

    const int width = decoder.getWidth(), height = decoder.getHeight();
    while (decoder.readNextFrame())
    {
        // Every pixel is opaque or fully transparent, so premultiplying changes nothing.
        juce::Image image (juce::Image::ARGB, width, height, false);
        {
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
            // Copied row by row, as an image's lines may be padded beyond width * 4 bytes.
            for (int y = 0; y < height; ++y)
                std::memcpy (pixels.getLinePointer (y), decoder.getPixels() + (size_t) y * (size_t) width, (size_t) width * 4);
        }
        frames.add (image);
        delays.add (decoder.getDelayMs());
    }
    // Read after the loop, because the loop count comes in an extension block that only
    // readNextFrame() reaches.
    loopCount = decoder.getLoopCount();
}

} // namespace Quelm
