#include <gtest/gtest.h>

#include "platform/ImageFormats.h"
#include "platform/LocaleEnvironment.h"
#include "platform/PictureLimits.h"
#include "platform/ProgramProtection.h"
#include "platform/SvgDrawing.h"
#include "platform/SvgDrawingProcess.h"
#include "platform/SvgDrawingReply.h"
#include "platform/svgdraw/SvgDrawProtocol.h"
#include "tests/support/RsvgConvertDrawing.h"
#include "tests/support/ScopedLocaleVariables.h"
#include "tests/support/ScopedRaceHook.h"
#include "tests/support/ScopedThread.h"
#include "tests/support/SvgDrawingStandIn.h"
#include "tests/support/TestHelpers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// SVG documents from outside, bounded and then drawn with librsvg in the
// drawing process beside the program (platform/SvgDrawing).

namespace
{
/** Starts this runner again as the stand-in the argument names, its
    standard output a pipe whose reading end is given back: 0, or why it
    did not start (then nothing is left open). */
int svgSpawnStandIn (const char* standInArgument, pid_t& program, int& reportEnd)
{
    int report[2];
    if (::pipe2 (report, O_CLOEXEC) != 0)
        return errno;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawn_file_actions_adddup2 (&actions, report[1], STDOUT_FILENO);
    std::string runner = "/proc/self/exe", argument = standInArgument;
    char* const arguments[] = { runner.data(), argument.data(), nullptr };
    const auto spawned = ::posix_spawn (&program, runner.c_str(), &actions, nullptr, arguments, environ);
    ::posix_spawn_file_actions_destroy (&actions);
    ::close (report[1]);
    if (spawned != 0)
        ::close (report[0]);
    else
        reportEnd = report[0];
    return spawned;
}

using platform::PictureLimits;

juce::String svgDrawingDocument (const juce::String& inside, const juce::String& root = R"(viewBox="0 0 16 16")")
{
    return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )" + root + ">" + inside + "</svg>";
}

/** A JPEG picture of the side, colours running across it, as an SVG
    document embeds it: its colour is kept at a quarter of its pixels, which
    decoders fill in each their own way. */
juce::String spEmbeddedJpeg (int side)
{
    juce::Image picture (juce::Image::RGB, side, side, true);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            picture.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 255 / side), (juce::uint8) (y * 255 / side), (juce::uint8) ((x + y) % 2 * 255)));
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.6f);
    jpeg.writeImageToStream (picture, out);
    return "data:image/jpeg;base64," + juce::Base64::toBase64 (out.getData(), out.getDataSize());
}

juce::Image svgDrawingOf (const juce::String& document, int width, int height, juce::String& refusal)
{
    return PictureLimits::drawSvg (document.toRawUTF8(), document.getNumBytesAsUTF8(), width, height, refusal);
}

