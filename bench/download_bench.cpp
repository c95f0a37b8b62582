// Multiplexed downloader against curl's own parallel mode, both over HTTP/2
// with TLS from a local nghttpd: 2,000 files of 64 KiB and 20 of 20 MiB, in
// one shuffled order, 8 streams each. Each side runs as its own process so
// that its wall time and peak resident memory (ru_maxrss) are its own.
//
//   download_bench [--repetitions=N] [google benchmark flags]
//   download_bench --child URL_LIST CA_FILE      (the downloader side; internal)

#include <benchmark/benchmark.h>

#include "bench/LocalServers.h"
#include "tests/support/BuildPaths.h"

#include "net/MultiplexedCurl.h"
#include "platform/PortSettings.h"

#include <juce_core/juce_core.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

namespace
{
using bench_support::median;

// Together 2,000 x 64 KiB = 125 MiB and 20 x 20 MiB = 400 MiB, so one pass moves 525 MiB.
constexpr int smallCount = 2000;
constexpr size_t smallSize = 64 * 1024;
constexpr int largeCount = 20;
constexpr size_t largeSize = 20 * 1024 * 1024;
constexpr int streams = 8;
constexpr int rounds = 5;

//==============================================================================
// The downloader side: fetches every listed URL and checks each body's size.
int runChild (const char* listPath, const char* caPath)
{
    // The server's certificate comes from a CA made for this run, so the downloader has to be told
    // of it before the first transfer.
    platform::PortSettings::setExtraCaFile (juce::File (caPath));

    juce::StringArray lines;
    juce::File (listPath).readLines (lines);

    Quelm::MultiplexedCurl curl (streams);
    curl.userAgent = "ardeno/3.1.11";
    curl.maxAttempts = 5;
    curl.setMaxConcurrentStreams (streams);

    // The callbacks below hold these by reference, so both counters have to outlive curl.run().
    // expectedSize is captured by value because it belongs to one turn of the loop.
    int good = 0, bad = 0;

    for (const auto& line : lines)
    {
        if (line.isEmpty())
            continue;

        const auto expectedSize = (size_t) line.fromFirstOccurrenceOf (" ", false, false).getLargeIntValue();

        curl.addTransfer (juce::URL (line.upToFirstOccurrenceOf (" ", false, false)),
            [&, expectedSize] (Quelm::MultiplexedCurl::Transfer& t)
            {
                // A call for a transfer that has not finished counts towards neither total.
                if (! t.finished)
                    return;

                if (t.ok && t.data.size() == expectedSize)
                    ++good;
                else
                    ++bad;
            });
    }

    curl.run();

    if (bad > 0)
        std::fprintf (stderr, "downloader: %d of %d transfers failed\n", bad, good + bad);

    // An empty or unreadable list leaves both counters at zero. Asking for at least one good
    // transfer keeps that from passing as a very fast success.
    return bad == 0 && good > 0 ? 0 : 1;
}

//==============================================================================
struct ProcessStats
{
    // Stays false when fork fails, so the caller sees a failed run instead of one that took no
    // time.
    bool ok = false;
    double seconds = 0.0;
    double peakMiB = 0.0;
};

// Starts the command with fork and execvp and collects it with wait4, which reports the resource
// usage of this one child. getrusage with RUSAGE_CHILDREN would give the largest peak among all
// children waited for so far, mixing the two sides.
ProcessStats runMeasured (const std::vector<std::string>& args, bool quiet)
{
    std::vector<char*> argv;
    // The pointers lead into the caller's strings, which stay in place until the exec has copied
    // them. The const_cast only satisfies execvp's signature.
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    argv.push_back (nullptr);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();

    if (pid == 0)
    {
        // Only stdout is silenced. Error messages from the child still reach the terminal through
        // stderr.
        if (quiet)
            if (auto* devNull = std::freopen ("/dev/null", "w", stdout))
                (void) devNull;

        // On success this does not return. The line after it runs only when the program could not
        // be started, and uses _exit so that the copied process neither flushes the parent's
        // buffered output nor runs its exit handlers.
        execvp (argv[0], argv.data());
        _exit (127);
    }

    ProcessStats stats;

    if (pid < 0)
        return stats;

    int status = 0;
    struct rusage usage
    {
    };
    wait4 (pid, &status, 0, &usage);

    stats.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    stats.peakMiB = (double) usage.ru_maxrss / 1024.0; // KiB on Linux
    // A child killed by a signal has no exit status to read, so WIFEXITED is tested first and such
    // a run counts as failed.
    stats.ok = WIFEXITED (status) && WEXITSTATUS (status) == 0;
    return stats;
}

//==============================================================================
void writeRandomFile (const juce::File& file, size_t size, std::uint64_t seed)
{
    std::vector<std::uint64_t> block (128 * 1024); // 1 MiB
    // Start of a xorshift generator, whose state must not be zero, since shifts and XORs would
    // keep it there. The multiplier is odd, so different seeds give different starting states.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    juce::FileOutputStream out (file);
    // JUCE opens an existing file for appending; truncating drops what was there.
    out.truncate();

    for (size_t written = 0; written < size;)
    {
        for (auto& word : block)
        {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }

        // The last piece may be shorter than the block: a 64 KiB file takes the first 64 KiB of
        // one block, a 20 MiB file takes 20 full ones.
        const auto n = std::min (size - written, block.size() * sizeof (std::uint64_t));
        out.write (block.data(), n);
        written += n;
    }
}

/** The files, the certificates and nghttpd, for the whole run. */
struct Fixture
{
    // The steps depend on each other. The port has to be known before the URL list and the curl
    // configuration are written, because each address contains it, and the files and certificates
    // exist before the server starts. A server that never answers leaves ready false, which makes
    // measure skip its benchmarks.
    Fixture()
    {
        // The folder goes with the fixture; nothing large stays behind.
        work = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("ardeno-download-bench", {}, false);
        const auto docRoot = work.getChildFile ("htdocs");
        docRoot.createDirectory();

        std::vector<std::pair<juce::String, size_t>> files;
        for (int i = 0; i < smallCount; ++i)
            files.emplace_back ("s" + juce::String (i) + ".bin", smallSize);
        for (int i = 0; i < largeCount; ++i)
            files.emplace_back ("L" + juce::String (i) + ".bin", largeSize);

        // Seeds run from 1 to 2,020, one per file, so the files differ from each other but are the
        // same on each run.
        std::uint64_t seed = 1;
        for (const auto& [name, size] : files)
            writeRandomFile (docRoot.getChildFile (name), size, seed++);

        juce::ChildProcess certs;
        const auto certFolder = work.getChildFile ("certs");
        certs.start (juce::StringArray { "bash", build_paths::source().getFullPathName() + "/tests/servers/make_certs.sh",
            certFolder.getFullPathName() });
        certs.waitForProcessToFinish (60000);
        caFile = certFolder.getChildFile ("ca.pem");

        const int port = bench_support::pickFreePort();
        baseUrl = "https://127.0.0.1:" + juce::String (port);

        serverPid = bench_support::startNghttpd (port, docRoot, certFolder, work.getChildFile ("nghttpd.log"));

        // One shuffled order for both sides, with the large files among the small.
        std::mt19937 random (20240501);
        // Both lists below are written from this one order, so the two sides ask for the files in
        // the same sequence.
        std::shuffle (files.begin(), files.end(), random);

        juce::String list, curlConfig;
        for (const auto& [name, size] : files)
        {
            const auto url = baseUrl + "/" + name;
            list << url << " " << (juce::int64) size << "\n";
            // curl pairs each url line with the output line after it. Bodies go to /dev/null, so
            // curl's time includes no disk writes.
            curlConfig << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
        }

        listFile = work.getChildFile ("urls.txt");
        listFile.replaceWithText (list);
        curlConfigFile = work.getChildFile ("curl.conf");
        curlConfigFile.replaceWithText (curlConfig);

        // Wait until nghttpd answers.
        for (int i = 0; i < 100 && ! ready; ++i)
        {
            // Up to 100 tries with 100 ms between them, so about 10 s plus the time of the
            // requests. With -f an HTTP error also counts as no answer.
            ready = runMeasured ({ "curl", "-sf", "--http2", "--cacert", caFile.getFullPathName().toStdString(),
                                     "-o", "/dev/null", (baseUrl + "/s0.bin").toStdString() },
                true)
                        .ok;

            if (! ready)
                juce::Thread::sleep (100);
        }

        // One unmeasured pass, so that the first measured side finds the
        // server and the page cache as warm as the others do.
        if (ready)
            runMeasured ({ "curl", "-sf", "--no-progress-meter", "--parallel", "--parallel-max", std::to_string (streams),
                             "--http2", "--cacert", caFile.getFullPathName().toStdString(),
                             "--config", curlConfigFile.getFullPathName().toStdString() },
                true);
    }

