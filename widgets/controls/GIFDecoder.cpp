/*
 * Holds the input in memory and walks it with one cursor, position, which never passes size;
 * reading past the end gives zeros and sets truncated, which callers test after a group of reads.
 * open() must succeed before readNextFrame() does anything. Each frame first commits the frame
 * before it to the canvas in dispose(), then reads extension blocks up to an image, decodes its
 * colour indices and has render() combine canvas and frame in the output. So the canvas stays one
 * frame behind what is shown.
 */
#include "widgets/controls/GIFDecoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace Quelm
{

namespace
{

    constexpr int noPrefix = 0xfff;
    // One above the largest 12-bit code, so no code in the data can equal it.
    constexpr int endOfData = 0x1000;
    constexpr int maxCodes = 0x1000;
    constexpr int frameOverheadBytes = 1024;

    void writeError (const char* text) { std::fputs (text, stderr); }

    // LZW codes, least-significant bit first, across the sub-blocks that hold them.
    class CodeReader
    {
    public:
        CodeReader (const juce::uint8* bytes, size_t start, size_t end) : data (bytes), position (start), limit (end) { }

        int read (int bits)
        {
            // Codes have at most 12 bits and fewer than that are left when a byte comes in, so
            // buffer holds at most 11 + 8 = 19 bits.
            while (available < bits)
            {
                if (ended)
                    return endOfData;
                // A sub-block of length zero ends the data; so does running out of bytes, and
                // ended makes that last for later reads.
                if (blockLeft == 0)
                {
                    blockLeft = position < limit ? data[position++] : 0;
                    if (blockLeft == 0)
                    {
                        ended = true;
                        return endOfData;
                    }
                }
                if (position >= limit)
                {
                    ended = true;
                    return endOfData;
                }
                buffer |= (juce::uint32) data[position++] << available;
                available += 8;
                --blockLeft;
            }

            const int code = (int) (buffer & ((1u << bits) - 1));
            buffer >>= bits;
            available -= bits;
            return code;
        }

    private:
        const juce::uint8* data;
        size_t position, limit;
        int blockLeft = 0;
        juce::uint32 buffer = 0;
        int available = 0;
        bool ended = false;
    };

} // namespace

GIFDecoder::GIFDecoder (juce::InputStream& stream) : GIFDecoder (stream, Limits()) { }

GIFDecoder::GIFDecoder (juce::InputStream& stream, Limits l) : limits (l)
{
    // A negative count would mean no limit to the stream, so the size is capped before it becomes
    // signed.
    stream.readIntoMemoryBlock (input, (ssize_t) std::min (limits.maxInputBytes, (size_t) std::numeric_limits<ssize_t>::max()));
    data = static_cast<const juce::uint8*> (input.getData());
    size = input.getSize();
}

juce::uint8 GIFDecoder::byte()
{
    if (position < size)
        return data[position++];
    truncated = true;
    return 0;
}

int GIFDecoder::word()
{
    const int low = byte();
    return low | (byte() << 8);
}

void GIFDecoder::skip (size_t count)
{
    // Written as a subtraction because position + count could wrap; position never exceeds size.
    if (count > size - position)
    {
        truncated = true;
        position = size;
    }
    else
        position += count;
}

void GIFDecoder::skipSubBlocks()
{
    for (;;)
    {
        const auto length = byte();
        if (truncated || length == 0)
            return;
        skip (length);
    }
}

bool GIFDecoder::readPalette (Palette& p, int packed)
{
    // The low three bits n give 2^(n+1) entries, 0 giving 2 and 7 giving 256. The array has 256
    // entries whichever size is read, so a one-byte index stays inside it.
    p.size = 1 << ((packed & 7) + 1);
    for (int i = 0; i < p.size; ++i)
    {
        const juce::uint32 r = byte(), g = byte(), b = byte();
        p.rgb[(size_t) i] = (r << 16) | (g << 8) | b;
    }
    return ! truncated;
}

// The stream refers to the decoder's bytes without a copy, so it must not outlive the decoder. Its
// reads do not move position, which is why readExtension() still skips the sub-blocks after a
// callback.
juce::MemoryInputStream GIFDecoder::dataStream() const
{
    return juce::MemoryInputStream (data + position, size - position, false);
}

bool GIFDecoder::open()
{
    // Set until everything has worked, so that after a failed open() readNextFrame() returns false
    // at once.
    finished = true;

    char signature[3], version[3];
    for (auto& c : signature)
        c = (char) byte();
    if (truncated || std::memcmp (signature, "GIF", 3) != 0)
    {
        writeError ("invalid signature\n");
        return false;
    }
    for (auto& c : version)
        c = (char) byte();
    if (truncated || std::memcmp (version, "89a", 3) != 0)
    {
        writeError ("invalid version\n");
        return false;
    }

    width = word();
    height = word();
    const int packed = byte();
    if (truncated)
        return false;
    if ((packed & 0x80) == 0)
    {
        writeError ("no global color table\n");
        return false;
    }
    colourDepth = ((packed >> 4) & 7) + 1;
    backgroundIndex = byte();
    byte(); // aspect ratio
    if (! readPalette (globalPalette, packed))
        return false;

    // Widened before multiplying, as 65535 * 65535 does not fit an int, and checked before the
    // three buffers are allocated.
    const auto pixels = (juce::int64) width * height;
    if (pixels > limits.maxScreenPixels)
    {
        writeError ("logical screen too large\n");
        return false;
    }

    try
    {
        indices.assign ((size_t) pixels, (juce::uint8) backgroundIndex);
        canvas.assign ((size_t) pixels, globalPalette.rgb[(size_t) backgroundIndex]);
        output.assign ((size_t) pixels, 0);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    palette = &globalPalette;
    animationStart = position;
    opened = true;
    finished = false;
    return true;
}

// Clears truncated as well, since reaching the end of the data may have set it. outputBytes goes
// on counting, so frames decoded again draw on the same limit.
void GIFDecoder::rewind()
{
    if (! opened)
        return;
    position = animationStart;
    truncated = false;
    finished = false;
}

void GIFDecoder::readExtension()
{
    const int label = byte();
    if (truncated)
        return;

    switch (label)
    {
        case 0x01:
        {
            byte(); // block size
            PlainText text;
            text.left = word();
            text.top = word();
            text.width = word();
            text.height = word();
            text.cellWidth = byte();
            text.cellHeight = byte();
            text.foreground = byte();
            text.background = byte();
            if (onPlainText && ! truncated)
            {
                auto stream = dataStream();
                onPlainText (stream, text);
            }
            skipSubBlocks();
            break;
        }

        case 0xf9:
        {
            byte(); // block size
            const int packed = byte();
            // For example, packed 0x09 gives disposal (9 >> 2) & 3 = 2, no user input and
            // transparency on.
            control.disposal = (packed >> 2) & 3;
            control.userInput = (packed & 2) != 0;
            control.transparency = (packed & 1) != 0;
            control.delay = word();
            control.transparentIndex = byte();
            byte(); // terminator
            break;
        }

        case 0xfe:
            if (onComment)
            {
                auto stream = dataStream();
                onComment (stream);
            }
            skipSubBlocks();
            break;

        case 0xff:
        {
            byte(); // block size
            juce::uint8 identifier[8], code[3];
            for (auto& c : identifier)
                c = byte();
            for (auto& c : code)
                c = byte();
            if (truncated)
                return;

            if (std::memcmp (identifier, "NETSCAPE", 8) == 0)
            {
                skip (2);
                loopCount = word();
                skip (1);
                break;
            }

            if (onApplication)
            {
                // Byte for byte, so that no text of the file can be malformed.
                juce::String id, authentication;
                for (auto c : identifier)
                    id += (juce::juce_wchar) c;
                for (auto c : code)
                    authentication += (juce::juce_wchar) c;
                auto stream = dataStream();
                onApplication (stream, id, authentication);
            }
            skipSubBlocks();
            break;
        }

        default:
        {
            char text[32];
            std::snprintf (text, sizeof (text), "unknown extension: %02X\n", label);
            writeError (text);
            skipSubBlocks();
            break;
        }
    }
}

bool GIFDecoder::readNextFrame()
{
    if (finished)
        return false;

    // Comes before any block is read: control, palette and previousFrame still describe the last
    // frame, and a new graphic control extension would overwrite control.
    dispose();

    for (;;)
    {
        const int introducer = byte();
        if (! truncated && introducer == 0x21)
        {
            readExtension();
            if (! truncated)
                continue;
        }

        // A 100 by 50 screen costs 100 * 50 * 4 + 1024 = 21024 bytes a frame. The fixed part makes
        // tiny screens reach the limit too.
        const auto frameCost = (juce::int64) width * height * 4 + frameOverheadBytes;
        if (truncated || introducer != 0x2c || outputBytes + frameCost > limits.maxOutputBytes || ! readImage (frameCost))
        {
            finished = true;
            return false;
        }

        render();
        return true;
    }
}

bool GIFDecoder::readImage (juce::int64 frameCost)
{
    Rect r;
    r.x = word();
    r.y = word();
    const int declaredWidth = word();
    const int declaredHeight = word();
    const int packed = byte();
    if (truncated || r.x >= width || r.y >= height)
        return false;

    // The pixels are decoded over the frame as declared; only the part on
    // the screen is kept.
    r.w = std::min (declaredWidth, width - r.x);
    r.h = std::min (declaredHeight, height - r.y);
    interlaced = (packed & 0x40) != 0;

    if ((packed & 0x80) != 0)
    {
        if (! readPalette (localPalette, packed))
            return false;
        palette = &localPalette;
    }
    else
        palette = &globalPalette;

    const int minimumCodeSize = byte();
    if (truncated || minimumCodeSize < 2 || minimumCodeSize > 8)
        return false;

    // Finds where the sub-blocks end, then goes back to decode them; setting position to end
    // afterwards holds however few bytes the decoder used.
    const auto start = position;
    skipSubBlocks();
    const auto end = position;
    position = start;
    truncated = false; // data cut short still gives the pixels it holds

    rowOrder.resize ((size_t) declaredHeight);
    int row = 0;
    if (interlaced)
    {
        // Each pass is a first row and a step: eight rows come in the order 0, 4, 2, 6, 1, 3, 5,
        // 7.
        static constexpr int passes[4][2] = { { 0, 8 }, { 4, 8 }, { 2, 4 }, { 1, 2 } };
        for (const auto& pass : passes)
            for (int y = pass[0]; y < declaredHeight; y += pass[1])
                rowOrder[(size_t) row++] = y;
    }
    else
        for (; row < declaredHeight; ++row)
            rowOrder[(size_t) row] = row;

    // Decoding ends with the last row on the screen, in the order the rows come.
    int lastRow = declaredHeight - 1;
    while (lastRow >= 0 && rowOrder[(size_t) lastRow] >= r.h)
        --lastRow;
    // With those eight rows, a declared width of 10 and 6 by 4 pixels on the screen, the last
    // needed row, 3, is the sixth to come, so positions is 5 * 10 + 6 = 56 and pastEdge 56 - 24 =
    // 32.
    const auto positions = lastRow >= 0 && r.w > 0 ? (juce::int64) lastRow * declaredWidth + r.w : 0;

    // What is decoded past the screen's edge counts as pixels handed out.
    const auto pastEdge = positions - (juce::int64) r.w * r.h;
    if (outputBytes + frameCost + pastEdge > limits.maxOutputBytes)
        return false;
    outputBytes += frameCost + pastEdge;

    frame = r;
    frameStride = declaredWidth;
    decodeImageData (minimumCodeSize, end, positions);
    position = end;
    previousFrame = frame;
    return true;
}

void GIFDecoder::decodeImageData (int minimumCodeSize, size_t end, juce::int64 total)
{
    if (total == 0)
        return;

    const int clear = 1 << minimumCodeSize, stop = clear + 1;
    // The entries of clear and stop stay unset; those codes are handled before any lookup.
    juce::uint16 lengths[maxCodes], prefixes[maxCodes];
    juce::uint8 suffixes[maxCodes], string[maxCodes];

    for (int i = 0; i < clear; ++i)
    {
        lengths[i] = 1;
        prefixes[i] = noPrefix;
        suffixes[i] = (juce::uint8) i;
    }

    CodeReader reader (data, position, end);
    int keySize = minimumCodeSize + 1, count = clear + 2;
    bool full = false;
    int previous = -1;
    juce::uint8 previousFirst = 0;
    juce::int64 written = 0;

    int code = reader.read (keySize);
    while (written < total)
    {
        if (code == clear)
        {
            keySize = minimumCodeSize + 1;
            count = clear + 2;
            full = false;
            previous = -1;
            code = reader.read (keySize);
            continue;
        }
        if (code == stop || code == endOfData)
            break;

        // The new entry is the previous string and, until this code tells
        // otherwise, its own first byte.
        bool added = false;
        // The first code after a clear has no string before it, so it adds nothing; a full table
        // stays as it is until the next clear.
        if (previous >= 0 && ! full)
        {
            lengths[count] = (juce::uint16) (lengths[previous] + 1);
            prefixes[count] = (juce::uint16) previous;
            suffixes[count] = previousFirst;
            added = true;
            full = ++count == maxCodes;
        }

        // The new entry is already counted, so a code that names it passes this test and can be
        // expanded like the others.
        if (code >= count)
            break; // points past the table: the data is damaged

        const int length = lengths[code];
        // Prefixes lead from the last byte to the first, so the string is filled backwards. An
        // entry is one longer than its prefix, which keeps a string shorter than the table.
        for (int i = length, k = code; --i >= 0; k = prefixes[k])
            string[i] = suffixes[k];

        if (added && code != count - 1)
            suffixes[count - 1] = string[0];

        // The last string may run past total; the cut keeps writeString() inside rowOrder.
        writeString (string, (int) std::min<juce::int64> (length, total - written), written);
        written += length;
        previous = code;
        previousFirst = string[0];

        // Codes grow when the table reaches a power of two: with a minimum code size of 2, count
        // starts at 6 and keySize at 3; at count 8 keySize becomes 4. Growth stops at 12 bits.
        if (added && (count & (count - 1)) == 0 && keySize < 12)
            ++keySize;

        code = reader.read (keySize);
    }
}

void GIFDecoder::writeString (const juce::uint8* string, int length, juce::int64 start)
{
    // A stride of 10, start 27 and length 8 give column 7 of row 2: three bytes go there and five
    // to row 3.
    int column = (int) (start % frameStride);
    auto row = (size_t) (start / frameStride);

    while (length > 0)
    {
        const int run = std::min (length, frameStride - column);
        const int y = rowOrder[row];
        if (y < frame.h && column < frame.w)
        {
            auto* target = indices.data() + (size_t) (frame.y + y) * (size_t) width + (size_t) (frame.x + column);
            std::memcpy (target, string, (size_t) std::min (run, frame.w - column));
        }
        string += run;
        length -= run;
        column = 0;
        ++row;
    }
}

// Commits the last frame to the canvas, or for disposal 2 fills its area with the background
// colour. Disposal 3 needs no work: render() never wrote the frame to the canvas, so it still
// holds what was there before. Before the first frame previousFrame is empty and nothing changes.
void GIFDecoder::dispose()
{
    const auto& r = previousFrame;
    const auto& colours = palette->rgb;

    if (control.disposal == 2)
    {
        const auto background = colours[(size_t) backgroundIndex];
        for (int y = r.y; y < r.y + r.h; ++y)
            std::fill_n (canvas.data() + (size_t) y * (size_t) width + (size_t) r.x, r.w, background);
    }
    else if (control.disposal != 3)
    {
        for (int y = r.y; y < r.y + r.h; ++y)
        {
            const auto offset = (size_t) y * (size_t) width + (size_t) r.x;
            const auto* from = indices.data() + offset;
            auto* to = canvas.data() + offset;
            for (int x = 0; x < r.w; ++x)
                if (! control.transparency || from[x] != control.transparentIndex)
                    to[x] = colours[from[x]];
        }
    }
}

// Draws into output alone and leaves the canvas for dispose(). Where the frame is transparent, the
// canvas shows through.
void GIFDecoder::render()
{
    const auto& colours = palette->rgb;
    const auto background = colours[(size_t) backgroundIndex];
    const auto toARGB = [background] (juce::uint32 rgb)
    {
        return rgb == background ? 0u : 0xff000000u | rgb;
    };

    for (int y = 0; y < height; ++y)
    {
        const auto offset = (size_t) y * (size_t) width;
        const auto* from = canvas.data() + offset;
        auto* to = output.data() + offset;
        const bool inFrame = y >= frame.y && y < frame.y + frame.h;

        for (int x = 0; x < width; ++x)
            to[x] = toARGB (from[x]);

        if (inFrame)
        {
            const auto* frameIndices = indices.data() + offset;
            for (int x = frame.x; x < frame.x + frame.w; ++x)
                if (! control.transparency || frameIndices[x] != control.transparentIndex)
                    to[x] = toARGB (colours[frameIndices[x]]);
        }
    }
}

} // namespace Quelm
