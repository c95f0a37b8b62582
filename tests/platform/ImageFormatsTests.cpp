/*
 * Builds PNG, JPEG, GIF and WebP pictures in memory, pairs each with the image it should decode
 * to, and checks that the loaders return those pixels. imageFormatsGoodCases makes the pairs;
 * imageFormatsExpectDecoded reads a picture's size, decodes it from memory, then loads it again
 * from a file and compares both results. The hand-over test mixes the same pictures with broken
 * and oversized ones and holds each answer of loadEach against loadImage for the same bytes. JPEGs
 * of four inks are also held against Pillow's pixels, and the last tests pin down refusal messages
 * and the limit on a side.
 */
#include <gtest/gtest.h>

#include "platform/ImageFormats.h"
#include "platform/PictureLimits.h"
#include "platform/gin/WEBPImageFormat.h"
#include "tests/support/PictureBytes.h"
#include "tests/support/TestHelpers.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <jpeglib.h>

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
            // In ARGB the sum x + y picks one of seven alphas in steps of 40: a sum of 0 gives
            // 255, 6 gives 15, and 7 starts at 255 again.
            const auto alpha = format == juce::Image::ARGB ? (juce::uint8) (255 - 40 * ((x + y) % 7)) : (juce::uint8) 255;
            // At 9 x 7 no channel wraps: red ends at 240, green at 120 and blue at 128. At a width
            // of 10 the last column's red is 270, cast to 14, which is still the same value on
            // every run.
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (30 * x), (juce::uint8) (20 * y), (juce::uint8) (200 - 9 * x), alpha));
        }
    return image;
}

// Takes the encoder as an rvalue, so callers can build it inside the call, with settings such as
// the WebP quality, and hand over the temporary although writing needs a non-const object.
juce::MemoryBlock imageFormatsEncoded (juce::ImageFileFormat&& format, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    format.writeImageToStream (image, out);
    return out.getMemoryBlock();
}

juce::Image imageFormatsFlat (int width, int height, juce::Colour colour)
{
    // The pixels start uncleared because the next line sets them all.
    juce::Image image (juce::Image::RGB, width, height, false);
    image.clear (image.getBounds(), colour);
    return image;
}

// The expected image carries more than pixels: its bounds are the size the header must give, and
// its pixel format must be the one the decoder returns, so a picture with see-through parts needs
// an ARGB image here.
struct ImageFormatsCase
{
    const char* what;
    juce::MemoryBlock bytes;
    juce::Image expected;
    int tolerance; // per channel
};

