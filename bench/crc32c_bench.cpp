// Throughput of the two CRC-32C paths against Intel ISA-L's crc32_iscsi.

#include <benchmark/benchmark.h>
#include <isa-l/crc.h>

#include "support/Crc32c.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace
{

// The buffer's length and also the largest size that main registers. runHash reads its size from
// the benchmark's argument without checking it against the buffer, so no registered size may
// exceed this.
constexpr std::size_t largestSize = std::size_t { 256 } << 20;

// Built on the first call and shared afterwards. main's comparison makes that first call, so
// filling 256 MiB falls outside the timed loops. The fixed seed gives the same bytes on each run.
const std::vector<std::uint8_t>& testData()
{
    static const auto data = []
    {
        std::vector<std::uint8_t> bytes (largestSize);
        std::mt19937_64 random (42);
        // Writes whole 8-byte words only. A remainder of 1 to 7 bytes would stay zero, but 256 MiB
        // divides evenly by 8.
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8)
        {
            const auto value = random();
            std::memcpy (bytes.data() + i, &value, 8);
        }
        return bytes;
    }();
    return data;
}

// ISA-L neither inverts the register on entry nor on exit: seeded with all
// ones and inverted afterwards it gives the standard CRC-32C.
std::uint32_t isalCrc32c (const std::uint8_t* data, std::size_t length)
{
    // The length parameter is an int, which the largest size of 268,435,456 bytes still fits.
    return ~crc32_iscsi (const_cast<std::uint8_t*> (data), (int) length, 0xffffffffu);
}

template <typename Hash>
void runHash (benchmark::State& state, Hash&& hash)
{
    const auto size = (std::size_t) state.range (0);
    const auto* data = testData().data();

    // DoNotOptimize keeps the result alive; without it the compiler could drop a hash whose value
    // nobody reads.
    for (auto _ : state)
        benchmark::DoNotOptimize (hash (data, size));

    state.SetBytesProcessed ((std::int64_t) state.iterations() * (std::int64_t) size);
}

void SlicingBy8 (benchmark::State& state)
{
    runHash (state, [] (const std::uint8_t* d, std::size_t n)
        {
            return Quelm::Crc32c::extendPortable (0, d, n);
        });
}

void Hardware (benchmark::State& state)
{
    if (! Quelm::Crc32c::isHardwareAccelerated())
    {
        state.SkipWithError ("no CRC-32C instruction on this processor");
        return;
    }

    runHash (state, [] (const std::uint8_t* d, std::size_t n)
        {
            return Quelm::Crc32c::extendHardware (0, d, n);
        });
}

void IsaL (benchmark::State& state)
{
    runHash (state, isalCrc32c);
}

bool implementationsAgree()
{
    const auto* data = testData().data() + 3; // deliberately unaligned
    // 1,048,576 + 12,345 = 1,060,921 bytes, one more than a multiple of 8, so the code for the
    // leftover bytes is compared too.
    const std::size_t length = (std::size_t { 1 } << 20) + 12345;

    const auto portable = Quelm::Crc32c::extendPortable (0, data, length);
    const auto hardware = Quelm::Crc32c::extendHardware (0, data, length);
    const auto isal = isalCrc32c (data, length);

    // Three equal results could still share one mistake, such as a missing inversion. The
    // published check value for "123456789" ties them to the standard.
    if (portable == hardware && hardware == isal && Quelm::crc32c ("123456789", 9) == 0xE3069283u)
        return true;

    std::fprintf (stderr, "CRC-32C results differ: slicing-by-8 %08x, hardware %08x, ISA-L %08x\n",
        (unsigned) portable, (unsigned) hardware, (unsigned) isal);
    return false;
}

} // namespace

int main (int argc, char** argv)
{
    // Runs before any benchmark is registered: a speed comparison means nothing if the results
    // differ.
    if (! implementationsAgree())
        return 1;

    // Size by size, so that the three run close together in time and a
    // change in machine load skews their comparison less.
    for (const auto size : { std::int64_t { 4 } << 10, std::int64_t { 1 } << 20, (std::int64_t) largestSize })
    {
        // The argument comes back as state.range (0) in runHash.
        benchmark::RegisterBenchmark ("SlicingBy8", SlicingBy8)->Arg (size);
        benchmark::RegisterBenchmark ("Hardware", Hardware)->Arg (size);
        benchmark::RegisterBenchmark ("IsaL", IsaL)->Arg (size);
    }

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
