/*
 * Builds GIF files byte by byte with GIFWriter, decodes them and compares frames, delays, loop
 * counts and messages, then plays some in an AnimatedGIF inside a window. Most decoder tests go
 * through decode, which returns the frames together with what was printed to stderr; others use
 * GIFDecoder or GIFFrames directly. Pixels of the background colour are expected as transparent,
 * so a pixel of 0 means either that colour or one never drawn. The widget tests step the timer
 * callback by hand or pump the message loop until the animation stops.
 */
#include "tests/widgets/GIFTestFiles.h"
#include "tests/widgets/WidgetTestSupport.h"
#include "widgets/controls/AnimatedGIF.h"

#include <gmock/gmock.h>

using namespace gif_testing;
using namespace widget_testing;
using testing::HasSubstr;

namespace
{

// Plain RGB values without alpha; opaque adds it for comparisons with decoded pixels. In
// fourColours the indices 0 to 3 are black, red, green and blue, and the frames below are written
// with these indices.
constexpr std::uint32_t black = 0x000000, red = 0xff0000, green = 0x00ff00, blue = 0x0000ff;
const std::vector<std::uint32_t> fourColours { black, red, green, blue };

// The frames and the decoder's messages from the same run, so that a test can check both after one
// call of decode.
struct Decoded
{
    Quelm::GIFFrames gif;
    std::string errors;