// The assertions that stop do so by returning from this helper, so a bad picture ends its own
// checks while the caller's loop goes on to the next. The file is overwritten with the bytes of
// the case.
void imageFormatsExpectDecoded (const ImageFormatsCase& c, const juce::File& file)
{
    const auto size = platform::ImageFormats::readSize (c.bytes.getData(), c.bytes.getSize());
    // The bounds start at 0, 0, so their bottom right corner is the point width, height that
    // readSize gives.
    EXPECT_EQ (size, c.expected.getBounds().getBottomRight());

    const auto decoded = platform::ImageFormats::loadFrom (c.bytes.getData(), c.bytes.getSize());
    // This has to stop the check: the loops below walk both images by the decoded size, and a
    // smaller expected image would be read past its edge.
    ASSERT_EQ (decoded.getBounds(), c.expected.getBounds());
    EXPECT_EQ (decoded.getFormat(), c.expected.getFormat());

    // Premultiplied, as stored.
    const juce::Image::BitmapData got (decoded, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData want (c.expected, juce::Image::BitmapData::readOnly);
    // pixelStride is the number of bytes in a pixel, so alpha is compared too where there is one.
    // Colours under partial alpha are compared after scaling by it.
    for (int y = 0; y < decoded.getHeight(); ++y)
        for (int x = 0; x < decoded.getWidth(); ++x)
            for (int channel = 0; channel < got.pixelStride; ++channel)
                ASSERT_LE (std::abs ((int) got.getPixelPointer (x, y)[channel] - (int) want.getPixelPointer (x, y)[channel]), c.tolerance)
                    << "pixel " << x << ", " << y << ", byte " << channel;

    // The icons' loader reads the same, decoded in the drawing process: the
    // same pixels in the same format, whatever their rows' padding here.
    ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
    juce::String refusal;
    const auto there = platform::PictureLimits::loadImage (file, refusal);
    // Success is told by an empty refusal; the text is printed otherwise.
    EXPECT_TRUE (refusal.isEmpty()) << refusal;
    ASSERT_EQ (there.getBounds(), c.expected.getBounds());
    EXPECT_EQ (there.getFormat(), decoded.getFormat());
    const juce::Image::BitmapData thereBits (there, juce::Image::BitmapData::readOnly);
    // Held against the first decode and not against the expected image, so even the lossy formats
    // must match byte for byte. The length covers just the pixels of a row, since bytes after them
    // may differ between the two images.
    for (int y = 0; y < decoded.getHeight(); ++y)
        ASSERT_EQ (std::memcmp (thereBits.getLinePointer (y), got.getLinePointer (y), (size_t) (decoded.getWidth() * got.pixelStride)), 0)
            << "row " << y;
}

/** A JPEG of four inks, stored inverted as Adobe stores them, with Adobe's
    marker or without it, or converted to YCCK (always marked); written by
    libjpeg-turbo. storedInks gives each pixel's four as stored. */
enum class ImageFormatsInks
{
    adobe,
    unmarked,
    ycck
};

using ImageFormatsStoredInks = std::function<std::array<juce::uint8, 4> (int x, int y)>;

// Keeps to the order libjpeg needs: error handler, create, destination, picture settings,
// defaults, changes to the defaults, start, rows, finish, destroy. Setting the defaults any later
// would undo the quality, the YCCK choice and the marker choice.
juce::MemoryBlock imageFormatsCmykJpeg (int width, int height, const ImageFormatsStoredInks& storedInks, ImageFormatsInks storage)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    // Has to be in place before the compressor is created, because creating it can already report
    // an error through this handler.
    info.err = jpeg_std_error (&errors);
    jpeg_create_compress (&info);

    // With a null pointer and size 0, jpeg_mem_dest allocates the buffer itself and enlarges it as
    // needed; the caller then owns it.
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest (&info, &bytes, &size);

    info.image_width = (JDIMENSION) width;
    info.image_height = (JDIMENSION) height;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    // Reads in_color_space, so that must be set by now; for CMYK input it chooses CMYK storage,
    // which the ycck case replaces below.
    jpeg_set_defaults (&info);
    // Quality 100 keeps the loss small enough for the narrow tolerances of the tests; TRUE holds
    // the tables to baseline JPEG.
    jpeg_set_quality (&info, 100, TRUE);
    if (storage == ImageFormatsInks::ycck)
        jpeg_set_colorspace (&info, JCS_YCCK);
    // libjpeg marks CMYK and YCCK as Adobe's unless told not to.
    info.write_Adobe_marker = storage != ImageFormatsInks::unmarked;

    std::vector<JSAMPLE> line ((size_t) width * 4);

    jpeg_start_compress (&info, TRUE);
    // jpeg_write_scanlines moves next_scanline on, so it serves as the loop's counter and as the y
    // given to storedInks.
    while (info.next_scanline < info.image_height)
    {
        for (int x = 0; x < width; ++x)
        {
            const auto inks = storedInks (x, (int) info.next_scanline);
            // Four samples a pixel: pixel 2, for example, fills places 8 to 11 of the row.
            std::copy (inks.begin(), inks.end(), line.begin() + 4 * x);
        }
        JSAMPROW row = line.data();
        jpeg_write_scanlines (&info, &row, 1);
    }
    // Finishing flushes the last data and puts the final address and length into bytes and size,
    // so neither may be read before this.
    jpeg_finish_compress (&info);
    jpeg_destroy_compress (&info);

    // The block takes a copy, which is why libjpeg's buffer can be freed right after; it came from
    // malloc, hence free and not delete.
    juce::MemoryBlock written (bytes, size);
    std::free (bytes);
    return written;
}

