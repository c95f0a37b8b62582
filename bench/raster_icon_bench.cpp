// The cost of a page of raster icons from outside as the icon loader reads
// them (PictureLimits::loadImage: sized and decoded in the drawing process),
// beside the reference of the same run: the same pictures sized and decoded
// in this process (ImageFormats::readSize and loadFrom), as they once were.
//
//  500 icons of 216 x 216 (PNG with alpha, PNG without, JPEG in turn), in a
//  row: the time for all of them, the median of the rounds.
//
//   raster_icon_bench [--rounds=N]

#include "bench/LocalServers.h"

#include "platform/ImageFormats.h"
#include "platform/PictureLimits.h"

#include <juce_graphics/juce_graphics.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
using bench_support::median;
using bench_support::secondsSince;

/** An icon with a gradient and a disc, so that it packs as real ones do. */
juce::MemoryBlock rasterBenchIcon (int index, juce::ImageFileFormat& format, bool alpha)
{
    juce::Image image (alpha ? juce::Image::ARGB : juce::Image::RGB, 216, 216, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff204080u + (juce::uint32) index * 0x010305u), 0, 0,
        juce::Colour (0xffe0a030), 216, 216, false));
    g.fillEllipse (8.0f, 8.0f, 200.0f, 200.0f);
    g.setColour (juce::Colours::white);
    g.drawText (juce::String (index), image.getBounds(), juce::Justification::centred);
    juce::MemoryOutputStream out;
    format.writeImageToStream (image, out);
    return out.getMemoryBlock();
}

double rasterBenchRow (const std::vector<juce::MemoryBlock>& icons, const std::function<juce::Image (const juce::MemoryBlock&)>& decode)
{
    const auto start = std::chrono::steady_clock::now();
    for (const auto& icon : icons)
        if (! decode (icon).isValid())
        {
            std::fprintf (stderr, "an icon was not decoded\n");
            std::exit (1);
        }
    return secondsSince (start) * 1000.0;
}
} // namespace

int main (int argc, char** argv)
{
    const auto rounds = bench_support::roundsFromArguments (argc, argv, 5);

    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    std::vector<juce::MemoryBlock> icons;
    for (int i = 0; i < 500; ++i)
        icons.push_back (i % 3 == 2 ? rasterBenchIcon (i, jpeg, false) : rasterBenchIcon (i, png, i % 3 == 0));

    const auto outside = [] (const juce::MemoryBlock& bytes)
    {
        juce::String refusal;
        return platform::PictureLimits::loadImage (bytes.getData(), bytes.getSize(), refusal);
    };
    const auto here = [] (const juce::MemoryBlock& bytes)
    {
        juce::String refusal;
        if (! platform::ImageFormats::readSize (bytes.getData(), bytes.getSize(), refusal).has_value())
            return juce::Image();
        return platform::ImageFormats::loadFrom (bytes.getData(), bytes.getSize(), platform::PictureLimits::maxSide, refusal);
    };

    // The process started and its libraries loaded before any clock runs.
    rasterBenchRow ({ icons.front() }, outside);

    std::vector<double> outsideTimes, hereTimes;
    for (int round = 0; round < rounds; ++round)
    {
        outsideTimes.push_back (rasterBenchRow (icons, outside));
        hereTimes.push_back (rasterBenchRow (icons, here));
    }

    std::printf ("Rounds: %d\n", rounds);
    std::printf ("500 raster icons of 216 x 216 decoded in the drawing process: %.1f ms (median of the rounds); "
                 "reference: decoded in this process, %.1f ms\n",
        median (outsideTimes), median (hereTimes));
    return 0;
}