    // Gives ARGB, with 0 for a transparent pixel. The tests check the number of frames before they
    // ask, so that the index is one that exists.
    juce::uint32 pixel (int frame, int x, int y) const { return gif.frames[frame].getPixelAt (x, y).getARGB(); }
};

Decoded decode (const Bytes& bytes, Quelm::GIFDecoder::Limits limits = {})
{
    // The capture has to be in place before the next line, because the GIFFrames constructor does
    // the decoding and prints its messages there. The stream keeps its own copy of the bytes, so
    // the result does not depend on the caller's buffer.
    StderrCapture capture;
    Decoded result { Quelm::GIFFrames (std::make_unique<juce::MemoryInputStream> (bytes.data(), bytes.size(), true), limits), {} };
    result.errors = capture.text();
    return result;
}

// One index over the whole frame. A width or height of 0 gives an empty list, which the case of a
// frame without pixels uses.
Frame filled (int x, int y, int width, int height, std::uint8_t index)
{
    return { x, y, width, height, Bytes ((size_t) (width * height), index) };
}

// A red frame and then a blue one. GIF delays count hundredths of a second, so a delay of 10 is
// expected back as 100 ms; a loop value of 0 means without end.
Bytes twoFrames (int delay0, int delay1, int loops)
{
    GIFWriter gif (20, 20, fourColours);
    gif.loop (loops);
    gif.control (delay0).image (filled (0, 0, 20, 20, 1));
    gif.control (delay1).image (filled (0, 0, 20, 20, 3));
    return gif.finish();
}

// Sets the alpha byte to ff: red, 0xff0000, becomes 0xffff0000.
constexpr juce::uint32 opaque (std::uint32_t rgb) { return 0xff000000u | rgb; }

TEST (GIFDecoder, ReadsFramesDelaysLoopCountAndTheBackgroundAsTransparent)
{
    GIFWriter gif (4, 2, fourColours);
    gif.loop (2).comment ("made for a test");
    // The rows hold 0 1 2 3 and 3 2 1 0, so mirrored rows or swapped axes would show in the pixels
    // checked below.
    gif.control (10).image ({ 0, 0, 4, 2, { 0, 1, 2, 3, 3, 2, 1, 0 } });
    gif.control (20).image (filled (1, 0, 2, 1, 0));
    const auto d = decode (gif.finish());

    ASSERT_EQ (d.gif.frames.size(), 2);
    EXPECT_EQ (d.gif.delays, juce::Array<int> ({ 100, 200 }));
    EXPECT_EQ (d.gif.loopCount, 2);
    EXPECT_EQ (d.gif.frames[0].getBounds(), juce::Rectangle<int> (0, 0, 4, 2));
    EXPECT_EQ (d.pixel (0, 0, 0), 0u);
    EXPECT_EQ (d.pixel (0, 1, 0), opaque (red));
    EXPECT_EQ (d.pixel (0, 2, 0), opaque (green));
    EXPECT_EQ (d.pixel (0, 3, 0), opaque (blue));
    EXPECT_EQ (d.pixel (0, 0, 1), opaque (blue));
    // The second frame covers two pixels with the background colour only.
    EXPECT_EQ (d.pixel (1, 1, 0), 0u);
    EXPECT_EQ (d.pixel (1, 2, 0), 0u);
    // The pixel beside the second frame keeps the blue of the first, while the two covered ones
    // lost their red and green.
    EXPECT_EQ (d.pixel (1, 3, 0), opaque (blue));
    EXPECT_EQ (d.errors, "");
}

// Pictures big enough to grow the code table to 12 bits, fill it and clear
// it, in every kind of frame the encoder can write.
TEST (GIFDecoder, DecodesWhatAStandardEncoderWrites)
{
    // Green and blue equal the index, so no two entries match and a wrongly decoded index shows as
    // a wrong colour. From index 240 on, red carries into bit 24, which the alpha set by opaque
    // covers: 255 gives 0x10fffff and is compared as 0xff0fffff.
    std::vector<std::uint32_t> palette;
    for (std::uint32_t i = 0; i < 256; ++i)
        palette.push_back (0x010101u * i + 0x100000u);
    // Blocks of 7 by 5 pixels give the encoder repeating strings, and about one pixel in nine
    // moves to the next index and breaks them. With 4 colours, the pixel at 14, 5 has index 2 + 1
    // = 3, or 0 when it is moved. The seed makes the picture repeatable.
    auto picture = [] (int width, int height, int colours, int seed)
    {
        Bytes indices;
        juce::Random random (seed);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                indices.push_back ((std::uint8_t) (((x / 7 + y / 5) % colours + (random.nextInt (9) == 0 ? 1 : 0)) % colours));
        return indices;
    };

    struct Case
    {
        const char* name;
        int minimumCodeSize, colours;
        bool interlaced, deferredClear, local;
    };
    const Case cases[] = {
        { "two-bit codes", 2, 4, false, false, false },
        { "eight-bit codes", 8, 256, false, false, false },
        { "interlaced", 8, 200, true, false, false },
        { "a full table kept without a clear", 8, 256, false, true, false },
        { "a local colour table", 4, 16, false, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The frame starts at 3, 2 and ends at 304, 205 inside a screen of 310 x 210, so a decoder
        // that ignored the offset would fail. Its 61103 pixels are what fills the code table.
        Frame frame { 3, 2, 301, 203, picture (301, 203, c.colours, c.minimumCodeSize) };
        frame.minimumCodeSize = c.minimumCodeSize;
        frame.interlaced = c.interlaced;
        frame.deferredClear = c.deferredClear;
        std::vector<std::uint32_t> colours (palette.begin(), palette.begin() + c.colours);
        // Inverting green and blue makes each local colour differ from the global one of the same
        // index, so using the wrong table cannot go unnoticed.
        if (c.local)
        {
            for (auto& colour : colours)
                colour ^= 0x00ffff;
            frame.localPalette = colours;
        }
        const auto d = decode (GIFWriter (310, 210, palette).image (frame).finish());

        ASSERT_EQ (d.gif.frames.size(), 1);
        // The mismatches are counted and checked once, as a check for each pixel could print tens
        // of thousands of failures.
        int wrong = 0;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x)
            {
                // Index 0 is the background colour: shown transparent.
                const auto index = frame.indices[(size_t) (y * frame.width + x)];
                wrong += d.pixel (0, frame.x + x, frame.y + y) != (index == 0 ? 0u : opaque (colours[index]));
            }
        EXPECT_EQ (wrong, 0);
    }
}

TEST (GIFDecoder, DisposesOfEachFrameAsItsControlSays)
{
    // The arguments of control are the delay, the disposal and the transparent index. With B, R, G
    // and a dot for clear, the screens shown are BBBB, RRBB, BBGG and BBRR. The canvas between
    // them is BBBB after the first and the second frame and BB.. after the third, whose green
    // pixels are cleared.
    GIFWriter gif (4, 1, fourColours);
    gif.control (0, 1).image (filled (0, 0, 4, 1, 3));            // blue, kept
    gif.control (0, 3).image (filled (0, 0, 2, 1, 1));            // red, never merged
    gif.control (0, 2).image (filled (2, 0, 2, 1, 2));            // green, then cleared to the background
    gif.control (0, 0, 2).image ({ 0, 0, 4, 1, { 2, 2, 1, 1 } }); // green is transparent
    const auto d = decode (gif.finish());

    ASSERT_EQ (d.gif.frames.size(), 4);
    EXPECT_EQ (d.pixel (1, 0, 0), opaque (red));
    EXPECT_EQ (d.pixel (1, 3, 0), opaque (blue));
    EXPECT_EQ (d.pixel (2, 0, 0), opaque (blue)) << "the red frame was merged";
    EXPECT_EQ (d.pixel (2, 2, 0), opaque (green));
    EXPECT_EQ (d.pixel (3, 0, 0), opaque (blue)) << "transparent pixels show the canvas";
    EXPECT_EQ (d.pixel (3, 2, 0), opaque (red));
    EXPECT_EQ (d.pixel (3, 3, 0), opaque (red));
}

TEST (GIFDecoder, RefusesHeadersItCannotRead)
{
    GIFWriter noTable (4, 4, {});
    // The bytes are taken before finish, so they end with the 12 bytes of the colour table, and
    // the table then lacks its last byte.
    auto cutTable = GIFWriter (4, 4, fourColours).bytes;
    cutTable.pop_back();
    struct Case
    {
        const char* name;
        Bytes bytes;
        std::string message;
    };
    // A screen of 65535 x 65535 has 4294836225 pixels, more than a signed 32-bit int can hold, and
    // must be refused by its header alone. The table cut short is the one case refused without a
    // message.
    const Case cases[] = {
        { "empty", {}, "invalid signature\n" },
        { "other signature", { 'G', 'I', 'X', '8', '9', 'a' }, "invalid signature\n" },
        { "signature only", { 'G', 'I', 'F' }, "invalid version\n" },
        { "GIF87a", GIFWriter (4, 4, fourColours, 0, "87a").image (filled (0, 0, 4, 4, 1)).finish(), "invalid version\n" },
        { "no global colour table", noTable.image (filled (0, 0, 4, 4, 1)).finish(), "no global color table\n" },
        { "a 65535 x 65535 screen", GIFWriter (65535, 65535, fourColours).image (filled (0, 0, 4, 4, 1)).finish(), "logical screen too large\n" },
        { "cut in the global table", cutTable, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto d = decode (c.bytes);
        EXPECT_TRUE (d.gif.frames.isEmpty());
        EXPECT_EQ (d.errors, c.message);
    }
}

// Writes a frame from raw pairs of a code and its width in bits, so that a test can send codes a
// proper encoder would not. The writer comes by value and the caller's stays as it was. No trailer
// is added, so more blocks can follow the result.
Bytes withCodes (GIFWriter gif, const Frame& frame, const std::vector<std::pair<int, int>>& codes)
{
    gif.descriptor (frame);
    gif.append ({ (std::uint8_t) frame.minimumCodeSize });
    gif.append (subBlocks (packCodes (codes)));
    return gif.bytes;
}

// Damage of every kind ends the animation with the frames before it, or is
// confined to its own frame; nothing is read or written outside the buffers
// (the sanitizer build checks that).
TEST (GIFDecoder, DamagedFilesKeepTheFramesBeforeTheDamage)
{
    // Returns the writer itself, not finished bytes, so that each case can append its own damage
    // after one sound red frame.
    const auto firstFrame = []
    {
        GIFWriter gif (4, 4, fourColours);
        gif.control (5).image (filled (0, 0, 4, 4, 1));
        return gif;
    };
    const auto then = [] (Bytes first, const Bytes& more)
    {
        first.insert (first.end(), more.begin(), more.end());
        return first;
    };
    const auto tail = GIFWriter (4, 4, fourColours).image (filled (0, 0, 4, 4, 3)).finish();
    // The signature and the screen descriptor take 13 bytes and the four colours 12, so the rest
    // starts at byte 25: one blue frame and the trailer.
    const Bytes secondFrame (tail.begin() + 13 + 12, tail.end()); // after header and table
    Frame twoBit = filled (0, 0, 4, 4, 1);
    // With two-bit pixels, 4 is the clear code, 5 ends the data and 6 is the first free entry,
    // each sent in three bits at the start. The hand-written codes below rely on these numbers.
    twoBit.minimumCodeSize = 2;

    struct Case
    {
        const char* name;
        Bytes bytes;
        int frames;
        std::string message;
        std::function<void (const Decoded&)> check;
    };
    std::vector<Case> cases;
    // Supplies the defaults of a case: no message expected and no pixels to check.
    const auto add = [&] (const char* name, Bytes bytes, int frames, std::string message = {}, std::function<void (const Decoded&)> check = {})
    {
        cases.push_back ({ name, std::move (bytes), frames, std::move (message), std::move (check) });
    };

    // The trailer is not required: a file that simply ends after a complete frame still shows it.
    add ("no trailer", firstFrame().bytes, 1);
    // Columns run from 0 to 3, so a frame at x = 4 has no pixel on the screen and ends the
    // animation. The frame of 100 x 100 further down starts on the screen and is shown as far as
    // it fits.
    add ("a frame at the right edge", firstFrame().image (filled (4, 0, 1, 1, 2)).finish(), 1);
    add ("a frame below the bottom", firstFrame().image (filled (0, 4, 1, 1, 2)).finish(), 1);
    add ("a frame larger than the screen", GIFWriter (4, 4, fourColours).image (filled (1, 1, 100, 100, 2)).finish(), 1, {}, [] (const Decoded& d)
        {
            EXPECT_EQ (d.pixel (0, 0, 0), 0u);
            EXPECT_EQ (d.pixel (0, 1, 1), opaque (green));
            EXPECT_EQ (d.pixel (0, 3, 3), opaque (green));
        });
    // A frame of width 0 draws nothing but still counts, so the animation has two frames.
    add ("a frame of no pixels", firstFrame().image (filled (1, 1, 0, 3, 2)).finish(), 2);
    // After the clear and code 1 the next free entry is 6, so 7 cannot be valid. The red pixel
    // before it stays, and code 2 after it must not be drawn.
    add ("a code past the table", withCodes (GIFWriter (4, 4, fourColours), twoBit, { { 4, 3 }, { 1, 3 }, { 7, 3 }, { 2, 3 }, { 5, 3 } }), 1, {}, [] (const Decoded& d)
        {
            EXPECT_EQ (d.pixel (0, 0, 0), opaque (red));
            EXPECT_EQ (d.pixel (0, 1, 0), 0u) << "nothing is written after the damage";
        });
    // Code 6 comes straight after the clear, when there is no earlier string to build it from. The
    // damage stays inside this frame, and the blue one behind it is still found, which makes
    // three.
    add ("a code past the table, then a sound frame",
        then (withCodes (firstFrame(), twoBit, { { 4, 3 }, { 6, 3 }, { 5, 3 } }), secondFrame),
        3);
    // Fifty indices are sent for a frame of four pixels. The surplus must not spill to the pixel
    // at 3, 3, and the decoder must still find the end of the data to read the next frame.
    add ("strings past the frame's last pixel, then a sound frame",
        then (withCodes (GIFWriter (4, 4, fourColours), filled (1, 1, 2, 2, 1), lzwCodes (Bytes (50, 1), 8)), secondFrame), 2, {}, [] (const Decoded& d)
        {
            EXPECT_EQ (d.pixel (0, 1, 1), opaque (red));
            EXPECT_EQ (d.pixel (0, 2, 2), opaque (red));
            EXPECT_EQ (d.pixel (0, 3, 3), 0u);
            EXPECT_EQ (d.pixel (1, 3, 3), opaque (blue));
        });
    add ("no codes at all", withCodes (GIFWriter (4, 4, fourColours), twoBit, {}), 1, {}, [] (const Decoded& d)
        {
            EXPECT_EQ (d.pixel (0, 2, 2), 0u);
        });
    // Minimum code sizes from 2 to 8 are usable for GIF pixels. These values lie on both sides of
    // that range, and the frame that declares one ends the animation.
    for (const int size : { 0, 1, 9, 12, 255 })
    {
        Frame bad = filled (0, 0, 4, 4, 1);
        bad.minimumCodeSize = size;
        add ("a minimum code size out of range", firstFrame().descriptor (bad).append ({ (std::uint8_t) size, 1, 0, 0, 0x3b }).bytes, 1);
    }
    // Without the closing 0 the bytes of the following frame are taken for the extension's
    // sub-blocks, so that frame is lost. The next case has its terminator and keeps it.
    add ("an unknown extension without its terminator", firstFrame().append ({ 0x21, 0x99 }).append (secondFrame).bytes, 1, "unknown extension: 99\n");
    add ("an unknown extension with data", firstFrame().append ({ 0x21, 0x99, 3, 1, 2, 3, 0 }).append (secondFrame).bytes, 2, "unknown extension: 99\n");
    // The byte 0x42 starts neither an image, an extension nor the trailer, so there is no way to
    // tell where the next block begins, and reading stops.
    add ("another block", firstFrame().append ({ 0x42 }).append (secondFrame).bytes, 1);
    Frame local = filled (0, 0, 4, 4, 1);
    local.localPalette = fourColours;
    auto cutTable = firstFrame().descriptor (local).bytes;
    // Leaves 10 of the table's 12 bytes, so the last colour is incomplete and the frame is not
    // added.
    cutTable.resize (cutTable.size() - 2);
    add ("a local table cut short", cutTable, 1);
    // The sub-block announces 200 bytes and the file holds two. The frame has begun by then and
    // counts, unlike one whose colour table is cut.
    add ("a sub-block longer than the file", firstFrame().descriptor (filled (0, 0, 4, 4, 1)).append ({ 8, 200, 1, 2 }).bytes, 2);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto d = decode (c.bytes);
        EXPECT_EQ (d.gif.frames.size(), c.frames);
        // Delays and frames are matched by index, so the two lists must stay equally long even
        // when a frame is dropped.
        EXPECT_EQ (d.gif.delays.size(), d.gif.frames.size());
        EXPECT_EQ (d.errors, c.message);
        // The pixel checks index into the frames, so they run only when the expected number is
        // there.
        if (c.check && d.gif.frames.size() == c.frames)
            c.check (d);
    }
}

// A frame that runs past the screen's edge is decoded whole, as declared,
// and only then cut to the screen.
TEST (GIFDecoder, AFramePastTheScreensEdgeKeepsThePixelsOnTheScreen)
{
    // Red rises with the index and green falls: 1 gives 0x0fe140 and 15 gives 0xe10f40. The
    // fifteen colours differ from each other and from black.
    std::vector<std::uint32_t> palette { black };
    for (std::uint32_t i = 1; i < 16; ++i)
        palette.push_back (0x0f0000u * i + 0x000f00u * (16 - i) + 0x40u);

    struct Case
    {
        const char* name;
        int x, y, width, height;
        bool interlaced;
    };
    const Case cases[] = {
        { "past the right edge", 2, 1, 8, 4, false },
        { "past the right edge, interlaced", 2, 1, 8, 4, true },
        { "past the bottom, interlaced", 1, 2, 4, 11, true },
        { "past both", 3, 2, 9, 7, false },
        { "past both, interlaced", 3, 2, 9, 7, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Frame frame { c.x, c.y, c.width, c.height, {} };
        juce::Random random (c.width * 100 + c.height);
        // Indices run from 1 to 15 and leave out the background's 0, so a transparent pixel inside
        // the frame can only be one that was not drawn.
        for (int i = 0; i < c.width * c.height; ++i)
            frame.indices.push_back ((std::uint8_t) (1 + random.nextInt (15)));
        frame.interlaced = c.interlaced;
        frame.minimumCodeSize = 4;
        // The second frame is a single pixel. It is found only if the first one's data was read to
        // its end, including the pixels off the screen.
        const auto d = decode (GIFWriter (6, 5, palette).control (7).image (frame).control (7).image (filled (0, 0, 1, 1, 3)).finish());

        ASSERT_EQ (d.gif.frames.size(), 2) << "the frame after it is read too";
        int wrong = 0;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x)
            {
                // The index is looked up with the declared width, not the visible one. In the
                // first case, 8 wide at 2, 1, screen pixel 2, 2 is index number 8; a decoder that
                // cut rows to the four visible columns would take number 4.
                const bool inFrame = x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
                const auto expected = inFrame ? opaque (palette[frame.indices[(size_t) ((y - c.y) * c.width + x - c.x)]]) : 0u;
                wrong += d.pixel (0, x, y) != expected;
            }
        EXPECT_EQ (wrong, 0);
        EXPECT_EQ (d.pixel (1, 0, 0), opaque (palette[3]));
        EXPECT_EQ (d.pixel (1, 5, 4), d.pixel (0, 5, 4)) << "the canvas keeps the first frame";
    }
}

// An extension the decoder does not know is skipped by its sub-blocks,
// whatever bytes they hold.
TEST (GIFDecoder, AnUnknownExtensionIsSkippedAndTheFramesAfterItShown)
{
    GIFWriter gif (4, 4, fourColours);
    gif.loop (0).control (5).image (filled (0, 0, 4, 4, 1));
    // The sub-blocks hold 0x2c, 0x3b and 0x21, the bytes that start an image, the trailer and an
    // extension. A decoder that searched for the next such byte instead of following the lengths
    // would stop or go astray here.
    gif.append ({ 0x21, 0x2a, 3, 0x2c, 0x3b, 0x21, 2, 0xf9, 0x04, 0 });
    gif.control (6).image (filled (1, 1, 2, 2, 2));
    gif.append ({ 0x21, 0x01 }); // a plain-text extension is known: its block and sub-blocks follow
    gif.append ({ 12, 0, 0, 0, 0, 4, 0, 4, 0, 1, 1, 1, 0, 1, 'x', 0 });
    // An unknown extension may also be empty, with the terminator directly after its label.
    gif.append ({ 0x21, 0x00, 0 });
    gif.control (7).image (filled (3, 0, 1, 4, 3));
    const auto d = decode (gif.finish());

    ASSERT_EQ (d.gif.frames.size(), 3);
    EXPECT_EQ (d.gif.delays, juce::Array<int> ({ 50, 60, 70 }));
    // The label is printed as two hex digits, so 0 appears as 00. The plain-text extension causes
    // no message.
    EXPECT_EQ (d.errors, "unknown extension: 2A\nunknown extension: 00\n");
    EXPECT_EQ (d.pixel (1, 0, 0), opaque (red));
    EXPECT_EQ (d.pixel (1, 1, 1), opaque (green));
    EXPECT_EQ (d.pixel (2, 2, 2), opaque (green));
    EXPECT_EQ (d.pixel (2, 3, 2), opaque (blue));
}

TEST (GIFDecoder, ATruncatedFileGivesTheFramesCompleteBeforeTheCut)
{
    // The last argument moves the background to index 2, so this file does not depend on index 0
    // being the transparent one.
    GIFWriter writer (40, 30, fourColours, 2);
    writer.loop (0).comment ("frames");
    // The three frames differ in offset, disposal and delay; the second is interlaced and the
    // third has its own colour table, so the cuts below fall into many kinds of block.
    for (int i = 0; i < 3; ++i)
    {
        Frame frame { i * 3, i * 2, 30, 20, {} };
        for (int p = 0; p < 600; ++p)
            frame.indices.push_back ((std::uint8_t) ((p / 7 + i) % 4));
        frame.interlaced = i == 1;
        if (i == 2)
            frame.localPalette = { blue, green, red, black };
        writer.control (i + 1, i).image (frame);
    }
    const auto bytes = writer.finish();
    const auto whole = decode (bytes);
    ASSERT_EQ (whole.gif.frames.size(), 3);

    // A longer piece of the file must not give fewer frames than a shorter one, which the loop
    // checks for every length from 0 to one byte short of the whole.
    int previousCount = 0;
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        const auto d = decode (Bytes (bytes.begin(), bytes.begin() + (long) length));
        // The frames before the last one found must match the whole file at two points: 20, 15
        // lies inside all three frames and 39, 29 outside them. The last one is left out, as it
        // may be partly filled.
        const int count = d.gif.frames.size();
        ASSERT_GE (count, previousCount) << length;
        ASSERT_LE (count, 3) << length;
        // A frame cut inside its image data is shown with the pixels that arrived.
        for (int i = 0; i + 1 < count; ++i)
            ASSERT_TRUE (d.gif.frames[i].getPixelAt (39, 29) == whole.gif.frames[i].getPixelAt (39, 29)
                         && d.gif.frames[i].getPixelAt (20, 15) == whole.gif.frames[i].getPixelAt (20, 15))
                << length;
        previousCount = count;
    }
}

