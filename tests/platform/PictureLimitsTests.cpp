#include <gtest/gtest.h>

#include "platform/ImageFormats.h"
#include "platform/PictureLimits.h"
#include "platform/XmlReader.h"
#include "platform/gin/WEBPImageFormat.h"
#include "tests/support/TestHelpers.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The bounds on pictures from outside, read from headers and documents
// without decoding or drawing anything.

namespace
{
using platform::PictureLimits;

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
        std::optional<juce::Point<int>> size;
    };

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
    const auto wideBytes = encoded (png, PictureLimits::maxSide + 1, 2);
    ASSERT_TRUE (small.replaceWithData (smallBytes.getData(), smallBytes.getSize()));
    ASSERT_TRUE (wide.replaceWithData (wideBytes.getData(), wideBytes.getSize()));

    // A good picture followed by padding up to one byte too many.
    juce::MemoryBlock padded (smallBytes);
    padded.setSize ((size_t) PictureLimits::maxFileBytes + 1, true);
    ASSERT_TRUE (heavy.replaceWithData (padded.getData(), padded.getSize()));

    juce::String refusal;
    EXPECT_EQ (PictureLimits::loadImage (small, refusal).getBounds(), juce::Rectangle<int> (40, 30));
    EXPECT_TRUE (refusal.isEmpty());

    EXPECT_FALSE (PictureLimits::loadImage (wide, refusal).isValid());
    EXPECT_EQ (refusal, "2049 x 2 pixels, more than 2048 on a side");

    EXPECT_FALSE (PictureLimits::loadImage (heavy, refusal).isValid());
    EXPECT_EQ (refusal, "its 4194305 bytes are more than 4194304");

    EXPECT_FALSE (PictureLimits::loadImage (folder.get().getChildFile ("missing.png"), refusal).isValid());
    EXPECT_TRUE (refusal.isEmpty());
}

