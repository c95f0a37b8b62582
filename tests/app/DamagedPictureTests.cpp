#include <gtest/gtest.h>

#include "app/views/GUI_Avatar.h"
#include "app/views/GUI_IconLoader.h"
#include "platform/ImageFormats.h"
#include "platform/PictureLimits.h"
#include "platform/SvgDrawing.h"
#include "platform/gin/WEBPImageFormat.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PictureBytes.h"
#include "tests/support/RsvgConvertDrawing.h"
#include "tests/support/ScopedRaceHook.h"
#include "tests/support/TestHelpers.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>
#include <webp/decode.h>

/** The calls into the picture decoders' entry points made on this thread:
    counted by the test runner's stand-ins at the end of this file, which
    hand each call on. */
thread_local int damagedPictureDecoderCallsOnThisThread = 0;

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

// The account picture read from the sign-in's folder, as each sign-in reads
// it: a refused one is logged once, named as the account picture with the
// reason; an account without a picture says nothing.
TEST (DamagedPictures, ARefusedAccountPictureIsLoggedOnceWithItsReason)
{
    testing_support::TempFolder folder;
    const auto open = platform::FolderHandle::open (folder.get().getFullPathName(), ::geteuid());
    ASSERT_TRUE (open.isValid());
    const auto broken = damagedPictureCases().front();
    const auto small = greyJpeg (16, 16);

    const struct
    {
        const char* what;
        std::function<void (const juce::File&)> plant;
        const char* reason; // empty: nothing is logged
    } cases[] = {
        { "a damaged PNG", [&] (const juce::File& f)
            {
                f.replaceWithData (broken.bytes.getData(), broken.bytes.getSize());
            },
            broken.refusal },
        { "more bytes than any picture may have", [&] (const juce::File& f)
            {
                juce::MemoryBlock big (small);
                big.setSize ((size_t) platform::PictureLimits::maxFileBytes + 1, true);
                f.replaceWithData (big.getData(), big.getSize());
            },
            "it is more than 4194304 bytes" },
        { "a folder at its name", [] (const juce::File& f)
            {
                f.createDirectory();
            },
            "it is not a plain file" },
        { "no picture at all", [] (const juce::File&) {}, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = folder / "avatar.png";
        file.deleteRecursively();
        c.plant (file);

        const testing_support::LogCapture log;
        EXPECT_FALSE (GUI_Avatar::readPicture (open, "avatar.png").isValid());
        const auto line = "Refused account picture " + file.getFullPathName().quoted() + ": " + c.reason;
        EXPECT_EQ (log.count ("Refused", Quelm::LogLevel::warning), juce::String (c.reason).isEmpty() ? 0 : 1) << log.lines().joinIntoString ("\n");
        if (juce::String (c.reason).isNotEmpty())
        {
            EXPECT_EQ (log.count (line, Quelm::LogLevel::warning), 1) << log.lines().joinIntoString ("\n");
        }
    }
}

/** The processor time this process has used, all of its threads. */
double damagedPictureProcessorSeconds()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec / 1e6 + (double) usage.ru_stime.tv_sec
           + (double) usage.ru_stime.tv_usec / 1e6;
}

/** A 16 x 16 PNG with chunks of text before its rows, each of which
    inflates to 8 MB. */
juce::MemoryBlock damagedPictureTextChunksPng (int chunks)
{
    const auto png = pngOfPixels (16, 16, std::vector<juce::uint32> (256, 0x336699));
    std::vector<Bytef> zeros (8000000, 0);
    std::vector<Bytef> packed (compressBound ((uLong) zeros.size()));
    auto packedSize = (uLongf) packed.size();
    compress2 (packed.data(), &packedSize, zeros.data(), (uLong) zeros.size(), 9);
    juce::MemoryBlock text ("Comment\0\0", 9);
    text.append (packed.data(), packedSize);

    juce::MemoryOutputStream out;
    const size_t afterHeader = 8 + 12 + 13;
    out.write (png.getData(), afterHeader);
    for (int i = 0; i < chunks; ++i)
        appendPngChunk (out, "zTXt", text);
    out.write (static_cast<const char*> (png.getData()) + afterHeader, png.getSize() - afterHeader);
    return out.getMemoryBlock();
}

