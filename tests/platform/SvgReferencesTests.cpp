/*
 * Tests of how SVG documents from outside are judged and drawn, driven through
 * PictureLimits::drawSvg and loadSvg and, one layer down, SvgReferences::check and prepare.
 * Helpers at the top build the documents as raw bytes: plain, in UTF-16, compressed with gzip, or
 * with entities sized to land just under or just past the 4194304 byte bound. The tables of cases
 * then pair a document with the refusal, the prepared bytes or the picture expected of it.
 * Accepted drawings are compared with what rsvg-convert makes of the same file. A replacement for
 * XML_ParserCreate at the end counts parsers per thread, which lets one test show that loading
 * starts none here.
 */
#include <gtest/gtest.h>

#include "platform/ImageFormats.h"
#include "platform/PictureLimits.h"
#include "platform/SvgReferences.h"
#include "tests/support/HostileSvgDocuments.h"
#include "tests/support/RsvgConvertDrawing.h"
#include "tests/support/TestHelpers.h"

#include <dlfcn.h>
#include <expat.h>

#include <algorithm>
#include <string>
#include <vector>

// What an SVG document from outside may have librsvg read besides itself,
// and the document librsvg is given: its own bytes.

/** The expat parsers this thread has started: expat's own call, counted by
    the test runner's stand-in below, which hands it on. */
thread_local int sdParsersStartedOnThisThread = 0;

namespace
{
using platform::PictureLimits;

// The root's start tag takes further attributes from `root`. A case that needs a prologue, such as
// a document type or an XML declaration, puts it in front of the result, and the text holds no
// declaration of its own that could clash with it.
juce::String svgRefDocument (const juce::String& inside, const juce::String& root = R"(viewBox="0 0 40 40")")
{
    // Both namespaces are bound here because the contents write their links as href and as
    // xlink:href; with xlink unbound, a reader that knows namespaces would stop at the prefix
    // before it got to the link.
    return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )" + root + ">" + inside + "</svg>";
}

/** A document's bytes: its text in UTF-8, or bytes as they are. */
struct SdDocumentBytes
{
    // The byte count leaves out the terminating zero, so no stray NUL follows the root. The
    // constructors are not explicit, which lets the tables below put a string, raw bytes or a
    // memory block straight into the document field.
    SdDocumentBytes (const juce::String& text) : bytes (text.toRawUTF8(), text.getNumBytesAsUTF8()) { }
    // A literal needs this constructor of its own: filling a struct's field allows one
    // user-defined conversion, and going by way of juce::String would take two. The text must be
    // ASCII, as juce::String expects of a plain char pointer; other bytes go in as a std::string.
    SdDocumentBytes (const char* text) : SdDocumentBytes (juce::String (text)) { }
    // The bytes are copied with their length and are not read as text, so Latin-1 bytes such as
    // 0xe9 and NUL bytes inside or after the document stay exactly as the case wrote them.
    SdDocumentBytes (const std::string& raw) : bytes (raw.data(), raw.size()) { }
    SdDocumentBytes (juce::MemoryBlock block) : bytes (std::move (block)) { }

    // Passed on as pointer and size. Nothing adds a terminator, so code under test that read past
    // the size would be reading outside the document.
    juce::MemoryBlock bytes;
};

/** The text in UTF-16 of either byte order, after its byte order mark. */
std::string sdUtf16Document (const juce::String& text, bool bigEndian)
{
    // The mark is U+FEFF in the chosen byte order. It is part of each result, so a case that joins
    // two results has to cut the first two bytes off the second, as the lone surrogate case does
    // with substr (2).
    std::string bytes = bigEndian ? "\xfe\xff" : "\xff\xfe";
    // Appends one 16-bit unit in the chosen order. For U+20AC the big-endian bytes are 20 ac and
    // the little-endian ones ac 20. The value must fit in 16 bits, since anything above them would
    // be lost in the casts.
    const auto unit = [&bytes, bigEndian] (juce::uint32 u)
    {
        bytes += (char) (bigEndian ? u >> 8 : u & 0xff);
        bytes += (char) (bigEndian ? u & 0xff : u >> 8);
    };
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        // Takes a whole code point and not a byte or a unit, whatever form juce::String stores its
        // text in, so the split into surrogates is made here and nowhere else.
        const auto c = (juce::uint32) p.getAndAdvance();
        if (c >= 0x10000)
        {
            // Beyond 16 bits a character takes two units, each carrying ten bits of what is left
            // after subtracting 0x10000. U+1F6A9 leaves 0xf6a9: its upper bits are 0x3d and its
            // lower ten 0x2a9, which gives the pair d83d dea9. The high half has to come first, or
            // a reader finds two lone surrogates.
            unit (0xd800 + ((c - 0x10000) >> 10));
            unit (0xdc00 + ((c - 0x10000) & 0x3ff));
        }
        else
        {
            unit (c);
        }
    }
    return bytes;
}

