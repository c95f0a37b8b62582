#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace platform
{

/** The drawing process's answer to one document (platform/svgdraw's
    protocol), read as outside input: every size is checked against what was
    asked before anything is allocated for it. */
class SvgDrawingReply
{
public:
    /** Fills exactly that many bytes; false when the stream ended, failed or
        ran out of time first. */
    using Read = std::function<bool (void* into, size_t bytes)>;

    enum class Status
    {
        drawn,      // image holds the picture
        refused,    // librsvg's or the reading's reason in refusal; the stream goes on
        malformed,  // a reply that no sound process sends; the reason in refusal
        unfinished, // the stream ended before the reply did
        larger      // a raster picture that needs a larger memory file: its size in largerSize
    };

    struct Outcome
    {
        Status status = Status::unfinished;
        juce::Image image;
        juce::String refusal;
        juce::Point<int> largerSize; // for Status::larger
    };

    /** Reads the reply to a request for width x height: a picture of exactly
        that size, or when shrink was asked, of no more on either side, its
        pixels copied from the start of the memory file that the process
        shares (pixelFileSize bytes, which the picture must fit in). A
        raster picture said to have no alpha comes as an RGB image. */
    static Outcome read (const Read& read, const unsigned char* pixelFile, size_t pixelFileSize, int width, int height, bool shrink);

    /** Reads the announcement that the process is ready to draw. */
    static Outcome readReady (const Read& read);

private:
    SvgDrawingReply() = delete;
};

} // namespace platform
