#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace Quelm
{

/** CRC-32C (Castagnoli) of all the bytes of a block, the checksum that the
    product file lists give for every content file. Blocks of 4 GiB and more
    are hashed whole. */
juce::uint32 crc32c (const juce::MemoryBlock& block) noexcept;

/** CRC-32C of length bytes at data; 0 (the checksum of nothing) for a null
    pointer or a length of 0 or less. */
juce::uint32 crc32c (const void* data, int length) noexcept;

namespace Crc32c
{
    /** Continues a checksum: given the CRC-32C of some bytes (0 for none),
        returns the CRC-32C of those bytes followed by these. Uses the
        processor's CRC-32C instruction where there is one. */
    std::uint32_t extend (std::uint32_t crc, const void* data, std::size_t length) noexcept;

    /** The same, computed with slicing-by-8 tables on any processor. */
    std::uint32_t extendPortable (std::uint32_t crc, const void* data, std::size_t length) noexcept;

    /** The same, computed with the SSE4.2 CRC-32C instruction over several
        interleaved streams; falls back to extendPortable() where the
        processor lacks the instruction. */
    std::uint32_t extendHardware (std::uint32_t crc, const void* data, std::size_t length) noexcept;

    /** The CRC-32C of two pieces joined, from the checksum of each and the
        length of the second: what extend (first, secondBytes, secondLength)
        gives, without the bytes. Lets pieces be hashed apart, on several
        threads, and joined afterwards. */
    std::uint32_t combine (std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) noexcept;

    /** True when this processor has the CRC-32C instruction (CPUID). */
    bool isHardwareAccelerated() noexcept;
} // namespace Crc32c

} // namespace Quelm