juce::MemoryBlock sdGzipped (const juce::MemoryBlock& bytes)
{
    juce::MemoryOutputStream compressed;
    {
        // The inner scope matters: the compressor writes the last of its data and the gzip trailer
        // when it is destroyed. Taking the block while it still lived would give a stream cut
        // short. The window bits ask for the gzip wrapper; by default JUCE writes zlib's, which
        // starts with other bytes.
        juce::GZIPCompressorOutputStream gzip (compressed, 9, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        gzip.write (bytes.getData(), bytes.getSize());
    }
    return compressed.getMemoryBlock();
}

/** A document of just under 4 MiB whose one entity, of 500 bytes, is
    referred to 5 bytes at a time in an attribute's value, a "style"
    attribute or content: written out, a hundred times as large. Without
    its root's end tag when it is not whole. */
std::string sdHundredfoldDocument (const std::string& place, bool whole)
{
    // Both texts come to 500 bytes: "fill:red; " is 10 bytes taken 50 times, "lol " 4 bytes taken
    // 125 times. The style text has to be valid CSS declarations, so that the refusal comes from
    // the size and not from what the value says.
    const auto text = juce::String::repeatedString (place == "style" ? "fill:red; " : "lol ", place == "style" ? 50 : 125).toStdString();
    // The head ends inside the place where the references go: an open id value, an open style
    // value or the content of a text element. The tail below closes just that, so the two choices
    // have to be changed together.
    const auto head = R"(<!DOCTYPE svg [<!ENTITY sdE ")" + text + R"(">]><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 40"><!--)"
                      + std::string (65536, ' ') + "-->"
                      + (place == "attribute" ? R"(<g id=")" : (place == "style" ? R"(<rect width="4" height="4" style=")" : R"(<text y="9">)"));
    const std::string tail = place == "content" ? "</text>" : R"("/>)";
    // "&sdE;" is 5 bytes, so the room left under 4,000,000 bytes is divided by 5. With a head of
    // about 66,000 bytes that makes some 786,000 references, and at 500 bytes each about 393
    // million bytes once written out. The root's end tag is not in the sum and adds 6 bytes at
    // most, which still leaves the document below 4194304.
    const auto references = juce::String::repeatedString ("&sdE;", (int) (4000000 - head.size() - tail.size()) / 5).toStdString();
    return head + references + tail + (whole ? "</svg>" : "");
}

/** A document whose entities each double the one below, two levels (librsvg
    reads no deeper ones) over `laughs` times "lol ", after a comment of
    500,000 bytes; in content or in an attribute's value. */
std::string sdDoublingDocument (int laughs, bool inValue)
{
    // sdD0 holds 4 bytes per laugh, sdD1 twice and sdD2 four times that, so one reference to sdD2
    // writes out 16 bytes per laugh. With 230000 laughs that is 3,680,000 bytes, and the comment
    // brings it to 4,180,000, under 4194304. With 231250 it is 3,700,000 and 4,200,000, just past.
    // The document as stored stays near 1.4 million bytes either way, so its own size never
    // decides the outcome.
    return R"(<!DOCTYPE svg [<!ENTITY sdD0 ")" + juce::String::repeatedString ("lol ", laughs).toStdString() + R"("><!ENTITY sdD1 "&sdD0;&sdD0;"><!ENTITY sdD2 "&sdD1;&sdD1;">]>)"
           + R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 40"><!--)" + std::string (500000, ' ') + "-->"
           + (inValue ? R"(<g data-sd="&sdD2;"/>)" : "<desc>&sdD2;</desc>") + R"(<rect x="4" y="4" width="32" height="24" fill="#2040c0"/></svg>)";
}

/** A "style" attribute of an element with content whose entity, written out,
    brings the document to just under the bound: expat counts such a value
    twice. */
std::string sdStyleUnderTheBound()
{
    // One declaration is 14 bytes, so the entity's text is 1400. Repeating the same property
    // leaves the drawing as a single declaration would give it, which keeps the picture easy to
    // compare.
    const auto text = juce::String::repeatedString ("fill:#c03020; ", 100).toStdString();
    const auto head = R"(<!DOCTYPE svg [<!ENTITY sdP ")" + text + R"(">]>)";
    const std::string open = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 40"><g style=")";
    // The rect inside the group makes this an element with content, the form the test is about,
    // and it inherits the group's fill, so a style value that was lost or cut would show in the
    // pixels.
    const std::string close = R"("><rect x="4" y="4" width="32" height="24"/></g></svg>)";
    // Each reference costs its text and a byte.
    const auto references = (PictureLimits::maxFileBytes - (juce::int64) (open.size() + close.size()) - 16) / (juce::int64) (text.size() + 1);
    // The division rounds down, so the written-out document cannot go past the bound. Open and
    // close are 124 bytes together; 4194304 less 124 and 16 is 4,194,164, and divided by 1401 that
    // gives 2993 references, or 4,190,200 bytes of style. The document type in the head is left
    // out of this sum.
    return head + open + juce::String::repeatedString ("&sdP;", (int) references).toStdString() + close;
}

