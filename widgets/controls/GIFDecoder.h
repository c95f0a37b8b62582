#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <vector>

namespace Quelm
{

/** Reads a GIF89a file frame by frame into full-screen ARGB pixels: every
    pixel of the background colour transparent, every other one opaque.

    The file comes from outside, so every read is bounded by the bytes there
    are, the screen and the frames handed out by the limits, and any damage
    ends the animation with the frames decoded before it. Failures of the
    header are written to the standard error stream. */
class GIFDecoder
{
public:
    struct Limits
    {
        size_t maxInputBytes = size_t { 256 } << 20;
        juce::int64 maxScreenPixels = juce::int64 { 1 } << 24;
        /** Pixel bytes of all frames handed out, each counted with 1 KiB more
            and a byte for each pixel decoded past the screen's edge. */
        juce::int64 maxOutputBytes = juce::int64 { 1 } << 30;
    };

    /** Reads the stream's bytes, at most limits.maxInputBytes of them. */
    explicit GIFDecoder (juce::InputStream& stream);
    GIFDecoder (juce::InputStream& stream, Limits limits);

    /** Reads the header, the logical screen and the global colour table. */
    bool open();

    /** Decodes the next frame; false at the end of the animation. */
    bool readNextFrame();

    /** The last frame, getWidth() x getHeight() pixels of 0xAARRGGBB. */
    const juce::uint32* getPixels() const noexcept { return output.data(); }
    int getWidth() const noexcept { return width; }
    int getHeight() const noexcept { return height; }
    int getDelayMs() const noexcept { return control.delay * 10; }
    int getLoopCount() const noexcept { return loopCount; }

    /** Back to the first frame's blocks. */
    void rewind();

    struct PlainText
    {
        int left = 0, top = 0, width = 0, height = 0;
        int cellWidth = 0, cellHeight = 0, foreground = 0, background = 0;
    };

    // Called with a stream at the extension's data sub-blocks.
    std::function<void (juce::InputStream& data, const PlainText&)> onPlainText;
    std::function<void (juce::InputStream& data)> onComment;
    std::function<void (juce::InputStream& data, const juce::String& identifier, const juce::String& code)> onApplication;

private:
    struct Palette
    {
        int size = 0;
        std::array<juce::uint32, 256> rgb {}; // 0x00RRGGBB
    };

    struct Rect
    {
        int x = 0, y = 0, w = 0, h = 0;
    };

    juce::uint8 byte();
    int word();
    void skip (size_t count);
    void skipSubBlocks();
    bool readPalette (Palette&, int packed);
    juce::MemoryInputStream dataStream() const;

    void readExtension();
    bool readImage (juce::int64 frameCost);
    void decodeImageData (int minimumCodeSize, size_t end, juce::int64 total);
    void writeString (const juce::uint8* string, int length, juce::int64 position);
    void dispose();
    void render();

    juce::MemoryBlock input;
    const juce::uint8* data = nullptr;
    size_t size = 0, position = 0;
    bool truncated = false, finished = true, opened = false;
    Limits limits;

    int width = 0, height = 0;
    int colourDepth = 0;
    int loopCount = 0;
    int backgroundIndex = 0;

    struct GraphicControl
    {
        int delay = 0, transparentIndex = 0, disposal = 0;
        bool userInput = false, transparency = false;
    } control;

    Palette globalPalette, localPalette;
    const Palette* palette = &globalPalette;

    Rect frame, previousFrame; // on the screen
    int frameStride = 0;       // the frame's width as declared
    bool interlaced = false;
    std::vector<int> rowOrder; // for each row decoded, the row of the frame it is

    std::vector<juce::uint8> indices; // one colour index per screen pixel
    std::vector<juce::uint32> canvas; // 0x00RRGGBB per screen pixel
    std::vector<juce::uint32> output; // 0xAARRGGBB per screen pixel
    juce::int64 outputBytes = 0;
    size_t animationStart = 0;

    JUCE_DECLARE_NON_COPYABLE (GIFDecoder)
};

} // namespace Quelm
