// The product manager's download job, whole, against curl's own parallel mode:
//
//  1. The demo catalogue's large expansions (make_demo_catalogue.py --large:
//     thousands of presets and samples of 40 MB) from a local nghttpd over
//     HTTP/2 + TLS, as two download jobs of the manager (file list, transfers,
//     checks, writing, verification), beside
//     "curl --parallel --parallel-max 8 --http2 --cacert CA" fetching the same
//     files into a folder, in the same run, rounds taking turns.
//  2. Jobs of 2,000 and 20,000 small files, to show that the time per file
//     does not grow with the length of the list.
//  3. The per-transfer and per-paint steps on lists of 2,000 and 20,000
//     files: the progress report after a finished transfer, with the job's
//     running tally and with a recount of the list, and the batch statistics.
//
//   download_job_bench [--rounds=N] [google benchmark flags]

#include <benchmark/benchmark.h>

#include "bench/LocalServers.h"
#include "tests/support/BuildPaths.h"

#include "net/ServerLogin.h"
#include "platform/PortSettings.h"
#include "products/ProductManager.h"
#include "support/AppGlobals.h"
#include "support/Crc32c.h"
#include "support/JsonFile.h"
#include "support/Logging.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace
{
using bench_support::median;
using bench_support::runQuietly;
using bench_support::secondsSince;

// Given to curl and printed in the summary. Nothing here passes it to the product manager, so
// changing it alters curl's side alone.
constexpr int parallelStreams = 8;
// The account is written into the content server's catalogue and used again by runJobs to sign in,
// so both places have to read the same constants.
const juce::String userName ("bench@quelm.test");
const juce::String password ("bench password");

// The default; main replaces it with the value from the command line.
int rounds = 3;

//==============================================================================
bool runProcess (const juce::StringArray& command, int timeoutMs = 600000)
{
    juce::ChildProcess child;

    if (! child.start (command, juce::ChildProcess::wantStdErr))
        return false;

    // Read to the end before waiting: a child that fills the pipe would block while nobody reads
    // it. The timeout below therefore starts only once the output has ended.
    const auto output = child.readAllProcessOutput();

    if (! child.waitForProcessToFinish (timeoutMs) || child.getExitCode() != 0)
    {
        std::fprintf (stderr, "%s failed:\n%s\n", command.joinIntoString (" ").toRawUTF8(), output.toRawUTF8());
        return false;
    }

    return true;
}

// Escapes each segment on its own, because escaping the whole path would turn the slashes into %2F
// as well. "a b/c#1" becomes "a%20b/c%231".
juce::String encodePath (const juce::String& relative)
{
    auto segments = juce::StringArray::fromTokens (relative, "/", {});

    for (auto& segment : segments)
        segment = juce::URL::addEscapeChars (segment, true);

    return segments.joinIntoString ("/");
}

/** One product's files as the server lists them, with where they lie below htdocs. */
struct ListedProduct
{
    int id = 0;
    juce::String name;
    juce::Array<juce::var> files; // "NAME", "SIZE", "CRC32C", "MTIME"
    juce::StringArray sources;    // below htdocs, in list order
    // Sum of the SIZE entries, for the total in the summary.
    juce::int64 bytes = 0;
};

//==============================================================================
/** Files, certificates, nghttpd for the files and the content server for
    the file lists, for the whole run. */
struct Fixture
{
    // Each step that fails returns early and leaves ready false, which measure passes on so that
    // the benchmarks do not run against half a setup. The port is chosen before the catalogue is
    // written, because the file addresses contain it, and the catalogue is written before the
    // content server is started with its path.
    Fixture()
    {
        work = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("ardeno-download-job-bench", {}, false);
        // The small files are added to the demo's tree, so a single nghttpd serves both groups.
        htdocs = work.getChildFile ("demo/static");
        work.createDirectory();

        const auto certFolder = work.getChildFile ("certs");
        if (! runProcess ({ "bash", build_paths::source().getFullPathName() + "/tests/servers/make_certs.sh",
                certFolder.getFullPathName() }))
            return;

        caFile = certFolder.getChildFile ("ca.pem");

        std::printf ("Making the large demo catalogue...\n");
        // Without the flush the message could sit in the buffer until after the long step it
        // announces.
        std::fflush (stdout);

        if (! runProcess ({ "python3", build_paths::source().getFullPathName() + "/tests/demo/make_demo_catalogue.py",
                work.getChildFile ("demo").getFullPathName(), "--large",
                "--installer", build_paths::binary().getFullPathName() + "/quelm-installer",
                "--password", "bench" }))
            return;

        const auto port = bench_support::pickFreePort();
        baseUrl = "https://127.0.0.1:" + juce::String (port);

        const auto catalogue = juce::JSON::parse (work.getChildFile ("demo/catalogue.json"));

        for (auto id : { 1101, 1102 })
            large.push_back (fromCatalogue (catalogue, id));

        // The id also serves as the random seed and as the folder name, so the two lists get
        // different contents and do not overlap. Their order matters: main takes index 0 as the
        // 2,000 files and index 1 as the 20,000.
        small.push_back (makeSmallProduct (9002, 2000));
        small.push_back (makeSmallProduct (9020, 20000));

        writeCatalogue();

        if (! startContentServer (certFolder))
        {
            std::fprintf (stderr, "The content server did not start\n");
            return;
        }

        serverPid = bench_support::startNghttpd (port, htdocs, certFolder, work.getChildFile ("nghttpd.log"));

        for (int i = 0; i < 100 && ! ready; ++i)
        {
            // Fetches a real file, so success shows that TLS, the certificate and the document
            // root all work. There are up to 100 tries, 100 ms apart, and each failed one prints
            // curl's error.
            ready = runProcess ({ "curl", "-sSf", "--http2", "--cacert", caFile.getFullPathName(), "-o", "/dev/null",
                baseUrl + "/" + encodePath (small.front().sources[0]) });
            if (! ready)
                juce::Thread::sleep (100);
        }

        if (! ready)
            std::fprintf (stderr, "nghttpd did not answer:\n%s\n",
                work.getChildFile ("nghttpd.log").loadFileAsString().toRawUTF8());
    }

    ~Fixture()
    {
        // Both servers are stopped before the folder with their files is deleted.
        contentServer.kill();

        bench_support::stopServer (serverPid);

        work.deleteRecursively();
    }

    // Takes a product from the parsed demo catalogue. SOURCE, the place on disk, goes into its own
    // list, while the other four properties are kept as the server will send them. files[i] and
    // sources[i] have to keep describing the same file, since writeCatalogue joins them by index.
    ListedProduct fromCatalogue (const juce::var& catalogue, int id)
    {
        ListedProduct product;
        product.id = id;
        product.name = "Product " + juce::String (id);

        // The id must have an entry with a "files" array in the catalogue; the result of
        // getArray() is dereferenced without a test.
        for (const auto& entry : *catalogue["fileLists"][juce::Identifier (juce::String (id))]["files"].getArray())
        {
            auto* file = new juce::DynamicObject();

            for (auto* key : { "NAME", "SIZE", "CRC32C", "MTIME" })
                file->setProperty (key, entry[key]);

            product.files.add (juce::var (file));
            product.sources.add (entry["SOURCE"].toString());
            product.bytes += (juce::int64) entry["SIZE"];
        }

        return product;
    }

    // Writes count files of random bytes below htdocs and records a matching entry for each. The
    // size and checksum are taken from the bytes just written, so the job's checks have true
    // values to compare with.
    ListedProduct makeSmallProduct (int id, int count)
    {
        ListedProduct product;
        product.id = id;
        product.name = juce::String (count) + " small files";

        juce::Random random (id);
        const auto folder = "small/" + juce::String (id);
        // JUCE counts months from zero, so 4 is May. The last argument makes this UTC, which keeps
        // the listed time independent of the machine's time zone.
        const auto time = juce::Time (2024, 4, 2, 9, 0, 0, 0, false);

        for (int i = 0; i < count; ++i)
        {
            // At most 1,000 files share a folder: number 12345 of product 9020 becomes
            // small/9020/12/f12345.fxp.
            const auto relative = folder + "/" + juce::String (i / 1000) + "/f" + juce::String (i) + ".fxp";
            // nextInt (3400) gives 0 to 3399, so sizes run from 600 to 3,999 bytes.
            juce::MemoryBlock bytes ((size_t) (600 + random.nextInt (3400)));
            random.fillBitsRandomly (bytes.getData(), bytes.getSize());

            const auto file = htdocs.getChildFile (relative);
            file.getParentDirectory().createDirectory();
            // The temporary stream is destroyed at the end of the statement, which flushes and
            // closes the file.
            juce::FileOutputStream (file).write (bytes.getData(), bytes.getSize());

            auto* entry = new juce::DynamicObject();
            // The path to install to, separate from the path on the server. runJobs maps the
            // leading placeholder to the content folder of its run.
            entry->setProperty ("NAME", "$pelorin$/Presets/" + juce::String (id) + "/" + juce::String (i / 1000)
                                            + "/f" + juce::String (i) + ".fxp");
            entry->setProperty ("SIZE", (juce::int64) bytes.getSize());
            // Widened to 64 bits because a checksum can exceed the range of a signed int:
            // 0xE3069283 has to be stored as 3808858755, not as a negative number.
            entry->setProperty ("CRC32C", (juce::int64) Quelm::crc32c (bytes));
            entry->setProperty ("MTIME", time.toISO8601 (true));

            product.files.add (juce::var (entry));
            product.sources.add (relative);
            product.bytes += (juce::int64) bytes.getSize();
        }

        return product;
    }

    /** The content server's catalogue: the account and every product's file
        list, each file's address on nghttpd. */
    void writeCatalogue()
    {
        // The raw pointers in this method are each handed to a juce::var, which counts references
        // and frees the object with the last one.
        auto* lists = new juce::DynamicObject();

        for (auto* products : { &large, &small })
        {
            for (auto& product : *products)
            {
                juce::Array<juce::var> entries;

                for (int i = 0; i < product.files.size(); ++i)
                {
                    auto* entry = new juce::DynamicObject();
                    // The address is added only here, from the file's place below htdocs; the
                    // remaining properties are copied unchanged from the product.
                    entry->setProperty ("URL", baseUrl + "/" + encodePath (product.sources[i]));

                    for (auto& property : product.files[i].getDynamicObject()->getProperties())
                        entry->setProperty (property.name, property.value);

                    entries.add (juce::var (entry));
                }

                auto* list = new juce::DynamicObject();
                list->setProperty ("files", entries);
                // Keyed by the id as text, the same layout that fromCatalogue reads.
                lists->setProperty (juce::String (product.id), juce::var (list));
            }
        }

        auto* user = new juce::DynamicObject();
        user->setProperty ("username", userName);
        user->setProperty ("password", password);

        auto* catalogue = new juce::DynamicObject();
        catalogue->setProperty ("users", juce::Array<juce::var> { juce::var (user) });
        catalogue->setProperty ("fileLists", juce::var (lists));

        catalogueFile = work.getChildFile ("catalogue.json");
        catalogueFile.replaceWithText (juce::JSON::toString (juce::var (catalogue), true));
    }

    /** content_server.py, for the sign-in and the file lists (HTTP/1.1, like
        the application's requests). It is started with Nagle's algorithm off:
        its replies go out in many small writes, and the last one would wait
        for the client's delayed acknowledgement, some 40 ms a reply that no
        client could save. */
    bool startContentServer (const juce::File& certFolder)
    {
        const auto launcher = work.getChildFile ("content_server_nodelay.py");
        // Loads the script as a module instead of running it, so that the handler's attribute can
        // be set before main() creates connections. Dropping the first element of sys.argv puts
        // the script's own path there, and its options follow as if it had been started directly.
        launcher.replaceWithText ("import importlib.util, sys\n"
                                  "spec = importlib.util.spec_from_file_location ('content_server', sys.argv[1])\n"
                                  "server = importlib.util.module_from_spec (spec)\n"
                                  "spec.loader.exec_module (server)\n"
                                  "server.Handler.disable_nagle_algorithm = True\n"
                                  "sys.argv = sys.argv[1:]\n"
                                  "server.main()\n");

        const juce::StringArray command { "python3", launcher.getFullPathName(),
            build_paths::source().getFullPathName() + "/tests/servers/content_server.py",
            "--cert", certFolder.getChildFile ("server.pem").getFullPathName(),
            "--key", certFolder.getChildFile ("server.key").getFullPathName(),
            "--catalogue", catalogueFile.getFullPathName(),
            "--parent-pid", juce::String ((int) getpid()) };

        if (! contentServer.start (command, juce::ChildProcess::wantStdOut))
            return false;

        juce::String line;
        char c = 0;

        // Reads single bytes up to the first newline and no further. This blocks until the server
        // has printed its line, so no separate wait is needed; if the process ends first, the read
        // returns something other than 1 and the loop stops.
        while (contentServer.readProcessOutput (&c, 1) == 1 && c != '\n')
            line << c;

        contentUrl = "https://127.0.0.1:" + line.fromFirstOccurrenceOf ("PORT ", false, false).trim();
        return line.startsWith ("PORT ");
    }

    /** A curl configuration that fetches the products' files into the folder. */
    juce::File writeCurlConfig (const std::vector<ListedProduct>& products, const juce::File& into) const
    {
        juce::String config;

        // Each url line is followed by its output line. The target repeats the path below htdocs,
        // so files of the same name in different folders do not overwrite each other.
        for (auto& product : products)
            for (int i = 0; i < product.sources.size(); ++i)
                config << "url = \"" << baseUrl << "/" << encodePath (product.sources[i]) << "\"\n"
                       << "output = \"" << into.getChildFile (product.sources[i]).getFullPathName() << "\"\n";

        // Named after the first product, so the list must not be empty. The large products share
        // one file, and each small list has its own.
        const auto file = work.getChildFile ("curl-" + juce::String (products.front().id) + ".conf");
        file.replaceWithText (config);
        return file;
    }

    juce::File work, htdocs, caFile, catalogueFile;
    juce::String baseUrl, contentUrl;
    juce::ChildProcess contentServer;
    std::vector<ListedProduct> large, small;
    // Negative until nghttpd has been started.
    pid_t serverPid = -1;
    bool ready = false;
};

// Set once in main. The benchmark lambdas and functions use it because they receive only the
// benchmark state.
Fixture* fixture = nullptr;

//==============================================================================
/** Notes how each product's download ended. */
struct EndWatcher : juce::ActionListener
{
    void actionListenerCallback (const juce::String& message) override
    {
        // The id follows the last colon: "flash:finished:9002" stores "flash:finished:" under
        // 9002. Other messages are ignored.
        for (auto* kind : { "flash:finished:", "flash:failed:", "flash:cancel:" })
            if (message.startsWith (kind))
                ended[message.fromLastOccurrenceOf (":", false, false).getIntValue()] = kind;
    }

    // Holds one entry per product id, so a repeated message does not raise the count that runJobs
    // waits for.
    std::map<int, juce::String> ended;
};

/** Runs download jobs of the products in a fresh root and returns the wall
    time from queuing to the end of the last; negative when one failed. */
double runJobs (const std::vector<ListedProduct>& products)
{
    // Cleared at the start as well as at the end, because a failed sign-in returns without
    // reaching the cleanup below.
    const auto runRoot = fixture->work.getChildFile ("job-root");
    runRoot.deleteRecursively();
    runRoot.createDirectory();
    // The root, the server address and the CA are set before the login and the manager are
    // created, as both work with them.
    platform::PortSettings::setRoot (runRoot);
    platform::PortSettings::setContentServerUrl (fixture->contentUrl);
    platform::PortSettings::setExtraCaFile (fixture->caFile);

    applicationDataFolder().createDirectory();
    const auto content = runRoot.getChildFile ("Content");
    content.createDirectory();

    double seconds = -1.0;

    {
        // The inner block makes the manager, the settings and the login go away before the run's
        // folder is deleted.
        Quelm::ServerLogin signIn (applicationDataFolder().getFullPathName(), "ardeno", fixture->contentUrl);
        bool signedIn = false, answered = false;
        // The callback writes to locals by reference. The loop below does not leave this scope
        // until it has been called, so they are still there.
        signIn.loginWithCredentials (userName, password, "os=mac&os-version=12&arch=x64",
            [&] (Quelm::DownloadManager::DownloadResult result)
            {
                answered = true;
                signedIn = result.ok && signIn.getLastError().isEmpty();
            });

        // Keeps the message loop running in slices of 5 ms. There is no time limit; only the
        // callback ends the wait.
        while (! answered)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        if (! signedIn)
            return -1.0;

        Quelm::JsonFile settings (applicationDataFolder().getChildFile ("settings.json"));
        ProductManager manager (signIn, settings);
        // Resolves the prefix of the listed names, so "$pelorin$/Presets/..." lands in this run's
        // Content folder.
        manager.placeholders["$pelorin$"] = content.getFullPathName();

        EndWatcher watcher;
        manager.addActionListener (&watcher);

        // The products are registered as not installed, with no files in the fresh root, so each
        // job has its whole list to fetch.
        for (auto& listed : products)
        {
            product::Instance instance;
            instance.data.PRODUCT_ID = listed.id;
            instance.data.FAMILY = "PELORIN";
            instance.data.familyName = "Pelorin";
            instance.data.CATEGORY = "exp";
            instance.data.DISPLAY_NAME = listed.name;
            manager.addProduct (std::move (instance));
            manager.getProduct (listed.id).state = ProductState::notInstalled;
        }

        // The clock starts after signing in and registering, so the time covers the jobs alone,
        // including the request for their file lists.
        const auto start = std::chrono::steady_clock::now();

        for (auto& listed : products)
            manager.download (listed.id, false);

        // Waits for two things: an end message for each product and an empty queue. JUCE delivers
        // action messages through the message loop, so this thread has to keep it running or the
        // watcher would hear nothing. The 1 ms slices keep the delay in noticing the end small
        // beside the measured time.
        while (watcher.ended.size() < products.size() || manager.getQueueSize() > 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        seconds = secondsSince (start);

        // A single failed or cancelled product makes the whole run invalid, since its time would
        // cover less work than curl's.
        for (auto& [id, kind] : watcher.ended)
            if (kind != "flash:finished:")
                seconds = -1.0;

        // The watcher is declared after the manager and so is destroyed before it; it has to be
        // removed first or the manager would keep a dangling pointer.
        manager.removeActionListener (&watcher);
    }

    runRoot.deleteRecursively();
    return seconds;
}

double runCurl (const std::vector<ListedProduct>& products)
{
    // Starts without the folder, so that curl writes new files each time; --create-dirs makes the
    // subfolders as they are needed.
    const auto into = fixture->work.getChildFile ("curl-out");
    into.deleteRecursively();
    // Written before the clock starts, as building a list of 20,000 entries is not part of curl's
    // work.
    const auto config = fixture->writeCurlConfig (products, into);

    const auto start = std::chrono::steady_clock::now();
    const auto ok = runQuietly ({ "curl", "--silent", "--no-progress-meter", "--fail", "--create-dirs", "--parallel",
        "--parallel-max", juce::String (parallelStreams), "--http2",
        "--cacert", fixture->caFile.getFullPathName(),
        "--config", config.getFullPathName() });
    // Taken before the folder is deleted, which would otherwise count as download time.
    const auto seconds = secondsSince (start);

    into.deleteRecursively();
    return ok ? seconds : -1.0;
}

// Keyed by side, with the file count added for the small lists: "job" and "curl" for the large
// expansions, "job2000", "curl20000" and so on for the others. main looks the results up by the
// same names.
std::map<std::string, std::vector<double>> times;

void measure (benchmark::State& state, const std::string& key, std::function<double()> run)
{
    // The reference to times[key] stays valid when other keys are added later, as a std::map does
    // not move its elements.
    bench_support::timeRuns (state, fixture != nullptr && fixture->ready, times[key], run, "a download failed");
}

//==============================================================================
// The steps themselves, on a manager with one product of n files in the batch.

struct StepFixture
{
    // Builds a manager with one product whose file list exists only in memory. Nothing is signed
    // in or downloaded, so the benchmarks below time the bookkeeping without network or disk
    // transfers.
    explicit StepFixture (int files)
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("ardeno-download-steps", {}, false);
        root.createDirectory();
        platform::PortSettings::setRoot (root);

        signIn = std::make_unique<Quelm::ServerLogin> (root.getFullPathName(), "ardeno", "https://127.0.0.1:9");
        // The manager is given references to the login and the settings, so both have to exist
        // before it and outlive it. The order of the members below keeps to that.
        manager = std::make_unique<ProductManager> (*signIn, settings);

        product::Instance instance;
        instance.data.PRODUCT_ID = 1;
        instance.data.FAMILY = "PELORIN";
        manager->addProduct (std::move (instance));

        auto list = std::make_shared<product::FileList>();

        for (int i = 0; i < files; ++i)
        {
            auto& file = list->addFile ("$pelorin$/f" + juce::String (i), 1000, (juce::uint32) i, {});
            file.batch = 1;
            // Files with an even index count as fully received: 2,000 files give 1,000,000 of
            // 2,000,000 bytes, a batch half way through.
            file.bytesDownloaded = i % 2 == 0 ? 1000 : 0;
        }

        manager->getProduct (1).replaceFileList (list);
    }

    ~StepFixture()
    {
        // The manager is destroyed while its root folder still exists; the login follows after
        // this body, when the members are destroyed.
        manager.reset();
        root.deleteRecursively();
    }

    juce::File root;
    Quelm::JsonFile settings;
    std::unique_ptr<Quelm::ServerLogin> signIn;
    std::unique_ptr<ProductManager> manager;
};

void BM_ProgressFromTally (benchmark::State& state)
{
    StepFixture steps ((int) state.range (0));
    auto& product = steps.manager->getProduct (1);
    // The totals for the list that StepFixture makes: 1,000 bytes per file, half of them received,
    // n files. For n = 2,000 that is 2,000,000 and 1,000,000. They are worked out from n, so no
    // pass over the list is needed.
    ProductManager::DownloadStats figures { 1000 * state.range (0), 500 * state.range (0), (int) state.range (0), 0 };

    for (auto _ : state)
    {
        // Changes the figures on each pass, so that no two reports in a row are the same.
        ++figures.receivedBytes;
        steps.manager->reportDownloadProgress (product, figures);
    }
}

void BM_ProgressFromRecount (benchmark::State& state)
{
    StepFixture steps ((int) state.range (0));
    auto& product = steps.manager->getProduct (1);

    // No figures are passed in, so the manager has to work them out from the product's list. This
    // is the counterpart to the tally above.
    for (auto _ : state)
        steps.manager->updateDownloadProgress (product);
}

void BM_DownloadStats (benchmark::State& state)
{
    StepFixture steps ((int) state.range (0));

    for (auto _ : state)
        benchmark::DoNotOptimize (steps.manager->getDownloadStats());
}
} // namespace

