/*
 * Checks the CRC-32C code against known values and a slow bit-at-a-time reference. Two of the
 * reference helpers work on the raw register, which starts as all ones and is inverted only at the
 * end, so single bytes and long runs of zeros can be chained without reading memory. The portable
 * and hardware paths are compared on the same bytes, whole and in chunks, and the tests then go on
 * to more than 4 GiB and to combined pieces. Random data comes from fixed seeds, so a failing case
 * comes back on the next run.
 */
#include <gtest/gtest.h>

#include "support/Crc32c.h"
#include "tests/support/ThreadSanitizerBuild.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace
{

// Bit-at-a-time reference, independent of the library's tables.
std::uint32_t referenceStep (std::uint32_t reg, std::uint8_t byte)
{
    reg ^= byte;
    // The subtraction gives all ones when the lowest bit is set and zero otherwise, so the
    // polynomial is mixed in without a branch.
    for (int bit = 0; bit < 8; ++bit)
        reg = (reg >> 1) ^ (0x82F63B78u & (0u - (reg & 1u)));
    return reg;
}

std::uint32_t referenceCrc (const std::uint8_t* data, std::size_t length)
{
    // With no bytes the register is inverted straight back, which gives the 0 expected for empty
    // input.
    std::uint32_t reg = 0xffffffffu;
    for (std::size_t i = 0; i < length; ++i)
        reg = referenceStep (reg, data[i]);
    return ~reg;
}

// The register after `count` zero bytes, by squaring the one-zero-bit
// operator: fast enough for counts beyond 4 GiB.
std::uint32_t referenceAfterZeros (std::uint32_t reg, std::uint64_t count)
{
    using Matrix = std::array<std::uint32_t, 32>;
    // Entry i of a matrix is what register bit i turns into, so the result is the XOR of the
    // entries whose bits are set in v.
    const auto apply = [] (const Matrix& m, std::uint32_t v)
    {
        std::uint32_t r = 0;
        for (int i = 0; v != 0; ++i, v >>= 1)
            if ((v & 1u) != 0)
                r ^= m[(size_t) i];
        return r;
    };
    // Applying the operator to its own entries gives the operator done twice: n zero bits become
    // 2n.
    const auto square = [&] (const Matrix& m)
    {
        Matrix r {};
        for (size_t i = 0; i < 32; ++i)
            r[i] = apply (m, m[i]);
        return r;
    };

    Matrix op {}; // one zero bit
    // A zero bit shifts the register right: bit 0 falls out and brings in the polynomial, and bit
    // i moves to i - 1.
    op[0] = 0x82F63B78u;
    for (size_t i = 1; i < 32; ++i)
        op[i] = 1u << (i - 1);

    // Three squarings go from 1 bit to 2, 4 and then 8.
    for (int i = 0; i < 3; ++i) // one zero byte
        op = square (op);

    // Walks the binary digits of the count while the operator doubles its reach: for 5 it applies
    // the ones for 1 and 4 bytes. Their order does not matter, as they are powers of one operator.
    for (; count != 0; count >>= 1, op = square (op))
        if ((count & 1u) != 0)
            reg = apply (op, reg);

    return reg;
}

std::vector<std::uint8_t> crcTestBytes (std::size_t size, std::uint32_t seed)
{
    std::mt19937 random (seed);
    std::vector<std::uint8_t> bytes (size);
    for (auto& b : bytes)
        b = (std::uint8_t) random();
    return bytes;
}

// Lengths on and around the hardware path's block boundaries (six streams of
// 128, 2048 and 32768 bytes), plus every short length.
std::vector<std::size_t> interestingLengths()
{
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 1600; ++n)
        lengths.push_back (n);

    // One and two full rounds of six streams, nine bytes to either side: the first boundary,
    // 12288, gives 12279 to 12297.
    for (std::size_t boundary : { 6u * 2048u, 2u * 6u * 2048u, 6u * 32768u, 2u * 6u * 32768u })
        for (std::size_t n = boundary - 9; n <= boundary + 9; ++n)
            lengths.push_back (n);

    std::mt19937 random (7);
    // The exponent runs from 4 to 20, so these lengths stay below 1 MiB.
    for (int i = 0; i < 60; ++i)
        lengths.push_back (random() % (1u << (4 + i % 17)));

    return lengths;
}

/** Replaces the whole pages inside a range by one small zero-filled shared
    buffer, mapped over and over. Hashing gigabytes of fresh memory would
    otherwise fault in (and on some machines really allocate) every page;
    this way the test reads 4 GiB while using a few megabytes. Puts fresh
    private pages back before the owner frees the range. */
