#include <gtest/gtest.h>

#include "app/views/GUI_Avatar.h"
#include "app/views/GUI_IconLoader.h"
#include "platform/PictureLimits.h"
#include "platform/gin/WEBPImageFormat.h"
#include "tests/support/PictureBytes.h"
#include "tests/support/TestHelpers.h"

#include <sys/resource.h>

// Damaged and hostile pictures of a few dozen bytes, as a server could send
// them, through what the icon loader and the account picture read them with:
// each gives no picture (the card's placeholder, the empty ring), and the
// process lives on.

namespace
{
using namespace testing_support::picture_bytes;

struct DamagedPictureCase
{
    const char* what;
    const char* name;
    juce::MemoryBlock bytes;
    const char* refusal; // the decoder that refused it and why, for the log; "<decoder>: " alone when the why is its library's own words
};

juce::MemoryBlock damagedPictureCut (const juce::MemoryBlock& bytes, size_t size) { return { bytes.getData(), size }; }

juce::MemoryBlock damagedPictureJoined (juce::MemoryBlock first, const juce::MemoryBlock& second)
{
    first.append (second.getData(), second.getSize());
    return first;
}

juce::MemoryBlock damagedPictureFlipped (juce::MemoryBlock bytes, size_t at)
{
    bytes[at] = (char) (bytes[at] ^ 0x55);
    return bytes;
}

juce::MemoryBlock damagedPictureJpeg (std::initializer_list<int> bytes)
{
    juce::MemoryOutputStream out;
    appendBytes (out, bytes);
    return out.getMemoryBlock();
}

/** A Huffman table whose 16 counts say 320 codes: more than the 256 a table holds. */
juce::MemoryBlock damagedPictureHuffmanOverflow()
{
    juce::MemoryOutputStream out;
    appendBytes (out, { 0xff, 0xd8, 0xff, 0xc4 });
    appendBigEndian (out, 2 + 1 + 16 + 320, 2);
    out.writeByte (0);
    for (int i = 0; i < 16; ++i)
        out.writeByte (20);
    for (int i = 0; i < 320; ++i)
        out.writeByte ((char) 0xa5);
    appendBytes (out, { 0xff, 0xd9 });
    return out.getMemoryBlock();
}

GifPicture damagedPictureGif (int width, int height, int pixels)
{
    GifPicture gif;
    gif.screenWidth = gif.screenHeight = 16;
    gif.width = width;
    gif.height = height;
    gif.colours = { 0x102030, 0xf0e0d0, 0x808080, 0x00ff00 };
    gif.indices.assign ((size_t) pixels, 1);
    return gif;
}

/** The loader's header walk took an empty first sub-block of a graphic
    control extension as its end, and so a 16 x 16 picture inside the next
    sub-block as the first; JUCE's reader went on to the 20000 x 20000 one. */
juce::MemoryBlock damagedPictureDisagreeingGif()
{
    juce::MemoryOutputStream out;
    out.write ("GIF89a", 6);
    appendBytes (out, { 16, 0, 16, 0, 0x80, 0, 0, 0x10, 0x20, 0x30, 0xf0, 0xe0, 0xd0 });
    appendBytes (out, { '!', 0xf9, 0 });
    // Read as a sub-block of 44 bytes by one, as a picture by the other.
    appendBytes (out, { ',', 0, 0, 0, 0, 16, 0, 16, 0, 0 });
    for (int i = 0; i < 35; ++i)
        out.writeByte (0);
    appendBytes (out, { 0, ',', 0, 0, 0, 0, 0x20, 0x4e, 0x20, 0x4e, 0, 2, 2, 0x44, 0x01, 0, ';' });
    return out.getMemoryBlock();
}

std::vector<DamagedPictureCase> damagedPictureCases()
{
    std::vector<juce::uint32> sixteen (16, 0x336699);
    const auto png = pngOfPixels (4, 4, sixteen);

    auto tooDeep = damagedPictureGif (16, 16, 256);
    tooDeep.minimumCodeSize = 15;

    juce::MemoryOutputStream webp;
    juce::Image flat (juce::Image::RGB, 8, 8, true);
    gin::WEBPImageFormat (100.0f).writeImageToStream (flat, webp);

    return {
        // libpng's errors
        { "PNG whose header's CRC is wrong", "crc.png", damagedPictureFlipped (png, 30), "libpng: " },
        { "PNG cut after its header, 33 bytes", "header.png", damagedPictureCut (png, 33), "libpng: " },
        { "PNG whose image data is cut short", "cut.png", damagedPictureCut (png, 33 + 8 + 6), "libpng: " },
        // libjpeg's fatal errors
        { "JPEG whose Huffman table counts add up past 256", "huffman.jpg", damagedPictureHuffmanOverflow(), "libjpeg-turbo: " },
        { "JPEG with a sampling factor of 0", "sampling.jpg",
            damagedPictureJpeg ({ 0xff, 0xd8, 0xff, 0xc0, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x00, 0, //
                0xff, 0xda, 0, 8, 1, 1, 0x00, 0, 63, 0, 0x12, 0x34, 0x56, 0x78, 0xff, 0xd9 }),
            "libjpeg-turbo: " },
        // GIF pictures that JUCE's reader wrote or read beyond
        { "GIF picture 0 pixels wide", "narrow.gif", gifOfPicture (damagedPictureGif (0, 16, 64)), "0 x 16 pixels, an empty picture" },
        { "GIF whose LZW minimum code size is above 12", "deep.gif", gifOfPicture (tooDeep), "giflib: an LZW code size of 15, more than 8" },
        { "GIF whose image data ends before its first code", "nodata.gif",
            damagedPictureJoined (damagedPictureCut (gifOfPicture (damagedPictureGif (16, 16, 0)), 13 + 12 + 10 + 1),
                juce::MemoryBlock ("\0;", 2)),
            "giflib: " },
        // libwebp's
        { "WebP cut after its first chunk's header", "cut.webp", damagedPictureCut (webp.getMemoryBlock(), 20), "libwebp: " },
        // Pictures with a side of 0 pixels
        { "PNG 0 pixels wide", "empty.png", pngOfPixels (0, 4, {}), "libpng: " },
        { "GIF picture 300 x 0 pixels", "flat.gif", gifOfPicture (damagedPictureGif (300, 0, 300)), "300 x 0 pixels, an empty picture" },
        { "JPEG 0 pixels high", "empty.jpg", greyJpeg (16, 0), "libjpeg-turbo: " },
        // Sized by a header walk other than the decoder's
        { "GIF of 16 x 16 to the header walk, 20000 x 20000 to JUCE's reader", "walk.gif", damagedPictureDisagreeingGif(), "giflib: " },
    };
}

TEST (DamagedPictures, GiveNoPictureToTheIconsAndTheAccount)
{
    testing_support::TempFolder folder;

    for (const auto& c : damagedPictureCases())
    {
        SCOPED_TRACE (c.what);
        const auto file = folder / c.name;
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        juce::String refusal;
        EXPECT_FALSE (platform::PictureLimits::loadImage (file, refusal).isValid());
        // Another library's words change with its version: who refused it, and that it says why.
        if (const juce::String expected (c.refusal); expected.endsWith (": "))
        {
            EXPECT_TRUE (refusal.startsWith (expected) && refusal.length() > expected.length()) << refusal;
        }
        else
        {
            EXPECT_EQ (refusal, expected);
        }

        // The card's placeholder: a loaded icon without images.
        const auto icon = GUI_IconLoader::prepareIcon (file);
        EXPECT_FALSE (icon.colour.isValid());
        EXPECT_FALSE (icon.grey.isValid());

        // The empty ring.
        EXPECT_FALSE (GUI_Avatar::readPicture (file).isValid());
    }
}

TEST (DamagedPictures, PicturesWithASideOf0AreRefusedWithTheReason)
{
    testing_support::TempFolder folder;
    const auto file = folder / "flat.gif";
    const auto bytes = gifOfPicture (damagedPictureGif (300, 0, 300));
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    juce::String refusal;
    EXPECT_FALSE (platform::PictureLimits::loadImage (file, refusal).isValid());
    EXPECT_EQ (refusal, "300 x 0 pixels, an empty picture");
}

juce::int64 damagedPicturePeakResidentBytes()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return (juce::int64) usage.ru_maxrss * 1024;
}

TEST (DamagedPictures, AnAccountPictureDeclaringAHugeSizeIsRefusedBeforeItIsDecoded)
{
    testing_support::TempFolder folder;

    for (const int side : { 20000, 65500 })
    {
        SCOPED_TRACE (side);
        const auto bytes = greyJpeg (side, side);
        const auto file = folder / "avatar.png"; // the name the sign-in gives it, whatever it holds
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        const auto peakBefore = damagedPicturePeakResidentBytes();
        EXPECT_FALSE (GUI_Avatar::readPicture (file).isValid());

        // 20000 x 20000 would be 1.2 GB of pixels.
        EXPECT_LT (damagedPicturePeakResidentBytes() - peakBefore, (juce::int64) 64 << 20);

        juce::String refusal;
        EXPECT_FALSE (platform::PictureLimits::loadImage (file, refusal).isValid());
        EXPECT_EQ (refusal, juce::String (side) + " x " + juce::String (side) + " pixels, more than 2048 on a side");
    }
}

} // namespace