TEST (PictureLimits, SvgDocumentsThatJuceCannotReadSafelyAreRefused)
{
    const auto svg = [] (const juce::String& inside)
    {
        return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 4 4">)" + inside
               + "</svg>";
    };

    juce::PNGImageFormat png;
    const auto dataLink = [] (const juce::MemoryBlock& bytes)
    {
        return "data:image/png;base64," + juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
    };
    const auto embedded = [&] (int width)
    {
        return R"(<image width="4" height="4" xlink:href=")" + dataLink (encoded (png, width, 2)) + R"("/>)";
    };
    const auto square = [&] (int side, const juce::String& attributes)
    {
        return "<image " + attributes + R"( xlink:href=")" + dataLink (encoded (png, side, side)) + R"("/>)";
    };

    // A GIF whose blocks end before any picture: JUCE's reader takes it
    // whatever the address says it is.
    const juce::uint8 gifWithoutPicture[] = { 'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255, ';' };

    juce::String chain = R"(<rect id="r0" width="4" height="4"/>)";
    for (int i = 1; i <= PictureLimits::maxSvgLinkChain + 1; ++i)
        chain << "<use id=\"r" << i << "\" xlink:href=\"#r" << (i - 1) << "\"/>";

    const juce::String tooManyPixels = "embedded pictures of more than 8388608 pixels";
    const char* const tooLargeArea = "an area (\"viewBox\", \"width\" or \"height\") beyond what can be drawn";
    const char* const farShapes = "shapes reaching beyond what can be drawn";
    const char* const unreadableNumber = "a number that JUCE's reader cannot read";
    const char* const slowToRead = "styles, transforms or references that JUCE's reader would take too long over";
    const auto often = square (512, R"(id="p")");

    struct Case
    {
        juce::String document;
        const char* refusal; // empty: accepted
    };

    const std::vector<Case> cases {
        { svg (R"(<defs><rect id="r" width="4" height="4"/></defs><use xlink:href="#r"/><use xlink:href="#r"/>)"), "" },
        { svg (embedded (PictureLimits::maxSide)), "" },
        { svg (R"(<use id="a" xlink:href="#b"/><use id="b" xlink:href="#a"/>)"), "a chain of links (\"use\") longer than 8 or going round" },
        { svg (chain), "a chain of links (\"use\") longer than 8 or going round" },
        { svg (juce::String::repeatedString (R"(<use xlink:href="#none"/>)", PictureLimits::maxSvgLinks + 1)),
            "more than 200 links (\"use\")" },
        { svg (juce::String::repeatedString ("<g/>", PictureLimits::maxSvgElements)), "more than 10000 elements" },
        { svg (R"(<image width="4" height="4" xlink:href="/dev/zero"/>)"), "it links a picture from outside the file" },
        { svg (R"(<image width="4" height="4" xlink:href="https://example.com/a.png"/>)"), "it links a picture from outside the file" },
        { svg (embedded (PictureLimits::maxSide + 1)), "an embedded picture of 2049 x 2 pixels, more than 2048 on a side" },
        { svg (R"(<image width="4" height="4" xlink:href="data:image/png;base64,AAAA"/>)"), "an embedded picture of unknown size" },

        // JUCE follows links from elements named in any case; a link back to
        // itself is followed until the stack ends.
        { svg (R"(<use xlink:href="#a"/><USE id="a" xlink:href="#a"/>)"), "a chain of links (\"use\") longer than 8 or going round" },
        { svg (R"(<use xlink:href="#a"/><Use id="a" xlink:href="#b"/><uSE id="b" xlink:href="#a"/>)"),
            "a chain of links (\"use\") longer than 8 or going round" },
        // It looks for targets below the root only.
        { R"(<svg id="a" xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><use id="a" xlink:href="#a"/></svg>)",
            "a chain of links (\"use\") longer than 8 or going round" },
        { svg (R"(<use xlink:href="#i"/><IMAGE id="i" width="4" height="4" xlink:href="/dev/zero"/>)"), "it links a picture from outside the file" },
        { svg (R"(<Image width="4" height="4" xlink:href="etc/hostname"/>)"), "it links a picture from outside the file" },
        { svg (R"(<image width="4" height="4" xlink:href="DATA:image/png;base64,)" + dataLink (encoded (png, 2, 2)).fromFirstOccurrenceOf (",", false, false)
               + R"(/../../../etc/hostname"/>)"),
            "it links a picture from outside the file" },

        // A clip path's content is read again for every element it clips.
        { svg (R"svg(<clipPath id="c"><g><rect width="2" height="2" clip-path="url(#c)"/></g></clipPath><rect width="4" height="4" clip-path="url(#c)"/>)svg"),
            "a group (\"g\") in a clip path" },
        { svg (R"(<clipPath id="c"><SVG/></clipPath>)"), "a group (\"SVG\") in a clip path" },
        { svg (R"(<clipPath id="c"><rect width="2" height="2"/><use xlink:href="#r"/></clipPath><rect id="r" width="1" height="1"/>)"), "" },
        { svg (R"(<clipPath id="c">)" + square (2, {}) + "</clipPath>"), "a picture in a clip path" },
        { svg (R"(<clipPath id="c"><use xlink:href="#p"/></clipPath><defs>)" + square (2, R"(id="p")") + "</defs>"),
            "a picture in a clip path" },

        // Embedded pictures are bounded as JUCE decodes and draws them.
        { svg (R"(<image width="4" height="4" xlink:href=")" + dataLink ({ gifWithoutPicture, sizeof (gifWithoutPicture) }) + R"("/>)"),
            "an embedded picture of unknown size" },
        // Cut short in its image data: libpng's error would end in JUCE's dead frame.
        { svg (R"(<image width="4" height="4" xlink:href=")" + dataLink ({ encoded (png, 4, 4).getData(), 33 + 8 + 6 }) + R"("/>)"),
            "an embedded picture of unknown size" },
        { svg (square (2, R"(width="2049" height="4")")), "an embedded picture drawn at 2049 x 4 pixels" },
        { svg (square (2, R"(width="0" height="4")")), "an embedded picture drawn at 0 x 4 pixels" },
        { svg (square (2, R"(width="4" height="-3")")), "an embedded picture drawn at 4 x -3 pixels" },
        // Drawn to fit, an area far outside an int's range overflows JUCE's clip bounds.
        { R"(<svg viewBox="0 0 7777777777777777777777777 16"><text x="1" y="12">Ab</text></svg>)", tooLargeArea },
        { R"(<svg viewBox="0,0,0.0000001,4"><rect width="4" height="4"/></svg>)", tooLargeArea },
        { R"(<svg width="1e38" height="16"><rect width="4" height="4"/></svg>)", tooLargeArea },
        { svg (R"(<svg viewBox="0 0 4 inf"/>)"), tooLargeArea },
        { R"(<svg viewBox="-1000000 0 1000000 0.5" width="100%"><rect width="4" height="4"/></svg>)", "" },
        // JUCE converts the bounds of what it builds to ints, after every
        // transform: each way of reaching beyond an int's range, most with
        // numbers that are not large in themselves.
        { svg (R"(<circle cx="109999999999999999999999" cy="10" r="4" stroke="blue"/>)"), farShapes },
        { svg (R"svg(<g transform="scale(100000)"><g transform="scale(100000)"><circle cx="1" cy="1" r="4"/></g></g>)svg"), farShapes },
        { svg (R"(<path d="m 900000 0)" + juce::String::repeatedString (" l 900000 0", 3000) + R"("/>)"), farShapes },
        { svg (R"svg(<rect transform="skewX(89.9999)" y="100" width="4" height="900000"/>)svg"), farShapes },
        { R"svg(<svg viewBox="0 0 0.000002 0.000002" width="1000" height="1000" preserveAspectRatio="xMidYMid"><circle r="5"/></svg>)svg", farShapes },
        // A view box read as JUCE reads it, whatever else it holds.
        { R"(<svg viewBox="0G4444444444444444444444 4 4"><rect width="4" height="4"/></svg>)", farShapes },
        { svg (R"svg(<defs><path id="p" d="M 0 0 L 900000 900000"/></defs><g transform="scale(5000)"><use xlink:href="#p"/></g>)svg"), farShapes },
        { svg (R"svg(<clipPath id="c"><rect width="900000" height="900000"/></clipPath><g transform="scale(5000)"><rect width="4" height="4" clip-path="url(#c)"/></g>)svg"),
            farShapes },
        { svg (R"(<text x="1" y="1" font-size="900000">)" + juce::String::repeatedString ("W", 3000) + "</text>"), farShapes },
        { svg (R"svg(<g transform="translate(8 8) rotate(45) scale(0.5)"><path d="M-8-8h16v16h-16z" stroke="#9e9" stroke-width="2"/></g>)svg"), "" },
        // A flag whose unit star is drawn by a group scaled by 180 and reused there.
        { R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 3000 2000" width="640" height="480">)svg"
          R"svg(<rect width="3000" height="2000" fill="#d52b1e"/><g transform="translate(1500 1000) scale(180)" fill="#ffde00">)svg"
          R"svg(<path id="star" d="M 0 -1 L 0.588 0.809 L -0.951 -0.309 L 0.951 -0.309 L -0.588 0.809 Z"/>)svg"
          R"svg(<use xlink:href="#star" transform="translate(-3 -2)"/><use xlink:href="#star" transform="translate(3 -2) rotate(20)"/></g></svg>)svg",
            "" },
        // What a link shows reaches as far as the transforms on its path take it.
        { svg (R"svg(<defs><text id="t" transform="scale(30000)">Far</text></defs><g transform="scale(100)"><use xlink:href="#t"/></g>)svg"), farShapes },
        { svg (R"svg(<defs><path id="p" d="M 0 0 L 900 900"/><use id="u" xlink:href="#p"/></defs><g transform="scale(300)"><g transform="scale(300)"><use xlink:href="#u"/></g></g>)svg"),
            farShapes },
        // JUCE reads a number's exponent, and negates a whole number, in an int.
        { svg (R"(<rect width="1e77777777777" height="4"/>)"), unreadableNumber },
        { svg (R"svg(<rect width="4" height="4" style="fill:rgb(-2147483648,0,0)"/>)svg"), unreadableNumber },
        { svg (R"(<style>rect { stroke-width: 2E+000000000003 }</style>)"), unreadableNumber },
        { svg (R"(<path d="M 1 1 L #1e99999999999 2"/>)"), unreadableNumber },
        { svg (R"svg(<rect x="1e-5" width="4" height="4" opacity="-123456789" fill="rgb(255,0,0)" stroke="#ffe12345" xlink:href="#e1234567890"/>)svg"), "" },
        // Texts that JUCE reads again and again, a few hundred kilobytes
        // of which would hold it for minutes.
        { svg (R"(<rect width="4" height="4" transform=")" + juce::String::repeatedString ("a() ", 20000) + R"("/>)"), slowToRead },
        { R"(<svg viewBox="0 0 4 4" style=")" + juce::String::repeatedString ("q:1;", 25000) + R"(">)"
                + juce::String::repeatedString (R"(<rect width="4" height="4"/>)", 2000) + "</svg>",
            slowToRead },
        { svg ("<style>" + juce::String::repeatedString (".b{fill:red}", 10000) + "</style>"
               + juce::String::repeatedString (R"(<rect class="a" width="4" height="4"/>)", 2000)),
            slowToRead },
        { svg (juce::String::repeatedString (R"svg(<rect fill="url(#n)" clip-path="url(#m)" stroke="url(#k)" width="4" height="4"/>)svg", 6000)),
            slowToRead },
        { svg ("<style>" + juce::String::repeatedString (".st0{fill:#101010;stroke:none}", 100) + "</style>"
               + juce::String::repeatedString (R"svg(<g class="st1"><g class="st2" clip-path="url(#c)"><path class="st3" d="M1 1 L 3 3"/></g></g>)svg", 300)),
            "" },
        // 512 x 512 pixels, decoded and drawn at that size, shown 16 times: 8388608.
        { svg (often + juce::String::repeatedString (R"(<use xlink:href="#p"/>)", 15)), "" },
        { svg (often + juce::String::repeatedString (R"(<use xlink:href="#p"/>)", 16)), tooManyPixels.toRawUTF8() },
        { svg (often + square (1, {}) + juce::String::repeatedString (R"(<use xlink:href="#p"/>)", 15)), tooManyPixels.toRawUTF8() },
    };

    for (auto& c : cases)
    {
        const auto xml = platform::XmlReader::parse (c.document, false);
        ASSERT_NE (xml, nullptr) << c.document.substring (0, 200);
        EXPECT_EQ (PictureLimits::prepareSvg (*xml), juce::String (c.refusal)) << c.document.substring (0, 200);
    }
}

// Drawn to fit, what an SVG document draws is scaled by the area over its
// shorter side: a tiny or thin drawing would be scaled out of an int's range.
TEST (PictureLimits, SvgDrawingsTooSmallOrTooThinToFitAreRefused)
{
    struct SmallDrawingCase
    {
        const char* inside;
        bool drawn;
    };

    const SmallDrawingCase cases[] = {
        { R"(<rect width="16" height="4"/>)", true },
        { "", true }, // nothing to draw: nothing is scaled
        { R"(<rect width="100000" height="1.01"/>)", true },
        { R"(<circle r="0.000000001"/>)", false },
        { R"(<rect width="100000" height="0.01"/>)", false },
        { R"svg(<g transform="scale(0.0000001)"><rect width="4" height="4"/></g>)svg", false },
    };

    juce::ScopedJuceInitialiser_GUI gui;

    for (const auto& c : cases)
    {
        const auto document = juce::String (R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">)") + c.inside + "</svg>";
        const auto xml = platform::XmlReader::parse (document, false);
        ASSERT_NE (xml, nullptr) << document;
        ASSERT_EQ (PictureLimits::prepareSvg (*xml), juce::String()) << document;

        juce::String refusal;
        const auto drawable = PictureLimits::drawableOf (*xml, refusal);
        EXPECT_EQ (drawable != nullptr, c.drawn) << document;
        EXPECT_EQ (refusal.contains ("too small or too thin to be drawn to fit"), ! c.drawn) << document << ": " << refusal;
    }
}

int pictureLimitsDrawnPictures (const juce::Component& drawable)
{
    int count = dynamic_cast<const juce::DrawableImage*> (&drawable) != nullptr ? 1 : 0;
    for (const auto* child : drawable.getChildren())
        count += pictureLimitsDrawnPictures (*child);
    return count;
}

// Each link to a local file is one that JUCE itself follows, to a real file.
TEST (PictureLimits, SvgDocumentsLinkingLocalFilesAreRefused)
{
    testing_support::TempFolder folder;
    const auto picture = folder.get().getChildFile ("picture.png");
    juce::PNGImageFormat png;
    const auto bytes = encoded (png, 3, 3);
    ASSERT_TRUE (picture.replaceWithData (bytes.getData(), bytes.getSize()));
    const auto path = picture.getFullPathName();
    ASSERT_TRUE (path.startsWithChar ('/'));

    struct Link
    {
        juce::String element;
        bool juceAsserts; // on a name in another case: only a debugging aid, so not tried in a debug build
    };
    const Link links[] {
        { R"(<use xlink:href="#i"/><IMAGE id="i" width="3" height="3" xlink:href=")" + path + R"("/>)", true },
        { R"(<use xlink:href="#i"/><Image id="i" width="3" height="3" xlink:href=")" + path.substring (1) + R"("/>)", true },
        { R"(<image width="3" height="3" xlink:href="DATA:/..)" + path + R"("/>)", false },
        { R"(<image width="3" height="3" xlink:href="Data:x/..)" + path + R"("/>)", false },
    };

    for (const auto& link : links)
    {
        SCOPED_TRACE (link.element);
        const auto document = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 3 3">)" + link.element
                              + "</svg>";

#if JUCE_DEBUG
        if (! link.juceAsserts)
#endif
        {
            const auto unchecked = juce::parseXML (document);
            ASSERT_NE (unchecked, nullptr);
            const auto drawable = juce::Drawable::createFromSVG (*unchecked);
            ASSERT_NE (drawable, nullptr);
            EXPECT_EQ (pictureLimitsDrawnPictures (*drawable), 1) << "JUCE does not read the file";
        }

        const auto file = folder.get().getChildFile ("icon.svg");
        ASSERT_TRUE (file.replaceWithText (document));
        juce::String refusal;
        EXPECT_EQ (PictureLimits::loadSvg (file, refusal), nullptr);
        EXPECT_EQ (refusal, juce::String ("it links a picture from outside the file"));
    }
}

// JUCE's own readers are not safe on damaged pictures: it is given only the
// PNGs written here of the pictures decoded here, and draws them as before.
TEST (PictureLimits, EmbeddedPicturesReachJuceOnlyAsPngsWrittenHere)
{
    juce::Image original (juce::Image::RGB, 6, 4, true);
    original.clear ({ 0, 0, 3, 4 }, juce::Colour (0xff2040c0));
    original.clear ({ 3, 0, 3, 4 }, juce::Colour (0xffe0a020));

    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (1.0f);
    const auto write = [&] (juce::ImageFileFormat& format)
    {
        juce::MemoryOutputStream out;
        format.writeImageToStream (original, out);
        return out.getMemoryBlock();
    };
    // A PNG with a text chunk that JUCE's writer never writes.
    auto withText = write (png);
    const juce::uint8 text[] = { 0, 0, 0, 5, 't', 'E', 'X', 't', 'a', 0, 'b', 'c', 'd', 0x41, 0xbc, 0x7e, 0x6f };
    withText.insert (text, sizeof (text), 33);

    struct Case
    {
        const char* name;
        const char* type;
        juce::MemoryBlock bytes;
    };
    const Case cases[] {
        { "PNG", "image/png", withText },
        { "JPEG", "image/jpeg", write (jpeg) },
        { "JPEG named a PNG", "IMAGE/PNG", write (jpeg) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto link = juce::String ("data:") + c.type + ";base64," + juce::Base64::toBase64 (c.bytes.getData(), c.bytes.getSize());
        auto xml = platform::XmlReader::parse (
            R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 6 4"><image xlink:href=")" + link
                + R"("/></svg>)",
            false);
        ASSERT_NE (xml, nullptr);
        ASSERT_EQ (PictureLimits::prepareSvg (*xml), juce::String());

        const auto given = xml->getChildByName ("image")->getStringAttribute ("xlink:href");
        ASSERT_TRUE (given.startsWith ("data:image/png;base64,")) << given.substring (0, 40);
        juce::MemoryOutputStream givenBytes;
        ASSERT_TRUE (juce::Base64::convertFromBase64 (givenBytes, given.fromFirstOccurrenceOf (",", false, false)));
        EXPECT_NE (givenBytes.getMemoryBlock(), c.bytes);

        const auto drawable = juce::Drawable::createFromSVG (*xml);
        ASSERT_NE (drawable, nullptr);
        ASSERT_EQ (pictureLimitsDrawnPictures (*drawable), 1);
        // The picture as decoded here, pixel for pixel.
        const auto decoded = platform::ImageFormats::loadFrom (c.bytes.getData(), c.bytes.getSize());
        const auto drawn = juce::ImageFileFormat::loadFrom (givenBytes.getData(), givenBytes.getDataSize());
        ASSERT_EQ (decoded.getBounds(), original.getBounds());
        ASSERT_EQ (drawn.getBounds(), original.getBounds());
        int different = 0;
        for (int y = 0; y < original.getHeight(); ++y)
            for (int x = 0; x < original.getWidth(); ++x)
                different += drawn.getPixelAt (x, y) != decoded.getPixelAt (x, y);
        EXPECT_EQ (different, 0);
    }
}

} // namespace