class RepeatedZeroPages
{
public:
    RepeatedZeroPages (std::uint8_t* begin, std::size_t length)
    {
        const auto page = (std::uintptr_t)::sysconf (_SC_PAGESIZE);
        // The start is rounded up and the end down, so a page shared with bytes outside the range
        // is left alone. With 4096-byte pages, 0x10010 to 0x13010 becomes 0x11000 to 0x13000.
        first = ((std::uintptr_t) begin + page - 1) & ~(page - 1);
        last = ((std::uintptr_t) begin + length) & ~(page - 1);

        descriptor = ::memfd_create ("crc32c-test", MFD_CLOEXEC);
        if (descriptor < 0 || last <= first || ::ftruncate (descriptor, (off_t) chunk) != 0)
            return;

        valid = true;
        // Each step maps the same file from offset 0, so a byte written in one chunk would show up
        // in the others too. Callers may write only outside the replaced pages.
        for (auto address = first; address < last && valid; address += chunk)
        {
            const auto span = std::min<std::size_t> (chunk, last - address);
            // MAP_FIXED silently replaces what was mapped there, so the range must lie in memory
            // the caller owns.
            valid = ::mmap ((void*) address, span, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_FIXED | MAP_POPULATE, descriptor, 0)
                    != MAP_FAILED;
        }
    }

    ~RepeatedZeroPages()
    {
        if (last > first)
            ::mmap ((void*) first, last - first, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (descriptor >= 0)
            ::close (descriptor);
    }

    bool isValid() const noexcept { return valid; }

private:
    // 16 MiB, so 4 GiB takes about 256 mappings.
    static constexpr std::size_t chunk = std::size_t { 16 } << 20;
    std::uintptr_t first = 0, last = 0;
    int descriptor = -1;
    bool valid = false;

    // A copy would remap the range and close the descriptor a second time.
    JUCE_DECLARE_NON_COPYABLE (RepeatedZeroPages)
};

} // namespace

TEST (Crc32c, KnownValues)
{
    const char digits[] = "123456789";
    EXPECT_EQ (Quelm::crc32c (digits, 9), 0xE3069283u);
    EXPECT_EQ (Quelm::crc32c (juce::MemoryBlock (digits, 9)), 0xE3069283u);
    // Both paths are called without asking for the processor's support, so extendHardware has to
    // give the right value without the instruction too.
    EXPECT_EQ (Quelm::Crc32c::extendPortable (0, digits, 9), 0xE3069283u);
    EXPECT_EQ (Quelm::Crc32c::extendHardware (0, digits, 9), 0xE3069283u);

    EXPECT_EQ (Quelm::crc32c (juce::MemoryBlock()), 0u);
    EXPECT_EQ (Quelm::crc32c (digits, 0), 0u);
    // A negative length and a null pointer count as empty input.
    EXPECT_EQ (Quelm::crc32c (digits, -5), 0u);
    EXPECT_EQ (Quelm::crc32c (nullptr, 9), 0u);

    // RFC 3720 (iSCSI) test vectors: 32 bytes of zeros and of 0xff.
    const std::vector<std::uint8_t> zeros (32, 0), ones (32, 0xff);
    EXPECT_EQ (Quelm::crc32c (zeros.data(), 32), 0x8A9136AAu);
    EXPECT_EQ (Quelm::crc32c (ones.data(), 32), 0x62A8AB43u);
}

TEST (Crc32c, BothPathsMatchTheReferenceAtEveryOffsetAndShortLength)
{
    // The largest offset and length, 15 + 48, end at byte 63.
    const auto bytes = crcTestBytes (64, 1);

    for (std::size_t offset = 0; offset < 16; ++offset)
        for (std::size_t length = 0; length <= 48; ++length)
        {
            const auto* start = bytes.data() + offset;
            const auto expected = referenceCrc (start, length);
            SCOPED_TRACE (testing::Message() << "offset " << offset << ", length " << length);

            EXPECT_EQ (Quelm::Crc32c::extendPortable (0, start, length), expected);
            EXPECT_EQ (Quelm::Crc32c::extendHardware (0, start, length), expected);
            EXPECT_EQ (Quelm::crc32c (start, (int) length), expected);

            // An aligned copy gives the same.
            juce::MemoryBlock aligned (start, length);
            EXPECT_EQ (Quelm::crc32c (aligned), expected);
        }
}

TEST (Crc32c, HardwarePathAgreesWithSlicingOnRandomData)
{
    if (! Quelm::Crc32c::isHardwareAccelerated())
        GTEST_SKIP() << "no CRC-32C instruction on this processor";

    const auto bytes = crcTestBytes ((1u << 20) + 2 * 6 * 32768 + 64, 2);
    std::mt19937 random (3);

    for (const auto length : interestingLengths())
    {
        const auto offset = random() % 16;
        const auto* start = bytes.data() + offset;
        const auto portable = Quelm::Crc32c::extendPortable (0, start, length);
        ASSERT_EQ (Quelm::Crc32c::extendHardware (0, start, length), portable)
            << "length " << length << ", offset " << offset;

        // The reference is slow, so longer inputs are compared only between the two paths.
        if (length <= 4096)
        {
            ASSERT_EQ (portable, referenceCrc (start, length)) << "length " << length;
        }
    }
}

