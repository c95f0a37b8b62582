#include <gtest/gtest.h>

#include "platform/PictureLimits.h"
#include "platform/XmlReader.h"
#include "platform/gin/WEBPImageFormat.h"
#include "tests/support/TestHelpers.h"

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

/** A GIF whose screen is 10 x 10 and whose one picture is width x height, as JUCE sizes it. */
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
        { "GIF", gifOf (2100, 9), juce::Point<int> (2100, 9) },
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
    const auto embedded = [&] (int width)
    {
        const auto bytes = encoded (png, width, 2);
        return R"(<image width="4" height="4" xlink:href="data:image/png;base64,)" + juce::Base64::toBase64 (bytes.getData(), bytes.getSize())
               + R"("/>)";
    };

    juce::String chain = R"(<rect id="r0" width="4" height="4"/>)";
    for (int i = 1; i <= PictureLimits::maxSvgLinkChain + 1; ++i)
        chain << "<use id=\"r" << i << "\" xlink:href=\"#r" << (i - 1) << "\"/>";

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
    };

    for (auto& c : cases)
    {
        const auto xml = platform::XmlReader::parse (c.document, false);
        ASSERT_NE (xml, nullptr) << c.document.substring (0, 200);
        EXPECT_EQ (PictureLimits::checkSvg (*xml), juce::String (c.refusal)) << c.document.substring (0, 200);
    }
}

} // namespace
