#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/ImageFormats.h"
#include "platform/SvgDrawing.h"

#include <chrono>
#include <cstdlib>

namespace testing_support
{

/** The drawing process's time limit for one test, and when given its
    limit on the clock, put back on every path: a test that must see real
    documents drawn gives them several seconds. */
class ScopedSvgTimeLimit
{
public:
    explicit ScopedSvgTimeLimit (std::chrono::milliseconds limit, std::chrono::milliseconds clock = {})
        : before (platform::SvgDrawing::timeLimit())
    {
        platform::SvgDrawing::setTimeLimit (limit);
        platform::SvgDrawing::setClockLimit (clock);
    }
    ~ScopedSvgTimeLimit()
    {
        platform::SvgDrawing::setTimeLimit (before);
        platform::SvgDrawing::setClockLimit ({});
    }

private:
    std::chrono::milliseconds before;

    JUCE_DECLARE_NON_COPYABLE (ScopedSvgTimeLimit)
};

/** The document in the folder's "drawing.svg" as rsvg-convert draws it at
    the size: what outside SVG drawn by the program is compared with. */
inline void drawSourceWithRsvgConvert (juce::Point<int> size, const juce::File& folder, juce::Image& drawn)
{
    const auto source = folder.getChildFile ("drawing.svg");
    const auto output = folder.getChildFile ("drawing.png");
    output.deleteFile();

    juce::ChildProcess convert;
    ASSERT_TRUE (convert.start (juce::StringArray { "rsvg-convert", "-w", juce::String (size.x), "-h", juce::String (size.y),
        "-o", output.getFullPathName(), source.getFullPathName() }));
    const auto convertOutput = convert.readAllProcessOutput();
    ASSERT_TRUE (convert.waitForProcessToFinish (60000)) << convertOutput;
    ASSERT_EQ (convert.getExitCode(), 0u) << convertOutput;

    juce::MemoryBlock png;
    ASSERT_TRUE (output.loadFileAsData (png));
    drawn = platform::ImageFormats::loadFrom (png.getData(), png.getSize());
    ASSERT_EQ (drawn.getBounds(), juce::Rectangle<int> (size.x, size.y));
}

/** The document as rsvg-convert draws it at the size, through files in the
    folder. */
inline void drawWithRsvgConvert (const juce::String& document, juce::Point<int> size, const juce::File& folder, juce::Image& drawn)
{
    ASSERT_TRUE (folder.getChildFile ("drawing.svg").replaceWithText (document));
    drawSourceWithRsvgConvert (size, folder, drawn);
}

/** The same for a document's bytes as they are, whatever their encoding. */
inline void drawWithRsvgConvert (const juce::MemoryBlock& document, juce::Point<int> size, const juce::File& folder, juce::Image& drawn)
{
    ASSERT_TRUE (folder.getChildFile ("drawing.svg").replaceWithData (document.getData(), document.getSize()));
    drawSourceWithRsvgConvert (size, folder, drawn);
}

/** A PNG picture of the side, its left half blue, as an SVG document embeds
    it ("data:image/png;base64,..."). */
inline juce::String embeddedTestPng (int side)
{
    juce::Image picture (juce::Image::RGB, side, side, true);
    picture.clear ({ 0, 0, side / 2, side }, juce::Colour (0xff2040c0));
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (picture, out);
    return "data:image/png;base64," + juce::Base64::toBase64 (out.getData(), out.getDataSize());
}

/** Pixels of two drawings of the same size that differ by more than
    rounding, compared premultiplied as both are drawn (at faint edges the
    colours alone differ by more), and the pixels the first one draws. */
struct PixelDifference
{
    int different = 0;
    int drawn = 0;
};

inline PixelDifference pixelDifferenceOf (const juce::Image& image, const juce::Image& expected)
{
    PixelDifference result;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto a = image.getPixelAt (x, y).getPixelARGB();
            const auto b = expected.getPixelAt (x, y).getPixelARGB();
            result.drawn += a.getAlpha() > 0;
            result.different += std::abs (a.getAlpha() - b.getAlpha()) > 2 || std::abs (a.getRed() - b.getRed()) > 2
                                || std::abs (a.getGreen() - b.getGreen()) > 2 || std::abs (a.getBlue() - b.getBlue()) > 2;
        }
    }
    return result;
}

} // namespace testing_support