/** Flat, of four inks given as printed (0: none). */
juce::MemoryBlock imageFormatsCmykJpeg (int width, int height, std::array<juce::uint8, 4> printed, ImageFormatsInks storage)
{
    // Turns printed amounts into stored ones in this function's own copy: 0, 128, 255, 64 become
    // 255, 127, 0, 191.
    for (auto& ink : printed)
        ink = (juce::uint8) (255 - ink);
    return imageFormatsCmykJpeg (
        width, height, [printed] (int, int)
        {
            return printed;
        },
        storage);
}

/** A good picture of every format and kind, with the image it decodes to. */
std::vector<ImageFormatsCase> imageFormatsGoodCases()
{
    // As the application does at start-up, once for the process.
    static const bool webpRegistered = []
    {
        // More than one test calls this function. The initialiser of a static runs on the first
        // call only, so the format is not registered again.
        platform::ImageFormats::registerFormat (std::make_unique<gin::WEBPImageFormat>());
        return true;
    }();
    juce::ignoreUnused (webpRegistered);

    // The indices run on through the rows without restarting: 0 1 2 3 0, then 1 2 3 0 1, then 2 3
    // 0 1 2. A row that is shifted or swapped therefore shows.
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
    // Rows are added in the order they are sent, each with the colour of its final place: the
    // second one sent is row 8 and carries 8 % 3 = 2.
    for (int y : { 0, 8, 4, 2, 6, 1, 3, 5, 7, 9 })
        interlaced.indices.insert (interlaced.indices.end(), { 3, (juce::uint8) (y % 3), (juce::uint8) (y % 3) });

    // Repeats the colour table of gif above, so a change to one needs the same change here. The
    // entries hold no alpha, which is why it is added before the Colour is made.
    const auto gifColour = [] (int index, juce::uint8 alpha = 0xff)
    {
        const juce::uint32 colours[] = { 0xff0000, 0x00ff00, 0x0000ff, 0x808080 };
        return juce::Colour (colours[index] | 0xff000000).withAlpha (alpha);
    };

    // The plain GIF covers its screen and is expected as RGB. The interlaced one starts fully
    // transparent, and the loop below leaves out column 0, which must stay so.
    juce::Image gifExpected (juce::Image::RGB, 5, 3, false), interlacedExpected (juce::Image::ARGB, 3, 10, true);
    for (int i = 0; i < 15; ++i)
        gifExpected.setPixelAt (i % 5, i / 5, gifColour (i % 4));
    for (int y = 0; y < 10; ++y)
        for (int x = 1; x < 3; ++x)
            interlacedExpected.setPixelAt (x, y, gifColour (y % 3));

    // A 2 x 2 picture placed at 2, 1 on a screen of 5 x 4, and one reaching
    // past a screen of 3 x 2: the screen grows to hold it.
    GifPicture placed = gif;
    placed.screenWidth = 5;
    placed.screenHeight = 4;
    placed.width = placed.height = 2;
    placed.left = 2;
    placed.top = 1;
    placed.indices = { 0, 1, 2, 3 };
    GifPicture beyond = placed;
    // The picture keeps its place at 2, 1 and its size of 2 x 2, so it ends at column 4 and row 3;
    // the screen of 3 x 2 is therefore expected to come out as 4 x 3.
    beyond.screenWidth = 3;
    beyond.screenHeight = 2;

    // Both are ARGB and cleared because the part of the screen that the picture does not cover is
    // expected to be transparent.
    juce::Image placedExpected (juce::Image::ARGB, 5, 4, true), beyondExpected (juce::Image::ARGB, 4, 3, true);
    for (int i = 0; i < 4; ++i)
    {
        placedExpected.setPixelAt (2 + i % 2, 1 + i / 2, gifColour (i));
        beyondExpected.setPixelAt (2 + i % 2, 1 + i / 2, gifColour (i));
    }

    std::vector<juce::uint32> handPixels { 0x000000, 0xffffff, 0x123456, 0xfedcba, 0x00ff80, 0x8000ff };
    juce::Image handExpected (juce::Image::RGB, 3, 2, false);
    for (int i = 0; i < 6; ++i)
        handExpected.setPixelAt (i % 3, i / 3, juce::Colour (handPixels[(size_t) i] | 0xff000000));

    const auto rgb = imageFormatsPattern (juce::Image::RGB, 9, 7);
    const auto argb = imageFormatsPattern (juce::Image::ARGB, 9, 7);
    // One colour throughout, so that lossy coding has no edges to smear and a small tolerance is
    // enough.
    const auto flat = imageFormatsFlat (24, 16, juce::Colour (0xff4080c0));
    const auto flatWithAlpha = flat.convertedToFormat (juce::Image::ARGB);
    // Each stored ink is scaled by the stored black, 191: 255 x 191 / 255 = 191 for red, 127 x 191
    // / 255 = 95 for green and 0 for blue.
    const auto orange = imageFormatsFlat (16, 8, juce::Colour (191, 95, 0));

    // The last number is the tolerance. It is 0 where the format keeps pixels exactly, 2 for the
    // PNG with alpha, since scaling colours by alpha and back rounds them, and 2 or 3 where the
    // coding itself loses a little.
    return {
        { "PNG, RGB", imageFormatsEncoded (juce::PNGImageFormat(), rgb), rgb, 0 },
        { "PNG, with alpha", imageFormatsEncoded (juce::PNGImageFormat(), argb), argb, 2 },
        { "PNG, written by hand", pngOfPixels (3, 2, handPixels), handExpected, 0 },
        { "JPEG", imageFormatsEncoded (juce::JPEGImageFormat(), flat), flat, 3 },
        { "JPEG, grey", greyJpeg (16, 8), imageFormatsFlat (16, 8, juce::Colour (0xff808080)), 0 },
        { "GIF", gifOfPicture (gif), gifExpected, 0 },
        { "GIF, interlaced with a transparent colour", gifOfPicture (interlaced), interlacedExpected, 0 },
        { "GIF, its picture placed on a larger screen", gifOfPicture (placed), placedExpected, 0 },
        { "GIF, its picture reaching past the screen", gifOfPicture (beyond), beyondExpected, 0 },
        // Inks of none, half, all and a quarter: 191, 95 and 0 of red, green and blue.
        { "JPEG, CMYK inverted as Adobe writes it", imageFormatsCmykJpeg (16, 8, { 0, 128, 255, 64 }, ImageFormatsInks::adobe), orange, 2 },
        { "JPEG, CMYK inverted without Adobe's marker", imageFormatsCmykJpeg (16, 8, { 0, 128, 255, 64 }, ImageFormatsInks::unmarked), orange,
            2 },
        { "JPEG, YCCK", imageFormatsCmykJpeg (16, 8, { 0, 128, 255, 64 }, ImageFormatsInks::ycck), orange, 2 },
        { "WebP", imageFormatsEncoded (gin::WEBPImageFormat (100.0f), flatWithAlpha), flatWithAlpha, 3 },
    };
}

