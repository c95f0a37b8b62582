/*
 * Builds GIF files in memory for decoder tests and captures what is printed to standard error.
 * GIFWriter appends blocks to one byte vector in the order of the calls, so a control block must
 * come just before the image it governs, and finish() comes last. An image's indices are put in
 * interlaced order if asked, turned into LZW codes, packed into bits and cut into sub-blocks. Each
 * of those stages can also be called alone, which lets a test assemble damaged data.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

/** GIF files written byte by byte at test time: sound ones through a real
    LZW encoder, damaged ones by hand. */
namespace gif_testing
{

using Bytes = std::vector<std::uint8_t>;

// Low byte first, as GIF stores its numbers: 300 is 0x012c and gives 2c 01. Bits above the
// sixteenth are dropped.
inline void put16 (Bytes& b, int value)
{
    b.push_back ((std::uint8_t) (value & 0xff));
    b.push_back ((std::uint8_t) ((value >> 8) & 0xff));
}

/** Codes of the given widths, least-significant bit first. */
inline Bytes packCodes (const std::vector<std::pair<int, int>>& codes)
{
    Bytes out;
    // Fewer than 8 bits stay behind after each code, so with codes of up to 12 bits at most 19 are
    // in use.
    std::uint32_t buffer = 0;
    int bits = 0;
    for (auto [code, width] : codes)
    {
        // Each code goes above the bits still waiting. The 3-bit codes 4, 1, 5 build up 4, then
        // 12, then 332 (0x14c); the ninth bit triggers the output of 4c and leaves a 1 for the
        // last byte.
        buffer |= (std::uint32_t) code << bits;
        bits += width;
        while (bits >= 8)
        {
            out.push_back ((std::uint8_t) (buffer & 0xff));
            buffer >>= 8;
            bits -= 8;
        }
    }
    // Left-over bits become a final byte whose upper bits are zero.
    if (bits > 0)
        out.push_back ((std::uint8_t) buffer);
    return out;
}

/** The data in sub-blocks of at most 255 bytes and the terminating empty one. */
inline Bytes subBlocks (const Bytes& data, bool terminate = true)
{
    Bytes out;
    // 600 bytes give blocks of 255, 255 and 90, each led by its length. Without the terminator the
    // stream simply stops, as in a truncated file; empty data gives the terminator alone.
    for (size_t i = 0; i < data.size(); i += 255)
    {
        const auto n = std::min<size_t> (255, data.size() - i);
        out.push_back ((std::uint8_t) n);
        out.insert (out.end(), data.begin() + (long) i, data.begin() + (long) (i + n));
    }
    if (terminate)
        out.push_back (0);
    return out;
}

/** A standard LZW encoding: a clear code first, and again whenever the table
    fills, unless deferred, when the table stays full and codes stay 12 bits. */
inline std::vector<std::pair<int, int>> lzwCodes (const Bytes& indices, int minimumCodeSize, bool deferredClear = false)
{
    // For a minimum code size of 8, clear is 256, the end code is 257 and the first free entry is
    // 258, with codes starting at 9 bits. With size 2, the indices 0, 0, 0 give the codes 4, 0, 6,
    // 5. Indices must be below the clear code.
    const int clear = 1 << minimumCodeSize;
    std::vector<std::pair<int, int>> codes;
    // Maps a known string's code and the index after it to the code of the longer string.
    std::map<std::pair<int, int>, int> table;
    int width = minimumCodeSize + 1, next = clear + 2;

    codes.push_back ({ clear, width });
    if (! indices.empty())
    {
        int current = indices[0];
        for (size_t i = 1; i < indices.size(); ++i)
        {
            const int k = indices[i];
            // The longer string is already known, so nothing is written yet and the match goes on
            // growing.
            if (auto found = table.find ({ current, k }); found != table.end())
            {
                current = found->second;
                continue;
            }
            codes.push_back ({ current, width });
            if (next < 4096)
            {
                table[{ current, k }] = next++;
                // The comparison is > and not >= because a decoder builds each entry one code
                // later than this encoder. From 9 bits, the width grows only once entry 512 exists
                // and next is 513.
                if (next > (1 << width) && width < 12)
                    ++width;
            }
            // The clear code is still written at the full width of 12; only then do the table,
            // width and counter start over. The pending index k is not lost, as it becomes the
            // first string after the clear.
            if (next == 4096 && ! deferredClear)
            {
                codes.push_back ({ clear, width });
                table.clear();
                width = minimumCodeSize + 1;
                next = clear + 2;
            }
            current = k;
        }
        // The last match is still pending when the input ends.
        codes.push_back ({ current, width });
    }
    codes.push_back ({ clear + 1, width });
    return codes;
}

// One image of the file. The indices must hold width x height values, each below 1 <<
// minimumCodeSize. An empty local palette means that no local table is written.
struct Frame
{
    Frame (int left, int top, int w, int h, Bytes pixels) : x (left), y (top), width (w), height (h), indices (std::move (pixels)) { }

    int x = 0, y = 0, width = 0, height = 0;
    Bytes indices; // row by row, as shown
    std::vector<std::uint32_t> localPalette;
    bool interlaced = false;
    int minimumCodeSize = 8;
    bool deferredClear = false;
};

class GIFWriter
{
public:
    /** Header and logical screen; no global table when the palette is empty. */
    GIFWriter (int width, int height, const std::vector<std::uint32_t>& palette, int background = 0, const char* version = "89a")
    {
        text ("GIF");
        text (version);
        put16 (bytes, width);
        put16 (bytes, height);
        // The top bit announces a global table, the next three hold the colour resolution, and the
        // low three the table size. Four colours give 0xf1; without a palette the top bit stays
        // clear.
        bytes.push_back ((std::uint8_t) (palette.empty() ? 0x70 : 0xf0 | sizeBits (palette)));
        bytes.push_back ((std::uint8_t) background);
        bytes.push_back (0);
        colours (palette);
    }

