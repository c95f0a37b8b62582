// How fast the product manager checks a product's files against its list:
// many small files (sizes and times, and deep with CRC-32C), at two counts to
// show that the cost per file does not grow with the list, and a few large
// files read deep, whose rate compares with the CRC-32C of data already in
// memory (Crc32cInMemory below, and bench/crc32c_bench). A large file is
// hashed as two halves on two threads, so that rate may come close to the
// single-threaded checksum's.
//
// The files are made at start-up in a temporary folder and removed at exit.
// They have just been written, so the reads come from the page cache: the
// figures are of the checking itself, not of a disk.

#include <benchmark/benchmark.h>

#include "net/ServerLogin.h"
#include "platform/PortSettings.h"
#include "products/ProductManager.h"
#include "support/Crc32c.h"
#include "support/JsonFile.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace
{

constexpr int smallFileSize = 2048;
constexpr std::int64_t largeFileSize = std::int64_t { 256 } << 20;
constexpr int largeFileCount = 8; // 2 GiB in all
const juce::Time fileTime (2024, 0, 15, 12, 0, 0, 0, false);

std::vector<std::uint8_t> randomBytes (size_t size, unsigned seed)
{
    std::vector<std::uint8_t> bytes (size);
    std::mt19937_64 random (seed);

    for (size_t i = 0; i + 8 <= size; i += 8)
    {
        const auto value = random();
        std::memcpy (bytes.data() + i, &value, 8);
    }

    return bytes;
}

/** The manager and the products that the benchmarks check; one per process. */
struct World
{
    World()
    {
        platform::PortSettings::setRoot (rootFolder);
        applicationData.createDirectory();
        settings.setFile (applicationData.getChildFile ("settings.json"));
        manager = std::make_unique<ProductManager> (signIn, settings);
        manager->placeholders["$bench$"] = content.getFullPathName();
    }

    ~World()
    {
        manager.reset();
        platform::PortSettings::setRoot (previousRoot);
        rootFolder.deleteRecursively();
    }

    /** A product of count small files in one sample folder, made once per count. */
    int smallProduct (int count)
    {
        if (auto found = smallProducts.find (count); found != smallProducts.end())
            return found->second;

        const int id = 1000 + count;
        const auto folder = content.getChildFile ("Small" + juce::String (count) + "/Samples");
        folder.createDirectory();

        // Every file has its own content, so a deep check cannot be fooled by caching.
        auto pool = randomBytes ((size_t) smallFileSize + (size_t) count, 7);
        juce::MemoryOutputStream json;
        json << "{\"files\":[";

        for (int i = 0; i < count; ++i)
        {
            const auto name = "Small" + juce::String (count) + "/Samples/Sample " + juce::String (i).paddedLeft ('0', 5) + ".plrs";
            const auto* data = pool.data() + i;
            const auto file = content.getChildFile (name);

            file.replaceWithData (data, smallFileSize);
            file.setLastModificationTime (fileTime);

            json << (i > 0 ? "," : "") << "{\"NAME\":\"$bench$/" << name << "\",\"SIZE\":" << smallFileSize
                 << ",\"CRC32C\":" << (juce::int64) Quelm::crc32c (data, smallFileSize)
                 << ",\"MTIME\":\"" << fileTime.toISO8601 (true) << "\"}";
        }

        json << "],\"total_length\":" << (juce::int64) count * smallFileSize << "}";
        publish (id, json.toString());

        smallProducts[count] = id;
        return id;
    }

    /** A product of a few large files, 2 GiB in all, made once. */
    int largeProduct()
    {
        if (largeId != 0)
            return largeId;

        largeId = 2000;
        const auto block = randomBytes (std::size_t { 16 } << 20, 11);
        juce::String json ("{\"files\":[");

        for (int i = 0; i < largeFileCount; ++i)
        {
            const auto name = "Large/Samples/Part " + juce::String (i) + ".plrs";
            const auto file = content.getChildFile (name);
            file.getParentDirectory().createDirectory();

            std::unique_ptr<juce::FileOutputStream> out (file.createOutputStream());
            std::uint32_t crc = 0;

            // Each block is shifted by the part and the block number, so no two
            // files and no two blocks of a file are alike.
            const auto blockLength = (std::int64_t) block.size() - 4096;

            for (std::int64_t written = 0, n = 0; written < largeFileSize; ++n)
            {
                const auto shift = (size_t) (i * 4099 + n * 61) % 4096;
                const auto length = (size_t) std::min (blockLength, largeFileSize - written);
                out->write (block.data() + shift, length);
                crc = Quelm::Crc32c::extend (crc, block.data() + shift, length);
                written += (std::int64_t) length;
            }

            out.reset();
            file.setLastModificationTime (fileTime);

            json << (i > 0 ? "," : "") << "{\"NAME\":\"$bench$/" << name << "\",\"SIZE\":" << file.getSize()
                 << ",\"CRC32C\":" << (juce::int64) crc << ",\"MTIME\":\"" << fileTime.toISO8601 (true) << "\"}";
        }

        json << "]}";
        publish (largeId, json);
        return largeId;
    }

    void publish (int id, const juce::String& json)
    {
        product::Instance instance;
        instance.data.PRODUCT_ID = id;
        instance.data.FAMILY = "BENCH";
        instance.data.CATEGORY = "exp";
        instance.data.DISPLAY_NAME = "Bench " + juce::String (id);
        manager->addProduct (std::move (instance));

        auto list = manager->parseFileList (id, json);
        juce::int64 total = 0;

        for (auto& file : list->files)
            total += file.size;

        totals[id] = total;
    }

    juce::File rootFolder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("ardeno-verify-bench", {}, false) };
    juce::File previousRoot { platform::PortSettings::getRoot() };
    juce::File applicationData { rootFolder.getChildFile ("Users/bench/Library/Application Support/Quelm/ardeno") };
    juce::File content { rootFolder.getChildFile ("Content") };

    Quelm::ServerLogin signIn { applicationData.getFullPathName(), "ardeno", "https://127.0.0.1:9" };
    Quelm::JsonFile settings;
    std::unique_ptr<ProductManager> manager;

    std::map<int, int> smallProducts;
    std::map<int, juce::int64> totals;
    int largeId = 0;
};