    ~Fixture()
    {
        // The server goes first, since it serves from this folder and keeps its log there.
        bench_support::stopServer (serverPid);

        work.deleteRecursively();
    }

    juce::File work, caFile, listFile, curlConfigFile;
    juce::String baseUrl;
    pid_t serverPid = -1;
    bool ready = false;
};

// Benchmark functions receive nothing but the state, so they reach the fixture through this
// pointer. It refers to a local of main that outlives the benchmark run.
Fixture* fixture = nullptr;
std::string selfPath;
// Keyed by "ours" and "curl", in the order of the runs. main pairs the two lists by index to get a
// ratio for each round.
std::map<std::string, std::vector<ProcessStats>> allRuns;

void measure (benchmark::State& state, const std::string& side, const std::vector<std::string>& command)
{
    if (fixture == nullptr || ! fixture->ready)
    {
        state.SkipWithError ("nghttpd did not start");
        return;
    }

    ProcessStats stats;

    for (auto _ : state)
    {
        // The child's stdout is discarded so that it does not break up the benchmark's table.
        stats = runMeasured (command, true);

        if (! stats.ok)
        {
            state.SkipWithError ("a transfer failed");
            return;
        }

        // Reports the time taken around the child process, in place of the time the library would
        // measure around the loop body.
        state.SetIterationTime (stats.seconds);
    }

    // Reached only when no run failed, so a failed transfer's time never enters the medians. One
    // entry is added per call, taken from its last iteration.
    allRuns[side].push_back (stats);
    state.counters["peak_rss_MiB"] = stats.peakMiB;
    // 525 MiB divided by the seconds: a run of 2.5 s shows as 210.
    state.counters["MiB_per_s"] = (double) (smallCount * smallSize + largeCount * largeSize) / (1024.0 * 1024.0) / stats.seconds;
}

void BM_MultiplexedCurl (benchmark::State& state)
{
    // Starts this same program again; the --child argument leads main into runChild.
    measure (state, "ours", { selfPath, "--child", fixture->listFile.getFullPathName().toStdString(), fixture->caFile.getFullPathName().toStdString() });
}

void BM_CurlParallel (benchmark::State& state)
{
    measure (state, "curl", { "curl", "--silent", "--no-progress-meter", "--fail", "--parallel", "--parallel-max", std::to_string (streams), "--http2", "--cacert", fixture->caFile.getFullPathName().toStdString(), "--config", fixture->curlConfigFile.getFullPathName().toStdString() });
}

} // namespace