TEST (GIFDecoder, ReadsNoMoreInputAndKeepsNoMoreFramesThanItsLimits)
{
    GIFWriter gif (100, 100, fourColours);
    for (int i = 0; i < 10; ++i)
        gif.image (filled (0, 0, 100, 100, (std::uint8_t) (1 + i % 3)));
    const auto bytes = gif.finish();

    Quelm::GIFDecoder::Limits fewFrames;
    // Each frame is charged four bytes a pixel plus 1024, here 41024. The limit of 164096 is
    // exactly four times that, so the fourth frame fits and the fifth does not.
    fewFrames.maxOutputBytes = 4 * (100 * 100 * 4 + 1024);
    EXPECT_EQ (decode (bytes, fewFrames).gif.frames.size(), 4);

    Quelm::GIFDecoder::Limits shortInput;
    // The lower bound shows that frames before the input limit are kept, the upper one that
    // reading did stop there.
    shortInput.maxInputBytes = bytes.size() / 2;
    const auto cut = decode (bytes, shortInput).gif.frames.size();
    EXPECT_GT (cut, 0);
    EXPECT_LT (cut, 10);

    Quelm::GIFDecoder::Limits smallScreen;
    // One pixel fewer than the screen's 10000, so the refusal starts directly above the limit.
    smallScreen.maxScreenPixels = 100 * 100 - 1;
    EXPECT_EQ (decode (bytes, smallScreen).errors, "logical screen too large\n");

    // Up to the last pixel on the screen, 3001 pixels are decoded, 2999 of them past its edge.
    const auto wide = GIFWriter (1, 2, fourColours).image (filled (0, 0, 3000, 2, 1)).finish();
    Quelm::GIFDecoder::Limits pastTheEdge;
    // The two pixels on the screen are charged 8 bytes, the frame 1024 and each pixel past the
    // edge one byte: 4031 in all. That is just enough, and one byte less drops the frame.
    pastTheEdge.maxOutputBytes = 1 * 2 * 4 + 1024 + 2999;
    EXPECT_EQ (decode (wide, pastTheEdge).gif.frames.size(), 1);
    pastTheEdge.maxOutputBytes -= 1;
    EXPECT_EQ (decode (wide, pastTheEdge).gif.frames.size(), 0);
}