bool damagedPictureSamePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getFormat() != b.getFormat() || a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// Pictures from outside reach this process as pixels: every format, as the
// icons and the account picture read it, is decoded by the drawing process
// to what the decoders give, and no decoder is called on this thread.
TEST (DamagedPictures, OutsidePicturesAreDecodedInTheDrawingProcessAlone)
{
    static const bool webpRegistered = []
    {
        platform::ImageFormats::registerFormat (std::make_unique<gin::WEBPImageFormat>());
        return true;
    }();
    juce::ignoreUnused (webpRegistered);
    testing_support::TempFolder folder;

    juce::Image shaded (juce::Image::ARGB, 20, 12, true);
    for (int x = 0; x < 20; ++x)
        shaded.setPixelAt (x, x % 12, juce::Colour ((juce::uint8) (x * 12), 40, 200, (juce::uint8) (40 + x * 10)));
    juce::MemoryOutputStream png, webp;
    juce::PNGImageFormat().writeImageToStream (shaded, png);
    gin::WEBPImageFormat (100.0f).writeImageToStream (shaded, webp);
    auto gif = damagedPictureGif (8, 8, 64);
    gif.transparent = 2;

    const std::pair<const char*, juce::MemoryBlock> pictures[] {
        { "rgb.png", pngOfPixels (4, 3, { 0x102030, 0x405060, 0x708090, 0xa0b0c0, 1, 2, 3, 4, 5, 6, 7, 8 }) },
        { "alpha.png", png.getMemoryBlock() },
        { "grey.jpg", greyJpeg (24, 16) },
        { "transparent.gif", gifOfPicture (gif) },
        { "lossless.webp", webp.getMemoryBlock() },
        // Past the memory file that the usual icons fill, which then grows.
        { "wide.png", pngOfPixels (1024, 512, std::vector<juce::uint32> (1024 * 512, 0x204080)) },
    };

    for (const auto& [name, bytes] : pictures)
    {
        SCOPED_TRACE (name);
        const auto file = folder / name;
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        const auto expected = platform::ImageFormats::loadFrom (bytes.getData(), bytes.getSize());
        ASSERT_TRUE (expected.isValid());

        const auto before = damagedPictureDecoderCallsOnThisThread;
        juce::String refusal;
        const auto image = platform::PictureLimits::loadImage (file, refusal);
        EXPECT_TRUE (GUI_IconLoader::prepareIcon (file).colour.isValid());
        EXPECT_TRUE (GUI_Avatar::readPicture (file).isValid());
        EXPECT_EQ (damagedPictureDecoderCallsOnThisThread, before);

        EXPECT_TRUE (damagedPictureSamePixels (image, expected)) << refusal;
    }
    EXPECT_GT (platform::SvgDrawing::drawingProcessId(), 0);
}

// Text chunks that inflate to 8 MB each took this process most of a minute
// before the rows: they are left out, and the picture comes at once from the
// drawing process, this one's processor all but untouched.
TEST (DamagedPictures, APngOfManyTextChunksIsDecodedWithoutInflatingThem)
{
    testing_support::TempFolder folder;
    const testing_support::ScopedSvgTimeLimit scopedLimit (std::chrono::seconds (1));
    const auto bytes = damagedPictureTextChunksPng (200);
    ASSERT_LE ((juce::int64) bytes.getSize(), platform::PictureLimits::maxFileBytes);
    const auto file = folder / "texts.png";
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    const auto processorBefore = damagedPictureProcessorSeconds();
    juce::String refusal;
    const auto image = platform::PictureLimits::loadImage (file, refusal);
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (16, 16)) << refusal;
    EXPECT_EQ (image.getPixelAt (8, 8), juce::Colour (0xff336699));
    EXPECT_TRUE (GUI_IconLoader::prepareIcon (file).colour.isValid());
    EXPECT_TRUE (GUI_Avatar::readPicture (file).isValid());
    // Inflated here, the chunks of one reading alone would take some 10 s.
    EXPECT_LT (damagedPictureProcessorSeconds() - processorBefore, 3.0);
}

