/*
 * Checks two stages: the size found in a picture's bytes, and the refusal of files that are too
 * wide or too heavy. PNG, JPEG and WebP input comes from real encoders, while the GIF is spelled
 * out byte by byte so that screen and picture can differ in size. The loading test looks at the
 * image and the refusal text together, because a missing file gives no image and no reason either.
 */
#include <gtest/gtest.h>

#include "platform/ImageFormats.h"
#include "platform/PictureLimits.h"
#include "platform/gin/WEBPImageFormat.h"
#include "tests/support/TestHelpers.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The bounds on pictures from outside, read from headers and documents
// without decoding or drawing anything.

namespace
{
using platform::PictureLimits;

// Only the dimensions matter to the callers, so one flat colour will do. An encoder that wrote
// nothing would show up as a missing size in the comparison.
juce::MemoryBlock encoded (juce::ImageFileFormat& format, int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    image.clear (image.getBounds(), juce::Colour (0x80306090));
    juce::MemoryOutputStream out;
    format.writeImageToStream (image, out);
    return out.getMemoryBlock();
}

/** A GIF whose screen is 10 x 10 and whose one picture is width x height: it
    decodes to the screen, grown to hold the picture. */
juce::MemoryBlock gifOf (int width, int height)
{
    // GIF stores its sizes in 16 bits, low byte first: a width of 2100 is 0x0834 and is written as
    // 0x34, 0x08.
    const juce::uint8 bytes[] = { 'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0, 0, 0, 0,
        '!', 0xf9, 4, 1, 0, 0, 0, 0, // a graphic control extension
        ',', 0, 0, 0, 0, (juce::uint8) (width & 0xff), (juce::uint8) (width >> 8), (juce::uint8) (height & 0xff),
        (juce::uint8) (height >> 8), 0, 2, 2, 0x44, 0x01, 0, ';' };
    return { bytes, sizeof (bytes) };
}

TEST (PictureLimits, SizesAreReadFromTheHeadersOfEveryKnownFormat)
{
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    gin::WEBPImageFormat lossy (80.0f), lossless (100.0f);
    const auto pngBytes = encoded (png, 300, 7);

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        // Empty when no size can be read from the bytes.
        std::optional<juce::Point<int>> size;
    };

    // The GIF takes the larger value on each axis: 2100 x 9 on a 10 x 10 screen gives 2100 x 10.
    // The cut PNG keeps 8 bytes of signature, 8 of chunk length and type and 4 of width, so it
    // ends just before the height.
    const std::vector<Case> cases {
        { "PNG", pngBytes, juce::Point<int> (300, 7) },
        { "JPEG", encoded (jpeg, 301, 9), juce::Point<int> (301, 9) },
        { "GIF", gifOf (2100, 9), juce::Point<int> (2100, 10) },
        { "lossy WebP", encoded (lossy, 302, 11), juce::Point<int> (302, 11) },
        { "lossless WebP", encoded (lossless, 303, 13), juce::Point<int> (303, 13) },
        { "PNG cut inside its header", { pngBytes.getData(), 20 }, std::nullopt },
        { "text", { "just some text", 14 }, std::nullopt },
        { "nothing", {}, std::nullopt },
    };

    for (auto& c : cases)
        EXPECT_EQ (PictureLimits::readSize (c.bytes.getData(), c.bytes.getSize()), c.size) << c.what;
}

TEST (PictureLimits, FilesAreReadOnlyWithinTheirLimits)
{
    testing_support::TempFolder folder;
    const auto small = folder.get().getChildFile ("small.png");
    const auto wide = folder.get().getChildFile ("wide.png");
    const auto heavy = folder.get().getChildFile ("heavy.png");

    juce::PNGImageFormat png;
    const auto smallBytes = encoded (png, 40, 30);
    // One pixel over on one side only, which keeps the picture small: 2049 x 2.
    const auto wideBytes = encoded (png, PictureLimits::maxSide + 1, 2);
    ASSERT_TRUE (small.replaceWithData (smallBytes.getData(), smallBytes.getSize()));
    ASSERT_TRUE (wide.replaceWithData (wideBytes.getData(), wideBytes.getSize()));

    // A good picture followed by padding up to one byte too many.
    juce::MemoryBlock padded (smallBytes);
    // The added bytes are zeros and the header still says 40 x 30, so only the file's length can
    // be the reason for the refusal.
    padded.setSize ((size_t) PictureLimits::maxFileBytes + 1, true);
    ASSERT_TRUE (heavy.replaceWithData (padded.getData(), padded.getSize()));

    juce::String refusal;
    EXPECT_EQ (PictureLimits::loadImage (small, refusal).getBounds(), juce::Rectangle<int> (40, 30));
    EXPECT_TRUE (refusal.isEmpty());

    EXPECT_FALSE (PictureLimits::loadImage (wide, refusal).isValid());
    EXPECT_EQ (refusal, "2049 x 2 pixels, more than 2048 on a side");

    EXPECT_FALSE (PictureLimits::loadImage (heavy, refusal).isValid());
    EXPECT_EQ (refusal, "its 4194305 bytes are more than 4194304");

    // The text left by the heavy file has to be cleared by this call.
    EXPECT_FALSE (PictureLimits::loadImage (folder.get().getChildFile ("missing.png"), refusal).isValid());
    EXPECT_TRUE (refusal.isEmpty());
}

} // namespace