// Every place a reference can hide: each is refused before anything is
// drawn, and the reason says what it refers to.
TEST (SvgReferences, AnythingButTheDocumentsOwnElementsIsRefusedWithAReason)
{
    // A data: address carries its content within the document's own text, yet the cases expect it
    // to be refused as lying outside. A picture's href is judged by another rule: there the
    // refusal names the format, since this one is neither PNG nor JPEG.
    const juce::String svgData = "data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciLz4=";
    const char* const outside = "outside the document";

    struct SvgRefCase
    {
        const char* name;
        SdDocumentBytes document;
        const char* reason; // the refusal holds it
    };

    // The parameter entity is referred to but not declared, and sdLink comes after it. XML lets a
    // reader that has not read such an entity pass over the declarations that follow, so two
    // readers could disagree on what &sdLink; means. The cases therefore expect a refusal that
    // names the entity and not the link.
    const auto hiddenEntity = R"svg(<!DOCTYPE svg [ %sdHidden; <!ENTITY sdLink "https://example.com/a.svg#b"> ]>)svg";
    // 4,200,000 spaces are past the 4194304 byte limit but compress to a few kilobytes, so the
    // size of the compressed bytes gives nothing away and the limit has to be applied to what
    // comes out of inflating.
    const auto longGzipped = sdGzipped (SdDocumentBytes (svgRefDocument ("<!--" + juce::String::repeatedString (" ", 4200000) + "-->")).bytes);
    // This is the whole stream; its case passes on the first half. The start still marks it as
    // gzip, so it is taken for a compressed document and then fails to inflate, instead of being
    // read as XML.
    const auto cutGzipped = sdGzipped (SdDocumentBytes (svgRefDocument (R"svg(<rect width="4" height="4"/>)svg")).bytes);
    // Nine levels of ten references each to the entity below, the first declared as given.
    const auto laughs = [] (const juce::String& first)
    {
        auto type = "<!DOCTYPE svg [" + first;
        // Level 9 comes to ten to the ninth power references to sdLaugh0. With "lol" that would be
        // 3,000,000,000 bytes. With an empty first entity no text comes out at all, yet the same
        // refusal is expected, so a reference has to cost something even when it writes nothing.
        for (int level = 1; level <= 9; ++level)
            type << "<!ENTITY sdLaugh" << level << " \"" << juce::String::repeatedString ("&sdLaugh" + juce::String (level - 1) + ";", 10) << "\">";
        return type + "]>";
    };

    // Many rows spell the same reference so that a plain search for text would miss it: &#x68; is
    // "h" to an XML reader, \75 is "u", \000055 is "U" and \69 is "i" to a CSS reader. Others move
    // what looks like a comment, string or brace so that a reader losing its place would skip the
    // url(). In the lone surrogate row d801 is a high half, and the unit after it is 0062, the
    // letter b, where a low half would have to stand.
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
        { "a link declared behind an undeclared parameter entity", hiddenEntity + svgRefDocument (R"svg(<use href="&sdLink;"/>)svg"),
            R"(not read as XML: it refers to an entity that it does not declare, "%sdHidden;")" },
        { "text declared behind an undeclared parameter entity", hiddenEntity + svgRefDocument (R"svg(<text y="9">&sdLink;</text>)svg"),
            "it refers to an entity that it does not declare" },
        { "an address in a hyperlink of another element", svgRefDocument (R"svg(<use href="https://example.com/a.svg#b"/>)svg"), outside },
        { "a file in a hyperlink", svgRefDocument (R"svg(<a href="file:///etc/passwd"><rect width="4" height="4"/></a>)svg"), outside },
        { "an address as a font", svgRefDocument (R"svg(<style>@font-face{src:url(https://example.com/f.woff)}</style>)svg"), outside },
        { "a data: document after a font whose url() holds a brace",
            svgRefDocument (R"svg(<style>@font-face{src:url(data:font/woff,{)}rect{fill:url()svg" + svgData + R"svg(#g)}</style>)svg"), outside },
        { "a data: document after a font whose string and comment hold braces",
            svgRefDocument (R"svg(<style>@font-face{font-family:"{";/*{*/}rect{fill:url()svg" + svgData + R"svg(#g)}</style>)svg"), outside },
        { "a byte with no character in windows-1252",
            std::string (R"svg(<?xml version="1.0" encoding="windows-1252"?><svg xmlns="http://www.w3.org/2000/svg"><title>a)svg") + "\x81" + "</title></svg>",
            R"(it declares the encoding "windows-1252", in which its byte 0x81 stands for no character)" },
        { "a single-byte encoding not read", R"svg(<?xml version="1.0" encoding="ISO-8859-5"?>)svg" + svgRefDocument (""), R"(it declares the encoding "ISO-8859-5")" },
        { "a compressed document past the limit", longGzipped, "inflated, it is more than 4194304 bytes" },
        { "a compressed document cut short", juce::MemoryBlock (cutGzipped.getData(), cutGzipped.getSize() / 2), "it is compressed with gzip and does not inflate" },
        { "a billion laughs", laughs (R"(<!ENTITY sdLaugh0 "lol">)") + svgRefDocument (R"svg(<text y="9">&sdLaugh9;</text>)svg"),
            "with its entities expanded, it is more than 4194304 bytes" },
        { "laughs of empty entities in an attribute", laughs (R"(<!ENTITY sdLaugh0 "">)") + svgRefDocument (R"svg(<g id="&sdLaugh9;"/>)svg"),
            "with its entities expanded, it is more than 4194304 bytes" },
        { "an entity read from a file", R"svg(<!DOCTYPE svg [<!ENTITY sdFile SYSTEM "file:///etc/hostname">]>)svg" + svgRefDocument ("<text y=\"9\">&sdFile;</text>"),
            R"(it declares an entity read from outside the document, "&sdFile;")" },
        { "a parameter entity", R"svg(<!DOCTYPE svg [<!ENTITY % sdDecl "<!ENTITY sdLink 'a.svg#b'>"> %sdDecl;]>)svg" + svgRefDocument (R"svg(<use href="&sdLink;"/>)svg"),
            R"(it declares a parameter entity, "%sdDecl;")" },
        { "an entity holding a file's address", R"svg(<!DOCTYPE svg [<!ENTITY sdPasswd "file:///etc/passwd">]>)svg" + svgRefDocument (R"svg(<use href="&sdPasswd;#x"/>)svg"),
            R"(it refers to "file:///etc/passwd#x" outside the document)" },
        { "an entity holding a url()", R"svg(<!DOCTYPE svg [<!ENTITY sdFill "url(https://example.com/a.svg#g)">]>)svg" + svgRefDocument (R"svg(<rect width="4" height="4" fill="&sdFill;"/>)svg"),
            R"(it refers to "https://example.com/a.svg#g" outside the document)" },
        { "an entity holding a picture's element", R"svg(<!DOCTYPE svg [<!ENTITY sdPicture "<image href='/etc/hostname'/>">]>)svg" + svgRefDocument ("&sdPicture;"),
            "it links a picture from outside the file" },
        { "an entity referring to itself", R"svg(<!DOCTYPE svg [<!ENTITY sdSelf "a&sdSelf;">]>)svg" + svgRefDocument ("<text>&sdSelf;</text>"), "not read as XML" },
        { "UTF-16 of an odd length", sdUtf16Document (svgRefDocument (""), false) + "\x0a", "it is in UTF-16 and its length is odd" },
        { "UTF-16 with a lone surrogate", sdUtf16Document (svgRefDocument ("<text>a"), true) + std::string ("\xd8\x01\x00\x62", 4) + sdUtf16Document ("</text></svg>", true).substr (2),
            "it is in UTF-16 and holds a lone surrogate" },
        { "UTF-16 declaring another encoding", sdUtf16Document (R"svg(<?xml version="1.0" encoding="ISO-8859-1"?>)svg" + svgRefDocument (""), false),
            R"(it is in UTF-16 and declares the encoding "ISO-8859-1")" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Fresh for each case, so a reason left over from the one before cannot satisfy the check
        // below.
        juce::String refusal;
        EXPECT_FALSE (PictureLimits::drawSvg (c.document.bytes.getData(), c.document.bytes.getSize(), 40, 40, refusal).isValid());
        // A part of the reason is enough, because many refusals also quote the address or name the
        // entity. The text is printed on failure, which shows whether the document was refused for
        // another cause.
        EXPECT_TRUE (refusal.contains (c.reason)) << refusal;
    }
}

// Entities that would write a document out a hundred times as large are
// refused at the bound while they are read: before the reading gets to the
// end (without its root's end tag, the document would be refused for that
// instead), plain or compressed. Written out just past the bound, they are refused too.
TEST (SvgReferences, EntitiesPastTheBoundAreRefusedWhileTheyAreRead)
{
    struct SdBoundCase
    {
        std::string name;
        std::string document;
    };

    // Three places, whole and cut short, make six documents, and the two doubling ones make eight.
    // Each runs plain and compressed. The cut ones tell when the refusal happened: a reader that
    // expanded everything first would get to the missing end tag and give that as its reason.
    std::vector<SdBoundCase> cases;
    for (const auto* place : { "attribute", "style", "content" })
        for (const auto whole : { true, false })
            cases.push_back ({ std::string ("a hundredfold in ") + place + (whole ? "" : ", cut short"), sdHundredfoldDocument (place, whole) });
    cases.push_back ({ "doubling to just past the bound, in content", sdDoublingDocument (231250, false) });
    cases.push_back ({ "doubling to just past the bound, in a value", sdDoublingDocument (231250, true) });

    for (const auto& c : cases)
    {
        for (const auto gzipped : { false, true })
        {
            SCOPED_TRACE (c.name + (gzipped ? ", compressed with gzip" : ""));
            // Checked before compressing: the document's own bytes have to be below the limit, or
            // the refusal would be for the size of the file or of the inflated data, and the case
            // would say nothing about entities.
            ASSERT_LT (c.document.size(), (size_t) PictureLimits::maxFileBytes);
            juce::MemoryBlock bytes (c.document.data(), c.document.size());
            if (gzipped)
                bytes = sdGzipped (bytes);

            juce::String refusal;
            EXPECT_FALSE (PictureLimits::drawSvg (bytes.getData(), bytes.getSize(), 40, 40, refusal).isValid());
            // Compared whole, not by a part, since running out of time or a missing end tag would
            // also refuse the document, with another text.
            EXPECT_EQ (refusal, "with its entities expanded, it is more than 4194304 bytes");
        }
    }
}

// Documents that cost the reader its stack or hundreds of megabytes, given
// as the icon loader gives them: each is read in the drawing process alone,
// stopped at its bound while it is read whatever expat is installed, and
// refused with its reason; this process lives on.
TEST (SvgReferences, HostileDocumentsAreRefusedWhileTheyAreRead)
{
    testing_support::TempFolder folder;
    const testing_support::ScopedSvgTimeLimit scopedLimit (std::chrono::seconds (10));

    struct SdHostileCase
    {
        std::string name;
        std::string document;
        bool gzipped;
        juce::String reason;
    };

    const juce::String tooDeep = "not read as XML: the XML is nested too deeply";
    // The bound is on depth, not on size: a chain whose links each refer to one other entity
    // writes out very little, so the byte limit alone would let it through. 33 is the first depth
    // refused, and the 32 at the end of the test has to pass.
    const juce::String chained = "not read as XML: its entities are nested more than 32 deep";
    // The unclosed tags come plain and compressed, with and without a DOCTYPE, and all four have
    // to give the same reason: neither inflating nor reading a document type may change where the
    // nesting is stopped.
    const std::vector<SdHostileCase> cases {
        { "30,000 chained entities in content", testing_support::entityChainSvg (30000, false), true, chained },
        { "30,000 chained entities in a value", testing_support::entityChainSvg (30000, true), true, chained },
        { "33 chained entities", testing_support::entityChainSvg (33, false), false, chained },
        { "33 chained entities, each behind a written-out \"&\", declared only", testing_support::hiddenEntityChainSvg (33), false, chained },
        { "1.39 million unclosed start tags", testing_support::unclosedTagsSvg (1390000, false), false, tooDeep },
        { "1.39 million unclosed start tags, gzip", testing_support::unclosedTagsSvg (1390000, false), true, tooDeep },
        { "1.39 million unclosed start tags after a DOCTYPE", testing_support::unclosedTagsSvg (1390000, true), false, tooDeep },
        { "1.39 million unclosed start tags after a DOCTYPE, gzip", testing_support::unclosedTagsSvg (1390000, true), true, tooDeep },
        { "482,000 attributes, gzip", testing_support::manyAttributesSvg (482000), true, "not read as XML: an element has more than 1024 attributes" },
    };

    const auto file = folder.get().getChildFile ("icon.svg");
    // The same path is overwritten for every case. A result remembered by path alone would show as
    // soon as the expected reason changes from one row to the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock bytes (c.document.data(), c.document.size());
        if (c.gzipped)
            bytes = sdGzipped (bytes);
        // The file as saved has to be within the size limit, so that it gets as far as being read.
        // Compression is what brings some of these documents into a file of modest size.
        ASSERT_LE ((juce::int64) bytes.getSize(), PictureLimits::maxFileBytes);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        juce::String refusal;
        EXPECT_FALSE (PictureLimits::loadSvg (file, 216, 216, refusal).isValid());
        // An exact match also rules out the indirect refusals: a drawing process that died or ran
        // out of time would still leave no picture, but could not give this reason.
        EXPECT_EQ (refusal, c.reason);
    }

    // 32 chained entities are as deep as they may go.
    juce::String refusal;
    // The accepted side of the boundary: with the 33 above, it pins the limit from both
    // directions, so moving it by one either way fails the test.
    const auto deepest = testing_support::entityChainSvg (32, false);
    EXPECT_TRUE (PictureLimits::drawSvg (deepest.data(), deepest.size(), 40, 40, refusal).isValid()) << refusal;
}

// The program hands no document from outside to an XML reader: every one it
// loads, plain, compressed or with entities, is read by the drawing process,
// and this thread starts no expat parser while it loads them.
TEST (SvgReferences, OutsideDocumentsAreReadOnlyInTheDrawingProcess)
{
    testing_support::TempFolder folder;
    const testing_support::ScopedSvgTimeLimit scopedLimit (std::chrono::seconds (10));
    const auto plain = svgRefDocument (R"svg(<rect x="4" y="4" width="32" height="24" fill="#2040c0"/>)svg");
    // One document for each way into the loader: plain text, gzip, entities that expand, and a
    // compressed chain that is refused. The last matters because a refusal, too, must not be
    // worked out by parsing here.
    const std::vector<SdDocumentBytes> documents {
        plain,
        sdGzipped (SdDocumentBytes (plain).bytes),
        R"svg(<!DOCTYPE svg [<!ENTITY sdFill "#c03020">]>)svg" + svgRefDocument (R"svg(<rect width="9" height="9" fill="&sdFill;"/>)svg"),
        sdGzipped (SdDocumentBytes (testing_support::entityChainSvg (30000, false)).bytes),
    };

    const auto file = folder.get().getChildFile ("icon.svg");
    for (const auto& document : documents)
    {
        ASSERT_TRUE (file.replaceWithData (document.bytes.getData(), document.bytes.getSize()));
        // Only the change over one load counts. Other tests on this thread may have started
        // parsers already, so the count need not be zero here.
        const auto before = sdParsersStartedOnThisThread;
        juce::String refusal;
        // The picture is of no interest, as the last document yields none; what is being tested is
        // where the reading took place.
        juce::ignoreUnused (PictureLimits::loadSvg (file, 40, 40, refusal));
        EXPECT_EQ (sdParsersStartedOnThisThread, before) << refusal;
    }
    // Without this, an unchanged count could also mean that nothing was read at all. A process id
    // above zero shows that there is a drawing process for the documents to have gone to.
    EXPECT_GT (platform::SvgDrawing::drawingProcessId(), 0);
}

// References to elements of the document pass, however they are written.
TEST (SvgReferences, ReferencesToTheDocumentsOwnElementsPass)
{
    // None of the ids referred to exists in these documents, so the check judges where a link
    // points and not whether its target is there. Rows three and four hold text that merely looks
    // like a reference: in a comment, in a string with a comment mark and in a text element's
    // content. The last shows that the address in a document type's public identifier does not
    // count as a link.
    for (const juce::String& document : {
             svgRefDocument (R"svg(<use href="#a"/><use xlink:href="#a"/><feImage href="#a"/>)svg"),
             svgRefDocument (R"svg(<rect fill="url(#g)" style="stroke: URL( '#g' ) ; filter:blur(3)" mask="url(&quot;#m&quot;)"/>)svg"),
             svgRefDocument (R"svg(<style>/* url(a.svg) in a comment */ .a{fill:url(#g)} .b{font-family:"a/*b"}</style>)svg"),
             svgRefDocument (R"svg(<style><![CDATA[.a{fill:url(#g)}]]></style><text>url(a.svg) @import</text>)svg"),
             R"svg(<?xml version="1.0" encoding="utf-8"?><!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">)svg" + svgRefDocument ("") })
    {
        juce::String refusal;
        const auto pictures = platform::SvgReferences::check (document.toRawUTF8(), document.getNumBytesAsUTF8(), refusal);
        // Two things have to hold: a value means the document passed, and an empty list means that
        // none of its links was taken for an embedded picture.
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
    // A line break written as a character reference, 40 characters into the link. It is 5 bytes in
    // the document but one character once read, so the place in the bytes and the link's text can
    // no longer be derived from each other.
    const auto broken = png.substring (0, 40) + "&#10;" + png.substring (40);
    const auto document = before + broken + "'/>\n  <feImage xlink:href=\"" + png + "\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"/></svg>";
    // The pointer belongs to `document`, which has to stay alive and unchanged while the ranges
    // found below are read through it.
    const auto* bytes = document.toRawUTF8();

    juce::String refusal;
    const auto pictures = platform::SvgReferences::check (bytes, document.getNumBytesAsUTF8(), refusal);
    ASSERT_TRUE (pictures.has_value()) << refusal;
    ASSERT_EQ (pictures->size(), 2u);
    // The range starts right after the opening quote. `before` is 77 bytes long, so the first link
    // begins at offset 77; an offset that took in the quote would make a replacement break the
    // attribute.
    EXPECT_EQ ((*pictures)[0].begin, (size_t) before.getNumBytesAsUTF8());
    // The range runs up to but not including `end`, and covers the link as written, with the &#10;
    // still in it. These are the bytes to be replaced, so they must not be measured on the
    // expanded text.
    EXPECT_EQ (juce::String::fromUTF8 (bytes + (*pictures)[0].begin, (int) ((*pictures)[0].end - (*pictures)[0].begin)), broken);
    // The link, unlike the range, is what an XML reader makes of the value: the reference has
    // become a real line break.
    EXPECT_EQ ((*pictures)[0].link, png.substring (0, 40) + "\n" + png.substring (40));
    // The second link is in double quotes, and the xlink prefix is declared after the attribute
    // that uses it, in the same tag. Finding it means that the prefix is resolved for the whole
    // tag and not from left to right.
    EXPECT_EQ (juce::String::fromUTF8 (bytes + (*pictures)[1].begin, (int) ((*pictures)[1].end - (*pictures)[1].begin)), png);
}

// Compressed, in UTF-16 or a single-byte encoding, with entities or
// followed by other bytes, a document is given on in the one form that
// expat and librsvg read alike, without its document type,
// byte for byte; any other is left as it is for the check to judge.
TEST (SvgReferences, OrdinaryFormsArePreparedAsUtf8EndingAtTheRoot)
{
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg"/>)";
    const std::string latin1Declaration = R"(<?xml version="1.0" encoding='latin1' standalone="no"?>)";
    // The same declaration with just the encoding's name changed. The single quotes and the
    // standalone part have to survive, which shows that the name is replaced in place and the
    // declaration is not written anew.
    const std::string utf8Declaration = R"(<?xml version="1.0" encoding='UTF-8' standalone="no"?>)";

    struct SdPrepareCase
    {
        const char* name;
        SdDocumentBytes document;
        std::string expected;
    };

    // Byte 0x80 becomes c2 80 from Latin-1 but e2 82 ac, the euro sign, from windows-1252, so the
    // two must not share a table. In the entities row &a; stands for x, both quotes, &#10; and a
    // line break. In a value the quote that encloses it is escaped, &#10; stays a reference and
    // the bare line break turns into a space; in content the quotes and the line break stay as
    // they are. CDATA sections and comments are not expanded.
    const SdPrepareCase cases[] {
        { "an empty root, then NUL bytes", svg + std::string (3, '\0'), svg },
        { "a root with an end tag, then a comment and junk", "<svg><g/></svg>\n<!-- a --><x/>", "<svg><g/></svg>" },
        { "Latin-1", latin1Declaration + "<svg>\xe9\xff\x80</svg>", utf8Declaration + "<svg>\xc3\xa9\xc3\xbf\xc2\x80</svg>" },
        { "windows-1252", R"(<?xml version="1.0" encoding="CP1252"?><svg>)" + std::string ("\x80\x9f\xe9</svg>"),
            R"(<?xml version="1.0" encoding="UTF-8"?><svg>)" + std::string ("\xe2\x82\xac\xc5\xb8\xc3\xa9</svg>") },
        { "Latin-1 compressed, then NUL bytes", sdGzipped (SdDocumentBytes (latin1Declaration + "<svg>\xe9</svg>" + std::string (2, '\0')).bytes),
            utf8Declaration + "<svg>\xc3\xa9</svg>" },
        { "Latin-1 after a byte order mark, left to the check", "\xef\xbb\xbf" + latin1Declaration + svg, "\xef\xbb\xbf" + latin1Declaration + svg },
        { "not well-formed, left to the check", std::string ("<svg><g></svg>\0", 15), std::string ("<svg><g></svg>\0", 15) },
        { "entities, in text and in values of either quote",
            "<?xml version='1.0'?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"svg11.dtd\" [\n<!ENTITY q \"&#34;'\"><!ENTITY a \"x&q;&#38;#10;\n\">\n]>"
            "<svg a=\"&a;\" b='&a;&amp;'>&a;&lt;<![CDATA[&a;]]><!-- &a; --></svg>"
                + std::string (1, '\0'),
            "<?xml version='1.0'?>\n<svg a=\"x&quot;'&#10; \" b='x\"&apos;&#10; &amp;'>x\"'&#10;\n&lt;<![CDATA[&a;]]><!-- &a; --></svg>" },
        { "a document type without entities", "<!-- a -->" + std::string (R"(<!DOCTYPE svg SYSTEM "a.dtd">)") + svg, "<!-- a -->" + svg },
        { "UTF-16, little-endian", sdUtf16Document (juce::String::fromUTF8 ("<?xml version=\"1.0\" encoding=\"UTF-16\"?><svg>\xc3\xa9\xf0\x9f\x98\x80</svg>"), false),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><svg>\xc3\xa9\xf0\x9f\x98\x80</svg>" },
        { "UTF-16, big-endian and undeclared", sdUtf16Document (juce::String::fromUTF8 ("<svg>\xe2\x82\xac</svg>"), true), "<svg>\xe2\x82\xac</svg>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String refusal;
        // 1000 is the bound on the prepared size, well above any row here. A value comes back even
        // for the document that is not well-formed: preparing does not judge it, it hands the
        // bytes on unchanged and leaves the refusal to the check.
        const auto prepared = platform::SvgReferences::prepare (c.document.bytes.getData(), c.document.bytes.getSize(), 1000, refusal);
        ASSERT_TRUE (prepared.has_value()) << refusal;
        // Built with the size, since some rows keep a NUL byte and a comparison as C strings would
        // stop there.
        EXPECT_EQ (std::string (static_cast<const char*> (prepared->getData()), prepared->getSize()), c.expected);
    }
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
        SdDocumentBytes document;
        juce::Point<int> size;
        bool shrunkInASquare = false; // as the plug-in header asks
    };

    const auto text = R"svg(<text x="2" y="26" font-family="sans-serif" font-size="16">)svg";
    // The accented bytes stand in ordinary literals because a raw one would keep the backslashes
    // as text. The whole is a std::string, so 0xe9 stays the single byte that the declared
    // encoding calls for.
    const std::string latin1 = std::string (R"svg(<?xml version="1.0" encoding="ISO-8859-1"?>)svg") + "\n"
                               + R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 40"><title>Drapeau d')svg" + "\xe9t\xe9</title>"
                               + text + "\xc9t\xe9 \xe0 \xfe</text></svg>\n";
    // 0x80, 0x93 and 0x92 are the euro sign and two curly quotes in windows-1252 but control
    // characters in Latin-1, so mistaking one encoding for the other would show in the drawn text.
    const std::string windows1252 = std::string (R"svg(<?xml version='1.0' encoding='windows-1252'?>)svg")
                                    + R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 40">)svg" + text + "\x80\x93\x92\xe9</text></svg>";
    // The SVG namespace itself comes from an entity, so unless &ns_svg; is expanded these are not
    // SVG elements at all. A style, a link to the document's own circle and a text with character
    // references depend on entities as well, each in a different place.
    const auto illustration = juce::String (R"svg(<?xml version="1.0" encoding="utf-8"?>
<!-- Generator: an illustration tool, SVG Export Plug-In -->
<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd" [
	<!ENTITY ns_extend "http://ns.example.com/Extensibility/1.0/">
	<!ENTITY ns_ai "http://ns.example.com/Illustrator/10.0/">
	<!ENTITY ns_svg "http://www.w3.org/2000/svg">
	<!ENTITY ns_xlink "http://www.w3.org/1999/xlink">
	<!ENTITY st0 "fill:#C03020;stroke:#203040;stroke-width:2;">
	<!ENTITY sdMark "#sdMark">
	<!ENTITY sdWord "Fl&#232;che &amp; &#x2192;">
]>
<svg version="1.1" xmlns:x="&ns_extend;" xmlns:i="&ns_ai;" xmlns="&ns_svg;" xmlns:xlink="&ns_xlink;" x="0px" y="0px"
	 width="40px" height="40px" viewBox="0 0 40 40" enable-background="new 0 0 40 40" xml:space="preserve">
<defs><circle id="sdMark" r="4" fill="#2040C0"/></defs>
<rect x="4" y="4" width="32" height="20" style="&st0;"/>
<use xlink:href="&sdMark;" x="30" y="30"/>
<text x="2" y="36" font-family="sans-serif" font-size="9">&sdWord;</text>
</svg>
)svg");
    // The title's character lies beyond 16 bits and needs a surrogate pair, while the drawn text
    // needs single units, so both branches of sdUtf16Document are used.
    const auto utf16Text = juce::String::fromUTF8 ("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 80 40\">"
                                                   "<title>\xf0\x9f\x9a\xa9</title><text x=\"2\" y=\"26\" font-family=\"sans-serif\" font-size=\"16\">"
                                                   "\xc3\x89t\xc3\xa9 \xe2\x82\xac</text></svg>\n");
    const auto plain = svgRefDocument (R"svg(<rect x="4" y="4" width="32" height="24" fill="#2040c0"/><circle cx="20" cy="20" r="8" fill="#e0a020"/>)svg");

    // Some rows are built so that a small error shows. An inch is 96 pixels, so the first rect
    // ends where the second begins. The 4:3 flag fits its 512 unit view box by height, which
    // leaves 512 / 3 = 170.667 units of width, 85.333 on each side, and the flag is drawn into
    // them: clipping to the view box would cut off both edges.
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
        { "a 4:3 flag whose view box is square",
            svgRefDocument (R"svg(<rect x="-85.333" width="682.667" height="512" fill="#2040c0"/><rect x="-85.333" y="170.667" width="682.667" height="170.667" fill="#f0c020"/>)svg"
                            R"svg(<circle cx="256" cy="256" r="120" fill="#c03020"/>)svg",
                R"(width="640" height="480" viewBox="0 0 512 512")"),
            { 96, 72 }, true },
        { "hyperlinks",
            svgRefDocument (R"svg(<a href="https://example.com/flags?id=1&amp;b=2"><rect x="4" y="4" width="16" height="16" fill="#c03020"/></a>)svg"
                            R"svg(<a xlink:href="mailto:info@example.com"><circle cx="28" cy="28" r="8" fill="#2040c0"/></a>)svg"),
            { 40, 40 } },
        { "empty links",
            svgRefDocument (R"svg(<a href=""><rect x="4" y="4" width="16" height="16" fill="#c03020"/></a><use xlink:href=""/><circle cx="28" cy="28" r="8" fill="#2040c0"/>)svg"),
            { 40, 40 } },
        { "an embedded font",
            svgRefDocument (R"svg(<defs><style>@font-face { font-family: "Sd Embedded"; src: url("data:font/woff2;base64,d09GMgABAAAAAAKAAA4AAAAABdQAAAIv") format("woff2"),)svg"
                            R"svg( url(data:font/ttf;base64,AAEAAAALAIAAAwAwT1MvMg8SBfQAAAC8) format("truetype"); }</style></defs>)svg"
                            R"svg(<text x="2" y="28" font-family="'Sd Embedded', sans-serif" font-size="22">Ag</text>)svg"),
            { 80, 80 } },
        { "a Latin-1 title and text", latin1, { 160, 80 } },
        { "windows-1252 text", windows1252, { 160, 80 } },
        { "NUL bytes after the root", plain.toStdString() + std::string (64, '\0'), { 40, 40 } },
        { "a document compressed with gzip", sdGzipped (SdDocumentBytes (plain).bytes), { 40, 40 } },
        { "an illustration tool's entities", illustration, { 80, 80 } },
        { "entities that double up to just under the bound, in content", sdDoublingDocument (230000, false), { 40, 40 } },
        { "entities that double up to just under the bound, in a value", sdDoublingDocument (230000, true), { 40, 40 } },
        { "UTF-16", sdUtf16Document (utf16Text, false), { 160, 80 } },
        { "a style attribute on an element with content, written out to just under the bound", sdStyleUnderTheBound(), { 40, 40 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Image expected;
        // An ASSERT inside a helper leaves just the helper. The wrapper ends the test as well, so
        // a failed rsvg-convert is not followed by a comparison with an empty picture.
        ASSERT_NO_FATAL_FAILURE (testing_support::drawWithRsvgConvert (c.document.bytes, c.size, folder.get(), expected));

        juce::String refusal;
        // The very file rsvg-convert read, through what the icon loader calls.
        const auto side = std::max (c.size.x, c.size.y);
        // The flag asks for a square of its longer side, 96 by 96, with the last argument set, and
        // has to come back as 96 by 72. The other rows ask for the exact size that rsvg-convert
        // was given.
        const auto image = c.shrunkInASquare ? PictureLimits::loadSvg (folder.get().getChildFile ("drawing.svg"), side, side, refusal, true)
                                             : PictureLimits::loadSvg (folder.get().getChildFile ("drawing.svg"), c.size.x, c.size.y, refusal);
        ASSERT_EQ (refusal, juce::String());
        // Checked before the pixels, because comparing them one by one makes sense only for two
        // pictures of the same size.
        ASSERT_EQ (image.getBounds(), expected.getBounds());

        const auto difference = testing_support::pixelDifferenceOf (image, expected);
        EXPECT_EQ (difference.different, 0);
        // Two blank pictures would also show no difference, so something has to have been drawn
        // for the match to mean anything.
        EXPECT_GT (difference.drawn, 0) << "nothing drawn";
    }
}

} // namespace

// Stands in for expat's call for the whole test runner: the program's code
// linked into it calls this one, which counts and calls expat's.
extern "C" XML_Parser XMLCALL XML_ParserCreate (const XML_Char* encoding)
{
    // Counted before the call goes on, so an attempt counts even if expat returns no parser. The
    // counter belongs to the calling thread, so parsers started on other threads do not disturb
    // the test that reads it.
    ++sdParsersStartedOnThisThread;
    using Create = XML_Parser (XMLCALL*) (const XML_Char*);
    // RTLD_NEXT looks for the name in the objects loaded after this one, which finds expat's
    // function; calling it by name would come back here without end. That requires expat to be
    // loaded as a shared library. The address is looked up once, on the first call, and a static
    // local is initialised just once even when several threads arrive together.
    static const auto expatCreate = reinterpret_cast<Create> (::dlsym (RTLD_NEXT, "XML_ParserCreate"));
    return expatCreate (encoding);
}