TEST (GIFDecoder, HandsExtensionsToItsCallbacks)
{
    GIFWriter gif (4, 4, fourColours);
    gif.comment ("hello");
    // The 11 bytes are split into an identifier of eight, "XMP Data", and a code of three, "XMP";
    // the sub-block with "ok" follows.
    gif.append ({ 0x21, 0xff, 11, 'X', 'M', 'P', ' ', 'D', 'a', 't', 'a', 'X', 'M', 'P', 2, 'o', 'k', 0 });
    // The first four values take two bytes each, low byte first, and the last four one byte each.
    // They count from 1 to 8, so swapped fields would show in the text.
    gif.append ({ 0x21, 0x01, 12, 1, 0, 2, 0, 3, 0, 4, 0, 5, 6, 7, 8, 1, 'T', 0 });
    gif.image (filled (0, 0, 4, 4, 1));
    const auto bytes = gif.finish();
    // The stream reads the bytes in place and the decoder refers to the stream, so both must
    // outlive the decoder, as the order of declaration ensures.
    juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);

    Quelm::GIFDecoder decoder (stream);
    juce::StringArray seen;
    // A callback finds the stream at the length byte of the first sub-block. This one leaves the
    // terminator unread, so the decoder has to find the end of the extension itself for the image
    // after it to be read.
    const auto firstSubBlock = [] (juce::InputStream& data)
    {
        juce::MemoryBlock block;
        data.readIntoMemoryBlock (block, data.readByte());
        return block.toString();
    };
    // The callbacks are set before open and the first read, as all three extensions stand before
    // the only image.
    decoder.onComment = [&] (juce::InputStream& data)
    {
        seen.add ("comment " + firstSubBlock (data));
    };
    decoder.onApplication = [&] (juce::InputStream& data, const juce::String& id, const juce::String& code)
    {
        seen.add (id + "/" + code + " " + firstSubBlock (data));
    };
    decoder.onPlainText = [&] (juce::InputStream& data, const Quelm::GIFDecoder::PlainText& t)
    {
        juce::String text;
        for (const int value : { t.left, t.top, t.width, t.height, t.cellWidth, t.cellHeight, t.foreground, t.background })
            text << value << " ";
        seen.add (text + firstSubBlock (data));
    };

    ASSERT_TRUE (decoder.open());
    EXPECT_TRUE (decoder.readNextFrame());
    EXPECT_EQ (seen, juce::StringArray ({ "comment hello", "XMP Data/XMP ok", "1 2 3 4 5 6 7 8 T" }));
    EXPECT_FALSE (decoder.readNextFrame());

    // After the end was reached, rewind makes the first frame readable again on the same decoder.
    decoder.rewind();
    EXPECT_TRUE (decoder.readNextFrame());
}