TEST (ImageFormats, GoodPicturesOfEveryFormatDecodeAsWritten)
{
    testing_support::TempFolder folder;

    for (const auto& c : imageFormatsGoodCases())
    {
        SCOPED_TRACE (c.what);
        // The name is the same for each format and has no extension, so the loader has to go by
        // the content.
        imageFormatsExpectDecoded (c, folder / "picture");
    }
}

// Pictures handed to the drawing process one after another, the next sent
// before the last is read back, each come back as that picture alone does:
// every format, refused ones among them, one larger than the place each has
// in the memory file, and documents too large to wait in the socket.
TEST (ImageFormats, PicturesHandedOverInTurnComeBackAsEachAlone)
{
    auto pictures = imageFormatsGoodCases();
    const auto png = pictures.front().bytes;
    juce::MemoryBlock cut (png.getData(), png.getSize() / 2), unknown (64, true);
    // One byte above the limit. It begins with a whole PNG, so the content alone would decode and
    // the size is what must get it refused.
    juce::MemoryBlock pastTheLimit ((size_t) platform::PictureLimits::maxFileBytes + 1, true);
    std::memcpy (pastTheLimit.getData(), png.getData(), png.getSize());
    // Noise packs badly: past 64 KB.
    juce::Image noisy (juce::Image::ARGB, 300, 200, false);
    // The fixed seed gives the same noise, and so the same file, on every run.
    juce::Random random (7);
    for (int y = 0; y < noisy.getHeight(); ++y)
        for (int x = 0; x < noisy.getWidth(); ++x)
            noisy.setPixelAt (x, y, juce::Colour ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256), (juce::uint8) (x % 2 == 0 ? 255 : 128)));
    const auto bulky = imageFormatsEncoded (juce::PNGImageFormat(), noisy);
    // Guards the test itself: should the noise pack better one day, this picture would no longer
    // be one that is too large to wait in the socket.
    ASSERT_GT (bulky.getSize(), 64u * 1024u);
    // 640 KB of pixels.
    const auto large = imageFormatsEncoded (juce::PNGImageFormat(), imageFormatsFlat (400, 400, juce::Colour (0xff20a060)));

    std::vector<std::pair<const char*, juce::MemoryBlock>> given;
    for (const auto& c : pictures)
        given.emplace_back (c.what, c.bytes);
    const std::pair<const char*, juce::MemoryBlock> others[] = { { "cut short", cut }, { "larger than its place", large },
        { "empty", {} }, { "of no known format", unknown }, { "bulky", bulky }, { "past the limit", pastTheLimit },
        { "bulky, twice", bulky }, { "larger than its place, twice", large } };
    // Each insertion moves the rest along, so the odd ones land at places 1, 3, 5 and so on up to
    // 15, with a good picture before and after each. A fault that spills over into a neighbour
    // then shows in a good picture.
    for (size_t i = 0; i < std::size (others); ++i)
        given.insert (given.begin() + (std::ptrdiff_t) (1 + 2 * i), others[i]);

    size_t asked = 0;
    std::vector<std::pair<juce::Image, juce::String>> answers;
    platform::PictureLimits::loadEach ([&]() -> std::optional<juce::MemoryBlock>
        {
            // An empty optional ends the hand-over. The entry called empty is different: it is a
            // block of 0 bytes and is handed over like the others.
            if (asked == given.size())
                return {};
            // Checked before the next one is counted: with 3 given out and 2 answered, one is
            // still in hand and this call makes it two. With 3 given out and 1 answered it would
            // fail.
            EXPECT_LE (asked, answers.size() + 1) << "more than two in hand";
            return given[asked++].second;
        },
        [&] (juce::Image image, const juce::String& refusal)
        {
            answers.emplace_back (std::move (image), refusal);
            return true;
        });

    // Answers are matched to pictures by place alone, so the counts must agree before the loop
    // indexes both.
    ASSERT_EQ (answers.size(), given.size());
    for (size_t i = 0; i < given.size(); ++i)
    {
        SCOPED_TRACE (given[i].first);
        juce::String refusal;
        const auto& bytes = given[i].second;
        const auto alone = platform::PictureLimits::loadImage (bytes.getData(), bytes.getSize(), refusal);
        const auto& [image, inTurn] = answers[i];
        EXPECT_EQ (inTurn, refusal);
        ASSERT_EQ (image.isValid(), alone.isValid());
        if (! alone.isValid())
            continue;
        ASSERT_EQ (image.getBounds(), alone.getBounds());
        ASSERT_EQ (image.getFormat(), alone.getFormat());
        const juce::Image::BitmapData got (image, juce::Image::BitmapData::readOnly), want (alone, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < image.getHeight(); ++y)
            ASSERT_EQ (std::memcmp (got.getLinePointer (y), want.getLinePointer (y), (size_t) (image.getWidth() * got.pixelStride)), 0)
                << "row " << y;
    }
    // Finds the answer by the name of its picture. The name must be in the list, as there is no
    // check for a miss, and of equal names the first would win.
    const auto answerTo = [&] (const char* what)
    {
        const auto found = std::find_if (given.begin(), given.end(), [what] (const auto& picture)
            {
                return std::strcmp (picture.first, what) == 0;
            });
        return answers[(size_t) (found - given.begin())];
    };
    // The loop above would also pass if both ways of loading went wrong alike, so a few answers
    // are checked against fixed values.
    EXPECT_TRUE (answerTo ("cut short").second.startsWith ("libpng")) << answerTo ("cut short").second;
    EXPECT_EQ (answerTo ("past the limit").second, "it is more than 4194304 bytes");
    EXPECT_EQ (answerTo ("larger than its place, twice").first.getBounds(), juce::Rectangle<int> (400, 400));
}

