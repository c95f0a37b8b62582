/*
 * Halves an image into a chain of levels, picks the level for a drawn size and checks the pixels
 * that reach the screen. The sources are one-colour images, and a chain is turned into a string of
 * sizes, so a single comparison covers both the number of levels and their dimensions. Size rules
 * come first, then the averaging, the loading from files and memory, the choice of level, and last
 * the drawing in a window. Level 0 is the source itself, also when loading gave no image.
 */
#include "tests/widgets/WidgetTestSupport.h"
#include "widgets/text/MipmapImage.h"

using namespace widget_testing;

namespace
{

juce::Image filledImage (juce::Image::PixelFormat format, int width, int height, juce::Colour colour = juce::Colours::white)
{
    juce::Image image (format, width, height, true);
    image.clear (image.getBounds(), colour);
    return image;
}

// Joins the levels from the largest down, so a 17 x 17 source with one halving reads "17x17 8x8".
juce::String sizes (const Quelm::MipmapImage& mipmap)
{
    juce::StringArray result;
    for (int i = 0; i < mipmap.getNumLevels(); ++i)
        result.add (juce::String (mipmap.getLevel (i).getWidth()) + "x" + juce::String (mipmap.getLevel (i).getHeight()));
    return result.joinIntoString (" ");
}

TEST (MipmapImage, HalvesUntilASideIsBelowSeventeenOrTheLevelsRunOut)
{
    // Both stops are covered. 100 x 40 ends at 25 x 10 because 10 is below 17, though 25 is not
    // and seven more levels were allowed. 512 x 512 with 4 ends at 32 x 32, which could be halved
    // again, because the levels are used up. Odd sides round down: 17 gives 8.
    const struct
    {
        int width, height, maxExtraLevels;
        const char* expected;
    } cases[] = {
        { 16, 100, 5, "16x100" },
        { 17, 17, 5, "17x17 8x8" },
        { 17, 17, 0, "17x17" },
        { 100, 40, 10, "100x40 50x20 25x10" },
        { 512, 512, 4, "512x512 256x256 128x128 64x64 32x32" },
        { 512, 512, 2, "512x512 256x256 128x128" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (sizes (Quelm::MipmapImage (filledImage (juce::Image::ARGB, c.width, c.height), c.maxExtraLevels)), c.expected);

    // A single-channel image keeps its source as the only level, whatever number of extra levels
    // is asked for.
    EXPECT_EQ (sizes (Quelm::MipmapImage (filledImage (juce::Image::SingleChannel, 64, 64), 3)), "64x64");
    EXPECT_EQ (Quelm::MipmapImage (filledImage (juce::Image::RGB, 40, 30), 3).getBounds(), juce::Rectangle<int> (0, 0, 40, 30));
}

// Each smaller pixel is the truncated mean of the four it covers, channel by
// channel, in the source's own pixel format.
TEST (MipmapImage, AveragesEachTwoByTwoBlockPerChannel)
{
    for (const auto format : { juce::Image::ARGB, juce::Image::RGB })
    {
        // 18 x 18 is large enough to be halved once, to 9 x 9. Only the top left 2 x 2 block is
        // overwritten below, and it feeds pixel (0, 0) of level 1.
        auto source = filledImage (format, 18, 18, juce::Colours::black);
        {
            // The inner block ends the write access before the mipmap reads the source.
            const juce::Image::BitmapData pixels (source, juce::Image::BitmapData::readWrite);
            // The four values add up to 11, and channel c holds them times c + 1, so mixed-up
            // channels would show. The sum over four is 2.75 in channel 0: truncation gives 2,
            // rounding would give 3. The largest value written, 5 * 4 = 20, fits a byte.
            const juce::uint8 values[2][2] = { { 1, 2 }, { 3, 5 } };
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x)
                    for (int c = 0; c < pixels.pixelStride; ++c)
                        pixels.getPixelPointer (x, y)[c] = (juce::uint8) (values[y][x] * (c + 1));
        }

        const Quelm::MipmapImage mipmap (source, 1);
        ASSERT_EQ (mipmap.getNumLevels(), 2);
        const auto level = mipmap.getLevel (1);
        EXPECT_EQ (level.getFormat(), format);
        const juce::Image::BitmapData pixels (level, juce::Image::BitmapData::readOnly);
        for (int c = 0; c < pixels.pixelStride; ++c)
            EXPECT_EQ (pixels.getPixelPointer (0, 0)[c], (11 * (c + 1)) >> 2) << "channel " << c;
        // The neighbour covers untouched black pixels, so nothing of the first block may leak into
        // it. Black is opaque, so the alpha of an ARGB pixel is not 0 there; only byte 0 is
        // compared.
        EXPECT_EQ (pixels.getPixelPointer (1, 0)[0], 0);
    }
}

TEST (MipmapImage, ReadsFilesAndMemoryAndStaysEmptyWithoutAnImage)
{
    testing_support::TempFolder temp;
    juce::MemoryOutputStream png;
    // The same PNG bytes go through the file and the memory constructor, so both must give the
    // same chain.
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (filledImage (juce::Image::ARGB, 64, 40, juce::Colours::red), png));
    const auto file = temp / "picture.png";
    ASSERT_TRUE (file.replaceWithData (png.getData(), png.getDataSize()));

    EXPECT_EQ (sizes (Quelm::MipmapImage (file, 5)), "64x40 32x20 16x10");
    EXPECT_EQ (sizes (Quelm::MipmapImage (png.getData(), png.getDataSize(), 5)), "64x40 32x20 16x10");
    EXPECT_EQ (Quelm::MipmapImage (file, 5).getLevel (1).getPixelAt (3, 3), juce::Colours::red);

    const char garbage[] = "not an image at all";
    // In order: no such file, a folder, null data with a size, a PNG cut inside its signature, and
    // bytes that are no image.
    const Quelm::MipmapImage empties[] = {
        { temp / "missing.png", 3 },
        { temp.get(), 3 },
        { nullptr, 100, 3 },
        { png.getData(), 4, 3 },
        { garbage, sizeof (garbage), 3 },
    };
    for (const auto& mipmap : empties)
    {
        // Even without an image there is one level, so level 0 can be asked for; it holds an
        // invalid image, and drawing it leaves the target transparent.
        EXPECT_EQ (mipmap.getNumLevels(), 1);
        EXPECT_FALSE (mipmap.getLevel (0).isValid());
        EXPECT_TRUE (mipmap.getBounds().isEmpty());
        juce::Image target (juce::Image::ARGB, 10, 10, true);
        juce::Graphics g (target);
        mipmap.draw (g, { 0, 0, 10, 10 });
        EXPECT_EQ (target.getPixelAt (5, 5), juce::Colour());
    }
}

TEST (MipmapImage, ChoosesTheSmallestLevelStillAQuarterLargerThanTheTarget)
{
    const Quelm::MipmapImage mipmap (filledImage (juce::Image::ARGB, 512, 512), 4);
    // Four extra levels are allowed, but the chain ends at 16 x 16 after three, so the last index
    // is 3.
    const Quelm::MipmapImage small (filledImage (juce::Image::ARGB, 128, 128), 4);
    constexpr auto low = juce::Graphics::lowResamplingQuality, high = juce::Graphics::highResamplingQuality;

    // The choice rests on size times scale: 40 at scale 2 is 80 pixels, 1.25 times that is 100,
    // and 128 at level 2 is the smallest side above it. The comparison is strict. Low quality is
    // expected just where the product equals the source's 512, since nothing is resampled then.
    const struct
    {
        const Quelm::MipmapImage& image;
        float size, scale;
        int level;
        juce::Graphics::ResamplingQuality quality;
    } cases[] = {
        { mipmap, 40, 1, 3, high }, // 64 is above 50, 32 is not
        { mipmap, 40, 2, 2, high }, // the same area on a double-density screen
        { mipmap, 512, 1, 0, low }, // the source at its own size
        { mipmap, 256, 2, 0, low },
        { mipmap, 1000, 1, 0, high },  // enlarged
        { mipmap, 50.7f, 1, 3, high }, // 1.25 times is 63.4: 64 is above it
        { mipmap, 51.2f, 1, 2, high }, // 1.25 times is 64: 64 is not
        { small, 64, 1, 0, high },     // 64 matches, but 128 is more than 1.25 times it
        { small, 1, 1, 3, high },      // down to 16 x 16, the last level
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.size) + " at " + juce::String (c.scale));
        const auto choice = c.image.choose ({ 3, 5, c.size, c.size }, c.scale);
        EXPECT_EQ (choice.level, c.level);
        EXPECT_EQ (choice.quality, c.quality);
    }
}