// Pillow, Debian's imaging library, writes the file and reads back the frames
// we must show.
TEST (GIFDecoder, AgreesWithPillowOnAFileItWrote)
{
    testing_support::TempFolder temp;
    const auto file = temp / "pillow.gif";
    const auto expected = temp / "frames.rgb";
    juce::ChildProcess python;
    // The script gets the GIF's path and the path of the expected pixels. It writes three bytes of
    // background colour for each frame, found by walking the file's blocks, and then the RGB
    // pixels of every frame in turn.
    ASSERT_TRUE (python.start (juce::StringArray { "/usr/bin/python3", "-c", R"(
import sys
from PIL import Image, ImageDraw
frames = []
for i in range(4):
    im = Image.new('RGB', (97, 61), (250, 250, 250))
    d = ImageDraw.Draw(im)
    d.rectangle([i * 9, i * 5, i * 9 + 40, i * 5 + 25], fill=(200, 40 + i * 50, 90))
    d.ellipse([50 - i * 7, 10, 90 - i * 7, 55], fill=(20, 90, 200 - i * 40))
    frames.append(im)
frames[0].save(sys.argv[1], save_all=True, append_images=frames[1:], duration=[40, 50, 60, 70], loop=3)
# The background colour of each frame's own colour table, which we show as transparent.
b = open(sys.argv[1], 'rb').read()
table = lambda at, packed: b[at:at + 3 * (2 << (packed & 7))]
background = b[11]
palette = table(13, b[10])
pos = 13 + len(palette)
out = open(sys.argv[2], 'wb')
while b[pos] != 0x3b:
    if b[pos] == 0x21:
        pos += 2
    else:
        packed = b[pos + 9]
        pos += 10
        local = table(pos, packed) if packed & 0x80 else palette
        out.write(local[3 * background:3 * background + 3])
        pos += len(local) if packed & 0x80 else 0
        pos += 1
    while b[pos]:
        pos += b[pos] + 1
    pos += 1
im = Image.open(sys.argv[1])
for n in range(im.n_frames):
    im.seek(n)
    out.write(im.convert('RGB').tobytes())
)",
        file.getFullPathName(),
        expected.getFullPathName() }));
    // Reading the output to its end waits for the script to finish writing, so the exit code is
    // asked for after that.
    const auto output = python.readAllProcessOutput();
    ASSERT_EQ (python.getExitCode(), 0u) << output << "(Debian's python3-pil is needed: scripts/setup.sh)";

    juce::MemoryBlock rgb;
    ASSERT_TRUE (expected.loadFileAsData (rgb));
    // Four background colours take 12 bytes and four frames of 97 x 61 pixels 71004, so 71016
    // bytes show that the script's walk found exactly four images.
    ASSERT_EQ (rgb.getSize(), 4 * 3 + 4 * 97 * 61 * 3u);
    const auto* bytes = static_cast<const std::uint8_t*> (rgb.getData());
    const auto colourAt = [&] (size_t offset)
    {
        return ((juce::uint32) bytes[offset] << 16) | ((juce::uint32) bytes[offset + 1] << 8) | bytes[offset + 2];
    };

    const Quelm::GIFFrames gif (file);
    ASSERT_EQ (gif.frames.size(), 4);
    EXPECT_EQ (gif.delays, juce::Array<int> ({ 40, 50, 60, 70 }));
    EXPECT_EQ (gif.loopCount, 3);
    for (int f = 0; f < 4; ++f)
    {
        const auto background = colourAt ((size_t) f * 3);
        int wrong = 0;
        for (int y = 0; y < 61; ++y)
            for (int x = 0; x < 97; ++x)
            {
                // Skips the 12 bytes of background colours and the frames before f: the first
                // pixel of frame 1 is at 12 + 17751 = 17763. The file holds colours and not
                // indices, so a background pixel is recognised by its colour.
                const auto pillow = colourAt (4 * 3 + (size_t) ((f * 61 + y) * 97 + x) * 3);
                wrong += gif.frames[f].getPixelAt (x, y).getARGB() != (pillow == background ? 0u : opaque (pillow));
            }
        EXPECT_EQ (wrong, 0) << "frame " << f;
    }
}

