// The kit's image code against its yardsticks, in the same run:
//
//  1. Decoding a 200-frame 480 x 270 GIF into full frames: our decoder
//     (GIFFrames, from the file to JUCE images) beside Pillow, Debian's
//     imaging library, seeking to and loading every frame of the same file.
//     Pillow's time is taken inside its process, so its start-up is not
//     counted; rounds take turns.
//  2. Drawing a 4096 x 4096 image at 1/8 size (512 x 512): MipmapImage::draw
//     beside JUCE's plain Graphics::drawImage of the same image.
//
//   gif_bench [--rounds=N] [google benchmark flags]

#include <benchmark/benchmark.h>

#include "bench/LocalServers.h"

#include "widgets/controls/GIFFrames.h"
#include "widgets/text/MipmapImage.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

namespace
{
using bench_support::median;
using bench_support::secondsSince;

// makeGif and the loop inside it repeat these numbers as literals (200, 480, 270), so a change
// here needs the same change there. Otherwise runOurs() and runPillow() find another frame count
// or width and return -1.
constexpr int frameCount = 200, frameWidth = 480, frameHeight = 270;
int rounds = 5;
// Seconds of each round under "ours" and "pillow". The benchmarks receive these vectors by key,
// and main() takes the medians from them.
std::map<std::string, std::vector<double>> times;

// Moving gradients and shapes over the whole frame, so that every frame is a
// full-screen picture of many colours, as a screen recording would be.
const char* const makeGif = R"(
import sys, math
from PIL import Image, ImageDraw
frames = []
for i in range(200):
    im = Image.new('RGB', (480, 270))
    d = ImageDraw.Draw(im)
    for y in range(0, 270, 3):
        d.rectangle([0, y, 479, y + 2], fill=(int(128 + 127 * math.sin(y / 40 + i / 9)), (y + 2 * i) % 256, (3 * i) % 256))
    for k in range(12):
        x = int(240 + 200 * math.sin(i / 15 + k))
        y = int(135 + 110 * math.cos(i / 11 + 2 * k))
        d.ellipse([x - 30, y - 30, x + 30, y + 30], fill=((40 * k) % 256, 255 - (20 * k) % 256, (i * 7 + k * 30) % 256))
    frames.append(im)
frames[0].save(sys.argv[1], save_all=True, append_images=frames[1:], duration=40, loop=0)
)";

// Prints two words, the seconds taken and the frames loaded, which runPillow() splits again. The
// clock starts after the imports. Pillow opens files lazily, so load() is what makes sure that
// each frame's pixels are really decoded.
const char* const pillowDecode = R"(
import sys, time
from PIL import Image
start = time.perf_counter()
im = Image.open(sys.argv[1])
frames = 0
for n in range(im.n_frames):
    im.seek(n)
    im.load()
    frames += 1
print(time.perf_counter() - start, frames)
)";

// Owns the temporary folder and the GIF in it. ready becomes true only once Python has exited with
// 0 and the file exists. The destructor deletes the folder with all it holds.
struct Fixture
{
    Fixture()
    {
        file = folder.getChildFile ("frames.gif");
        juce::ChildProcess python;
        if (! python.start (juce::StringArray { "/usr/bin/python3", "-c", makeGif, file.getFullPathName() }))
            return;
        // Reading to the end of the output comes before asking for the exit code: it waits for
        // Python to close its pipe and keeps a long traceback from filling it. The text is then at
        // hand for the message below.
        const auto output = python.readAllProcessOutput();
        ready = python.getExitCode() == 0 && file.existsAsFile();
        if (! ready)
            std::fprintf (stderr, "Pillow could not write the GIF (Debian's python3-pil is needed):\n%s\n", output.toRawUTF8());
    }

    ~Fixture() { folder.deleteRecursively(); }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("ardeno-gif-bench", {}, false);
    juce::File file;
    bool ready = false;
    // Must stay below folder: members are initialised in the order they are declared, and this
    // initialiser makes the directory on disk before the constructor's body has Python write into
    // it.
    bool created = folder.createDirectory().wasOk();
};

// Points at the Fixture local to main(), set before the warm-up pass and valid until main()
// returns.
Fixture* fixture = nullptr;

// Seconds from the file to finished JUCE images, or -1 if the frame count or the first frame's
// width is not as expected. The clock is read before that check and before the frames are freed,
// so neither counts.
double runOurs()
{
    const auto start = std::chrono::steady_clock::now();
    const Quelm::GIFFrames gif (fixture->file);
    const auto seconds = secondsSince (start);
    return gif.frames.size() == frameCount && gif.frames[0].getWidth() == frameWidth ? seconds : -1.0;
}

double runPillow()
{
    juce::ChildProcess python;
    if (! python.start (juce::StringArray { "/usr/bin/python3", "-c", pillowDecode, fixture->file.getFullPathName() }))
        return -1.0;
    // A good run prints something like "0.412 200", which gives two words once the line end is
    // trimmed. Any further output, such as a warning, makes more words and turns the round into
    // -1.
    const auto words = juce::StringArray::fromTokens (python.readAllProcessOutput().trim(), false);
    return python.getExitCode() == 0 && words.size() == 2 && words[1].getIntValue() == frameCount ? words[0].getDoubleValue() : -1.0;
}