// Documents that JUCE's SVG reader crashed on, computed out of range on,
// or took minutes over: each is drawn or refused with a reason, and what
// the program itself refuses is refused before anything is drawn.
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
    // Left to the drawing process, which draws it or refuses it within its
    // time: a picture of the size asked, or a reason.
    const char* const drawnOrRefused = nullptr;

    struct SvgDrawingCase
    {
        const char* name;
        juce::String document;
        const char* expected; // "": drawn; null: drawn or refused; else the refusal holds it
    };

    const SvgDrawingCase cases[] {
        { "a link to an id that the link itself has too",
            R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><g><g id="a"/></g><use id="a" xlink:href="#a"/></svg>)",
            drawnOrRefused },
        { "a huge transform of a long path named twice",
            R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><g><g id="p"/></g><path id="p" d="M0 0 L100000 0 L100000 100000 Z"/>)"
            R"svg(<use xlink:href="#p" transform="matrix(30000 30000 -30000 30000 5 5)"/></svg>)svg",
            drawn },
        { "linked text with a tspan",
            svgDrawingDocument (R"svg(<defs><text id="t" font-size="9000000"><tspan x="1" y="900000">Far</tspan></text></defs><g transform="scale(30000)"><use xlink:href="#t"/></g>)svg"),
            drawnOrRefused },
        { "linked text placed by an ancestor",
            svgDrawingDocument (R"svg(<defs><g id="g" x="900000" y="900000"><text font-size="90000">Far</text></g></defs><use xlink:href="#g" transform="scale(30000)"/>)svg"),
            drawnOrRefused },
        { "small text made huge by a transform", svgDrawingDocument (R"svg(<g transform="scale(30000)"><text font-size="16"><tspan>Far</tspan> </text></g>)svg"), drawnOrRefused },
        { "text made huge by relative sizes", svgDrawingDocument (R"svg(<text font-size="16"><tspan font-size="1000em"><tspan font-size="1000%">Far</tspan> </tspan></text>)svg"), drawnOrRefused },
        { "text made huge by a tiny view box",
            R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 0.0001 0.0001"><text font-size="0.00001"><tspan>Far</tspan> </text></svg>)svg",
            drawnOrRefused },
        { "one long path shown 200 times", longDocument, drawnOrRefused },
        { "a chain of ten links", svgDrawingDocument (chain), drawnOrRefused },
        { "two links round", svgDrawingDocument (R"(<use id="a" xlink:href="#b"/><use id="b" xlink:href="#a"/>)"), drawnOrRefused },
        { "a clip path clipped by itself", svgDrawingDocument (R"svg(<clipPath id="c"><g><rect width="2" height="2" clip-path="url(#c)"/></g></clipPath><rect width="4" height="4" clip-path="url(#c)"/>)svg"), drawnOrRefused },
        { "links that double at every level", svgDrawingDocument (doubling), drawnOrRefused },
        { "a style sheet read for every element",
            svgDrawingDocument ("<style>" + juce::String::repeatedString (".b{fill:red}", 10000) + "</style>"
                                + juce::String::repeatedString (R"(<rect class="a" width="4" height="4"/>)", 2000)),
            drawnOrRefused },
        { "a long transform", svgDrawingDocument (R"(<rect width="4" height="4" transform=")" + juce::String::repeatedString ("a() ", 200000) + R"("/>)"), drawnOrRefused },
        { "markers at every point of a long path",
            svgDrawingDocument (R"svg(<marker id="m"><path d="M0 0 L1 1 L2 0 Z"/></marker><path marker-mid="url(#m)" d="M0 0)svg"
                                + juce::String::repeatedString (" L1 1 L2 2", 2000) + R"("/>)"),
            drawnOrRefused },
        { "a blur far wider than the picture", svgDrawingDocument (R"svg(<filter id="f"><feGaussianBlur stdDeviation="100000"/></filter><rect width="16" height="16" filter="url(#f)"/>)svg"), drawnOrRefused },
        { "turbulence of many octaves", svgDrawingDocument (R"svg(<filter id="f"><feTurbulence baseFrequency="0.05" numOctaves="100000"/></filter><rect width="16" height="16" filter="url(#f)"/>)svg"), drawnOrRefused },
        { "a large convolution", svgDrawingDocument (R"svg(<filter id="f"><feConvolveMatrix order="50"/></filter><rect width="16" height="16" filter="url(#f)"/>)svg"), drawnOrRefused },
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
        { "an embedded picture too large", svgDrawingDocument (R"(<image width="4" height="4" xlink:href=")" + testing_support::embeddedTestPng (2049) + R"("/>)"), "more than 2048 on a side" },
        { "an embedded picture of unknown size", svgDrawingDocument (R"(<image width="4" height="4" xlink:href="data:image/png;base64,iVBORw0KGgo="/>)"), "an embedded picture of unknown size" },
        { "a GIF embedded as PNG", svgDrawingDocument (R"(<image width="4" height="4" xlink:href="data:image/png;base64,R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs="/>)"), "an embedded picture whose bytes are not PNG or JPEG" },
        { "a BMP embedded as JPEG", svgDrawingDocument (R"(<image width="4" height="4" xlink:href="data:image/jpeg;base64,Qk06AAAAAAAAADYAAAAoAAAAAQAAAAEAAAABABgAAAAAAAQAAAAAAAAAAAAAAAAAAAAAAAAAAAD/AA=="/>)"), "an embedded picture whose bytes are not PNG or JPEG" },
        { "an icon embedded as PNG", svgDrawingDocument (R"(<image width="4" height="4" xlink:href="data:image/png;base64,AAABAAEAAQEAAAEAIAAwAAAAFgAAAA=="/>)"), "an embedded picture whose bytes are not PNG or JPEG" },
        { "an embedded picture in broken base64", svgDrawingDocument (R"(<image width="4" height="4" xlink:href="data:image/png;base64,iVBO=Rw0KGgo"/>)"), "an embedded picture that is not PNG or JPEG in base64" },
        { "entities", R"(<!DOCTYPE svg [<!ENTITY a "aaaa">]><svg xmlns="http://www.w3.org/2000/svg">&a;</svg>)", drawn },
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
            if (image.isValid())
                EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (216, 216));
            else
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
// pixel within rounding, lengths in inches and the units made of them at 96
// to the inch as it draws them.
TEST (SvgDrawing, DocumentsAreDrawnAsRsvgConvertDrawsThem)
{
    testing_support::TempFolder folder;
    const testing_support::ScopedSvgTimeLimit scopedLimit (std::chrono::seconds (10));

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
        { "an embedded picture", svgDrawingDocument (R"(<image x="2" y="2" width="12" height="12" xlink:href=")" + testing_support::embeddedTestPng (6) + R"("/>)"), { 32, 32 } },
        { "an embedded JPEG, decoded as librsvg decodes it",
            svgDrawingDocument (R"(<image x="1" y="1" width="14" height="14" xlink:href=")" + spEmbeddedJpeg (40) + R"("/>)"), { 64, 64 } },
        { "touching text spans, in fonts found with no environment",
            svgDrawingDocument (R"svg(<text x="2" y="20" font-family="sans-serif" font-size="16"><tspan>Fl</tspan><tspan fill="#c03020">at</tspan></text>)svg", R"(viewBox="0 0 40 24")"),
            { 80, 48 } },
        { "an inch among pixels",
            svgDrawingDocument (R"svg(<rect width="1in" height="0.5in" fill="#2060a0"/><rect y="60" width="2.54cm" height="6pc" fill="#c03020"/>)svg"
                                R"svg(<rect x="100" width="72pt" height="25.4mm" fill="#208040"/><rect x="100" y="100" width="90" height="90"/>)svg",
                R"(width="200" height="200")"),
            { 200, 200 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Image expected;
        ASSERT_NO_FATAL_FAILURE (testing_support::drawWithRsvgConvert (c.document, c.size, folder.get(), expected));

        juce::String refusal;
        const auto image = platform::SvgDrawing::draw (c.document.toRawUTF8(), c.document.getNumBytesAsUTF8(), c.size.x, c.size.y, false, refusal);
        ASSERT_EQ (refusal, juce::String());
        ASSERT_EQ (image.getBounds(), expected.getBounds());

        const auto difference = testing_support::pixelDifferenceOf (image, expected);
        EXPECT_EQ (difference.different, 0);
        EXPECT_GT (difference.drawn, 0) << "nothing drawn";
    }
}

// Drawn at the document's own proportions when asked to shrink, as the
// plug-in header asks: its view box's, unless its own width and height say
// otherwise.
TEST (SvgDrawing, AShrunkDrawingKeepsTheDocumentsProportions)
{
    struct SdShrinkCase
    {
        const char* name;
        juce::String document;
        juce::Point<int> area, drawn;
    };

    const SdShrinkCase cases[] {
        { "a view box", svgDrawingDocument (R"(<rect width="40" height="10" fill="#c03020"/>)", R"(viewBox="0 0 40 10")"), { 200, 100 }, { 200, 50 } },
        { "a square view box in a 4:3 picture",
            svgDrawingDocument (R"(<rect x="-85.333" width="682.667" height="512" fill="#c03020"/>)", R"(width="640" height="480" viewBox="0 0 512 512")"),
            { 368, 368 }, { 368, 276 } },
        { "a view box with a relative height", svgDrawingDocument (R"(<rect width="40" height="10" fill="#c03020"/>)", R"(width="640" height="100%" viewBox="0 0 40 10")"), { 200, 100 }, { 200, 50 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String refusal;
        const auto image = PictureLimits::drawSvg (c.document.toRawUTF8(), c.document.getNumBytesAsUTF8(), c.area.x, c.area.y, refusal, true);
        ASSERT_EQ (refusal, juce::String());
        EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (c.drawn.x, c.drawn.y));
        EXPECT_EQ (image.getPixelAt (0, 0), juce::Colour (0xffc03020));
        EXPECT_EQ (image.getPixelAt (c.drawn.x - 1, c.drawn.y - 1), juce::Colour (0xffc03020));
    }
}

juce::Image svgProcessDraw (const juce::String& document, int width, int height, juce::String& refusal)
{
    return platform::SvgDrawing::draw (document.toRawUTF8(), document.getNumBytesAsUTF8(), width, height, false, refusal);
}

const juce::String svgProcessSquare = svgDrawingDocument (R"svg(<rect width="16" height="16" fill="#c03020"/>)svg");

juce::String svgProcessBase64 (const juce::String& text)
{
    return juce::Base64::toBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// Documents that ended the program in librsvg (a panic on text laid out at
// millions of pixels, or on a drawing area that rounds to nothing) or took
// seconds and gigabytes: given to the drawing process as written, each ends
// within the limit in a picture or a refusal with a reason, and the next
// document is drawn.
TEST (SvgDrawing, HostileDocumentsEndWithinTheLimitInAPictureOrARefusal)
{
    const std::chrono::seconds limit (1);
    const testing_support::ScopedSvgTimeLimit scopedLimit (limit);
    const juce::String farText = R"svg(<text y="10" font-size="16">Far</text>)svg";
    const auto hugeTextDocument = svgDrawingDocument (R"svg(<text id="t" y="10" transform="scale(30000)">Far</text>)svg");
    const juce::String symbol = R"svg(<symbol id="s" viewBox="0 0 1 1"><text y="1" font-size="1">Far</text></symbol>)svg";
    const juce::String blur = R"svg(<filter id="f"><feGaussianBlur stdDeviation="3"/></filter>)svg";

    struct SvgProcessHostileCase
    {
        const char* name;
        juce::String document;
        juce::Point<int> size;
    };

    const SvgProcessHostileCase cases[] {
        { "numbers run together in a transform", svgDrawingDocument (R"svg(<g transform="scale(1-30000)">)svg" + farText + "</g>"), { 216, 216 } },
        { "a symbol used at inches", svgDrawingDocument (symbol + R"svg(<use xlink:href="#s" width="100000in" height="100000in"/>)svg"), { 216, 216 } },
        { "a symbol used at ems", svgDrawingDocument (symbol + R"svg(<use xlink:href="#s" width="1000000em" height="1000000em"/>)svg"), { 216, 216 } },
        { "a nested view at picas", svgDrawingDocument (R"svg(<svg width="100000pc" height="100000pc" viewBox="0 0 1 1"><text y="1" font-size="1">Far</text></svg>)svg"), { 216, 216 } },
        { "a use moved in inches", svgDrawingDocument (R"svg(<defs><g id="g">)svg" + farText + R"svg(</g></defs><use xlink:href="#g" x="-1in" transform="scale(30000)"/>)svg"), { 216, 216 } },
        { "text in a clip path of the bounding box",
            svgDrawingDocument (R"svg(<clipPath id="c" clipPathUnits="objectBoundingBox"><text y="1" font-size="1" transform="scale(30000)">Far</text></clipPath>)svg"
                                R"svg(<rect width="16" height="16" clip-path="url(#c)"/>)svg"),
            { 216, 216 } },
        { "a comment in a property's name", svgDrawingDocument (R"svg(<text y="10" style="transform/**/:scale(30000)">Far</text>)svg"), { 216, 216 } },
        { "an escape in a style sheet's property", svgDrawingDocument (R"svg(<style>text{tr\61nsform:scale(30000)}</style>)svg" + farText), { 216, 216 } },
        { "a data: document used", svgDrawingDocument (R"svg(<use xlink:href="data:image/svg+xml;base64,)svg" + svgProcessBase64 (hugeTextDocument) + R"svg(#t"/>)svg"), { 216, 216 } },
        { "a data: style sheet imported", svgDrawingDocument (R"svg(<style>@import url("data:text/css,text{transform:scale(30000)}");</style>)svg" + farText), { 216, 216 } },
        { "tiny dashes on long lines",
            svgDrawingDocument (R"svg(<path d="M0 0 L100000 100000 M0 100000 L100000 0" stroke="#000" stroke-dasharray="0.001"/>)svg", R"svg(viewBox="0 0 100000 100000")svg"),
            { 216, 216 } },
        { "a pattern tile of 2000 units",
            svgDrawingDocument (R"svg(<pattern id="p" width="2000" height="2000" patternUnits="userSpaceOnUse"><circle cx="1000" cy="1000" r="900"/></pattern>)svg"
                                R"svg(<rect width="16000" height="16000" fill="url(#p)" transform="scale(0.001)"/><rect width="16000" height="16000" fill="url(#p)"/>)svg",
                R"svg(viewBox="0 0 16000 16000")svg"),
            { 1024, 1024 } },
        { "2,300 blurs in one filter property", svgDrawingDocument (R"svg(<rect width="16" height="16" filter=")svg" + juce::String::repeatedString ("blur(3) ", 2300) + R"svg("/>)svg"), { 216, 216 } },
        { "250 nested blurred groups",
            svgDrawingDocument (blur + juce::String::repeatedString (R"svg(<g filter="url(#f)">)svg", 250) + R"svg(<rect width="16" height="16"/>)svg" + juce::String::repeatedString ("</g>", 250)),
            { 216, 216 } },
        { "a filter in a view box that rounds to nothing",
            svgDrawingDocument (blur + R"svg(<rect width="1E18" height="1" filter="url(#f)"/>)svg", R"svg(viewBox="0 0 1E18 1")svg"), { 216, 216 } },
        { "a mask in a view box that rounds to nothing",
            svgDrawingDocument (R"svg(<mask id="m"><rect width="1E18" height="1" fill="#fff"/></mask><rect width="1E18" height="1" mask="url(#m)"/>)svg", R"svg(viewBox="0 0 1E18 1")svg"),
            { 216, 216 } },
        { "a view box of 6E20 x 540",
            svgDrawingDocument (R"svg(<filter id="o"><feOffset dx="1"/></filter><rect width="6E20" height="540" filter="url(#o)"/>)svg" + farText, R"svg(viewBox="0 0 6E20 540")svg"),
            { 400, 300 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String refusal;
        const auto started = std::chrono::steady_clock::now();
        const auto image = svgProcessDraw (c.document, c.size.x, c.size.y, refusal);
        const auto took = std::chrono::steady_clock::now() - started;

        EXPECT_EQ (image.isValid(), refusal.isEmpty()) << refusal;
        // A hang guard far above the limit, not a measure of speed: the limit
        // starts once the process is ready, which the first document waits for.
        EXPECT_LT (took, limit + std::chrono::seconds (30)) << refusal;

        juce::String next;
        EXPECT_TRUE (svgProcessDraw (svgProcessSquare, 16, 16, next).isValid()) << next;
    }
}

// A process that ends on a document (here killed as it is sent), whatever
// the signal, is waited for and started again: the document is refused saying so, and the
// pictures asked for meanwhile are drawn, by another process or the next one.
TEST (SvgDrawing, AProcessThatEndsOnADocumentIsReplacedForThoseWaiting)
{
    const testing_support::ScopedSvgTimeLimit scopedLimit (std::chrono::seconds (60));

    for (const int signal : { SIGABRT, SIGSEGV, SIGKILL })
    {
        SCOPED_TRACE (signal);
        juce::String refusal;
        ASSERT_TRUE (svgProcessDraw (svgProcessSquare, 8, 8, refusal).isValid()) << refusal;
        const auto first = platform::SvgDrawing::drawingProcessId();
        ASSERT_GT (first, 0);

        std::atomic<bool> killed { false };
        std::vector<juce::Image> waitingPictures (3);
        std::vector<juce::String> waitingRefusals (3);
        std::vector<testing_support::ScopedThread> waiting;
        {
            const testing_support::ScopedRaceHook hook ([&] (const char* step, const juce::String& detail)
                {
                    if (std::strcmp (step, "svg-draw-before-send") != 0 || killed.exchange (true))
                        return;
                    for (size_t i = 0; i < waitingPictures.size(); ++i)
                        waiting.emplace_back ([&, i]
                            {
                                waitingPictures[i] = svgProcessDraw (svgProcessSquare, 16, 16, waitingRefusals[i]);
                            });
                    ::kill ((pid_t) detail.getIntValue(), signal);
                });

            EXPECT_FALSE (svgProcessDraw (svgProcessSquare, 16, 16, refusal).isValid());
            EXPECT_EQ (refusal, "the SVG drawing process ended on it (signal " + juce::String (signal) + ")");
            for (auto& thread : waiting)
                thread.join();
        }

        for (size_t i = 0; i < waitingPictures.size(); ++i)
        {
            EXPECT_EQ (waitingRefusals[i], juce::String());
            EXPECT_EQ (waitingPictures[i].getPixelAt (8, 8), juce::Colour (0xffc03020));
        }
        EXPECT_NE (platform::SvgDrawing::drawingProcessId(), first);
        EXPECT_GT (platform::SvgDrawing::drawingProcessId(), 0);
    }
}

// The program holds the time, counted as the process's own use of the
// processor: a document that runs on is refused at the limit as it was set
// (the clock given far longer, so that only that limit can end it), and a
// process that does not answer at all (here stopped as it is sent) at the
// limit on the clock; either process is killed and replaced.
TEST (SvgDrawing, ADocumentPastTheTimeLimitIsRefusedAndTheProcessReplaced)
{
    const auto endless = svgDrawingDocument (R"svg(<filter id="f"><feTurbulence baseFrequency="0.05" numOctaves="100000"/></filter><rect width="16" height="16" filter="url(#f)"/>)svg");
    using std::chrono::milliseconds;

    struct SvgProcessLateCase
    {
        const char* name;
        milliseconds limit, clock;
        bool stop;
        const char* expected;
    };
    const SvgProcessLateCase cases[] {
        { "running on", milliseconds (1000), std::chrono::minutes (10), false, "took more than 1 s of processor time" },
        { "running on under a shorter limit", milliseconds (250), std::chrono::minutes (10), false, "took more than 0.25 s of processor time" },
        { "stopped", milliseconds (250), milliseconds (1500), true, "did not answer within 1.5 s" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const testing_support::ScopedSvgTimeLimit scopedLimit (c.limit, c.clock);
        juce::String refusal;
        ASSERT_TRUE (svgProcessDraw (svgProcessSquare, 8, 8, refusal).isValid()) << refusal;
        const auto ended = platform::SvgDrawing::drawingProcessId();
        {
            const testing_support::ScopedRaceHook hook ([&c] (const char* step, const juce::String& detail)
                {
                    if (c.stop && std::strcmp (step, "svg-draw-before-send") == 0)
                        ::kill ((pid_t) detail.getIntValue(), SIGSTOP);
                });
            EXPECT_FALSE (svgProcessDraw (c.stop ? svgProcessSquare : endless, 216, 216, refusal).isValid());
            EXPECT_EQ (refusal, c.expected);
        }
        EXPECT_NE (::kill (ended, 0), 0) << "the process was not ended and waited for";
        EXPECT_TRUE (svgProcessDraw (svgProcessSquare, 16, 16, refusal).isValid()) << refusal;
    }
}

// Without a limit set on the clock, it is several times the time limit.
TEST (SvgDrawing, TheClockAllowsSeveralTimesTheTimeLimit)
{
    using std::chrono::milliseconds;
    for (const auto& [limit, clock] : { std::pair<milliseconds, milliseconds> { milliseconds (1000), milliseconds (5000) },
             { milliseconds (250), milliseconds (5000) }, { milliseconds (60000), milliseconds (300000) } })
    {
        const testing_support::ScopedSvgTimeLimit scopedLimit (limit);
        EXPECT_EQ (platform::SvgDrawing::clockLimit(), clock);
    }
}

// A machine whose every core is busy holds the process back without using
// its time: here it is stopped as the document is sent and let go only once
// three times the limit has passed on the clock, and the document is still
// drawn, by the same process.
TEST (SvgDrawing, AProcessHeldBackPastTheLimitOnTheClockStillDraws)
{
    // The clock's limit only guards against a hang here: the process must
    // draw once let go, however busy the machine.
    const std::chrono::milliseconds limit (250);
    const testing_support::ScopedSvgTimeLimit scopedLimit (limit, std::chrono::minutes (2));
    juce::String refusal;
    ASSERT_TRUE (svgProcessDraw (svgProcessSquare, 8, 8, refusal).isValid()) << refusal;
    const auto held = platform::SvgDrawing::drawingProcessId();

    juce::Image image;
    {
        testing_support::ScopedThread letGo;
        const testing_support::ScopedRaceHook hook ([&] (const char* step, const juce::String& detail)
            {
                if (std::strcmp (step, "svg-draw-before-send") != 0 || letGo.joinable())
                    return;
                const auto pid = (pid_t) detail.getIntValue();
                ::kill (pid, SIGSTOP);
                letGo = testing_support::ScopedThread ([pid, limit]
                    {
                        std::this_thread::sleep_for (limit * 3);
                        ::kill (pid, SIGCONT);
                    });
            });
        image = svgProcessDraw (svgProcessSquare, 16, 16, refusal);
        letGo.join();
    }

    EXPECT_EQ (refusal, juce::String());
    EXPECT_EQ (image.getPixelAt (8, 8), juce::Colour (0xffc03020));
    EXPECT_EQ (platform::SvgDrawing::drawingProcessId(), held);
}

std::vector<char> svgReplyBytes (uint32_t kind, int width, int height, uint32_t length, size_t following)
{
    const quelm_svg_reply reply { kind, width, height, length };
    std::vector<char> bytes (sizeof (reply) + following, 7);
    std::memcpy (bytes.data(), &reply, sizeof (reply));
    return bytes;
}

// The reply is outside input: only a picture of the size asked is taken, and
// no size is trusted before it is checked, against what was asked and
// against the memory file the pixels are in.
TEST (SvgDrawing, RepliesAreReadOnlyAtTheSizeAsked)
{
    using Status = platform::SvgDrawingReply::Status;

    struct SvgReplyCase
    {
        const char* name;
        std::vector<char> bytes;
        bool shrink;
        Status status;
        const char* refusal;
        size_t pixelFileSize = 48;
    };

    auto refusalBytes = svgReplyBytes (QUELM_SVG_REPLY_REFUSED, 0, 0, 7, 0);
    for (const char c : std::string ("no \xe2\x82\xac\n"))
        refusalBytes.push_back (c);

    auto cutReply = svgReplyBytes (QUELM_SVG_REPLY_PICTURE, 4, 3, 0, 0);
    cutReply.pop_back();

    const SvgReplyCase cases[] {
        { "the size asked", svgReplyBytes (QUELM_SVG_REPLY_PICTURE, 4, 3, 0, 0), false, Status::drawn, "" },
        { "smaller when shrinking", svgReplyBytes (QUELM_SVG_REPLY_PICTURE, 4, 1, 0, 0), true, Status::drawn, "" },
        { "a refusal", refusalBytes, false, Status::refused, "librsvg: \"no \xe2\x82\xac\\x0a\"" },
        { "wider", svgReplyBytes (QUELM_SVG_REPLY_PICTURE, 5, 3, 0, 0), false, Status::malformed, "the SVG drawing process replied with a picture of 5 x 3 for 4 x 3" },
        { "smaller", svgReplyBytes (QUELM_SVG_REPLY_PICTURE, 4, 2, 0, 0), false, Status::malformed, "a picture of 4 x 2 for 4 x 3" },
        { "larger when shrinking", svgReplyBytes (QUELM_SVG_REPLY_PICTURE, 4, 4, 0, 0), true, Status::malformed, "a picture of 4 x 4 for 4 x 3" },
        { "empty when shrinking", svgReplyBytes (QUELM_SVG_REPLY_PICTURE, 0, 3, 0, 0), true, Status::malformed, "a picture of 0 x 3" },
        { "of a size no memory holds", svgReplyBytes (QUELM_SVG_REPLY_PICTURE, -2147483647 - 1, 2147483647, 0, 0), true, Status::malformed, "a picture of -2147483648 x 2147483647" },
        { "beyond the memory file", svgReplyBytes (QUELM_SVG_REPLY_PICTURE, 4, 3, 0, 0), false, Status::malformed, "a picture of 4 x 3 beyond its memory file of 47 bytes", 47 },
        { "with no memory file", svgReplyBytes (QUELM_SVG_REPLY_PICTURE, 4, 1, 0, 0), true, Status::malformed, "beyond its memory file of 0 bytes", 0 },
        { "a reason longer than any", svgReplyBytes (QUELM_SVG_REPLY_REFUSED, 0, 0, 0xffffffffu, 16), false, Status::malformed, "with a reason of 4294967295 bytes" },
        { "another kind", svgReplyBytes (QUELM_SVG_REPLY_READY, 4, 3, 0, 48), false, Status::malformed, "with a message of kind 1" },
        { "a reply cut short", cutReply, false, Status::unfinished, "" },
        { "a reason cut short", svgReplyBytes (QUELM_SVG_REPLY_REFUSED, 0, 0, 9, 8), false, Status::unfinished, "" },
        { "nothing", {}, false, Status::unfinished, "" },
        { "a picture without alpha", svgReplyBytes (QUELM_SVG_REPLY_PICTURE, 4, 3, 1, 0), true, Status::drawn, "" },
        // Three bytes a pixel without alpha, rows with no gap.
        { "a picture without alpha in exactly its bytes", svgReplyBytes (QUELM_SVG_REPLY_PICTURE, 4, 3, 1, 0), true, Status::drawn, "", 36 },
        { "a picture without alpha beyond the memory file", svgReplyBytes (QUELM_SVG_REPLY_PICTURE, 4, 3, 1, 0), true, Status::malformed, "a picture of 4 x 3 beyond its memory file of 35 bytes", 35 },
        { "a larger memory file asked for", svgReplyBytes (QUELM_SVG_REPLY_LARGER, 4, 3, 0, 0), true, Status::larger, "", 47 },
        { "a larger memory file asked for a picture it holds", svgReplyBytes (QUELM_SVG_REPLY_LARGER, 4, 3, 0, 0), true, Status::malformed, "a picture of 4 x 3 needs more than its memory file of 48 bytes" },
        { "a larger memory file asked for a picture larger than asked", svgReplyBytes (QUELM_SVG_REPLY_LARGER, 5, 3, 0, 0), true, Status::malformed, "a picture of 5 x 3 for 4 x 3" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Exactly the size the reply is judged by, so that a read past it is
        // the address sanitizer's finding.
        std::vector<unsigned char> pixelFile (c.pixelFileSize, 7);
        size_t offset = 0;
        const auto outcome = platform::SvgDrawingReply::read ([&] (void* into, size_t bytes)
            {
                if (bytes > c.bytes.size() - offset)
                    return false;
                std::memcpy (into, c.bytes.data() + offset, bytes);
                offset += bytes;
                return true;
            },
            pixelFile.empty() ? nullptr : pixelFile.data(), pixelFile.size(), 4, 3, c.shrink);

        EXPECT_EQ (outcome.status, c.status);
        EXPECT_TRUE (outcome.refusal.contains (juce::String::fromUTF8 (c.refusal))) << outcome.refusal;
        EXPECT_EQ (outcome.image.isValid(), c.status == Status::drawn);
        if (outcome.image.isValid())
        {
            // Without alpha when the reply says so, as the decoder gave it.
            EXPECT_EQ (outcome.image.getFormat(), c.bytes[12] == 1 ? juce::Image::RGB : juce::Image::ARGB);
            const juce::Image::BitmapData pixels (outcome.image, juce::Image::BitmapData::readOnly);
            EXPECT_EQ (std::memcmp (pixels.getPixelPointer (3, 0), "\7\7\7\7", (size_t) pixels.pixelStride), 0) << "the pixels as sent";
        }
        if (c.status == Status::larger)
        {
            EXPECT_EQ (outcome.largerSize, juce::Point<int> (4, 3));
        }
    }
}

// The process's reason reaches the log that the user sends as support
// information: one line of printable characters at most 160 long, whatever
// the process sends, with every character that turns or hides the text
// around it escaped, so that it carries nothing out and shows what it holds.
TEST (SvgDrawing, AReasonIsLoggedAsOneShortLineOfPrintableCharacters)
{
    struct SvgReasonCase
    {
        const char* name;
        std::string reason;
        std::string logged;
    };

    const std::string quote = "librsvg: \"";
    const SvgReasonCase cases[] {
        { "a right-to-left override", "a\xe2\x80\xaegpj.exe", quote + "a\\u202egpj.exe\"" },
        { "isolates, marks and a byte order mark", "\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f\xef\xbb\xbf", quote + "\\u2066x\\u2069\\u200f\\ufeff\"" },
        { "line ends and terminal escapes", "one\xe2\x80\xa8two\r\n\x1b[2J\xc2\x85", quote + "one\\u2028two\\x0d\\x0a\\x1b[2J\\x85\"" },
        { "a tag character", "a\xf3\xa0\x80\x81", quote + "a\\ue0001\"" },
        { "the longest kept whole", std::string (160, 'k'), quote + std::string (160, 'k') + "\"" },
        { "over-long", std::string (1000, 'k'), quote + std::string (160, 'k') + "\"..." },
        { "an escape that would cross the cut", std::string (157, 'k') + "\x1b", quote + std::string (157, 'k') + "\"..." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto bytes = svgReplyBytes (QUELM_SVG_REPLY_REFUSED, 0, 0, (uint32_t) c.reason.size(), 0);
        bytes.insert (bytes.end(), c.reason.begin(), c.reason.end());
        size_t offset = 0;
        const auto outcome = platform::SvgDrawingReply::read ([&] (void* into, size_t size)
            {
                if (size > bytes.size() - offset)
                    return false;
                std::memcpy (into, bytes.data() + offset, size);
                offset += size;
                return true;
            },
            nullptr, 0, 4, 3, false);

        EXPECT_EQ (outcome.status, platform::SvgDrawingReply::Status::refused);
        EXPECT_EQ (outcome.refusal, juce::String::fromUTF8 (c.logged.c_str())) << outcome.refusal;
    }

    // From librsvg itself, which repeats what the document holds.
    juce::String refusal;
    EXPECT_FALSE (svgDrawingOf (R"(<x:svg xmlns:x="urn:a&#x202E;b&#x2067;"/>)", 16, 16, refusal).isValid());
    EXPECT_TRUE (refusal.contains ("urn:a\\u202eb\\u2067")) << refusal;
    EXPECT_FALSE (refusal.containsChar (0x202e) || refusal.containsChar (0x2067)) << refusal;
}

// Ends the drawing process and waits until it has ended, so that the next
// document starts a new one.
void CfEndDrawingProcess()
{
    const auto pid = (pid_t) platform::SvgDrawing::drawingProcessId();
    if (pid <= 0)
        return;
    ::kill (pid, SIGKILL);
    siginfo_t info {};
    while (::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR)
    {
    }
}

// librsvg chooses a <switch>'s child by systemLanguage from the user's
// locale as rsvg-convert does under the same one; not always the fallback.
TEST (SvgDrawing, SystemLanguageChoosesByTheUsersLocale)
{
    testing_support::TempFolder folder;
    const auto document = svgDrawingDocument (R"svg(<switch><rect systemLanguage="de" width="16" height="16" fill="#208040"/>)svg"
                                              R"svg(<rect systemLanguage="en" width="16" height="16" fill="#2040c0"/>)svg"
                                              R"svg(<rect width="16" height="16" fill="#c03020"/></switch>)svg");
    struct SvgLanguageCase
    {
        std::initializer_list<std::pair<const char*, const char*>> locale;
        juce::uint32 colour;
    };
    const SvgLanguageCase cases[] {
        { { { "LANG", "de_DE.UTF-8" } }, 0xff208040 },
        { { { "LANG", "en_GB.UTF-8" } }, 0xff2040c0 },
        { { { "LANG", "fr_FR.UTF-8" }, { "LC_MESSAGES", "de_AT.UTF-8" } }, 0xff208040 },
        { { { "LANG", "C" } }, 0xffc03020 },
        { { { "LANG", "../de_DE" } }, 0xffc03020 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.locale.begin()->second);
        const testing_support::ScopedLocaleVariables locale (c.locale);
        CfEndDrawingProcess();

        juce::String refusal;
        const auto image = svgProcessDraw (document, 16, 16, refusal);
        ASSERT_TRUE (image.isValid()) << refusal;
        EXPECT_EQ (image.getPixelAt (8, 8), juce::Colour (c.colour));

        juce::Image expected;
        ASSERT_NO_FATAL_FAILURE (testing_support::drawWithRsvgConvert (document, { 16, 16 }, folder.get(), expected));
        EXPECT_EQ (testing_support::pixelDifferenceOf (image, expected).different, 0);
    }
    CfEndDrawingProcess();
}

// The drawing process keeps nothing of this one but its socket and the
// locale, and once librsvg is ready, its filter refuses what drawing never
// needs and it reads nothing of the user's or of this process: not the home
// folder, not /etc/shadow even as root, not this process's memory. Fonts and
// an embedded picture still draw.
TEST (SvgDrawing, TheDrawingProcessIsConfined)
{
    juce::String refusal;
    ASSERT_TRUE (svgProcessDraw (svgProcessSquare, 8, 8, refusal).isValid()) << refusal;
    const juce::File proc ("/proc/" + juce::String (platform::SvgDrawing::drawingProcessId()));

    std::string locale;
    for (const auto& entry : platform::localeEnvironment())
        locale += entry + '\0';
    juce::MemoryBlock environment;
    proc.getChildFile ("environ").loadFileAsData (environment);
    EXPECT_EQ (std::string (static_cast<const char*> (environment.getData()), environment.getSize()), locale) << "no environment but the locale";
    EXPECT_EQ (proc.getChildFile ("cwd").getLinkedTarget().getFullPathName(), "/");
    juce::StringArray descriptors;
    for (const auto& entry : juce::RangedDirectoryIterator (proc.getChildFile ("fd"), false, "*", juce::File::findFilesAndDirectories))
        descriptors.add (entry.getFile().getFileName() + " " + entry.getFile().getLinkedTarget().getFileName().upToFirstOccurrenceOf (":", true, false));
    descriptors.sort (true);
    EXPECT_EQ (descriptors.joinIntoString (", "), "0 socket:, 3 memfd:") << "no descriptor of this process but its socket and memory file";

    juce::ChildProcess check;
    ASSERT_TRUE (check.start (juce::StringArray { platform::SvgDrawingProcess::programPath(), "--check-confinement" }));
    auto report = check.readAllProcessOutput();
    ASSERT_TRUE (check.waitForProcessToFinish (60000));
    EXPECT_EQ (check.getExitCode(), 0u) << report;

    // A debug build of JUCE names its version as it starts, before anything is confined.
    if (report.startsWith ("JUCE v"))
        report = report.fromFirstOccurrenceOf ("\n", false, false);

    const auto landlock = platform::ProgramProtection::landlockVersion() > 0;
    if (! landlock)
        std::cout << "This kernel has no Landlock: the drawing process's reads are not confined here\n";
    EXPECT_EQ (report, juce::String ("exec: Operation not permitted\n"
                                     "fork: Operation not permitted\n"
                                     "socket: Operation not permitted\n"
                                     "open for writing: Operation not permitted\n"
                                     "create: Operation not permitted\n"
                                     "ptrace: Operation not permitted\n"
                                     "kill: Operation not permitted\n"
                                     "raise the processor time: Operation not permitted\n"
                                     "own the socket's signals: Operation not permitted\n"
                                     "choose the socket's signal: Operation not permitted\n"
                                     "signal on the socket's input: Operation not permitted\n"
                                     "set the socket's flags: allowed\n"
                                     "write past the end of the pixel file: File too large\n"
                                     "write through the pixel file's mapping: allowed\n")
                           + (landlock ? "read the home folder: Permission denied\n"
                                         "read /etc/shadow: Permission denied\n"
                                         "read the parent's memory: Permission denied\n"
                                       : report.fromFirstOccurrenceOf ("mapping: allowed\n", false, false).upToFirstOccurrenceOf ("read a font", false, false))
                           + "read a font: allowed\n"
                             "open for reading: allowed\n"
                             "NoNewPrivs:\t1\n"
                             "Seccomp:\t2\n"
                             "CapEff:\t0000000000000000\n"
                           + (landlock ? "file reads: confined\n" : "file reads: not confined: this kernel has no Landlock\n")
                           + (platform::ProgramProtection::landlockVersion() >= 6 ? "signals and abstract sockets: within its own domain\n"
                                                                                  : "signals and abstract sockets: not scoped: this kernel's Landlock has no scopes\n")
                           + "address space: 512 MiB\n"
                             "core: 0\n"
                             "processor time: limited\n"
                             "draw text: drawn\n"
                             "draw an embedded picture: drawn\n");
}

/** The process's end of its socket, taken from it as a process that lies
    would use it; -1 when the kernel cannot give it. */
int svgUnaskedProcessSocket (pid_t process)
{
    const auto handle = (int) ::syscall (SYS_pidfd_open, process, 0);
    const auto socket = handle >= 0 ? (int) ::syscall (SYS_pidfd_getfd, handle, 0, 0) : -1;
    if (handle >= 0)
        ::close (handle);
    return socket;
}

// A process that answers one document twice: the second answer, waiting
// when the next document is asked for, is taken for no document; the
// process is replaced and the next document drawn from its own answer. (The
// process that lied is stopped should it be asked, so that the picture it
// left in the memory file stays there.)
TEST (SvgDrawing, ASecondAnswerToOneDocumentIsNoAnswerToTheNext)
{
    juce::String refusal;
    ASSERT_TRUE (svgProcessDraw (svgProcessSquare, 16, 16, refusal).isValid()) << refusal;
    const auto liar = (pid_t) platform::SvgDrawing::drawingProcessId();
    const auto socket = svgUnaskedProcessSocket (liar);
    ASSERT_GE (socket, 0) << std::strerror (errno);
    const quelm_svg_reply again { QUELM_SVG_REPLY_PICTURE, 16, 16, 0 };
    EXPECT_EQ (::send (socket, &again, sizeof (again), MSG_NOSIGNAL), (ssize_t) sizeof (again));
    ::close (socket);

    bool stopped = false;
    juce::Image image;
    {
        const testing_support::ScopedRaceHook hook ([&] (const char* step, const juce::String& detail)
            {
                if (std::strcmp (step, "svg-draw-before-send") == 0 && (pid_t) detail.getIntValue() == liar)
                    stopped = ::kill (liar, SIGSTOP) == 0;
            });
        image = svgProcessDraw (svgDrawingDocument (R"svg(<rect width="16" height="16" fill="#2040c0"/>)svg"), 16, 16, refusal);
    }
    if (stopped)
        ::kill (liar, SIGCONT);
    EXPECT_EQ (refusal, juce::String());
    EXPECT_EQ (image.getPixelAt (8, 8), juce::Colour (0xff2040c0));
    EXPECT_NE (platform::SvgDrawing::drawingProcessId(), liar);
}

/** The drawing process's pixel file, as stat sees it: its size and the
    blocks that hold its pages. */
struct stat svgPagesPixelFile()
{
    struct stat file
    {
    };
    const auto path = "/proc/" + std::to_string (platform::SvgDrawing::drawingProcessId()) + "/fd/3";
    EXPECT_EQ (::stat (path.c_str(), &file), 0) << std::strerror (errno);
    return file;
}

/** The idle time before pages go back, set for one test. */
struct SvgPagesIdleTime
{
    explicit SvgPagesIdleTime (std::chrono::milliseconds idle) { platform::SvgDrawing::setIdleTimeBeforePagesGoBack (idle); }
    ~SvgPagesIdleTime() { platform::SvgDrawing::setIdleTimeBeforePagesGoBack ({}); }
};

// The pages of a picture larger than an icon go back to the system once the
// drawing process has been idle a while; the memory file keeps its size, and
// later pictures still draw.
TEST (SvgDrawing, ALargePicturesPagesAreGivenBack)
{
    juce::String refusal;
    const auto large = svgProcessDraw (svgProcessSquare, 2048, 2048, refusal);
    ASSERT_TRUE (large.isValid()) << refusal;
    EXPECT_EQ (large.getPixelAt (2047, 2047), juce::Colour (0xffc03020));

    // The bound only ends a test whose pages stay.
    auto pixelFile = svgPagesPixelFile();
    for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes (1);
         pixelFile.st_blocks * 512 > 512 * 512 * 4 && std::chrono::steady_clock::now() < giveUp;)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        pixelFile = svgPagesPixelFile();
    }
    EXPECT_GE (pixelFile.st_size, 2048 * 2048 * 4);
    EXPECT_LE (pixelFile.st_blocks * 512, 512 * 512 * 4) << "the pages of the large picture are kept";

    EXPECT_EQ (svgProcessDraw (svgProcessSquare, 16, 16, refusal).getPixelAt (8, 8), juce::Colour (0xffc03020)) << refusal;
}

// Large pictures drawn one after another keep the pages between them, which
// the next one would otherwise fault in again; an icon between them too.
TEST (SvgDrawing, LargePicturesInARowKeepTheirPagesBetweenThem)
{
    const SvgPagesIdleTime idle (std::chrono::minutes (10));
    for (const auto side : { 2048, 16, 2048 })
    {
        juce::String refusal;
        const auto image = svgProcessDraw (svgProcessSquare, side, side, refusal);
        ASSERT_EQ (image.getPixelAt (side - 1, side - 1), juce::Colour (0xffc03020)) << side << ": " << refusal;
        EXPECT_GE (svgPagesPixelFile().st_blocks * 512, 2048 * 2048 * 4) << "the pages went back after a picture of " << side;
    }
}

// The drawing process ends with the program, even one that does not read its
// socket (here stopped): the program, a child started for it, is killed
// while the process waits, and the process is gone. It does not end with the
// thread that started it.
TEST (SvgDrawing, TheDrawingProcessEndsWithTheProgramNotWithTheThreadThatStartedIt)
{
    {
        platform::SvgDrawingProcess process;
        pid_t started = -1;
        testing_support::ScopedThread starting ([&]
            {
                started = testing_support::svgDrawingStartReady (process);
            });
        starting.join();
        ASSERT_GT (started, 0);
        juce::String reason;
        const auto* pixels = process.pixelFile (16 * 16 * 4, reason);
        ASSERT_NE (pixels, nullptr) << reason;
        const quelm_svg_request request { QUELM_SVG_REQUEST_MAGIC, 16, 16, 0, (uint64_t) svgProcessSquare.getNumBytesAsUTF8(), (uint64_t) process.pixelFileSize(), 0, (uint64_t) process.pixelFileSize() };
        const platform::SvgDrawingProcess::Deadline deadline { std::chrono::steady_clock::now() + std::chrono::minutes (2) };
        ASSERT_TRUE (process.send (&request, sizeof (request), svgProcessSquare.toRawUTF8(), request.size, deadline));
        const auto reply = platform::SvgDrawingReply::read ([&] (void* into, size_t bytes)
            {
                return process.receive (into, bytes, deadline);
            },
            pixels, process.pixelFileSize(), 16, 16, false);
        EXPECT_EQ (reply.image.getPixelAt (8, 8), juce::Colour (0xffc03020)) << "drawn after the thread that started it ended: " << reply.refusal;
    }

    // The program is this runner started again, which only starts a drawing
    // process, says its id on standard output and waits.
    pid_t program = -1;
    int reportEnd = -1;
    const auto spawned = svgSpawnStandIn (testing_support::svgDrawingStandInArgument, program, reportEnd);
    ASSERT_EQ (spawned, 0) << std::strerror (spawned);
    pid_t drawing = -1;
    const auto got = ::read (reportEnd, &drawing, sizeof (drawing));
    ::close (reportEnd);
    const auto handle = drawing > 0 ? (int) ::syscall (SYS_pidfd_open, drawing, 0) : -1;
    if (handle >= 0)
        ::kill (drawing, SIGSTOP);
    ::kill (program, SIGKILL);
    ::waitpid (program, nullptr, 0);
    ASSERT_EQ (got, (ssize_t) sizeof (drawing));
    ASSERT_GE (handle, 0) << "the program started no drawing process";

    // The bound only ends a test whose process lives on.
    pollfd gone { handle, POLLIN, 0 };
    const auto ended = ::poll (&gone, 1, 120000) == 1;
    if (! ended)
        ::syscall (SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
    ::close (handle);
    EXPECT_TRUE (ended) << "the drawing process outlived the program";
}

/** A 16 x 16 PNG of one colour. */
juce::MemoryBlock svgInTurnPng (juce::Colour colour)
{
    juce::Image image (juce::Image::RGB, 16, 16, false);
    image.clear (image.getBounds(), colour);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

const juce::Colour svgInTurnColours[] { juce::Colour (0xffc03020), juce::Colour (0xff20c030), juce::Colour (0xff3020c0),
    juce::Colour (0xff808080), juce::Colour (0xff102030) };

struct SvgInTurnRun
{
    size_t asked = 0;
    std::vector<std::pair<juce::Image, juce::String>> answers;
};

/** The pictures of svgInTurnColours handed over in turn, until done has had stopAfter. */
SvgInTurnRun svgInTurn (size_t stopAfter = 99)
{
    SvgInTurnRun run;
    platform::SvgDrawing::decodeEachFromOutside (
        64,
        [&run]() -> std::optional<platform::SvgDrawing::PictureBytes>
        {
            if (run.asked == std::size (svgInTurnColours))
                return {};
            return platform::SvgDrawing::PictureBytes { svgInTurnPng (svgInTurnColours[run.asked++]), {} };
        },
        [&run, stopAfter] (juce::Image image, const juce::String& refusal)
        {
            run.answers.emplace_back (std::move (image), refusal);
            return run.answers.size() < stopAfter;
        });
    return run;
}

// Pictures handed over in turn: the one that the process ends on, or that
// it does not answer in time (here stopped as it is sent), is refused as it
// would be alone; those sent behind it go to the next process and come back.
TEST (SvgDrawing, PicturesInTurnBehindOneThatEndsTheProcessComeBack)
{
    using std::chrono::milliseconds;
    struct SvgInTurnEndCase
    {
        const char* name;
        milliseconds limit, clock;
        bool killed;
        const char* expected;
    };
    const SvgInTurnEndCase cases[] {
        { "killed", milliseconds (60000), milliseconds (60000), true, "the picture decoding process ended on it (signal 9)" },
        { "stopped", milliseconds (250), milliseconds (1500), false, "did not answer within 1.5 s" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const testing_support::ScopedSvgTimeLimit scopedLimit (c.limit, c.clock);
        juce::String refusal;
        ASSERT_TRUE (svgProcessDraw (svgProcessSquare, 8, 8, refusal).isValid()) << refusal;
        const auto ended = platform::SvgDrawing::drawingProcessId();

        int sends = 0;
        SvgInTurnRun run;
        {
            // Stopped before the first picture is sent, killed before the second.
            const testing_support::ScopedRaceHook hook ([&] (const char* step, const juce::String& detail)
                {
                    if (std::strcmp (step, "svg-draw-before-send") != 0 || (pid_t) detail.getIntValue() != ended)
                        return;
                    if (++sends == 1)
                        ::kill (ended, SIGSTOP);
                    else if (sends == 2 && c.killed)
                        ::kill (ended, SIGKILL);
                });
            run = svgInTurn();
        }

        ASSERT_EQ (run.answers.size(), std::size (svgInTurnColours));
        EXPECT_FALSE (run.answers[0].first.isValid());
        EXPECT_EQ (run.answers[0].second, c.expected);
        for (size_t i = 1; i < run.answers.size(); ++i)
        {
            EXPECT_EQ (run.answers[i].second, juce::String()) << i;
            ASSERT_TRUE (run.answers[i].first.isValid()) << i;
            EXPECT_EQ (run.answers[i].first.getPixelAt (8, 8), svgInTurnColours[i]) << i;
        }
        EXPECT_NE (::kill (ended, 0), 0) << "the process was not ended and waited for";
    }
}

// A caller that stops is asked for no more; what the process still had is
// read, so that the process goes on, answering the next picture with its own.
TEST (SvgDrawing, PicturesInTurnStopWhenTheCallerDoes)
{
    juce::String refusal;
    ASSERT_TRUE (svgProcessDraw (svgProcessSquare, 8, 8, refusal).isValid()) << refusal;
    const auto process = platform::SvgDrawing::drawingProcessId();

    const auto run = svgInTurn (2);
    ASSERT_EQ (run.answers.size(), 2u);
    // The third was in the process as the second was answered.
    EXPECT_EQ (run.asked, 3u);
    EXPECT_EQ (run.answers[1].first.getPixelAt (8, 8), svgInTurnColours[1]);

    const auto last = svgInTurnPng (juce::Colours::white);
    const auto alone = platform::SvgDrawing::decodeFromOutside (last.getData(), last.getSize(), 64, refusal);
    ASSERT_TRUE (alone.isValid()) << refusal;
    EXPECT_EQ (alone.getPixelAt (8, 8), juce::Colours::white);
    EXPECT_EQ (platform::SvgDrawing::drawingProcessId(), process);
}

// Pictures asked for on several threads at once, as the icon loaders of
// several pages ask for them, are all in the drawing processes' hands
// together, each in a process of its own, and each is decoded.
TEST (SvgDrawing, PicturesFromSeveralThreadsAreDecodedSideBySide)
{
    const auto count = testing_support::svgDrawingSideBySideCount();
    bool together = false;
    std::vector<bool> decoded;
    const auto processes = testing_support::svgDrawingSideBySide (count, together, decoded);

    EXPECT_TRUE (together) << "the pictures were not all in the drawing processes' hands at once";
    EXPECT_EQ ((int) processes.size(), count);
    EXPECT_EQ (std::set<pid_t> (processes.begin(), processes.end()).size(), processes.size()) << "two pictures at once went to one process";
    for (const auto process : processes)
        EXPECT_GT (process, 0);
    EXPECT_EQ (std::count (decoded.begin(), decoded.end(), true), count);

    // A lone picture after them is decoded by one of them.
    juce::String refusal;
    EXPECT_TRUE (svgProcessDraw (svgProcessSquare, 16, 16, refusal).isValid()) << refusal;
    EXPECT_NE (std::find (processes.begin(), processes.end(), (pid_t) platform::SvgDrawing::drawingProcessId()), processes.end());
}

// Every one of the processes that drew side by side ends with the program
// (here killed while they wait, stopped so that none reads its socket).
TEST (SvgDrawing, TheProcessesThatDrewSideBySideEndWithTheProgram)
{
    pid_t program = -1;
    int reportEnd = -1;
    const auto spawned = svgSpawnStandIn (testing_support::svgDrawingSideBySideStandInArgument, program, reportEnd);
    ASSERT_EQ (spawned, 0) << std::strerror (spawned);

    // Whether together, how many, then their ids; read whole whatever the
    // pipe hands at a time.
    std::vector<pid_t> said;
    pid_t value = -1;
    size_t got = 0;
    for (ssize_t read; (read = ::read (reportEnd, reinterpret_cast<char*> (&value) + got, sizeof (value) - got)) > 0;)
        if ((got += (size_t) read) == sizeof (value))
        {
            said.push_back (value);
            got = 0;
            if (said.size() >= 2 && said.size() == (size_t) said[1] + 2)
                break;
        }
    ::close (reportEnd);

    std::vector<int> handles;
    for (size_t i = 2; i < said.size(); ++i)
        if (const auto handle = said[i] > 0 ? (int) ::syscall (SYS_pidfd_open, said[i], 0) : -1; handle >= 0)
        {
            handles.push_back (handle);
            ::kill (said[i], SIGSTOP);
        }
    ::kill (program, SIGKILL);
    ::waitpid (program, nullptr, 0);

    ASSERT_GE (said.size(), 2u) << "the program said nothing";
    EXPECT_EQ (said[0], 1) << "the pictures were not all in the drawing processes' hands at once";
    EXPECT_EQ (said[1], testing_support::svgDrawingSideBySideCount());
    EXPECT_EQ (handles.size(), said.size() - 2) << "a drawing process was gone before the program";
    // The bound only ends a test whose processes live on.
    for (const auto handle : handles)
    {
        pollfd gone { handle, POLLIN, 0 };
        const auto ended = ::poll (&gone, 1, 120000) == 1;
        if (! ended)
            ::syscall (SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
        ::close (handle);
        EXPECT_TRUE (ended) << "a drawing process outlived the program";
    }
}

// Drawing happens in the other process: this one has loaded none of
// librsvg, cairo or pango when it has drawn.
TEST (SvgDrawing, ThisProcessLoadsNoneOfTheDrawingLibraries)
{
    juce::String refusal;
    ASSERT_TRUE (svgProcessDraw (svgDrawingDocument (R"svg(<text y="12">Ab</text>)svg"), 16, 16, refusal).isValid()) << refusal;
    const auto maps = juce::File ("/proc/self/maps").loadFileAsString();
    ASSERT_TRUE (maps.contains ("libc.so")) << "the maps were read";
    for (const auto* library : { "librsvg", "libcairo", "libpango", "libgdk_pixbuf" })
        EXPECT_FALSE (maps.contains (library)) << library;
}

} // namespace