// A window with the component at 10, 10, sized 100 x 60, so its centre is the window's pixel 60,
// 40, which shown samples.
struct GIFWindow
{
    GIFWindow()
    {
        window.addAndMakeVisible (gif);
        gif.setBounds (10, 10, 100, 60);
    }

    juce::Colour shown() { return pixelAt (window, 60, 40); }

    // Frames are scaled up, so their pixels are resampled.
    bool shows (juce::uint32 argb) { return closeTo (shown(), juce::Colour (argb)); }

    // Declared before the component, so that it is destroyed after it and the child leaves a
    // parent that still exists.
    DesktopWindow window { 200, 100 };
    Quelm::AnimatedGIF gif { "gif" };
};

// Time is driven by hand: the timer is stopped and ticked, so that the test
// sees each step and the delay that the component asks for next.
TEST (AnimatedGIF, StepsWithEachFrameDelayAndStopsAfterItsLoops)
{
    GIFWindow w;
    const auto bytes = twoFrames (10, 20, 2);
    w.gif.load (std::make_unique<juce::MemoryInputStream> (bytes.data(), bytes.size(), true));

    EXPECT_TRUE (w.gif.isTimerRunning());
    EXPECT_EQ (w.gif.getTimerInterval(), 100);
    EXPECT_TRUE (w.shows (opaque (red)));

    // The timer is stopped first, so a timer found running afterwards was started by the callback
    // itself, with the interval it chose.
    const auto tick = [&]
    {
        w.gif.stopTimer();
        w.gif.timerCallback();
    };
    // The delay belongs to the frame now on show: 200 ms once blue appears, 100 once red is back.
    // Going from the last frame to the first is what raises the loop count.
    const struct
    {
        int frame, loops, delay;
        juce::uint32 colour;
    } steps[] = {
        { 1, 0, 200, opaque (blue) },
        { 0, 1, 100, opaque (red) },
        { 1, 1, 200, opaque (blue) },
    };
    for (const auto& step : steps)
    {
        tick();
        EXPECT_EQ (w.gif.getFrameIndex(), step.frame);
        EXPECT_EQ (w.gif.getLoopsPlayed(), step.loops);
        EXPECT_TRUE (w.gif.isTimerRunning());
        EXPECT_EQ (w.gif.getTimerInterval(), step.delay);
        EXPECT_TRUE (w.shows (step.colour));
    }

    tick();
    EXPECT_FALSE (w.gif.isTimerRunning());
    EXPECT_EQ (w.gif.getLoopsPlayed(), 2);
    // The second loop ends here, so the index stays at 2, one past the last frame, and nothing is
    // drawn over the window's background.
    EXPECT_EQ (w.gif.getFrameIndex(), 2);
    EXPECT_EQ (w.shown(), w.window.backgroundColour);
}

