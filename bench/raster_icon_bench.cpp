// The cost of raster icons from outside as the icon loaders read them
// (PictureLimits::loadEach: sized and decoded in the drawing processes, each
// loader's handed over one after another), beside the reference of the same
// run: the same pictures sized and decoded in this process
// (ImageFormats::readSize and loadFrom), as they once were; and beside each
// picture asked for alone (PictureLimits::loadImage).
//
//  500 icons of 216 x 216 (PNG with alpha, PNG without, JPEG in turn), flat
//  and detailed, from five threads at once as the five family pages' icon
//  loaders ask for them (each thread every fifth icon), and in a row from
//  one: the time for all of them, the median of the rounds. Each round runs
//  every way once, in an order that turns from round to round, and each
//  way's ratio is the median of its rounds' ratios to the reference of the
//  same round, so that a machine that slows for a while slows both sides.
//
//   raster_icon_bench [--rounds=N]

#include "app/views/GUI_IconLoader.h"
#include "bench/LocalServers.h"

#include "platform/ImageFormats.h"
#include "platform/PictureLimits.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace
{
using bench_support::median;
using bench_support::secondsSince;

/** An icon with a gradient and a disc, so that it packs as flat artwork
    does; with grain, a fine texture over it, as detailed artwork and
    photographs pack (some 40 KB, eight times as much). */
juce::MemoryBlock rasterBenchIcon (int index, juce::ImageFileFormat& format, bool alpha, bool grain)
{
    juce::Image image (alpha ? juce::Image::ARGB : juce::Image::RGB, 216, 216, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff204080u + (juce::uint32) index * 0x010305u), 0, 0,
        juce::Colour (0xffe0a030), 216, 216, false));
    g.fillEllipse (8.0f, 8.0f, 200.0f, 200.0f);
    g.setColour (juce::Colours::white);
    g.drawText (juce::String (index), image.getBounds(), juce::Justification::centred);
    if (grain)
    {
        juce::Random random (index);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x)
            {
                // Within the pixel's alpha, which its colours are premultiplied by.
                auto* pixel = pixels.getPixelPointer (x, y);
                const int most = alpha ? pixel[3] : 255;
                for (int channel = 0; channel < 3; ++channel)
                    pixel[channel] = (juce::uint8) juce::jlimit (0, most, pixel[channel] + random.nextInt (5) - 2);
            }
    }
    juce::MemoryOutputStream out;
    format.writeImageToStream (image, out);
    return out.getMemoryBlock();
}

/** Decodes every step-th icon from the first, as one loader. */
using RasterBenchDecode = std::function<void (const std::vector<juce::MemoryBlock>& icons, size_t first, size_t step)>;

void rasterBenchCheck (const juce::Image& image)
{
    if (! image.isValid())
    {
        std::fprintf (stderr, "an icon was not decoded\n");
        std::exit (1);
    }
}

using RasterBenchUse = std::function<void (const juce::Image&)>;

/** As the icon loaders hand them over: one loader's pictures one after
    another, the next sent while the last is read back. */
void rasterBenchInTurn (const std::vector<juce::MemoryBlock>& icons, size_t first, size_t step, const RasterBenchUse& use)
{
    auto at = first;
    platform::PictureLimits::loadEach ([&]() -> std::optional<juce::MemoryBlock>
        {
            if (at >= icons.size())
                return {};
            const auto& icon = icons[at];
            at += step;
            return icon;
        },
        [&use] (juce::Image image, const juce::String&)
        {
            use (image);
            return true;
        });
}

/** The reference: sized and decoded in this process, as they once were. */
void rasterBenchHere (const std::vector<juce::MemoryBlock>& icons, size_t first, size_t step, const RasterBenchUse& use)
{
    for (auto i = first; i < icons.size(); i += step)
    {
        juce::String refusal;
        const auto& bytes = icons[i];
        if (! platform::ImageFormats::readSize (bytes.getData(), bytes.getSize(), refusal).has_value())
            rasterBenchCheck ({});
        use (platform::ImageFormats::loadFrom (bytes.getData(), bytes.getSize(), platform::PictureLimits::maxSide, refusal));
    }
}

/** One way's line: the median of its times, and the median and range of
    its rounds' ratios to the reference's time in the same round. */
void rasterBenchPrint (const char* way, const std::vector<double>& times, const std::vector<double>& reference)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < times.size() && i < reference.size(); ++i)
        ratios.push_back (times[i] / reference[i]);
    const auto [least, most] = std::minmax_element (ratios.begin(), ratios.end());
    std::printf ("  %s: %.1f ms, %.2f x (rounds %.2f-%.2f x)\n", way, median (times), median (ratios), *least, *most);
}

/** Milliseconds for all of the icons, decoded by that many threads at once. */
double rasterBenchTime (const std::vector<juce::MemoryBlock>& icons, size_t threads, const RasterBenchDecode& decode)
{
    const auto start = std::chrono::steady_clock::now();
    if (threads <= 1)
        decode (icons, 0, 1);
    else
    {
        std::vector<std::thread> loaders;
        for (size_t t = 0; t < threads; ++t)
            loaders.emplace_back ([&, t]
                {
                    decode (icons, t, threads);
                });
        for (auto& loader : loaders)
            loader.join();
    }
    return secondsSince (start) * 1000.0;
}
} // namespace

