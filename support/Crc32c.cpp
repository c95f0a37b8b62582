#include "support/Crc32c.h"

#if defined(__x86_64__) || defined(__i386__)
#define QUELM_CRC32C_X86 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define QUELM_CRC32C_X86 0
#endif

#include <cstring>

namespace Quelm
{
namespace Crc32c
{
    namespace
    {

        // Reflected form of the Castagnoli polynomial 0x1EDC6F41.
        constexpr std::uint32_t polynomial = 0x82F63B78u;

        //==============================================================================
        // Slicing-by-8: T[0] is the plain byte table, T[k] advances T[k - 1] by one
        // more zero byte, so eight look-ups consume eight bytes at once.
        struct SlicingTables
        {
            std::uint32_t t[8][256];
        };

        constexpr SlicingTables makeSlicingTables() noexcept
        {
            SlicingTables tables {};

            for (std::uint32_t i = 0; i < 256; ++i)
            {
                auto entry = i;
                for (int bit = 0; bit < 8; ++bit)
                    entry = (entry >> 1) ^ ((entry & 1u) != 0 ? polynomial : 0u);
                tables.t[0][i] = entry;
            }

            for (int k = 1; k < 8; ++k)
                for (std::uint32_t i = 0; i < 256; ++i)
                {
                    const auto previous = tables.t[k - 1][i];
                    tables.t[k][i] = (previous >> 8) ^ tables.t[0][previous & 0xffu];
                }

            return tables;
        }

        constexpr SlicingTables slicing = makeSlicingTables();

        inline std::uint32_t loadLittleEndian32 (const std::uint8_t* p) noexcept
        {
            return (std::uint32_t) p[0]
                   | ((std::uint32_t) p[1] << 8)
                   | ((std::uint32_t) p[2] << 16)
                   | ((std::uint32_t) p[3] << 24);
        }

        inline std::uint32_t updateByte (std::uint32_t reg, std::uint8_t byte) noexcept
        {
            return (reg >> 8) ^ slicing.t[0][(reg ^ byte) & 0xffu];
        }

        //==============================================================================
        // Combining by shifting: the register after a run of zero bytes is the
        // register times x^(8 * run) modulo the polynomial. So a block hashed as
        // separate streams, each from a zero register, is joined with
        // crc(A|B) = crc(A) * x^(8 |B|) ^ crc(B); the same holds for finished
        // checksums, whose pre- and post-inversion cancel out.

        /** a * b modulo the polynomial, both in the reflected bit order. */
        constexpr std::uint32_t multiplyModP (std::uint32_t a, std::uint32_t b) noexcept
        {
            std::uint32_t product = 0;

            for (std::uint32_t m = 1u << 31; m != 0; m >>= 1)
            {
                if ((a & m) != 0)
                    product ^= b;

                b = (b & 1u) != 0 ? (b >> 1) ^ polynomial : b >> 1;
            }

            return product;
        }

        /** x^(8 * bytes) modulo the polynomial. */
        constexpr std::uint32_t powerForZeroBytes (std::uint64_t bytes) noexcept
        {
            std::uint32_t result = 1u << 31; // x^0
            std::uint32_t power = 1u << 23;  // x^8: one byte

            for (; bytes != 0; bytes >>= 1)
            {
                if ((bytes & 1u) != 0)
                    result = multiplyModP (power, result);

                power = multiplyModP (power, power);
            }

            return result;
        }

        // For a fixed run length the shift is linear in the register, so four
        // 256-entry tables apply it in four look-ups.
        struct ShiftTable
        {
            std::uint32_t t[4][256];
        };

        constexpr ShiftTable makeShiftTable (std::size_t zeroBytes) noexcept
        {
            const auto power = powerForZeroBytes (zeroBytes);
            ShiftTable table {};
            for (int k = 0; k < 4; ++k)
                for (std::uint32_t b = 0; b < 256; ++b)
                    table.t[k][b] = multiplyModP (power, b << (8 * k));
            return table;
        }

        inline std::uint32_t shift (const ShiftTable& table, std::uint32_t reg) noexcept
        {
            return table.t[0][reg & 0xffu]
                   ^ table.t[1][(reg >> 8) & 0xffu]
                   ^ table.t[2][(reg >> 16) & 0xffu]
                   ^ table.t[3][reg >> 24];
        }

//==============================================================================
#if QUELM_CRC32C_X86

        // The instruction takes three cycles; current processors start one or two per
        // cycle, so six independent streams keep every CRC unit busy.
        constexpr int streams = 6;

        // Bytes per stream: long blocks for large data, then shorter ones so that
        // middle-sized data still runs interleaved.
        constexpr std::size_t longBlock = 32768;
        constexpr std::size_t mediumBlock = 2048;
        constexpr std::size_t shortBlock = 128;

        // Six streams 32 KiB apart defeat the hardware prefetcher on data that is
        // not cached, so the long blocks ask for their data ahead of time.
        constexpr std::size_t prefetchDistance = 2048;

        // Shifts across one stream of a block and across the whole block.
        struct BlockShifts
        {
            ShiftTable stream;
            ShiftTable block;
        };

        constexpr BlockShifts makeBlockShifts (std::size_t blockSize) noexcept
        {
            return { makeShiftTable (blockSize), makeShiftTable (streams * blockSize) };
        }

        constexpr BlockShifts longShifts = makeBlockShifts (longBlock);
        constexpr BlockShifts mediumShifts = makeBlockShifts (mediumBlock);
        constexpr BlockShifts shortShifts = makeBlockShifts (shortBlock);