World* world = nullptr;

void verify (benchmark::State& state, int id, bool deep)
{
    auto& product = world->manager->getProduct (id);
    const auto files = (int) world->manager->getFileList (product)->files.size();
    const auto bytes = world->totals[id];

    // Quiet, as for a product that is not installed: no progress reports and
    // no pacing of the deep check to at least a second.
    for (auto _ : state)
    {
        const auto result = world->manager->verifyFiles (product, deep, true, {});

        if (result.okFiles != files || result.okBytes != bytes)
        {
            state.SkipWithError ("the check found files missing or wrong");
            return;
        }
    }

    state.SetItemsProcessed (state.iterations() * files);
    state.SetBytesProcessed (state.iterations() * bytes);
}

void SmallFiles (benchmark::State& state)
{
    const auto count = (int) state.range (0);
    const bool deep = state.range (1) != 0;
    verify (state, world->smallProduct (count), deep);
    state.SetComplexityN (count);
}

void LargeFilesDeep (benchmark::State& state)
{
    verify (state, world->largeProduct(), true);
}

// Reading a file list as the server sends it, with one address per file;
// not published, since the id is in no catalogue.
void ParseFileList (benchmark::State& state)
{
    const auto count = (int) state.range (0);
    juce::MemoryOutputStream json;
    json << "{\"files\":[";

    for (int i = 0; i < count; ++i)
        json << (i > 0 ? "," : "") << "{\"NAME\":\"$bench$/List/Sample " << juce::String (i).paddedLeft ('0', 5)
             << ".plrs\",\"SIZE\":" << smallFileSize << ",\"CRC32C\":" << (juce::int64) ((juce::uint32) i * 2654435761u % 4294967291u)
             << ",\"MTIME\":\"" << fileTime.toISO8601 (true) << "\"}";

    json << "],\"urls\":{";

    for (int i = 0; i < count; ++i)
        json << (i > 0 ? "," : "") << "\"" << (juce::int64) ((juce::uint32) i * 2654435761u % 4294967291u)
             << "\":\"https:\\/\\/cdn.example\\/files\\/" << juce::String::toHexString (i) << "\"";

    json << "},\"total_length\":" << (juce::int64) count * smallFileSize << "}";
    const auto text = json.toString();

    for (auto _ : state)
    {
        auto list = world->manager->parseFileList (-1, text);

        if (list == nullptr || (int) list->files.size() != count || (int) list->urls.size() != count)
        {
            state.SkipWithError ("the list did not read whole");
            return;
        }
    }

    state.SetItemsProcessed (state.iterations() * count);
    state.SetComplexityN (count);
}

// The yardstick: the same checksum over data already in memory.
void Crc32cInMemory (benchmark::State& state)
{
    static const auto data = randomBytes (std::size_t { 256 } << 20, 3);

    for (auto _ : state)
        benchmark::DoNotOptimize (Quelm::Crc32c::extend (0, data.data(), data.size()));

    state.SetBytesProcessed (state.iterations() * (std::int64_t) data.size());
}

} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    juce::ScopedJuceInitialiser_GUI juce;
    World instance;
    world = &instance;

    for (int deep : { 0, 1 })
        benchmark::RegisterBenchmark (deep != 0 ? "SmallFilesDeep" : "SmallFiles", SmallFiles)
            ->Args ({ 2000, deep })
            ->Args ({ 20000, deep })
            ->Unit (benchmark::kMillisecond)
            ->Complexity (benchmark::oN)
            ->UseRealTime();

    benchmark::RegisterBenchmark ("ParseFileList", ParseFileList)
        ->Arg (2000)
        ->Arg (20000)
        ->Unit (benchmark::kMillisecond)
        ->Complexity (benchmark::oN);

    benchmark::RegisterBenchmark ("LargeFilesDeep", LargeFilesDeep)->Unit (benchmark::kMillisecond)->MinTime (3.0)->UseRealTime();
    benchmark::RegisterBenchmark ("Crc32cInMemory", Crc32cInMemory)->Unit (benchmark::kMillisecond);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    world = nullptr;
    return 0;
}