int main (int argc, char** argv)
{
    // Has to come before the fixture is built, or each measured child would create its own files
    // and server.
    if (argc == 4 && std::string (argv[1]) == "--child")
        return runChild (argv[2], argv[3]);

    // A full path, so that starting the child does not depend on PATH or on how this program was
    // called.
    selfPath = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();

    Fixture theFixture;
    fixture = &theFixture;

    bench_support::registerAlternatingRounds (rounds, "MultiplexedCurl/8streams", BM_MultiplexedCurl,
        "curl--parallel/8", BM_CurlParallel);

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto& ours = allRuns["ours"];
    const auto& theirs = allRuns["curl"];

    // Also covers a benchmark filter that left out one side. The code below takes a maximum and
    // medians, which need at least one run each.
    if (ours.empty() || theirs.empty())
        return 1;

    // The pointer to member picks the field, so one helper serves both times and peaks.
    auto pick = [] (const std::vector<ProcessStats>& runs, double ProcessStats::*field)
    {
        std::vector<double> values;
        for (const auto& r : runs)
            values.push_back (r.*field);
        return values;
    };

    const auto ourTime = median (pick (ours, &ProcessStats::seconds));
    const auto theirTime = median (pick (theirs, &ProcessStats::seconds));
    const auto ourPeaks = pick (ours, &ProcessStats::peakMiB);
    // The downloader's highest peak is compared with the limit, since a median would hide a single
    // run that went over it.
    const auto ourPeak = *std::max_element (ourPeaks.begin(), ourPeaks.end());
    const auto theirPeak = median (pick (theirs, &ProcessStats::peakMiB));
    // 8 x 20 + 64 = 224 MiB. The 8 stands here, in the printed text and in the benchmark names as
    // a literal, so a change of streams has to be repeated there.
    const auto memoryLimit = 8.0 * (double) largeSize / (1024.0 * 1024.0) + 64.0;

    std::printf ("\n%d x %zu KiB + %d x %zu MiB over HTTP/2 + TLS, %d streams (median of %zu rounds)\n",
        smallCount, smallSize / 1024, largeCount, largeSize / (1024 * 1024), streams, ours.size());
    std::printf ("  MultiplexedCurl : %7.2f s  peak %7.1f MiB (highest run)\n", ourTime, ourPeak);
    std::printf ("  curl --parallel : %7.2f s  peak %7.1f MiB (median)\n", theirTime, theirPeak);
    std::vector<double> roundRatios;
    // Compares runs of the same round, which shared much the same machine load: 2.0 s against 2.5
    // s gives 0.8. The shorter list sets the count if a run failed.
    for (size_t i = 0; i < std::min (ours.size(), theirs.size()); ++i)
        roundRatios.push_back (ours[i].seconds / theirs[i].seconds);

    std::printf ("  time ratio %.3f of the medians, %.3f median of the rounds (target <= 1.0)\n",
        ourTime / theirTime, median (roundRatios));
    std::printf ("  downloader peak %.1f MiB (limit 8 x 20 MiB + 64 MiB = %.1f MiB)\n", ourPeak, memoryLimit);

    // The target and the memory limit are only printed; missing them does not change the exit
    // status.
    return 0;
}