// A picture that ends the decoder (here the drawing process killed as the
// picture is sent) is refused saying so; this process lives on, and the
// same picture comes from the next drawing process.
TEST (DamagedPictures, APictureThatEndsTheDecoderIsRefusedAndTheNextOneDecoded)
{
    testing_support::TempFolder folder;
    const testing_support::ScopedSvgTimeLimit scopedLimit (std::chrono::seconds (60));
    const std::pair<const char*, juce::MemoryBlock> pictures[] {
        { "ending.png", pngOfPixels (2, 2, { 1, 2, 3, 4 }) },
        { "ending.jpg", greyJpeg (16, 16) },
        { "ending.gif", gifOfPicture (damagedPictureGif (16, 16, 256)) },
    };

    for (const auto& [name, bytes] : pictures)
    {
        SCOPED_TRACE (name);
        const auto file = folder / name;
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        juce::String refusal;
        ASSERT_TRUE (platform::PictureLimits::loadImage (file, refusal).isValid()) << refusal;
        const auto first = platform::SvgDrawing::drawingProcessId();
        {
            const testing_support::ScopedRaceHook hook ([] (const char* step, const juce::String& detail)
                {
                    if (std::strcmp (step, "svg-draw-before-send") == 0)
                        ::kill ((pid_t) detail.getIntValue(), SIGSEGV);
                });
            EXPECT_FALSE (platform::PictureLimits::loadImage (file, refusal).isValid());
            EXPECT_EQ (refusal, "the picture decoding process ended on it (signal 11)");
        }
        EXPECT_TRUE (platform::PictureLimits::loadImage (file, refusal).isValid()) << refusal;
        EXPECT_NE (platform::SvgDrawing::drawingProcessId(), first);
    }
}

} // namespace

// The decoders' entry points, counted on the calling thread and handed on.
template <typename Function>
static Function damagedPictureNext (const char* name)
{
    return reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
}

extern "C" int png_image_begin_read_from_memory (png_imagep image, png_const_voidp memory, size_t size)
{
    ++damagedPictureDecoderCallsOnThisThread;
    static const auto next = damagedPictureNext<int (*) (png_imagep, png_const_voidp, size_t)> ("png_image_begin_read_from_memory");
    return next (image, memory, size);
}

extern "C" void jpeg_CreateDecompress (j_decompress_ptr info, int version, size_t structSize)
{
    ++damagedPictureDecoderCallsOnThisThread;
    static const auto next = damagedPictureNext<void (*) (j_decompress_ptr, int, size_t)> ("jpeg_CreateDecompress");
    next (info, version, structSize);
}

extern "C" GifFileType* DGifOpen (void* user, InputFunc read, int* error)
{
    ++damagedPictureDecoderCallsOnThisThread;
    static const auto next = damagedPictureNext<GifFileType* (*) (void*, InputFunc, int*)> ("DGifOpen");
    return next (user, read, error);
}

extern "C" VP8StatusCode WebPGetFeaturesInternal (const uint8_t* data, size_t size, WebPBitstreamFeatures* features, int version)
{
    ++damagedPictureDecoderCallsOnThisThread;
    static const auto next = damagedPictureNext<VP8StatusCode (*) (const uint8_t*, size_t, WebPBitstreamFeatures*, int)> ("WebPGetFeaturesInternal");
    return next (data, size, features, version);
}
