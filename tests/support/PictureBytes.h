#pragma once

#include <juce_core/juce_core.h>

#include <vector>
#include <zlib.h>

// Small pictures written byte by byte, good ones and damaged ones, for the
// tests of the decoders: nothing here reads a picture.

namespace testing_support::picture_bytes
{

inline void appendBigEndian (juce::MemoryOutputStream& out, juce::uint32 value, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.writeByte ((char) ((value >> shift) & 0xff));
}

inline void appendBytes (juce::MemoryOutputStream& out, std::initializer_list<int> bytes)
{
    for (auto b : bytes)
        out.writeByte ((char) b);
}

//==============================================================================
/** A chunk with its length and CRC. */
inline void appendPngChunk (juce::MemoryOutputStream& out, const char* type, const juce::MemoryBlock& data)
{
    appendBigEndian (out, (juce::uint32) data.getSize(), 4);
    juce::MemoryBlock typed (type, 4);
    typed.append (data.getData(), data.getSize());
    out.write (typed.getData(), typed.getSize());
    appendBigEndian (out, (juce::uint32) crc32 (0, static_cast<const Bytef*> (typed.getData()), (uInt) typed.getSize()), 4);
}

/** An 8-bit RGB PNG of width x height (0 allowed), each pixel given as 0x00RRGGBB row by row. */
inline juce::MemoryBlock pngOfPixels (int width, int height, const std::vector<juce::uint32>& pixels)
{
    juce::MemoryOutputStream out;
    appendBytes (out, { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a });

    juce::MemoryOutputStream header;
    appendBigEndian (header, (juce::uint32) width, 4);
    appendBigEndian (header, (juce::uint32) height, 4);
    appendBytes (header, { 8, 2, 0, 0, 0 }); // 8 bits, RGB, deflate, no filter, no interlace
    appendPngChunk (out, "IHDR", header.getMemoryBlock());

    std::vector<Bytef> rows;
    for (int y = 0; y < height; ++y)
    {
        rows.push_back (0); // no filter
        for (int x = 0; x < width; ++x)
        {
            const auto p = pixels[(size_t) (y * width + x)];
            rows.insert (rows.end(), { (Bytef) (p >> 16), (Bytef) (p >> 8), (Bytef) p });
        }
    }
    std::vector<Bytef> packed (compressBound ((uLong) rows.size()));
    auto packedSize = (uLongf) packed.size();
    compress (packed.data(), &packedSize, rows.data(), (uLong) rows.size());
    appendPngChunk (out, "IDAT", juce::MemoryBlock (packed.data(), packedSize));
    appendPngChunk (out, "IEND", {});
    return out.getMemoryBlock();
}

//==============================================================================
struct GifPicture
{
    int screenWidth = 0, screenHeight = 0;
    int width = 0, height = 0;         // of the one picture
    int left = 0, top = 0;             // its place on the screen
    std::vector<juce::uint32> colours; // the global table, 0x00RRGGBB: 2, 4, 8 ... entries
    std::vector<juce::uint8> indices;  // row by row, in the order written
    int transparent = -1;
    bool interlaced = false;
    int minimumCodeSize = 2;
};

/** LZW codes of minimumCodeSize + 1 bits: a clear code before every two
    pixels keeps them that wide, as every decoder agrees. */
inline juce::MemoryBlock gifImageData (const std::vector<juce::uint8>& indices, int minimumCodeSize)
{
    const int clear = 1 << minimumCodeSize, bits = minimumCodeSize + 1;
    std::vector<int> codes;
    for (size_t i = 0; i < indices.size(); ++i)
    {
        if (i % 2 == 0)
            codes.push_back (clear);
        codes.push_back (indices[i]);
    }
    codes.push_back (clear + 1); // the end

    std::vector<juce::uint8> packed;
    juce::uint32 buffer = 0;
    int held = 0;
    for (auto code : codes)
    {
        buffer |= (juce::uint32) code << held;
        held += bits;
        for (; held >= 8; held -= 8, buffer >>= 8)
            packed.push_back ((juce::uint8) buffer);
    }
    if (held > 0)
        packed.push_back ((juce::uint8) buffer);

    juce::MemoryOutputStream out;
    out.writeByte ((char) minimumCodeSize);
    for (size_t at = 0; at < packed.size(); at += 255)
    {
        const auto n = juce::jmin<size_t> (255, packed.size() - at);
        out.writeByte ((char) n);
        out.write (packed.data() + at, n);
    }
    out.writeByte (0);
    return out.getMemoryBlock();
}

inline juce::MemoryBlock gifOfPicture (const GifPicture& picture)
{
    juce::MemoryOutputStream out;
    out.write ("GIF89a", 6);
    const auto word = [&out] (int v)
    {
        appendBytes (out, { v & 0xff, (v >> 8) & 0xff });
    };
    word (picture.screenWidth);
    word (picture.screenHeight);
    int tableBits = 0;
    while ((2 << tableBits) < (int) picture.colours.size())
        ++tableBits;
    appendBytes (out, { 0x80 | tableBits, 0, 0 });
    for (int i = 0; i < (2 << tableBits); ++i)
    {
        const auto c = i < (int) picture.colours.size() ? picture.colours[(size_t) i] : 0u;
        appendBytes (out, { (int) (c >> 16) & 0xff, (int) (c >> 8) & 0xff, (int) c & 0xff });
    }
    if (picture.transparent >= 0)
        appendBytes (out, { '!', 0xf9, 4, 1, 0, 0, picture.transparent, 0 });
    out.writeByte (',');
    word (picture.left);
    word (picture.top);
    word (picture.width);
    word (picture.height);
    out.writeByte (picture.interlaced ? 0x40 : 0);
    out << gifImageData (picture.indices, picture.minimumCodeSize);
    out.writeByte (';');
    return out.getMemoryBlock();
}

//==============================================================================
/** A baseline grey JPEG of width x height whose every block is flat and
    grey: the tables are as small as can be, and the blocks after the given
    entropy-coded bytes are missing, which decoders fill in. */
inline juce::MemoryBlock greyJpeg (int width, int height, int entropyBytes = 140)
{
    juce::MemoryOutputStream out;
    appendBytes (out, { 0xff, 0xd8 });

    appendBytes (out, { 0xff, 0xdb, 0, 67, 0 }); // quantisation table 0, all ones
    for (int i = 0; i < 64; ++i)
        out.writeByte (1);

    appendBytes (out, { 0xff, 0xc0, 0, 11, 8 });
    appendBigEndian (out, (juce::uint32) height, 2);
    appendBigEndian (out, (juce::uint32) width, 2);
    appendBytes (out, { 1, 1, 0x11, 0 }); // one component, 1 x 1, table 0

    // One symbol of one bit in each table: a DC difference of 0, and the end of the block.
    for (int tableClass : { 0x00, 0x10 })
    {
        appendBytes (out, { 0xff, 0xc4, 0, 20, tableClass, 1 });
        for (int i = 1; i < 16; ++i)
            out.writeByte (0);
        out.writeByte (0);
    }

    appendBytes (out, { 0xff, 0xda, 0, 8, 1, 1, 0x00, 0, 63, 0 });
    for (int i = 0; i < entropyBytes; ++i)
        out.writeByte (0);
    appendBytes (out, { 0xff, 0xd9 });
    return out.getMemoryBlock();
}

} // namespace testing_support::picture_bytes