//==============================================================================
const juce::Image& largeImage()
{
    // Built on the first call and kept, so all drawing benchmarks share the same pixels. The fixed
    // seed gives the same picture in every run.
    static const auto image = []
    {
        juce::Image result (juce::Image::ARGB, 4096, 4096, false);
        const juce::Image::BitmapData pixels (result, juce::Image::BitmapData::writeOnly);
        juce::Random random (42);
        for (int y = 0; y < 4096; ++y)
        {
            auto* line = reinterpret_cast<juce::uint32*> (pixels.getLinePointer (y));
            // Red and green outgrow their bytes and spill upwards. At x = 4095 red is 255 * 5 =
            // 1275 (0x4fb): fb lands in red and the 4 in alpha, which is already ff, so the pixel
            // stays opaque. At y = 4095 green is 765 (0x2fd), whose 2 is ORed into red. Blue is
            // noise from 0 to 63.
            for (int x = 0; x < 4096; ++x)
                line[x] = 0xff000000u | ((juce::uint32) (x / 16 * 5) << 16) | ((juce::uint32) (y / 16 * 3) << 8) | (juce::uint32) (random.nextInt (64));
        }
        return result;
    }();
    return image;
}

constexpr int target = 4096 / 8;

void BM_MipmapDraw (benchmark::State& state)
{
    // Built outside the loop, so that only drawing is timed; BM_MipmapBuild times the
    // construction.
    const Quelm::MipmapImage mipmap (largeImage(), 8);
    juce::Image canvas (juce::Image::ARGB, target, target, true);
    for (auto _ : state)
    {
        // A new context for every iteration, as in BM_JuceDrawImage, so that its set-up weighs the
        // same on both sides.
        juce::Graphics g (canvas);
        mipmap.draw (g, { 0.0f, 0.0f, (float) target, (float) target });
    }
}

void BM_JuceDrawImage (benchmark::State& state)
{
    const auto& image = largeImage();
    juce::Image canvas (juce::Image::ARGB, target, target, true);
    for (auto _ : state)
    {
        juce::Graphics g (canvas);
        g.drawImage (image, { 0.0f, 0.0f, (float) target, (float) target });
    }
}

void BM_MipmapBuild (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (Quelm::MipmapImage (largeImage(), 8).getNumLevels());
}

/** Mean seconds per iteration of each benchmark, by name. */
class Collector : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& reports) override
    {
        // Aggregates such as means over repetitions are skipped. The adjusted time is in the run's
        // own unit, so dividing by the unit's multiplier gives seconds: 2.5 ms / 1000 = 0.0025.
        // With repetitions, the last run of a name stays.
        for (const auto& run : reports)
            if (run.iterations > 0 && run.run_type == Run::RT_Iteration)
                perIteration[run.benchmark_name()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier (run.time_unit);
        ConsoleReporter::ReportRuns (reports);
    }

    std::map<std::string, double> perIteration;
};

} // namespace

int main (int argc, char** argv)
{
    rounds = bench_support::roundsFromArguments (argc, argv, rounds);
    juce::ScopedJuceInitialiser_GUI juce;

    Fixture theFixture;
    fixture = &theFixture;

    // One unmeasured pass of each, so that both find the file in the page cache.
    if (fixture->ready && (runOurs() < 0 || runPillow() < 0))
        std::fprintf (stderr, "The warm-up pass failed\n");

    // The lambdas capture nothing, so they reach the file and the results through the globals
    // fixture and times.
    bench_support::registerAlternatingRounds (
        rounds,
        "GIF/200x480x270/GIFFrames", [] (benchmark::State& s)
        {
            bench_support::timeRuns (s, fixture->ready, times["ours"], runOurs, "the frames did not decode");
        },
        "GIF/200x480x270/Pillow (reference)", [] (benchmark::State& s)
        {
            bench_support::timeRuns (s, fixture->ready, times["pillow"], runPillow, "Pillow did not decode the frames");
        });

    // These three names are the keys looked up in perIteration below. A changed name, or an option
    // that adds a suffix to it (Iterations does), would make the lookup give 0.
    benchmark::RegisterBenchmark ("Draw4096at1/8/MipmapImage", BM_MipmapDraw)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("Draw4096at1/8/drawImage (reference)", BM_JuceDrawImage)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("Draw4096at1/8/MipmapImage build, once per image", BM_MipmapBuild)->Unit (benchmark::kMillisecond);

    benchmark::Initialize (&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks (&collector);
    benchmark::Shutdown();

    // Without rounds of both there is no ratio to give; the drawing figures are then left out as
    // well.
    if (times["ours"].empty() || times["pillow"].empty())
        return 1;

    const auto size = fixture->file.getSize();
    std::printf ("\nDecoding a %d-frame %d x %d GIF (%.1f MB) into full frames (median of %zu rounds)\n",
        frameCount, frameWidth, frameHeight, (double) size / 1.0e6, times["ours"].size());
    std::printf ("  GIFFrames: %7.1f ms\n", 1000 * median (times["ours"]));
    std::printf ("  Pillow   : %7.1f ms\n", 1000 * median (times["pillow"]));
    std::printf ("  ratio %.3f (target <= 1.0)\n", median (times["ours"]) / median (times["pillow"]));

    const auto mipmap = collector.perIteration["Draw4096at1/8/MipmapImage"];
    const auto plain = collector.perIteration["Draw4096at1/8/drawImage (reference)"];
    std::printf ("\nDrawing a 4096 x 4096 image into 512 x 512\n");
    std::printf ("  MipmapImage::draw   : %7.3f ms (its levels are made once: %.1f ms)\n", 1000 * mipmap,
        1000 * collector.perIteration["Draw4096at1/8/MipmapImage build, once per image"]);
    std::printf ("  Graphics::drawImage : %7.3f ms\n", 1000 * plain);
    // plain is 0 when a filter left that benchmark out, hence the test before dividing.
    std::printf ("  ratio %.3f (target < 1.0)\n", plain > 0 ? mipmap / plain : 0.0);
    return 0;
}
