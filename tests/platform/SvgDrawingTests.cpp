#include <gtest/gtest.h>

#include "platform/ImageFormats.h"
#include "platform/PictureLimits.h"
#include "tests/support/TestHelpers.h"

// SVG documents from outside, bounded and then drawn with librsvg through
// the module beside the program (platform/SvgDrawing).

namespace
{
using platform::PictureLimits;

juce::String svgDrawingDocument (const juce::String& inside, const juce::String& root = R"(viewBox="0 0 16 16")")
{
    return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )" + root + ">" + inside + "</svg>";
}

juce::Image svgDrawingOf (const juce::String& document, int width, int height, juce::String& refusal)
{
    return PictureLimits::drawSvg (document.toRawUTF8(), document.getNumBytesAsUTF8(), width, height, refusal);
}

juce::String svgDrawingPng (int side)
{
    juce::Image picture (juce::Image::RGB, side, side, true);
    picture.clear ({ 0, 0, side / 2, side }, juce::Colour (0xff2040c0));
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (picture, out);
    return "data:image/png;base64," + juce::Base64::toBase64 (out.getData(), out.getDataSize());
}

// Documents that JUCE's SVG reader crashed on, computed out of range on,
// or took minutes over, and others at the edges of the bound: each is
// drawn or refused with a reason, at once.
TEST (SvgDrawing, HostileDocumentsAreDrawnOrRefusedWithAReason)
{
    // One path of 320,000 segments shown by 200 links: 3.85 MB.
    std::string longPath ("M0 0");
    for (int i = 0; i < 320000; ++i)
        longPath += " L" + std::to_string (10000 + i % 90000) + ' ' + std::to_string (1000 + (i * 7) % 9000);
    const auto longDocument = svgDrawingDocument (R"(<defs><path id="p" d=")" + juce::String (longPath) + R"svg("/></defs>)svg"
                                                      + juce::String::repeatedString (R"(<use xlink:href="#p"/>)", 200),
        R"(viewBox="0 0 100000 10000")");
    ASSERT_GT (longDocument.getNumBytesAsUTF8(), 3800000u);
    ASSERT_LT ((juce::int64) longDocument.getNumBytesAsUTF8(), PictureLimits::maxFileBytes);

    juce::String chain = R"(<rect id="r0" width="4" height="4"/>)";
    for (int i = 1; i <= 10; ++i)
        chain << "<use id=\"r" << i << "\" xlink:href=\"#r" << (i - 1) << "\"/>";

    // Each level shows the one below twice: 2^20 rectangles from 21 elements.
    juce::String doubling = R"(<rect id="d0" width="1" height="1"/>)";
    for (int i = 1; i <= 20; ++i)
        doubling << "<g id=\"d" << i << "\"><use xlink:href=\"#d" << (i - 1) << "\"/><use xlink:href=\"#d" << (i - 1) << "\"/></g>";

    const char* const drawn = "";
    const char* const refused = nullptr; // for any reason
    const char* const tooDeep = "links (\"href\", \"url(#...)\") deeper than 8 or going round";
    const char* const tooMuch = "steps, more than 500000";
    const char* const hugeText = "text that may be drawn larger than 1000000 pixels";

    struct SvgDrawingCase
    {
        const char* name;
        juce::String document;
        const char* expected; // "": drawn; null: refused; else the refusal holds it
    };

    const SvgDrawingCase cases[] {
        { "a link to an id that the link itself has too",
            R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><g><g id="a"/></g><use id="a" xlink:href="#a"/></svg>)",
            tooDeep },
        { "a huge transform of a long path named twice",
            R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><g><g id="p"/></g><path id="p" d="M0 0 L100000 0 L100000 100000 Z"/>)"
            R"svg(<use xlink:href="#p" transform="matrix(30000 30000 -30000 30000 5 5)"/></svg>)svg",
            drawn },
        { "linked text with a tspan",
            svgDrawingDocument (R"svg(<defs><text id="t" font-size="9000000"><tspan x="1" y="900000">Far</tspan></text></defs><g transform="scale(30000)"><use xlink:href="#t"/></g>)svg"),
            hugeText },
        { "linked text placed by an ancestor",
            svgDrawingDocument (R"svg(<defs><g id="g" x="900000" y="900000"><text font-size="90000">Far</text></g></defs><use xlink:href="#g" transform="scale(30000)"/>)svg"),
            hugeText },
        { "small text made huge by a transform", svgDrawingDocument (R"svg(<g transform="scale(30000)"><text font-size="16"><tspan>Far</tspan> </text></g>)svg"), hugeText },
        { "text made huge by relative sizes", svgDrawingDocument (R"svg(<text font-size="16"><tspan font-size="1000em"><tspan font-size="1000%">Far</tspan> </tspan></text>)svg"), hugeText },
        { "text made huge by a tiny view box",
            R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 0.0001 0.0001"><text font-size="0.00001"><tspan>Far</tspan> </text></svg>)svg",
            hugeText },
        { "one long path shown 200 times", longDocument, tooMuch },
        { "a chain of ten links", svgDrawingDocument (chain), tooDeep },
        { "two links round", svgDrawingDocument (R"(<use id="a" xlink:href="#b"/><use id="b" xlink:href="#a"/>)"), tooDeep },
        { "a clip path clipped by itself", svgDrawingDocument (R"svg(<clipPath id="c"><g><rect width="2" height="2" clip-path="url(#c)"/></g></clipPath><rect width="4" height="4" clip-path="url(#c)"/>)svg"), tooDeep },
        { "links that double at every level", svgDrawingDocument (doubling), refused },
        { "a style sheet read for every element",
            svgDrawingDocument ("<style>" + juce::String::repeatedString (".b{fill:red}", 10000) + "</style>"
                                + juce::String::repeatedString (R"(<rect class="a" width="4" height="4"/>)", 2000)),
            tooMuch },
        { "a long transform", svgDrawingDocument (R"(<rect width="4" height="4" transform=")" + juce::String::repeatedString ("a() ", 200000) + R"("/>)"), tooMuch },
        { "markers at every point of a long path",
            svgDrawingDocument (R"svg(<marker id="m"><path d="M0 0 L1 1 L2 0 Z"/></marker><path marker-mid="url(#m)" d="M0 0)svg"
                                + juce::String::repeatedString (" L1 1 L2 2", 2000) + R"("/>)"),
            tooMuch },
        { "a blur far wider than the picture", svgDrawingDocument (R"svg(<filter id="f"><feGaussianBlur stdDeviation="100000"/></filter><rect width="16" height="16" filter="url(#f)"/>)svg"), tooMuch },
        { "turbulence of many octaves", svgDrawingDocument (R"svg(<filter id="f"><feTurbulence baseFrequency="0.05" numOctaves="100000"/></filter><rect width="16" height="16" filter="url(#f)"/>)svg"), tooMuch },
        { "a large convolution", svgDrawingDocument (R"svg(<filter id="f"><feConvolveMatrix order="50"/></filter><rect width="16" height="16" filter="url(#f)"/>)svg"), "a convolution filter" },
        { "numbers beyond any range",
            svgDrawingDocument (R"svg(<rect width="1e77777777777" height="4" style="fill:rgb(-2147483648,0,0)"/><circle cx="109999999999999999999999" r="4"/>)svg"
                                R"svg(<path d="M 1 1 L #1e99999999999 2"/><svg viewBox="0 0 4 inf"/>)svg"),
            drawn },
        { "a tiny view box", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0,0,0.0000001,4"><rect width="4" height="4"/></svg>)", drawn },
        { "a thin drawing", svgDrawingDocument (R"(<rect width="100000" height="0.01"/>)"), drawn },
        { "a picture from a file", svgDrawingDocument (R"(<image width="4" height="4" xlink:href="/etc/hostname"/>)"), "it links a picture from outside the file" },
        { "a picture from a file, named in capitals",
            svgDrawingDocument (R"(<use xlink:href="#i"/><IMAGE id="i" width="4" height="4" href="file:///dev/zero"/>)"), "it links a picture from outside the file" },
        { "a picture from an address", svgDrawingDocument (R"(<feImage xlink:href="https://example.com/a.png"/>)"), "it links a picture from outside the file" },
        { "an SVG document embedded as a picture",
            svgDrawingDocument (R"(<image width="4" height="4" xlink:href="data:image/svg+xml;base64,PHN2Zy8+"/>)"), "an embedded picture that is not PNG or JPEG" },
        { "an embedded picture too large", svgDrawingDocument (R"(<image width="4" height="4" xlink:href=")" + svgDrawingPng (2049) + R"("/>)"), "more than 2048 on a side" },
        { "an embedded picture of unknown size", svgDrawingDocument (R"(<image width="4" height="4" xlink:href="data:image/png;base64,AAAA"/>)"), "an embedded picture of unknown size" },
        { "entities", R"(<!DOCTYPE svg [<!ENTITY a "aaaa">]><svg xmlns="http://www.w3.org/2000/svg">&a;</svg>)", "not read as XML" },
        { "not SVG", "<html/>", "librsvg: \"" },
        { "an element in an element after text", svgDrawingDocument ("<text y=\"9\">a<tspan>b<tspan/></tspan></text>"), drawn },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String refusal;
        const auto image = svgDrawingOf (c.document, 216, 216, refusal);

        if (c.expected == nullptr)
        {
            EXPECT_FALSE (image.isValid());
            EXPECT_TRUE (refusal.isNotEmpty());
        }
        else if (*c.expected == 0)
        {
            EXPECT_EQ (refusal, juce::String());
            EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (216, 216));
        }
        else
        {
            EXPECT_FALSE (image.isValid());
            EXPECT_TRUE (refusal.contains (c.expected)) << refusal;
        }
    }
}

TEST (SvgDrawing, OutputSizesBeyondTheLimitsAreRefused)
{
    const auto document = svgDrawingDocument (R"(<rect width="16" height="16"/>)");
    for (const auto size : { juce::Point<int> (0, 16), juce::Point<int> (16, -1), juce::Point<int> (PictureLimits::maxSide + 1, 16) })
    {
        juce::String refusal;
        EXPECT_FALSE (svgDrawingOf (document, size.x, size.y, refusal).isValid());
        EXPECT_TRUE (refusal.startsWith ("asked to draw it at ")) << refusal;
    }
}

// librsvg's own words, which may repeat what the document holds, are quoted
// with every control character escaped.
TEST (SvgDrawing, LibrsvgsReasonsAreQuotedForTheLog)
{
    juce::String refusal;
    EXPECT_FALSE (svgDrawingOf ("<x:svg xmlns:x=\"urn:a&#9;b\"/>", 16, 16, refusal).isValid());
    ASSERT_TRUE (refusal.startsWith ("librsvg: \"")) << refusal;
    EXPECT_TRUE (refusal.contains ("urn:a\\x09b")) << refusal;
    EXPECT_TRUE (refusal.endsWithChar ('"')) << refusal;
    for (auto c : refusal)
        EXPECT_GE ((int) c, 0x20) << refusal;
}

// A long message is cut to the module's buffer, at times inside a character
// of the document that librsvg repeats: the reason is still whole text.
TEST (SvgDrawing, ALongReasonCutInsideACharacterIsStillText)
{
    juce::String euros;
    for (int i = 0; i < 300; ++i)
        euros << juce::String::fromUTF8 ("\xe2\x82\xac");

    for (const juce::String pad : { "", "a", "aa" })
    {
        juce::String refusal;
        EXPECT_FALSE (svgDrawingOf ("<x:svg xmlns:x=\"urn:" + pad + euros + "\"/>", 16, 16, refusal).isValid());
        EXPECT_TRUE (refusal.startsWith ("librsvg: \"")) << refusal;
        EXPECT_TRUE (refusal.containsChar (0x20ac)) << refusal;
    }
}

// Drawn as rsvg-convert draws the same document at the same size, pixel for
// pixel within rounding: the document librsvg is given is the one read here.
TEST (SvgDrawing, DocumentsAreDrawnAsRsvgConvertDrawsThem)
{
    testing_support::TempFolder folder;

    struct SvgDrawingComparison
    {
        const char* name;
        juce::String document;
        juce::Point<int> size;
    };

    const SvgDrawingComparison cases[] {
        { "a flag with linked stars",
            svgDrawingDocument (R"svg(<rect width="3000" height="2000" fill="#d52b1e"/><g transform="translate(1500 1000) scale(180)" fill="#ffde00">)svg"
                                R"svg(<path id="star" d="M 0 -1 L 0.588 0.809 L -0.951 -0.309 L 0.951 -0.309 L -0.588 0.809 Z"/>)svg"
                                R"svg(<use xlink:href="#star" x="-3" y="-2"/><use xlink:href="#star" transform="translate(3 -2) rotate(20)"/></g>)svg",
                R"(viewBox="0 0 3000 2000")"),
            { 96, 64 } },
        { "a linked group",
            svgDrawingDocument (R"svg(<defs><g id="g" fill="#208040"><rect width="4" height="4"/><circle cx="8" cy="2" r="2" fill="#c03020"/></g></defs>)svg"
                                R"svg(<use xlink:href="#g" x="2" y="3"/><use xlink:href="#g" transform="rotate(30 8 8)" opacity="0.5"/>)svg"),
            { 64, 64 } },
        { "an open path filled and stroked",
            svgDrawingDocument (R"svg(<path d="M2 14 C 4 2, 8 2, 14 12" fill="#3060a0" stroke="#e0a020" stroke-width="1.5"/>)svg"),
            { 48, 48 } },
        { "a gradient from a style sheet",
            svgDrawingDocument (R"svg(<style>.a{fill:url(#g)}</style><linearGradient id="g"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue" stop-opacity="0.4"/></linearGradient>)svg"
                                R"svg(<rect class="a" x="1" y="1" width="14" height="14" rx="3"/>)svg"),
            { 40, 40 } },
        { "an embedded picture", svgDrawingDocument (R"(<image x="2" y="2" width="12" height="12" xlink:href=")" + svgDrawingPng (6) + R"("/>)"), { 32, 32 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto source = folder.get().getChildFile ("drawing.svg");
        const auto drawnByRsvgConvert = folder.get().getChildFile ("drawing.png");
        ASSERT_TRUE (source.replaceWithText (c.document));
        drawnByRsvgConvert.deleteFile();

        juce::ChildProcess convert;
        ASSERT_TRUE (convert.start (juce::StringArray { "rsvg-convert", "-w", juce::String (c.size.x), "-h", juce::String (c.size.y),
            "-o", drawnByRsvgConvert.getFullPathName(), source.getFullPathName() }));
        const auto convertOutput = convert.readAllProcessOutput();
        ASSERT_TRUE (convert.waitForProcessToFinish (60000)) << convertOutput;
        ASSERT_EQ (convert.getExitCode(), 0u) << convertOutput;

        juce::MemoryBlock png;
        ASSERT_TRUE (drawnByRsvgConvert.loadFileAsData (png));
        const auto expected = platform::ImageFormats::loadFrom (png.getData(), png.getSize());
        ASSERT_EQ (expected.getBounds(), juce::Rectangle<int> (c.size.x, c.size.y));

        juce::String refusal;
        const auto image = PictureLimits::loadSvg (source, c.size.x, c.size.y, refusal);
        ASSERT_EQ (refusal, juce::String());
        ASSERT_EQ (image.getBounds(), expected.getBounds());

        int different = 0, drawn = 0;
        for (int y = 0; y < c.size.y; ++y)
        {
            for (int x = 0; x < c.size.x; ++x)
            {
                const auto a = image.getPixelAt (x, y);
                const auto b = expected.getPixelAt (x, y);
                drawn += a.getAlpha() > 0;
                different += std::abs (a.getAlpha() - b.getAlpha()) > 2 || std::abs (a.getRed() - b.getRed()) > 2
                             || std::abs (a.getGreen() - b.getGreen()) > 2 || std::abs (a.getBlue() - b.getBlue()) > 2;
            }
        }
        EXPECT_EQ (different, 0);
        EXPECT_GT (drawn, 0) << "nothing drawn";
    }
}

// Drawn at the document's own proportions when asked to shrink, as the
// plug-in header asks.
TEST (SvgDrawing, AShrunkDrawingKeepsTheDocumentsProportions)
{
    juce::String refusal;
    const auto document = svgDrawingDocument (R"(<rect width="40" height="10" fill="#c03020"/>)", R"(viewBox="0 0 40 10")");
    const auto image = PictureLimits::drawSvg (document.toRawUTF8(), document.getNumBytesAsUTF8(), 200, 100, refusal, true);
    ASSERT_EQ (refusal, juce::String());
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (200, 50));
    EXPECT_EQ (image.getPixelAt (199, 49), juce::Colour (0xffc03020));
}

} // namespace