// The same on the real timer: the frames come in order and the loop count stops it.
TEST (AnimatedGIF, PlaysOnItsTimerUntilTheLoopCount)
{
    GIFWindow w;
    const auto bytes = twoFrames (1, 2, 3);
    w.gif.load (std::make_unique<juce::MemoryInputStream> (bytes.data(), bytes.size(), true));

    // Loops played and frame index, as one number that only ever grows.
    juce::Array<int> seen;
    // With two frames the numbers can be 0, 1, 10, 11, 20 and 21, and 32 at the end. Polling may
    // miss some of them, so the test asks for a rising order and not for the full list.
    ASSERT_TRUE (testing_support::pumpUntil ([&]
        {
            const int step = w.gif.getLoopsPlayed() * 10 + w.gif.getFrameIndex();
            if (seen.isEmpty() || seen.getLast() != step)
                seen.add (step);
            return ! w.gif.isTimerRunning();
        }));
    EXPECT_EQ (w.gif.getLoopsPlayed(), 3);
    EXPECT_EQ (w.gif.getFrameIndex(), 2);
    EXPECT_GT (seen.size(), 1);
    for (int i = 1; i < seen.size(); ++i)
        EXPECT_GT (seen[i], seen[i - 1]) << i;
    // The repaint may come after the timer has stopped, so the loop is pumped until the background
    // appears.
    EXPECT_TRUE (testing_support::pumpUntil ([&]
        {
            return w.shown() == w.window.backgroundColour;
        }));
}