        inline std::uint64_t load64 (const std::uint8_t* p) noexcept
        {
            std::uint64_t value;
            std::memcpy (&value, p, sizeof (value));
            return value;
        }

        template <std::size_t blockSize, bool prefetch>
        __attribute__ ((target ("sse4.2"))) inline std::uint32_t hashInterleaved (std::uint32_t reg, const std::uint8_t* p, const BlockShifts& shifts) noexcept
        {
            static_assert (blockSize % 64 == 0, "each stream advances in steps of 64 bytes");

            // Every stream starts from zero, so that the block need not wait for the
            // previous one; the running register joins in at the end.
            std::uint64_t crc[streams] = {};

            for (std::size_t offset = 0; offset < blockSize; offset += 64)
            {
                if constexpr (prefetch)
                    for (int s = 0; s < streams; ++s)
                        __builtin_prefetch (p + (std::size_t) s * blockSize + offset + prefetchDistance);

#pragma GCC unroll 8
                for (std::size_t word = 0; word < 64; word += 8)
                {
#pragma GCC unroll 8
                    for (int s = 0; s < streams; ++s)
                        crc[s] = _mm_crc32_u64 (crc[s], load64 (p + (std::size_t) s * blockSize + offset + word));
                }
            }

            auto result = (std::uint32_t) crc[0];
            for (int s = 1; s < streams; ++s)
                result = shift (shifts.stream, result) ^ (std::uint32_t) crc[s];

            return result ^ shift (shifts.block, reg);
        }

        __attribute__ ((target ("sse4.2")))
        std::uint32_t
            extendWithInstruction (std::uint32_t crc, const std::uint8_t* p, std::size_t length) noexcept
        {
            std::uint64_t reg = ~crc;

            while (length > 0 && (reinterpret_cast<std::uintptr_t> (p) & 7u) != 0)
            {
                reg = _mm_crc32_u8 ((std::uint32_t) reg, *p++);
                --length;
            }

            for (; length >= streams * longBlock; p += streams * longBlock, length -= streams * longBlock)
                reg = hashInterleaved<longBlock, true> ((std::uint32_t) reg, p, longShifts);

            for (; length >= streams * mediumBlock; p += streams * mediumBlock, length -= streams * mediumBlock)
                reg = hashInterleaved<mediumBlock, false> ((std::uint32_t) reg, p, mediumShifts);

            for (; length >= streams * shortBlock; p += streams * shortBlock, length -= streams * shortBlock)
                reg = hashInterleaved<shortBlock, false> ((std::uint32_t) reg, p, shortShifts);

            for (; length >= 8; p += 8, length -= 8)
                reg = _mm_crc32_u64 (reg, load64 (p));

            for (; length > 0; --length)
                reg = _mm_crc32_u8 ((std::uint32_t) reg, *p++);

            return ~(std::uint32_t) reg;
        }

        bool detectInstruction() noexcept
        {
            unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
            return __get_cpuid (1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSE4_2) != 0;
        }

#else

        bool detectInstruction() noexcept
        {
            return false;
        }

#endif

        using ExtendFunction = std::uint32_t (*) (std::uint32_t, const void*, std::size_t) noexcept;

        ExtendFunction chooseImplementation() noexcept
        {
            return isHardwareAccelerated() ? &extendHardware : &extendPortable;
        }

    } // namespace

    //==============================================================================
    std::uint32_t extendPortable (std::uint32_t crc, const void* data, std::size_t length) noexcept
    {
        if (data == nullptr)
            return crc;

        const auto* p = static_cast<const std::uint8_t*> (data);
        const auto& t = slicing.t;
        auto reg = ~crc;

        while (length > 0 && (reinterpret_cast<std::uintptr_t> (p) & 3u) != 0)
        {
            reg = updateByte (reg, *p++);
            --length;
        }

        for (; length >= 8; p += 8, length -= 8)
        {
            const auto w0 = reg ^ loadLittleEndian32 (p);
            const auto w1 = loadLittleEndian32 (p + 4);

            reg = t[7][w0 & 0xffu] ^ t[6][(w0 >> 8) & 0xffu] ^ t[5][(w0 >> 16) & 0xffu] ^ t[4][w0 >> 24]
                  ^ t[3][w1 & 0xffu] ^ t[2][(w1 >> 8) & 0xffu] ^ t[1][(w1 >> 16) & 0xffu] ^ t[0][w1 >> 24];
        }

        for (; length > 0; --length)
            reg = updateByte (reg, *p++);

        return ~reg;
    }

    std::uint32_t extendHardware (std::uint32_t crc, const void* data, std::size_t length) noexcept
    {
#if QUELM_CRC32C_X86
        if (data != nullptr && isHardwareAccelerated())
            return extendWithInstruction (crc, static_cast<const std::uint8_t*> (data), length);
#endif

        return extendPortable (crc, data, length);
    }

    std::uint32_t combine (std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) noexcept
    {
        return multiplyModP (powerForZeroBytes (secondLength), first) ^ second;
    }

    bool isHardwareAccelerated() noexcept
    {
        static const bool available = detectInstruction();
        return available;
    }

    std::uint32_t extend (std::uint32_t crc, const void* data, std::size_t length) noexcept
    {
        static const ExtendFunction implementation = chooseImplementation();
        return implementation (crc, data, length);
    }

} // namespace Crc32c

//==============================================================================
juce::uint32 crc32c (const juce::MemoryBlock& block) noexcept
{
    return Crc32c::extend (0, block.getData(), block.getSize());
}

juce::uint32 crc32c (const void* data, int length) noexcept
{
    if (length <= 0)
        return 0;

    return Crc32c::extend (0, data, (std::size_t) length);
}

} // namespace Quelm