/** The RGB pixels Pillow (Debian's python3-pil) reads of the file, row by
    row; empty when it does not read them as CMYK. */
juce::MemoryBlock imageFormatsPillowRgbOfCmyk (const juce::File& jpeg)
{
    juce::ChildProcess pillow;
    // The option -I keeps the user's own Python settings and modules out. The pixels travel as hex
    // digits, two a byte, because the output is read as text; a picture in another mode prints
    // nothing.
    const juce::StringArray command { "/usr/bin/python3", "-I", "-c",
        "import sys\n"
        "from PIL import Image\n"
        "picture = Image.open(sys.argv[1])\n"
        "if picture.mode == 'CMYK':\n"
        "    sys.stdout.write(picture.convert('RGB').tobytes().hex())\n",
        jpeg.getFullPathName() };

    if (! pillow.start (command, juce::ChildProcess::wantStdOut))
        return {};

    // Reads until Pillow closes its output, and only then waits for its end; the other way round,
    // a full pipe could leave both waiting.
    const auto hex = pillow.readAllProcessOutput();
    if (! pillow.waitForProcessToFinish (60000) || pillow.getExitCode() != 0)
        return {};

    juce::MemoryBlock pixels;
    pixels.loadFromHexString (hex);
    return pixels;
}

TEST (ImageFormats, CmykJpegsDecodeAsPillowShowsThem)
{
    // Every pixel's inks different; the whole range of each.
    const auto pattern = [] (int x, int y)
    {
        // The casts keep the low 8 bits: 29 x 9 = 261 becomes 5, and black at the last pixel, 255
        // - 13 x 20 = -5, becomes 251.
        return std::array<juce::uint8, 4> { (juce::uint8) (23 * x), (juce::uint8) (29 * y), (juce::uint8) (7 * x * y + 40),
            (juce::uint8) (255 - 13 * (x + y)) };
    };

    const struct
    {
        const char* what;
        ImageFormatsInks storage;
    } cases[] = {
        { "CMYK without Adobe's marker", ImageFormatsInks::unmarked },
        { "CMYK with Adobe's marker", ImageFormatsInks::adobe },
        { "YCCK", ImageFormatsInks::ycck },
    };

    testing_support::TempFolder folder;
    constexpr int width = 12, height = 10;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto bytes = imageFormatsCmykJpeg (width, height, pattern, c.storage);
        const auto file = folder / "cmyk.jpg";
        // Pillow needs a file, while the decoder below is given the same bytes from memory.
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        const auto expected = imageFormatsPillowRgbOfCmyk (file);
        // Also guards the indexing below, as a failed Pillow run yields an empty block.
        ASSERT_EQ (expected.getSize(), (size_t) (width * height * 3)) << "Pillow read no CMYK picture of it";

        const auto decoded = platform::ImageFormats::loadFrom (bytes.getData(), bytes.getSize());
        ASSERT_EQ (decoded.getBounds(), juce::Rectangle<int> (width, height));

        // Pillow rounds its mix of ink and black as this does; the same libjpeg decodes the inks.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto got = decoded.getPixelAt (x, y);
                // Three bytes a pixel, row after row: pixel 2, 1 starts at byte 3 x (1 x 12 + 2) =
                // 42.
                const auto* want = static_cast<const juce::uint8*> (expected.getData()) + 3 * (y * width + x);
                ASSERT_LE (std::abs ((int) got.getRed() - (int) want[0]), 1) << "pixel " << x << ", " << y;
                ASSERT_LE (std::abs ((int) got.getGreen() - (int) want[1]), 1) << "pixel " << x << ", " << y;
                ASSERT_LE (std::abs ((int) got.getBlue() - (int) want[2]), 1) << "pixel " << x << ", " << y;
            }
    }
}