TEST (AnimatedGIF, LoadsFilesAndShowsNothingWithoutFrames)
{
    GIFWindow w;
    testing_support::TempFolder temp;
    const auto bytes = twoFrames (10, 20, 0);
    const auto file = temp / "two.gif";
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));

    w.gif.load (file);
    ASSERT_NE (w.gif.getFrames(), nullptr);
    EXPECT_EQ (w.gif.getFrames()->frames.size(), 2);
    EXPECT_EQ (w.gif.getFrames()->loopCount, 0);
    EXPECT_TRUE (w.shows (opaque (red)));
    // Scaled to fit and centred: the 20 x 20 frames fill a 60 x 60 square.
    EXPECT_TRUE (closeTo (pixelAt (w.window, 40, 40), juce::Colour (opaque (red))));
    // The square spans 30 to 90 across the window, so 40 lies inside it and 20 falls in the
    // component's empty margin. Unscaled, the frame would span 50 to 70 and miss both.
    EXPECT_EQ (pixelAt (w.window, 20, 40), w.window.backgroundColour);

    // Loading over a running animation must drop its frames and stop its timer. A file that cannot
    // be read gives an empty set of frames rather than a null pointer.
    w.gif.load (temp / "missing.gif");
    EXPECT_TRUE (w.gif.getFrames()->frames.isEmpty());
    EXPECT_FALSE (w.gif.isTimerRunning());
    EXPECT_EQ (w.shown(), w.window.backgroundColour);
}

} // namespace
