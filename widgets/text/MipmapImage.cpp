/*
 * Prepares a chain of halved copies of an image at construction and picks one of them for each
 * draw. The constructors all hand their image to build(), which stores it as level 0 even when it
 * is null, then adds smaller levels. draw() rejects a null level 0, asks choose() for a level and
 * quality in physical pixels, and lets the graphics context scale the rest.
 */
#include "widgets/text/MipmapImage.h"

#include "platform/ImageFormats.h"

namespace Quelm
{

namespace
{

    // Every pixel the truncated mean of the 2 x 2 block it covers, channel by channel.
    juce::Image halved (const juce::Image& source, int channels)
    {
        // An odd last column or row is dropped: 35 pixels become 17.
        const int width = source.getWidth() / 2, height = source.getHeight() / 2;
        juce::Image result (source.getFormat(), width, height, false);

        const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (result, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < height; ++y)
        {
            const auto* top = from.getLinePointer (2 * y);
            const auto* bottom = from.getLinePointer (2 * y + 1);
            auto* out = to.getLinePointer (y);

            for (int x = 0; x < width; ++x)
            {
                const auto* a = top + 2 * x * from.pixelStride;
                const auto* b = bottom + 2 * x * from.pixelStride;
                auto* o = out + x * to.pixelStride;
                // The sum is made in int, so four values of 255 do not overflow a byte. 10, 11, 11
                // and 11 add up to 43 and give 10. Neighbours are found by the pixel stride, which
                // can be larger than the number of channels.
                for (int c = 0; c < channels; ++c)
                    o[c] = (juce::uint8) ((a[c] + a[c + from.pixelStride] + b[c] + b[c + from.pixelStride]) >> 2);
            }
        }
        return result;
    }

} // namespace

MipmapImage::MipmapImage (const juce::Image& source, int maxExtraLevels) { build (source, maxExtraLevels); }

MipmapImage::MipmapImage (const juce::File& file, int maxExtraLevels)
{
    // Decoded as every picture, by decoders safe on damaged files.
    build (file.existsAsFile() ? platform::ImageFormats::loadFrom (file) : juce::Image(), maxExtraLevels);
}

MipmapImage::MipmapImage (const void* data, size_t size, int maxExtraLevels)
{
    juce::Image image;
    if (data != nullptr && size > 4)
        image = platform::ImageFormats::loadFrom (data, size);
    build (image, maxExtraLevels);
}

void MipmapImage::build (const juce::Image& source, int maxExtraLevels)
{
    levels.add (source);

    // Other formats, and a null image, have no halving here and keep level 0 only.
    const int channels = source.getFormat() == juce::Image::ARGB ? 4 : source.getFormat() == juce::Image::RGB ? 3
                                                                                                              : 0;
    if (channels == 0)
        return;

    for (int i = 0; i < maxExtraLevels; ++i)
    {
        const auto& last = levels.getReference (levels.size() - 1);
        // A side of 17 is the smallest that is halved, so no copy has a side under 8. A 100 x 40
        // image gets 50 x 20 and 25 x 10, then stops.
        if (last.getWidth() < 17 || last.getHeight() < 17)
            break;
        levels.add (halved (last, channels));
    }
}

juce::Rectangle<int> MipmapImage::getBounds() const
{
    return levels.isEmpty() ? juce::Rectangle<int>() : levels.getReference (0).getBounds();
}

// Goes down the levels while the next one is still more than 1.25 times the target on both sides,
// so the final step is a reduction. For a 400 x 400 image on 64 physical pixels the limit is 80:
// 200 and 100 pass, 50 does not, so level 2 is drawn. There must be at least one level.
MipmapImage::Choice MipmapImage::choose (juce::Rectangle<float> area, float scale) const
{
    const float tw = area.getWidth() * scale, th = area.getHeight() * scale;
    const int w = juce::roundToInt (1.25f * tw), h = juce::roundToInt (1.25f * th);

    Choice choice;
    for (int i = 1; i < levels.size(); ++i)
    {
        const auto& level = levels.getReference (i);
        if (level.getWidth() <= w || level.getHeight() <= h)
            break;
        choice.level = i;
    }

    const auto& chosen = levels.getReference (choice.level);
    // At equal pixel size there is nothing to smooth: a 64 x 64 image in an area of 32 at scale 2
    // takes the low quality.
    if (chosen.getWidth() == juce::roundToInt (tw) && chosen.getHeight() == juce::roundToInt (th))
        choice.quality = juce::Graphics::lowResamplingQuality;
    return choice;
}

void MipmapImage::draw (juce::Graphics& g, juce::Rectangle<float> area) const
{
    if (levels.isEmpty() || ! levels.getReference (0).isValid())
        return;

    const auto choice = choose (area, g.getInternalContext().getPhysicalPixelScaleFactor());

    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (choice.quality);
    g.drawImage (levels.getReference (choice.level), area, juce::RectanglePlacement (0), false);
}

} // namespace Quelm