TEST (ImageFormats, RefusedGifsSayWhatIsWrongWithThem)
{
    GifPicture picture;
    picture.screenWidth = picture.screenHeight = picture.width = picture.height = 16;
    picture.colours = { 0x102030, 0xf0e0d0, 0x808080, 0x00ff00 };
    // One index for each of the 16 x 16 pixels.
    picture.indices.assign (256, 1);

    auto deep = picture;
    deep.minimumCodeSize = 9;
    auto deeper = picture;
    deeper.minimumCodeSize = 15;
    auto flat = picture;
    flat.width = 0;
    flat.indices.resize (64);

    // Its own colour table of 4 before the code size, and no screen table.
    juce::MemoryOutputStream ownTable;
    ownTable.write ("GIF89a", 6);
    appendBytes (ownTable, { 4, 0, 1, 0, 0x00, 0, 0, ',', 0, 0, 0, 0, 4, 0, 1, 0, 0x81 });
    // Four colours of three bytes, the table announced by the header just written.
    for (int i = 0; i < 12; ++i)
        ownTable.writeByte ((char) (20 * i));
    // The leading 9 is the code size that the refusal must name; it has to follow the colour table
    // directly.
    appendBytes (ownTable, { 9, 1, 0xff, 0, ';' });

    // Its codes run on past the end of the data.
    const auto whole = gifOfPicture (picture);
    const juce::MemoryBlock cut (whole.getData(), whole.getSize() - 40);

    const struct
    {
        const char* what;
        juce::MemoryBlock bytes;
        const char* refusal;
    } cases[] = {
        { "LZW code size 9", gifOfPicture (deep), "giflib: an LZW code size of 9, more than 8" },
        { "LZW code size 15", gifOfPicture (deeper), "giflib: an LZW code size of 15, more than 8" },
        { "LZW code size 9 after the picture's own colour table", ownTable.getMemoryBlock(), "giflib: an LZW code size of 9, more than 8" },
        { "codes past the end of the data", cut, "giflib: its data ends before its first picture does" },
        // Refused by its size before giflib reads a line of it.
        { "a picture 0 pixels wide", gifOfPicture (flat), "0 x 16 pixels, not 1 to 64 on a side" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String refusal;
        // The largest side allowed here is 64, the number that the message for the picture 0
        // pixels wide repeats.
        EXPECT_FALSE (platform::ImageFormats::loadFrom (c.bytes.getData(), c.bytes.getSize(), 64, refusal).isValid());
        EXPECT_EQ (refusal, c.refusal);
    }
}

// The limit is inclusive: a longest side of 10 is refused at 9 and decoded at 10. One picture is
// 10 wide and the other 10 high, so both sides are tried.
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