TEST (Crc32c, ChunkedHashingEqualsOneShot)
{
    const auto bytes = crcTestBytes (3 * 6 * 32768 + 1234, 4);
    std::mt19937 random (5);

    using Extend = std::uint32_t (*) (std::uint32_t, const void*, std::size_t) noexcept;
    for (Extend extend : { &Quelm::Crc32c::extend, &Quelm::Crc32c::extendPortable, &Quelm::Crc32c::extendHardware })
    {
        const auto oneShot = extend (0, bytes.data(), bytes.size());
        EXPECT_EQ (oneShot, Quelm::Crc32c::extendPortable (0, bytes.data(), bytes.size()));

        for (int round = 0; round < 8; ++round)
        {
            // Grows from 8 to 131072 bytes over the eight rounds.
            const std::size_t maxChunk = std::size_t { 1 } << (round * 2 + 3);
            std::uint32_t crc = 0;
            for (std::size_t position = 0; position < bytes.size();)
            {
                // Adding 1 keeps a chunk from being empty, which would leave the position where it
                // is.
                const auto chunk = std::min<std::size_t> (random() % maxChunk + 1, bytes.size() - position);
                // The finished CRC of one call is the start value of the next; no raw register is
                // passed.
                crc = extend (crc, bytes.data() + position, chunk);
                position += chunk;
            }
            EXPECT_EQ (crc, oneShot) << "chunks of up to " << maxChunk << " bytes";
        }

        EXPECT_EQ (extend (oneShot, bytes.data(), 0), oneShot);
    }
}

TEST (Crc32c, BlocksOf4GiBAndMoreAreHashedWhole)
{
    if (testing_support::builtWithThreadSanitizer)
        GTEST_SKIP() << "hashing 4 GiB under ThreadSanitizer writes several times that much of its shadow memory";

    const std::size_t size = (std::size_t { 1 } << 32) + 3;

    // Zero-filled, because the partial pages at both ends are not replaced and the expected value
    // counts them as zeros.
    juce::MemoryBlock block (size, true);
    if (block.getData() == nullptr)
        GTEST_SKIP() << "cannot reserve 4 GiB of address space";

    auto* bytes = static_cast<std::uint8_t*> (block.getData());
    // Declared after the block, so it is destroyed first and puts private pages back before the
    // block is freed. The first and last byte stay out of its range, as both are written below.
    const RepeatedZeroPages zeros (bytes + 1, size - 2);
    if (! zeros.isValid())
        GTEST_SKIP() << "cannot map shared pages";

    bytes[0] = 'X';
    bytes[size - 1] = 'Y';

    auto reg = referenceStep (0xffffffffu, 'X');
    reg = referenceAfterZeros (reg, size - 2);
    reg = referenceStep (reg, 'Y');
    const auto expected = ~reg;

    const auto crc = Quelm::crc32c (block);
    EXPECT_EQ (crc, expected);
    EXPECT_NE (crc, referenceCrc (bytes, 3)); // what a 32-bit count would have hashed
    EXPECT_EQ (Quelm::Crc32c::extendHardware (0, bytes, size), expected);
}

TEST (Crc32c, CombiningPiecesEqualsHashingThemInOne)
{
    const auto bytes = crcTestBytes (70000, 6);
    const auto whole = referenceCrc (bytes.data(), bytes.size());

    // Splits at 0 and at the full size leave one piece empty.
    for (std::size_t split : { std::size_t { 0 }, std::size_t { 1 }, std::size_t { 7 }, std::size_t { 4096 }, std::size_t { 65535 }, bytes.size() })
    {
        const auto first = Quelm::Crc32c::extend (0, bytes.data(), split);
        const auto second = Quelm::Crc32c::extend (0, bytes.data() + split, bytes.size() - split);
        // combine takes the length of the second piece, not of the first.
        EXPECT_EQ (Quelm::Crc32c::combine (first, second, bytes.size() - split), whole) << "split at " << split;
    }

    // Second pieces far longer than memory: runs of zeros, checked against
    // the bit-by-bit register.
    const auto head = referenceCrc (bytes.data(), 100);
    for (std::uint64_t zeros : { std::uint64_t { 1 } << 32, (std::uint64_t { 5 } << 30) + 3, std::uint64_t { 1 } << 50 })
    {
        const auto zerosCrc = ~referenceAfterZeros (0xffffffffu, zeros);
        // Inverting the finished CRC gives the raw register back, from which the zeros can go on.
        EXPECT_EQ (Quelm::Crc32c::combine (head, zerosCrc, zeros), ~referenceAfterZeros (~head, zeros)) << zeros << " zero bytes";
    }
}