    // Disposal sits above the two lowest bits, and the lowest says whether the transparent index
    // counts: disposal 2 with an index gives 9. A negative index means none and is written as 0.
    // The delay is in hundredths of a second.
    GIFWriter& control (int delay, int disposal = 0, int transparentIndex = -1)
    {
        append ({ 0x21, 0xf9, 4, (std::uint8_t) ((disposal << 2) | (transparentIndex >= 0 ? 1 : 0)) });
        put16 (bytes, delay);
        append ({ (std::uint8_t) std::max (0, transparentIndex), 0 });
        return *this;
    }

    GIFWriter& loop (int count)
    {
        append ({ 0x21, 0xff, 11 });
        text ("NETSCAPE2.0");
        append ({ 3, 1 });
        // A count of 0 means endless repetition in this extension.
        put16 (bytes, count);
        bytes.push_back (0);
        return *this;
    }

    GIFWriter& comment (const std::string& words)
    {
        append ({ 0x21, 0xfe });
        append (subBlocks (Bytes (words.begin(), words.end())));
        return *this;
    }

    /** The image descriptor and local table, without image data. */
    GIFWriter& descriptor (const Frame& f)
    {
        bytes.push_back (0x2c);
        put16 (bytes, f.x);
        put16 (bytes, f.y);
        put16 (bytes, f.width);
        put16 (bytes, f.height);
        // The local table's flag and size are combined with the interlace flag: four local
        // colours, interlaced, give 0xc1.
        bytes.push_back ((std::uint8_t) ((f.localPalette.empty() ? 0 : 0x80 | sizeBits (f.localPalette)) | (f.interlaced ? 0x40 : 0)));
        colours (f.localPalette);
        return *this;
    }

    GIFWriter& image (const Frame& f)
    {
        descriptor (f);
        bytes.push_back ((std::uint8_t) f.minimumCodeSize);
        append (subBlocks (packCodes (lzwCodes (f.interlaced ? interlace (f) : f.indices, f.minimumCodeSize, f.deferredClear))));
        return *this;
    }

    GIFWriter& append (const Bytes& more)
    {
        bytes.insert (bytes.end(), more.begin(), more.end());
        return *this;
    }

    Bytes finish()
    {
        // Each call adds another trailer, so it is meant to be called once, at the end.
        bytes.push_back (0x3b);
        return bytes;
    }

    Bytes bytes;

private:
    void text (const char* t)
    {
        for (; *t != 0; ++t)
            bytes.push_back ((std::uint8_t) *t);
    }

    static int sizeBits (const std::vector<std::uint32_t>& palette)
    {
        int bits = 0;
        // Finds the smallest n for which 2 << n entries hold the palette: 2 colours give 0, 3 or 4
        // give 1, and 256 give 7, the largest value that fits the three bits.
        while ((2u << bits) < palette.size())
            ++bits;
        return bits;
    }

    void colours (const std::vector<std::uint32_t>& palette)
    {
        if (palette.empty())
            return;
        // GIF tables hold a power of two entries, so the rest is filled with black: three colours
        // are written as four. Colours are 0xRRGGBB, and bits above those are ignored.
        for (size_t i = 0; i < (2u << sizeBits (palette)); ++i)
        {
            const auto c = i < palette.size() ? palette[i] : 0u;
            append ({ (std::uint8_t) (c >> 16), (std::uint8_t) (c >> 8), (std::uint8_t) c });
        }
    }

    static Bytes interlace (const Frame& f)
    {
        Bytes out;
        // Start row and step of each pass. A height of 10 gives rows 0, 8, then 4, then 2, 6, then
        // 1, 3, 5, 7, 9; a pass that starts below the image adds nothing.
        static constexpr int passes[4][2] = { { 0, 8 }, { 4, 8 }, { 2, 4 }, { 1, 2 } };
        for (const auto& pass : passes)
            for (int y = pass[0]; y < f.height; y += pass[1])
                out.insert (out.end(), f.indices.begin() + y * f.width, f.indices.begin() + (y + 1) * f.width);
        return out;
    }
};

/** Everything written to the standard error stream while the object lives. */
class StderrCapture
{
public:
    StderrCapture()
    {
        // Sends text buffered earlier to the real stream before descriptor 2 is redirected, so it
        // does not count as captured.
        std::fflush (stderr);
        saved = ::dup (2);
        file = std::tmpfile();
        ::dup2 (::fileno (file), 2);
    }

    ~StderrCapture()
    {
        // Flushed while descriptor 2 still points at the file; later, the remaining text would
        // appear on the real stream.
        std::fflush (stderr);
        ::dup2 (saved, 2);
        ::close (saved);
        std::fclose (file);
    }

    std::string text()
    {
        std::fflush (stderr);
        std::string result;
        // Descriptor 2 shares its offset with this file. Reading to the end puts the offset back
        // there, so later output is appended and a second call returns the whole text again.
        std::rewind (file);
        for (int c; (c = std::fgetc (file)) != EOF;)
            result.push_back ((char) c);
        return result;
    }

private:
    int saved = -1;
    std::FILE* file = nullptr;
};

} // namespace gif_testing
