#include <gtest/gtest.h>

#include "platform/ImageFormats.h"
#include "platform/PictureLimits.h"
#include "platform/gin/WEBPImageFormat.h"
#include "tests/support/PictureBytes.h"
#include "tests/support/TestHelpers.h"

// Good pictures of every format decode as they were written, at the size
// their decoder reads from the header.

namespace
{
using namespace testing_support::picture_bytes;

/** Every pixel different, some of them partly or wholly transparent. */
juce::Image imageFormatsPattern (juce::Image::PixelFormat format, int width, int height)
{
    juce::Image image (format, width, height, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto alpha = format == juce::Image::ARGB ? (juce::uint8) (255 - 40 * ((x + y) % 7)) : (juce::uint8) 255;
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (30 * x), (juce::uint8) (20 * y), (juce::uint8) (200 - 9 * x), alpha));
        }
    return image;
}

juce::MemoryBlock imageFormatsEncoded (juce::ImageFileFormat&& format, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    format.writeImageToStream (image, out);
    return out.getMemoryBlock();
}

juce::Image imageFormatsFlat (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::RGB, width, height, false);
    image.clear (image.getBounds(), colour);
    return image;
}

TEST (ImageFormats, GoodPicturesOfEveryFormatDecodeAsWritten)
{
    // As the application does at start-up, once for the process.
    static const bool webpRegistered = []
    {
        platform::ImageFormats::registerFormat (std::make_unique<gin::WEBPImageFormat>());
        return true;
    }();
    juce::ignoreUnused (webpRegistered);

    GifPicture gif;
    gif.screenWidth = gif.width = 5;
    gif.screenHeight = gif.height = 3;
    gif.colours = { 0xff0000, 0x00ff00, 0x0000ff, 0x808080 };
    for (int i = 0; i < 15; ++i)
        gif.indices.push_back ((juce::uint8) (i % 4));

    // Interlaced, its rows come in the order 0, 8, 4, 2, 6, 1, 3, 5, 7, 9;
    // the colour of row y is y % 3, and index 3 is transparent in column 0.
    GifPicture interlaced = gif;
    interlaced.width = interlaced.screenWidth = 3;
    interlaced.height = interlaced.screenHeight = 10;
    interlaced.interlaced = true;
    interlaced.transparent = 3;
    interlaced.indices.clear();
    for (int y : { 0, 8, 4, 2, 6, 1, 3, 5, 7, 9 })
        interlaced.indices.insert (interlaced.indices.end(), { 3, (juce::uint8) (y % 3), (juce::uint8) (y % 3) });

    const auto gifColour = [] (int index, juce::uint8 alpha = 0xff)
    {
        const juce::uint32 colours[] = { 0xff0000, 0x00ff00, 0x0000ff, 0x808080 };
        return juce::Colour (colours[index] | 0xff000000).withAlpha (alpha);
    };

    juce::Image gifExpected (juce::Image::RGB, 5, 3, false), interlacedExpected (juce::Image::ARGB, 3, 10, true);
    for (int i = 0; i < 15; ++i)
        gifExpected.setPixelAt (i % 5, i / 5, gifColour (i % 4));
    for (int y = 0; y < 10; ++y)
        for (int x = 1; x < 3; ++x)
            interlacedExpected.setPixelAt (x, y, gifColour (y % 3));

    std::vector<juce::uint32> handPixels { 0x000000, 0xffffff, 0x123456, 0xfedcba, 0x00ff80, 0x8000ff };
    juce::Image handExpected (juce::Image::RGB, 3, 2, false);
    for (int i = 0; i < 6; ++i)
        handExpected.setPixelAt (i % 3, i / 3, juce::Colour (handPixels[(size_t) i] | 0xff000000));

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        juce::Image expected;
        int tolerance; // per channel
    };

    const auto rgb = imageFormatsPattern (juce::Image::RGB, 9, 7);
    const auto argb = imageFormatsPattern (juce::Image::ARGB, 9, 7);
    const auto flat = imageFormatsFlat (24, 16, juce::Colour (0xff4080c0));
    const auto flatWithAlpha = flat.convertedToFormat (juce::Image::ARGB);

    const Case cases[] = {
        { "PNG, RGB", imageFormatsEncoded (juce::PNGImageFormat(), rgb), rgb, 0 },
        { "PNG, with alpha", imageFormatsEncoded (juce::PNGImageFormat(), argb), argb, 2 },
        { "PNG, written by hand", pngOfPixels (3, 2, handPixels), handExpected, 0 },
        { "JPEG", imageFormatsEncoded (juce::JPEGImageFormat(), flat), flat, 3 },
        { "JPEG, grey", greyJpeg (16, 8), imageFormatsFlat (16, 8, juce::Colour (0xff808080)), 0 },
        { "GIF", gifOfPicture (gif), gifExpected, 0 },
        { "GIF, interlaced with a transparent colour", gifOfPicture (interlaced), interlacedExpected, 0 },
        { "WebP", imageFormatsEncoded (gin::WEBPImageFormat (100.0f), flatWithAlpha), flatWithAlpha, 3 },
    };

    testing_support::TempFolder folder;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto size = platform::ImageFormats::readSize (c.bytes.getData(), c.bytes.getSize());
        EXPECT_EQ (size, c.expected.getBounds().getBottomRight());

        const auto decoded = platform::ImageFormats::loadFrom (c.bytes.getData(), c.bytes.getSize());
        ASSERT_EQ (decoded.getBounds(), c.expected.getBounds());
        EXPECT_EQ (decoded.getFormat(), c.expected.getFormat());

        // Premultiplied, as stored.
        const juce::Image::BitmapData got (decoded, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData want (c.expected, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < decoded.getHeight(); ++y)
            for (int x = 0; x < decoded.getWidth(); ++x)
                for (int channel = 0; channel < got.pixelStride; ++channel)
                    ASSERT_LE (std::abs ((int) got.getPixelPointer (x, y)[channel] - (int) want.getPixelPointer (x, y)[channel]), c.tolerance)
                        << "pixel " << x << ", " << y << ", byte " << channel;

        // The icons' loader reads the same.
        const auto file = folder / "picture";
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        juce::String refusal;
        EXPECT_EQ (platform::PictureLimits::loadImage (file, refusal).getBounds(), c.expected.getBounds());
        EXPECT_TRUE (refusal.isEmpty());
    }
}

TEST (ImageFormats, NothingBeyondTheGivenSideIsDecoded)
{
    const auto png = imageFormatsEncoded (juce::PNGImageFormat(), imageFormatsPattern (juce::Image::RGB, 10, 3));
    const auto jpeg = greyJpeg (3, 10);

    for (const auto* bytes : { &png, &jpeg })
    {
        EXPECT_FALSE (platform::ImageFormats::loadFrom (bytes->getData(), bytes->getSize(), 9).isValid());
        EXPECT_TRUE (platform::ImageFormats::loadFrom (bytes->getData(), bytes->getSize(), 10).isValid());
    }
}

} // namespace
