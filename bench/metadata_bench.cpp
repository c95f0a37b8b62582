// The metadata fetcher against curl's own parallel mode, and its freshness check:
//
//  1. 500 product JSON files and 500 pictures brought into an empty cache
//     from a local nghttpd over HTTP/2 + TLS by the fetcher (with the product
//     manager it reports to), beside "curl --parallel --http2 --cacert CA"
//     fetching the same files into a folder, in the same run, rounds taking
//     turns.
//  2. The freshness check of cached product JSON, which scans each file for
//     its stamp: 500 and 5,000 current files, beside parsing the same files
//     with JUCE's JSON parser; and requestAllProductInfo() over 500 and 5,000
//     products whose cache is current (no request may leave).
//
//   metadata_bench [--rounds=N] [google benchmark flags]

#include <benchmark/benchmark.h>

#include "bench/LocalServers.h"
#include "tests/support/BuildPaths.h"

#include "net/Metadata.h"
#include "net/ServerLogin.h"
#include "platform/PortSettings.h"
#include "platform/UsersFolder.h"
#include "products/MetadataCatalogue.h"
#include "products/ProductManager.h"
#include "support/AppGlobals.h"
#include "support/JsonFile.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace
{
using bench_support::median;
using bench_support::runQuietly;
using bench_support::secondsSince;

// Shared by the fixture, the application's product list and runFetcher's wait, so what is served
// and what is awaited stay equal in number. The benchmark names in main spell out 500 and 1000 as
// text and do not follow a change here.
constexpr int productCount = 500;
// Ids run upwards without gaps: 10000 to 10499 for the transfer, and up to 14999 for the freshness
// check of 5,000 products.
constexpr int firstId = 10000;
// Part of the served file name only. The cached picture that runFetcher looks up has no stamp in
// its name.
constexpr int pictureStamp = 1714640400;
// One string for the served JSON, the application's products and the expected result of each
// check. A product counts as current when its cached stamp equals the catalogue's, so these must
// not drift apart.
const juce::String lastModification ("2024-05-02 09:00:00");

// The default; main replaces it from the arguments before the rounds are registered.
int rounds = 5;

/** A product JSON as the server gives it: the stamp and a file list of 30 entries. */
juce::String productJson (int id, std::mt19937& random)
{
    juce::String files;

    // Each entry draws twice from the generator the caller passes in, so the text depends on the
    // seed and on what was drawn before.
    for (int i = 0; i < 30; ++i)
    {
        if (i > 0)
            files << ", ";

        // Sizes fall between 600 and 40599. The 64-bit cast holds the generator's full 32-bit
        // range, so a checksum above 2147483647 does not print as negative.
        files << R"({"NAME": "$pelorin$/Presets/Pack )" << id << "/Preset " << i << R"(.fxp", "MTIME": "2024-05-02T09:00:00Z", "SIZE": )"
              << (int) (random() % 40000 + 600) << R"(, "CRC32C": )" << (juce::int64) random() << "}";
    }

    // The total is a fixed number, not the sum of the sizes drawn above.
    return R"({"last_modification": ")" + lastModification + R"(", "files": [)" + files + R"(], "total_length": 600000})";
}

/** A picture of a few kB: a path of random points. */
juce::String pictureSvg (std::mt19937& random)
{
    juce::String path ("M 0 0");

    // Coordinates stay within 0 to 511, inside the 512 by 512 view box.
    for (int i = 0; i < 300; ++i)
        path << " L " << (int) (random() % 512) << " " << (int) (random() % 512);

    return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512"><path d=")" + path + R"(" fill="#3a7bd5"/></svg>)";
}

// For id 10000 this gives "10000_1714640400.svg".
juce::String pictureName (int id) { return juce::String (id) + "_" + juce::String (pictureStamp) + ".svg"; }

//==============================================================================
/** The files below nghttpd's document root, the certificates and the server. */
struct Fixture
{
    // Writes the files, makes the certificates, starts the server and waits until it answers. If a
    // step fails the object still exists with ready false, which callers must look at before they
    // time a transfer.
    Fixture()
    {
        work = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("ardeno-metadata-bench", {}, false);
        htdocs = work.getChildFile ("htdocs");

        // A fixed seed gives the same files in every run. JSON and picture are drawn in turn from
        // one generator, so changing one changes the bytes of all that follow.
        std::mt19937 random (20240502);
        // The port is picked only after the loop, so the URLs carry the placeholder {base} until
        // the file is written.
        juce::String curlConfig;
        const auto curlOut = work.getChildFile ("curl-out");

        for (int i = 0; i < productCount; ++i)
        {
            const auto id = firstId + i;
            const auto json = htdocs.getChildFile ("products/list/mac/" + juce::String (id) + ".json");
            const auto picture = htdocs.getChildFile ("images/" + pictureName (id));
            json.getParentDirectory().createDirectory();
            picture.getParentDirectory().createDirectory();
            json.replaceWithText (productJson (id, random));
            picture.replaceWithText (pictureSvg (random));
            bytes += json.getSize() + picture.getSize();

            // Two url and output pairs per product, 1000 in all. The outputs lie below curl-out,
            // which runCurl deletes around each run.
            curlConfig << "url = \"{base}/products/list/mac/" << id << ".json\"\noutput = \""
                       << curlOut.getFullPathName() << "/products/" << id << ".json\"\n"
                       << "url = \"{base}/images/" << pictureName (id) << "\"\noutput = \""
                       << curlOut.getFullPathName() << "/images/" << id << ".svg\"\n";
        }

        const auto certFolder = work.getChildFile ("certs");

        // Without certificates no server is started: serverPid stays -1 and ready stays false.
        if (! runQuietly ({ "bash", build_paths::source().getFullPathName() + "/tests/servers/make_certs.sh",
                certFolder.getFullPathName() }))
            return;

        caFile = certFolder.getChildFile ("ca.pem");
        const int port = bench_support::pickFreePort();
        baseUrl = "https://127.0.0.1:" + juce::String (port);
        curlConfigFile = work.getChildFile ("curl.conf");
        curlConfigFile.replaceWithText (curlConfig.replace ("{base}", baseUrl));

        serverPid = bench_support::startNghttpd (port, htdocs, certFolder, work.getChildFile ("nghttpd.log"));

        // Up to 100 tries with 100 ms between them, so about ten seconds besides the time curl
        // itself takes. The probe fetches a real picture and verifies the certificate, so success
        // shows that port, certificates and document root work together.
        for (int i = 0; i < 100 && ! ready; ++i)
        {
            ready = runQuietly ({ "curl", "-sf", "--http2", "--cacert", caFile.getFullPathName(), "-o", "/dev/null",
                baseUrl + "/images/" + pictureName (firstId) });

            if (! ready)
                juce::Thread::sleep (100);
        }

        // The log has to be printed here, as the destructor deletes the folder it lies in.
        if (! ready)
            std::fprintf (stderr, "nghttpd did not answer:\n%s\n", work.getChildFile ("nghttpd.log").loadFileAsString().toRawUTF8());
    }

    ~Fixture()
    {
        // The server goes first, since it serves from the folder deleted next.
        bench_support::stopServer (serverPid);

        work.deleteRecursively();
    }

    juce::File work, htdocs, caFile, curlConfigFile;
    juce::String baseUrl;
    juce::int64 bytes = 0;
    pid_t serverPid = -1;
    bool ready = false;
};

// Points to main's local object. The benchmark functions take no argument of their own for it, so
// it must be set before any of them, or an Application or CurrentCatalogue, is used.
Fixture* fixture = nullptr;

//==============================================================================
/** The catalogue link of the application, counting the requests that ended. */
struct CountingCatalogue : MetadataCatalogue
{
    using MetadataCatalogue::MetadataCatalogue;

    // Counts, then passes the call on, so the real catalogue still does its part. runFetcher waits
    // for this count to reach the number of products.
    void endPendingTask() override
    {
        ++ended;
        MetadataCatalogue::endPendingTask();
    }

    int ended = 0;
};

/** The product manager with the products and its metadata fetcher, as the
    application holds them, below a fresh root. */
struct Application
{
    // Sets the process-wide port settings first, because the data folder, the login and the
    // fetcher are set up from them afterwards. Deleting the old root gives each pass an empty
    // cache.
    explicit Application (const juce::String& serverUrl)
    {
        root = fixture->work.getChildFile ("root");
        root.deleteRecursively();
        root.createDirectory();
        platform::PortSettings::setRoot (root);
        platform::PortSettings::setContentServerUrl (serverUrl);
        platform::PortSettings::setExtraCaFile (fixture->caFile);
        applicationDataFolder().createDirectory();

        settings.setFile (applicationDataFolder().getChildFile ("settings.json"));
        signIn = std::make_unique<Quelm::ServerLogin> (applicationDataFolder().getFullPathName(), "ardeno", serverUrl);
        manager = std::make_unique<ProductManager> (*signIn, settings);

        // The products carry the same stamp as the JSON on the server, but nothing is cached yet,
        // so each one has to be fetched.
        for (int i = 0; i < productCount; ++i)
        {
            product::Instance instance;
            instance.data.PRODUCT_ID = firstId + i;
            instance.data.FAMILY = "PELORIN";
            instance.data.familyName = "Pelorin";
            instance.data.CATEGORY = "exp";
            instance.data.DISPLAY_NAME = "Pack " + juce::String (i);
            instance.data.LAST_MODIFICATION = lastModification;
            manager->addProduct (std::move (instance));
        }

        catalogue = std::make_unique<CountingCatalogue> (*manager);
        metadata = std::make_unique<Metadata> (*catalogue, *signIn);
    }

    // Takes the objects down in reverse order of construction: the fetcher refers to the catalogue
    // and the login, the catalogue to the manager, the manager to the login and the settings. The
    // settings are a plain member and go last, after this body.
    ~Application()
    {
        metadata.reset();
        catalogue.reset();
        manager.reset();
        signIn.reset();
    }

    juce::File root;
    Quelm::JsonFile settings;
    std::unique_ptr<Quelm::ServerLogin> signIn;
    std::unique_ptr<ProductManager> manager;
    std::unique_ptr<CountingCatalogue> catalogue;
    std::unique_ptr<Metadata> metadata;
};

/** The fetcher fills an empty cache: seconds from the requests to the last
    file written and announced; negative when a file is missing. */
double runFetcher()
{
    // Built before the clock starts, so clearing the root and adding 500 products are not
    // measured.
    Application app (fixture->baseUrl);
    int pictures = 0;

    const auto start = std::chrono::steady_clock::now();

    app.metadata->requestAllProductInfo();

    // The callback holds a reference to the local counter, which the loop below keeps in scope
    // until all 500 have reported.
    for (int i = 0; i < productCount; ++i)
        app.metadata->getIconFile ("/images/" + pictureName (firstId + i), [&pictures]
            {
                ++pictures;
            });

    // Runs the message loop in turns of about a millisecond, so that callbacks delivered through
    // it can run on this thread. Both counts must be full: pictures and product JSON finish
    // independently.
    while (pictures < productCount || app.catalogue->ended < productCount)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    // Taken before the files are checked, so that reading 1000 of them back is not counted.
    const auto seconds = secondsSince (start);

    for (int i = 0; i < productCount; ++i)
    {
        const auto id = firstId + i;

        // The JSON is checked by its stamp, the picture by its size against the served file. The
        // cache has "10000.svg" where the server has "10000_1714640400.svg".
        if (Metadata::findStamp (Metadata::getProductInfoFile (id).loadFileAsString().toStdString()) != lastModification
            || Metadata::getPictureFile (juce::String (id) + ".svg").getSize()
                   != fixture->htdocs.getChildFile ("images/" + pictureName (id)).getSize())
            return -1.0;
    }

    return seconds;
}

// Seconds for one curl process to fetch the whole list, its start included; negative when curl
// reports failure. The output folder is removed before and after, outside the clock, so each run
// creates its files anew.
double runCurl()
{
    const auto into = fixture->work.getChildFile ("curl-out");
    into.deleteRecursively();

    const auto start = std::chrono::steady_clock::now();
    const auto ok = runQuietly ({ "curl", "--silent", "--no-progress-meter", "--fail", "--create-dirs", "--parallel",
        "--http2", "--cacert", fixture->caFile.getFullPathName(), "--config", fixture->curlConfigFile.getFullPathName() });
    const auto seconds = secondsSince (start);

    into.deleteRecursively();
    return ok ? seconds : -1.0;
}

// Seconds per round under "ours" and "curl". Entries at the same index are taken as one round when
// main forms the ratios.
std::map<std::string, std::vector<double>> times;

//==============================================================================
// The freshness check, on current cache files.

/** A catalogue of n products whose cached JSON is current, below a root of
    their own; the follow-ups of a current product are only counted, so
    that what is measured is the fetcher's own check. */
struct CurrentCatalogue : Metadata::Catalogue
{
    // Files are written only where missing, because the benchmark library may call a benchmark
    // function several times while it settles the number of iterations; later calls reuse the
    // folder. Each n has its own root, such as fresh-500, and constructing the object switches the
    // whole process to it.
    explicit CurrentCatalogue (int n) : count (n)
    {
        platform::PortSettings::setRoot (fixture->work.getChildFile ("fresh-" + juce::String (n)));
        platform::PortSettings::setContentServerUrl ("https://127.0.0.1:9"); // a request would fail

        std::mt19937 random ((unsigned) n);

        for (int i = 0; i < n; ++i)
        {
            const auto file = Metadata::getProductInfoFile (firstId + i);

            if (! file.existsAsFile())
            {
                file.getParentDirectory().createDirectory();
                file.replaceWithText (productJson (firstId + i, random));
            }

            ids.add (firstId + i);
        }
    }

    // The end is exclusive: with 500 products, 10499 is known and 10500 is not.
    bool hasProduct (int id) const override { return id >= firstId && id < firstId + count; }
    // Both stamps equal the one in the cached JSON, which is what makes every product here
    // current.
    ProductStamps getProductStamps (int id) const override { return { "Pack " + juce::String (id), lastModification, lastModification }; }
    juce::Array<int> getProductIds() const override { return ids; }
    bool isFirstMainProduct (int id) const override { return hasProduct (id); }
    void productInfoCurrent (int) override { ++current; }
    // Should stay at zero; BM_RequestAllWhenCurrent fails its run otherwise.
    void beginPendingTask() override { ++requests; }
    void endPendingTask() override { }

    const int count;
    juce::Array<int> ids;
    int current = 0, requests = 0;
};

// The library multiplies the files by the iterations, divides by the time and inverts the result.
// With 500 files, 100 iterations and 0.5 s that is 100,000 files a second, so 0.00001 s each,
// printed as 10u.
void setPerFileCounter (benchmark::State& state, juce::int64 files)
{
    state.counters["us_per_file"] = benchmark::Counter ((double) files,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

// The catalogue must come first: it sets the root below which the data folder is then opened. The
// cache is opened once, outside the loop, so only the reads and scans are timed.
void BM_StampScan (benchmark::State& state)
{
    const CurrentCatalogue catalogue ((int) state.range (0));
    const Quelm::ProductDataCache cache (platform::UsersFolder::openPrivate (applicationDataFolder(), 0700));
    juce::String why;

    for (auto _ : state)
        for (auto id : catalogue.ids)
            if (Metadata::readCachedStamp (cache, id, why) != lastModification)
                state.SkipWithError ("a stamp was not found");

    setPerFileCounter (state, state.range (0));
}

// Reads the same files as BM_StampScan but parses each one whole. A file that fails to parse
// yields an empty string, which differs from the stamp and is reported.
void BM_JsonParse (benchmark::State& state)
{
    const CurrentCatalogue catalogue ((int) state.range (0));

    for (auto _ : state)
        for (auto id : catalogue.ids)
            if (juce::JSON::parse (Metadata::getProductInfoFile (id).loadFileAsString())["last_modification"].toString()
                != lastModification)
                state.SkipWithError ("a stamp was not found");

    setPerFileCounter (state, state.range (0));
}

void BM_RequestAllWhenCurrent (benchmark::State& state)
{
    CurrentCatalogue catalogue ((int) state.range (0));
    Quelm::ServerLogin signIn (applicationDataFolder().getFullPathName(), "ardeno", "https://127.0.0.1:9");
    Metadata metadata (catalogue, signIn);

    for (auto _ : state)
    {
        // Forgets the previous pass, so that each iteration checks every product again; the total
        // below relies on it.
        metadata.clearRequested();
        metadata.requestAllProductInfo();
    }

    // With 500 products and 40 iterations, exactly 20,000 must have been found current and none
    // requested. Otherwise the time would be for different work, so the result is marked as an
    // error.
    if (catalogue.requests != 0 || catalogue.current != catalogue.count * (int) state.iterations())
        state.SkipWithError ("a product was not found current");

    setPerFileCounter (state, state.range (0));
}
} // namespace

int main (int argc, char** argv)
{
    rounds = bench_support::roundsFromArguments (argc, argv, rounds);

    // Declared before the fixture and so destroyed after it; runFetcher needs the message manager
    // it sets up.
    juce::ScopedJuceInitialiser_GUI juce;

    // Lives until main returns by either path, when its destructor stops the server and removes
    // the work folder.
    Fixture theFixture;
    fixture = &theFixture;

    // One unmeasured pass of each, so that both find the server and the page cache warm.
    if (fixture->ready && (runCurl() < 0 || runFetcher() < 0))
        std::fprintf (stderr, "The warm-up pass failed\n");

    // The lambdas capture nothing and reach the fixture and the times through the globals. The
    // fixture's ready flag is handed along with each run.
    bench_support::registerAlternatingRounds (
        rounds,
        "Metadata/500_json+500_pictures", [] (benchmark::State& s)
        {
            bench_support::timeRuns (s, fixture->ready, times["ours"], runFetcher, "a file did not arrive");
        },
        "curl--parallel--http2/1000_files", [] (benchmark::State& s)
        {
            bench_support::timeRuns (s, fixture->ready, times["curl"], runCurl, "a file did not arrive");
        });

    // The arguments arrive as state.range(0), the number of products. All three use the same two
    // sizes, so their time per file can be compared directly.
    benchmark::RegisterBenchmark ("Freshness/stamp_scan", BM_StampScan)->Arg (500)->Arg (5000)->Unit (benchmark::kMicrosecond);
    benchmark::RegisterBenchmark ("Freshness/json_parse (reference)", BM_JsonParse)->Arg (500)->Arg (5000)->Unit (benchmark::kMicrosecond);
    benchmark::RegisterBenchmark ("Freshness/requestAllProductInfo_current", BM_RequestAllWhenCurrent)->Arg (500)->Arg (5000)->Unit (benchmark::kMicrosecond);

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Without a measured round on both sides there is nothing to divide, for instance when a
    // filter selects only the freshness benchmarks.
    if (times["ours"].empty() || times["curl"].empty())
        return 1;

    std::vector<double> ratios;
    // Below 1 the fetcher was faster: 3 s against 4 s gives 0.75. The shorter list sets the
    // length, so only complete pairs count.
    for (size_t i = 0; i < std::min (times["ours"].size(), times["curl"].size()); ++i)
        ratios.push_back (times["ours"][i] / times["curl"][i]);

    std::printf ("\n%d product JSON files + %d pictures (%.1f MB) over HTTP/2 + TLS into an empty cache (median of %zu rounds)\n",
        productCount, productCount, (double) fixture->bytes / 1.0e6, times["ours"].size());
    std::printf ("  Metadata fetcher       : %7.3f s\n", median (times["ours"]));
    std::printf ("  curl --parallel --http2: %7.3f s\n", median (times["curl"]));
    // The two figures can differ. Times of 1, 2 and 9 s against 1, 4 and 3 s give medians of 2 and
    // 3, so 0.667, while the rounds' ratios 1, 0.5 and 3 have the median 1.
    std::printf ("  ratio %.3f of the medians, %.3f median of the rounds (target <= 1.0)\n",
        median (times["ours"]) / median (times["curl"]), median (ratios));

    return 0;
}
