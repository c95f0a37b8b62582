#include <gtest/gtest.h>

#include "platform/ImageFormats.h"
#include "platform/PictureLimits.h"
#include "platform/SvgReferences.h"
#include "tests/support/RsvgConvertDrawing.h"
#include "tests/support/TestHelpers.h"

// What an SVG document from outside may have librsvg read besides itself,
// and the document librsvg is given: its own bytes.

namespace
{
using platform::PictureLimits;

juce::String svgRefDocument (const juce::String& inside, const juce::String& root = R"(viewBox="0 0 40 40")")
{
    return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )" + root + ">" + inside + "</svg>";
}

// Every place a reference can hide: each is refused before anything is
// drawn, and the reason says what it refers to.
TEST (SvgReferences, AnythingButTheDocumentsOwnElementsIsRefusedWithAReason)
{
    const juce::String svgData = "data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciLz4=";
    const char* const outside = "outside the document";

    struct SvgRefCase
    {
        const char* name;
        juce::String document;
        const char* reason; // the refusal holds it
    };

    const SvgRefCase cases[] {
        { "href to another file", svgRefDocument (R"svg(<use href="other.svg#a"/>)svg"), R"(it refers to "other.svg#a" outside the document)" },
        { "xlink:href under another prefix",
            R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:l="http://www.w3.org/1999/xlink"><use l:href="file:///etc/passwd#x"/></svg>)svg", outside },
        { "href written with a character reference", svgRefDocument (R"svg(<use href="&#x68;ttp://example.com/a.svg#b"/>)svg"), outside },
        { "a data: document in use", svgRefDocument (R"svg(<use xlink:href=")svg" + svgData + R"svg("/>)svg"), outside },
        { "a data: document in a link", svgRefDocument (R"svg(<a href=")svg" + svgData + R"svg("><rect width="4" height="4"/></a>)svg"), outside },
        { "a data: document as a picture", svgRefDocument (R"svg(<image width="4" height="4" href=")svg" + svgData + R"svg("/>)svg"), "not PNG or JPEG" },
        { "a filter picture from a file", svgRefDocument (R"svg(<filter id="f"><feImage href="/etc/hostname"/></filter>)svg"), "it links a picture from outside the file" },
        { "url() in fill", svgRefDocument (R"svg(<rect width="4" height="4" fill="url(http://example.com/p.svg#g)"/>)svg"), outside },
        { "a data: document in filter", svgRefDocument (R"svg(<rect width="4" height="4" filter="url()svg" + svgData + R"svg(#f)"/>)svg"), outside },
        { "a data: document in mask", svgRefDocument (R"svg(<rect width="4" height="4" mask="url(')svg" + svgData + R"svg(#m')"/>)svg"), outside },
        { "a data: document in clip-path", svgRefDocument (R"svg(<rect width="4" height="4" clip-path="url(&quot;)svg" + svgData + R"svg(#c&quot;)"/>)svg"), outside },
        { "a data: document in marker", svgRefDocument (R"svg(<path d="M0 0 L4 4" marker-end="URL()svg" + svgData + R"svg(#m)"/>)svg"), outside },
        { "url() in a style attribute", svgRefDocument (R"svg(<rect width="4" height="4" style="fill: url( '/tmp/a.svg#g' )"/>)svg"), outside },
        { "url() escaped in a style attribute", svgRefDocument (R"svg(<rect width="4" height="4" style="fill:\75rl(a.svg#g)"/>)svg"), outside },
        { "a comment before the fragment", svgRefDocument (R"svg(<rect width="4" height="4" style="fill:url(/**/#g)"/>)svg"), outside },
        { "url() in a sheet", svgRefDocument (R"svg(<style>rect{fill:url(a.svg#g)}</style>)svg"), "(in a style sheet)" },
        { "url() after a comment in a sheet", svgRefDocument (R"svg(<style>rect{fill:/* */url(a.svg#g)}</style>)svg"), outside },
        { "url() split by a comment in a sheet", svgRefDocument (R"svg(<style>rect{fill:u/**/rl(a.svg#g)}</style>)svg"), outside },
        { "url() after a comment holding a quote", svgRefDocument (R"svg(<style>/* " */rect{fill:url(a.svg#g)}/* " */</style>)svg"), outside },
        { "url() between strings holding comment marks", svgRefDocument (R"svg(<style>rect{font-family:"/*";fill:url(a.svg#g)}text{font-family:"*/"}</style>)svg"), outside },
        { "url() escaped in six digits in a sheet", svgRefDocument (R"svg(<style>rect{fill:\000055RL(a.svg#g)}</style>)svg"), outside },
        { "url() in a sheet's second CDATA section", svgRefDocument (R"svg(<style><![CDATA[/*]]><![CDATA[*/rect{fill:url(a.svg#g)}]]></style>)svg"), outside },
        { "url() split by an XML comment in a sheet", svgRefDocument (R"svg(<style>rect{fill:ur<!-- -->l(a.svg#g)}</style>)svg"), outside },
        { "@import", svgRefDocument (R"svg(<style>@import url(#a);</style>)svg"), "it imports a style sheet" },
        { "@import escaped", svgRefDocument (R"svg(<style>@\69mport "a.css";</style>)svg"), "it imports a style sheet" },
        { "@import of a data: sheet", svgRefDocument (R"svg(<style>@IMPORT "data:text/css,rect{fill:red}";</style>)svg"), "it imports a style sheet" },
        { "an element inside a sheet", svgRefDocument (R"svg(<style>rect{fill:u<b/>rl(a.svg#g)}</style>)svg"), "a style sheet holds an element" },
        { "a style sheet instruction", R"svg(<?xml-stylesheet href="a.css"?>)svg" + svgRefDocument (""), "it links a style sheet" },
        { "a base address", svgRefDocument (R"svg(<g xml:base="http://example.com/"><use href="#a"/></g>)svg"), "it sets a base address" },
        { "an inclusion", svgRefDocument (R"svg(<xi:include xmlns:xi="http://www.w3.org/2001/XInclude" href="#a" parse="text"/>)svg"), "it includes another document" },
        { "an encoding in which bytes mean other characters", R"svg(<?xml version="1.0" encoding="UTF-7"?>)svg" + svgRefDocument (""), "it declares the encoding \"UTF-7\"" },
        { "attributes declared by the document type",
            R"svg(<!DOCTYPE svg [<!ATTLIST use href CDATA "a.svg#b">]>)svg" + svgRefDocument ("<use/>"), "not read as XML" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String refusal;
        EXPECT_FALSE (PictureLimits::drawSvg (c.document.toRawUTF8(), c.document.getNumBytesAsUTF8(), 40, 40, refusal).isValid());
        EXPECT_TRUE (refusal.contains (c.reason)) << refusal;
    }
}

// References to elements of the document pass, however they are written.
TEST (SvgReferences, ReferencesToTheDocumentsOwnElementsPass)
{
    for (const juce::String& document : {
             svgRefDocument (R"svg(<use href="#a"/><use xlink:href="#a"/><feImage href="#a"/>)svg"),
             svgRefDocument (R"svg(<rect fill="url(#g)" style="stroke: URL( '#g' ) ; filter:blur(3)" mask="url(&quot;#m&quot;)"/>)svg"),
             svgRefDocument (R"svg(<style>/* url(a.svg) in a comment */ .a{fill:url(#g)} .b{font-family:"a/*b"}</style>)svg"),
             svgRefDocument (R"svg(<style><![CDATA[.a{fill:url(#g)}]]></style><text>url(a.svg) @import</text>)svg"),
             R"svg(<?xml version="1.0" encoding="utf-8"?><!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">)svg" + svgRefDocument ("") })
    {
        juce::String refusal;
        const auto pictures = platform::SvgReferences::check (document.toRawUTF8(), document.getNumBytesAsUTF8(), refusal);
        EXPECT_TRUE (pictures.has_value() && pictures->empty()) << document << ": " << refusal;
    }
}

// Only an embedded picture's link is changed: every other byte reaches
// librsvg as written, in a document of either quote and with white space
// inside the link.
TEST (SvgReferences, EmbeddedPicturesAreFoundAtTheirBytes)
{
    const auto png = testing_support::embeddedTestPng (6);
    const auto before = juce::String ("<svg xmlns=\"http://www.w3.org/2000/svg\">\n  <image width='4' height='4' href='");
    const auto broken = png.substring (0, 40) + "&#10;" + png.substring (40);
    const auto document = before + broken + "'/>\n  <feImage xlink:href=\"" + png + "\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"/></svg>";
    const auto* bytes = document.toRawUTF8();

    juce::String refusal;
    const auto pictures = platform::SvgReferences::check (bytes, document.getNumBytesAsUTF8(), refusal);
    ASSERT_TRUE (pictures.has_value()) << refusal;
    ASSERT_EQ (pictures->size(), 2u);
    EXPECT_EQ ((*pictures)[0].begin, (size_t) before.getNumBytesAsUTF8());
    EXPECT_EQ (juce::String::fromUTF8 (bytes + (*pictures)[0].begin, (int) ((*pictures)[0].end - (*pictures)[0].begin)), broken);
    EXPECT_EQ ((*pictures)[0].link, png.substring (0, 40) + "\n" + png.substring (40));
    EXPECT_EQ (juce::String::fromUTF8 (bytes + (*pictures)[1].begin, (int) ((*pictures)[1].end - (*pictures)[1].begin)), png);
}

// Ordinary documents that the old bound refused or drew otherwise, drawn
// as rsvg-convert draws the same bytes, pixel for pixel within rounding.
TEST (SvgReferences, OrdinaryDocumentsAreDrawnAsRsvgConvertDrawsThem)
{
    testing_support::TempFolder folder;
    const testing_support::ScopedSvgTimeLimit scopedLimit (std::chrono::seconds (10));

    struct SvgRefComparison
    {
        const char* name;
        juce::String document;
        juce::Point<int> size;
    };

    const SvgRefComparison cases[] {
        { "an arrowhead marker",
            svgRefDocument (R"svg(<defs><marker id="marker1" markerWidth="10" markerHeight="7" refX="10" refY="3.5" orient="auto">)svg"
                            R"svg(<polygon points="0 0, 10 3.5, 0 7" fill="#c03020"/></marker></defs>)svg"
                            R"svg(<line x1="2" y1="20" x2="34" y2="20" stroke="#203040" stroke-width="2" marker-end="url(#marker1)"/>)svg"),
            { 80, 80 } },
        { "a flag of use elements",
            svgRefDocument (R"svg(<defs><path id="s" d="M0 -1 L0.588 0.809 L-0.951 -0.309 L0.951 -0.309 L-0.588 0.809 Z" fill="#fff"/>)svg"
                            R"svg(<g id="row"><use href="#s" x="2"/><use href="#s" x="6"/><use href="#s" x="10"/></g></defs>)svg"
                            R"svg(<rect width="38" height="20" fill="#b22234"/><rect width="16" height="10" fill="#3c3b6e"/>)svg"
                            R"svg(<use xlink:href="#row" y="2.5"/><use xlink:href="#row" y="6.5"/>)svg",
                R"(viewBox="0 0 38 20")"),
            { 76, 40 } },
        { "a design tool's drop shadow",
            svgRefDocument (R"svg(<g filter="url(#filter0_d_2383_31)"><rect x="4" y="2" width="32" height="32" rx="6" fill="#3060A0"/></g>)svg"
                            R"svg(<defs><filter id="filter0_d_2383_31" x="0" y="0" width="40" height="40" filterUnits="userSpaceOnUse" color-interpolation-filters="sRGB">)svg"
                            "\n<feFlood flood-opacity=\"0\" result=\"BackgroundImageFix\"/>\n"
                            R"svg(<feColorMatrix in="SourceAlpha" type="matrix" values="0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 127 0" result="hardAlpha"/>)svg"
                            R"svg(<feOffset dy="2"/><feGaussianBlur stdDeviation="2" result="blur9"/><feComposite in2="hardAlpha" operator="out"/>)svg"
                            R"svg(<feColorMatrix type="matrix" values="0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0.25 0"/>)svg"
                            R"svg(<feBlend mode="normal" in2="BackgroundImageFix" result="effect1_dropShadow_2383_31"/>)svg"
                            R"svg(<feBlend mode="normal" in="SourceGraphic" in2="effect1_dropShadow_2383_31" result="shape"/></filter></defs>)svg"),
            { 80, 80 } },
        { "touching tspans",
            svgRefDocument ("\n  <text x=\"2\" y=\"28\" font-family=\"sans-serif\" font-size=\"22\"><tspan>Fl</tspan><tspan>at</tspan></text>\n"),
            { 120, 120 } },
        { "an inch among pixels",
            svgRefDocument (R"svg(<rect width="1in" height="20" fill="#c03020"/><rect x="96" width="96" height="20" fill="#2040c0"/>)svg",
                R"(width="192" height="40" viewBox="0 0 192 40")"),
            { 192, 40 } },
        { "a gradient from a style sheet",
            svgRefDocument (R"svg(<style>.a{fill:url(#g)}</style><linearGradient id="g"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue" stop-opacity="0.4"/></linearGradient>)svg"
                            R"svg(<rect class="a" x="2" y="2" width="36" height="36" rx="6"/>)svg"),
            { 40, 40 } },
        { "an embedded PNG", svgRefDocument (R"(<image x="4" y="4" width="32" height="32" xlink:href=")" + testing_support::embeddedTestPng (6) + R"("/>)"), { 32, 32 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Image expected;
        ASSERT_NO_FATAL_FAILURE (testing_support::drawWithRsvgConvert (c.document, c.size, folder.get(), expected));

        juce::String refusal;
        // The very file rsvg-convert read, through what the icon loader calls.
        const auto image = PictureLimits::loadSvg (folder.get().getChildFile ("drawing.svg"), c.size.x, c.size.y, refusal);
        ASSERT_EQ (refusal, juce::String());
        ASSERT_EQ (image.getBounds(), expected.getBounds());

        const auto difference = testing_support::pixelDifferenceOf (image, expected);
        EXPECT_EQ (difference.different, 0);
        EXPECT_GT (difference.drawn, 0) << "nothing drawn";
    }
}

} // namespace