int main (int argc, char** argv)
{
    const auto rounds = bench_support::roundsFromArguments (argc, argv, 9);

    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    struct RasterBenchSet
    {
        const char* name;
        std::vector<juce::MemoryBlock> icons;
    };
    RasterBenchSet sets[] { { "flat", {} }, { "detailed", {} } };
    for (auto& set : sets)
        for (int i = 0; i < 500; ++i)
        {
            const auto grain = &set == &sets[1];
            set.icons.push_back (i % 3 == 2 ? rasterBenchIcon (i, jpeg, false, grain) : rasterBenchIcon (i, png, i % 3 == 0, grain));
        }

    const RasterBenchDecode inTurn = [] (const std::vector<juce::MemoryBlock>& icons, size_t first, size_t step)
    {
        rasterBenchInTurn (icons, first, step, rasterBenchCheck);
    };
    // Each picture asked for alone, waited for before the next.
    const RasterBenchDecode alone = [] (const std::vector<juce::MemoryBlock>& icons, size_t first, size_t step)
    {
        for (auto i = first; i < icons.size(); i += step)
        {
            juce::String refusal;
            rasterBenchCheck (platform::PictureLimits::loadImage (icons[i].getData(), icons[i].getSize(), refusal));
        }
    };
    const RasterBenchDecode here = [] (const std::vector<juce::MemoryBlock>& icons, size_t first, size_t step)
    {
        rasterBenchHere (icons, first, step, rasterBenchCheck);
    };

    // The loaders' whole work for each icon: decoded, then the six images a
    // card shows prepared from it, which the card keeps. Kept here too until
    // the run ends: an icon dropped at once gives its memory back to the
    // allocator, which with the next one fills most of the time with fresh
    // pages, far more so for one way than the other.
    std::mutex keptLock;
    std::vector<GUI_IconLoader::Icon> kept;
    const auto prepare = [&keptLock, &kept] (const juce::Image& image)
    {
        auto icon = GUI_IconLoader::prepareDecoded (image);
        rasterBenchCheck (icon.colourShadow);
        const std::lock_guard<std::mutex> held (keptLock);
        kept.push_back (std::move (icon));
    };
    const RasterBenchDecode preparedInTurn = [&prepare] (const std::vector<juce::MemoryBlock>& icons, size_t first, size_t step)
    {
        rasterBenchInTurn (icons, first, step, prepare);
    };
    const RasterBenchDecode preparedHere = [&prepare] (const std::vector<juce::MemoryBlock>& icons, size_t first, size_t step)
    {
        rasterBenchHere (icons, first, step, prepare);
    };

    // The processes started and their libraries loaded before any clock runs.
    rasterBenchTime (sets[0].icons, 5, alone);

    std::printf ("Rounds: %d\n", rounds);
    for (const auto& set : sets)
    {
        struct RasterBenchWay
        {
            const char* name;
            size_t threads;
            std::vector<double> inTurn, alone, here;
        };
        RasterBenchWay ways[] { { "from five threads at once", 5, {}, {}, {} }, { "one after the other", 1, {}, {}, {} } };
        for (int round = 0; round < rounds; ++round)
            for (auto& way : ways)
            {
                std::vector<double>* times[] { &way.inTurn, &way.alone, &way.here };
                const RasterBenchDecode* decodes[] { &inTurn, &alone, &here };
                for (size_t i = 0; i < 3; ++i)
                {
                    const auto which = ((size_t) round + i) % 3;
                    times[which]->push_back (rasterBenchTime (set.icons, way.threads, *decodes[which]));
                }
            }

        size_t bytes = 0;
        for (const auto& icon : set.icons)
            bytes += icon.getSize();
        for (const auto& way : ways)
        {
            std::printf ("500 %s raster icons of 216 x 216 (%.1f KB each), %s (medians of the rounds):\n",
                set.name, (double) bytes / 500.0 / 1024.0, way.name);
            rasterBenchPrint ("decoded in the drawing processes, handed over in turn as the icon loaders do", way.inTurn, way.here);
            rasterBenchPrint ("decoded in the drawing processes, each asked for alone", way.alone, way.here);
            std::printf ("  reference, decoded in this process: %.1f ms\n", median (way.here));
        }
    }

    std::vector<double> preparedOutside, preparedReference;
    for (int round = 0; round < rounds; ++round)
    {
        const bool outsideFirst = round % 2 == 0;
        (outsideFirst ? preparedOutside : preparedReference).push_back (rasterBenchTime (sets[0].icons, 5, outsideFirst ? preparedInTurn : preparedHere));
        kept.clear();
        (outsideFirst ? preparedReference : preparedOutside).push_back (rasterBenchTime (sets[0].icons, 5, outsideFirst ? preparedHere : preparedInTurn));
        kept.clear();
    }
    std::printf ("500 flat raster icons decoded and prepared as a card shows them (the loaders' whole work), from five threads at once:\n");
    rasterBenchPrint ("decoded in the drawing processes, handed over in turn", preparedOutside, preparedReference);
    std::printf ("  reference, decoded in this process: %.1f ms\n", median (preparedReference));
    return 0;
}