//==============================================================================
int main (int argc, char** argv)
{
    // Done before benchmark::Initialize, because --rounds is this program's own option.
    rounds = bench_support::roundsFromArguments (argc, argv, rounds);

    // Sets up JUCE's message manager, which runJobs depends on. Declared before the fixture, so it
    // is also destroyed after it.
    juce::ScopedJuceInitialiser_GUI juce;

    Fixture theFixture;
    fixture = &theFixture;

    // The two sides take turns round by round, so a slow change in machine load falls on both. The
    // keys "job" and "curl" collect one list per side for the comparison at the end.
    bench_support::registerAlternatingRounds (
        rounds,
        "DownloadJob/large_expansions", [] (benchmark::State& s)
        {
            measure (s, "job", []
                {
                    return runJobs (fixture->large);
                });
        },
        "curl--parallel/large_expansions", [] (benchmark::State& s)
        {
            measure (s, "curl", []
                {
                    return runCurl (fixture->large);
                });
        });

    for (size_t i = 0; i < 2; ++i)
    {
        const auto files = std::to_string (i == 0 ? 2000 : 20000);

        // The lambda runs after this loop has ended, so it copies i and files. A reference to
        // either would no longer be valid by then.
        benchmark::RegisterBenchmark (("DownloadJob/small_files:" + files).c_str(),
            [i, files] (benchmark::State& s)
            {
                measure (s, "job" + files, [i]
                    {
                        return runJobs ({ fixture->small[i] });
                    });
            })
            ->UseManualTime()
            ->Iterations (1)
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (("curl--parallel/small_files:" + files).c_str(),
            [i, files] (benchmark::State& s)
            {
                measure (s, "curl" + files, [i]
                    {
                        return runCurl ({ fixture->small[i] });
                    });
            })
            ->UseManualTime()
            ->Iterations (1)
            ->Unit (benchmark::kMillisecond);
    }

    // Each step runs at both lengths. A cost that does not depend on the list gives similar times
    // in the two rows, while one that walks the list grows about tenfold.
    benchmark::RegisterBenchmark ("Step/progress_report_from_tally", BM_ProgressFromTally)->Arg (2000)->Arg (20000);
    benchmark::RegisterBenchmark ("Step/progress_report_from_recount", BM_ProgressFromRecount)->Arg (2000)->Arg (20000);
    benchmark::RegisterBenchmark ("Step/download_stats", BM_DownloadStats)->Arg (2000)->Arg (20000);

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Without large runs on both sides, after a failed setup or with a filter that excludes them,
    // there is nothing to compare, so no summary is printed.
    if (times["job"].empty() || times["curl"].empty())
        return 1;

    std::vector<double> ratios;
    // Pairs the runs by position, so each ratio compares neighbours in time: a job of 11 s beside
    // curl's 10 s gives 1.1. The summary shows their median next to the ratio of the medians,
    // which a single disturbed round affects differently.
    for (size_t i = 0; i < std::min (times["job"].size(), times["curl"].size()); ++i)
        ratios.push_back (times["job"][i] / times["curl"][i]);

    juce::int64 largeBytes = 0;
    int largeFiles = 0;
    for (auto& product : fixture->large)
    {
        largeBytes += product.bytes;
        largeFiles += product.files.size();
    }

    // These are decimal megabytes, divided by 1.0e6, not MiB.
    std::printf ("\nLarge expansions: %d files, %.1f MB over HTTP/2 + TLS, %d streams (median of %zu rounds)\n",
        largeFiles, (double) largeBytes / 1.0e6, parallelStreams, times["job"].size());
    std::printf ("  download jobs   : %7.2f s\n", median (times["job"]));
    std::printf ("  curl --parallel : %7.2f s\n", median (times["curl"]));
    std::printf ("  ratio %.3f of the medians, %.3f median of the rounds (target <= 1.2)\n",
        median (times["job"]) / median (times["curl"]), median (ratios));

    // The texts serve three purposes: end of the key in times, label in the output and, converted
    // to a number, divisor for the time per file.
    for (auto* files : { "2000", "20000" })
    {
        const auto job = median (times[std::string ("job") + files]);
        const auto curl = median (times[std::string ("curl") + files]);
        // Seconds times 1e6 divided by the count: 3 s for 2,000 files is 1,500 us a file. A
        // similar figure for 20,000 files means that the cost per file does not grow with the
        // list.
        std::printf ("  %5s small files: job %6.2f s (%.0f us a file), curl %6.2f s (%.0f us a file)\n",
            files, job, job * 1e6 / juce::String (files).getDoubleValue(),
            curl, curl * 1e6 / juce::String (files).getDoubleValue());
    }

    // The ratio's target is only printed, so a slower result still ends with status 0.
    return 0;
}
