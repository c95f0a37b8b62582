// The drawing process's cost per picture as the icon loader hands it on
// (PictureLimits::drawSvg: read and drawn there), from the request to the
// copied image, each figure beside the first picture of its run:
//
//  1. 20 pictures of 1024 x 1024 in a row, as a page of header pictures
//     asks for them: the median per picture;
//  2. 500 icons of 216 x 216 in a row: the median per icon;
//  3. the drawing process's pixel file, its size and its resident bytes
//     right after the large pictures and once the process has been idle
//     (waited for up to 10 s): the large pictures' pages go back.
//
//   svg_drawing_bench [--rounds=N]

#include "bench/LocalServers.h"

#include "platform/PictureLimits.h"
#include "platform/SvgDrawing.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{
using bench_support::median;
using bench_support::secondsSince;

const juce::String benchPicture = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">)"
                                  R"(<rect width="64" height="64" fill="#204080"/>)"
                                  R"(<circle cx="32" cy="32" r="24" fill="#e0a030" stroke="#ffffff" stroke-width="2"/>)"
                                  R"(<path d="M12 52 L32 12 L52 52 Z" fill="#30a060" fill-opacity="0.7"/></svg>)";

/** Milliseconds for each of count pictures of side x side drawn in a row. */
std::vector<double> drawInARow (int count, int side)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i)
    {
        juce::String refusal;
        const auto start = std::chrono::steady_clock::now();
        const auto image = platform::PictureLimits::drawSvg (benchPicture.toRawUTF8(), benchPicture.getNumBytesAsUTF8(), side, side, refusal);
        times.push_back (secondsSince (start) * 1000.0);
        if (! image.isValid())
        {
            std::fprintf (stderr, "not drawn: %s\n", refusal.toRawUTF8());
            std::exit (1);
        }
    }
    return times;
}

/** The pixel file's size and its resident bytes, in MiB. */
std::pair<double, double> pixelFileMiB()
{
    struct stat file
    {
    };
    const auto path = "/proc/" + std::to_string (platform::SvgDrawing::drawingProcessId()) + "/fd/3";
    if (::stat (path.c_str(), &file) != 0)
        return { -1.0, -1.0 };
    return { (double) file.st_size / (1024.0 * 1024.0), (double) file.st_blocks * 512.0 / (1024.0 * 1024.0) };
}

void printRun (const char* what, const std::vector<double>& firsts, const std::vector<double>& rest)
{
    std::printf ("%s: median %.2f ms per picture after the first; reference: the first of each run, median %.2f ms\n", what, median (rest),
        median (firsts));
}
} // namespace

int main (int argc, char** argv)
{
    const auto rounds = bench_support::roundsFromArguments (argc, argv, 5);

    // The process started and its libraries loaded before any clock runs.
    drawInARow (1, 16);

    std::vector<double> largeFirsts, largeRest, iconFirsts, iconRest;
    std::pair<double, double> afterRun {}, afterIdle {};
    for (int round = 0; round < rounds; ++round)
    {
        auto large = drawInARow (20, 1024);
        largeFirsts.push_back (large.front());
        largeRest.insert (largeRest.end(), large.begin() + 1, large.end());
        afterRun = pixelFileMiB();

        // Idle: the process may give the large pictures' pages back.
        const auto idleSince = std::chrono::steady_clock::now();
        do
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            afterIdle = pixelFileMiB();
        } while (afterIdle.second > 1.0 && secondsSince (idleSince) < 10.0);

        auto icons = drawInARow (500, 216);
        iconFirsts.push_back (icons.front());
        iconRest.insert (iconRest.end(), icons.begin() + 1, icons.end());
    }

    std::printf ("Rounds: %d\n", rounds);
    printRun ("20 pictures of 1024 x 1024 in a row", largeFirsts, largeRest);
    printRun ("500 icons of 216 x 216 in a row", iconFirsts, iconRest);
    std::printf ("Pixel file of %.1f MiB: %.2f MiB resident after the large pictures, %.2f MiB once idle (last round)\n", afterRun.first,
        afterRun.second, afterIdle.second);
    return 0;
}