class MipmapView : public juce::Component
{
public:
    explicit MipmapView (const Quelm::MipmapImage& m) : mipmap (m) { }
    void paint (juce::Graphics& g) override { mipmap.draw (g, getLocalBounds().toFloat()); }
    // A reference, so the mipmap must outlive the view.
    const Quelm::MipmapImage& mipmap;
};

// In a window the chosen level shows: each level is painted its own colour.
TEST (MipmapImage, DrawsTheChosenLevelFittedAndCentred)
{
    const Quelm::MipmapImage mipmap (filledImage (juce::Image::ARGB, 512, 256), 4);
    const juce::Colour colours[] = { juce::Colours::red, juce::Colours::green, juce::Colours::blue, juce::Colours::yellow, juce::Colours::cyan };
    for (int i = 0; i < mipmap.getNumLevels(); ++i)
    {
        // Copies of a juce::Image share their pixels, so clearing this one recolours the level
        // inside the mipmap.
        auto level = mipmap.getLevel (i);
        level.clear (level.getBounds(), colours[i]);
    }

    DesktopWindow window (200, 200);
    MipmapView view (mipmap);
    window.addAndMakeVisible (view);
    // The 2:1 image is fitted into this square at 40 x 20 and centred, which puts it on window
    // rows 30 to 49. Rows 25 and 55, read below, lie in the bands above and under it.
    view.setBounds (20, 20, 40, 40);

    // A 40 x 40 area at scale 1: the 128 x 64 level, the last one both wider
    // and higher than 50; at scale 2, the 256 x 128 one.
    EXPECT_TRUE (closeTo (pixelAt (view, 20, 20), colours[2]));
    // At scale 2 the view is 80 pixels wide, so a level needs both sides above 100; 128 x 64 fails
    // by its height.
    EXPECT_TRUE (closeTo (view.createComponentSnapshot ({ 20, 20, 1, 1 }, true, 2.0f).getPixelAt (1, 1), colours[1]));
    // A 2:1 image in a square: bands above and below stay empty.
    EXPECT_EQ (pixelAt (window, 40, 25), window.backgroundColour);
    EXPECT_EQ (pixelAt (window, 40, 55), window.backgroundColour);
}

} // namespace
