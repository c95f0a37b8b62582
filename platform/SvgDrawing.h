#pragma once

#include <juce_graphics/juce_graphics.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace platform
{

/** Draws SVG documents and decodes raster pictures from outside, with
    librsvg and the picture decoders, in the drawing process
    beside the running program (platform/svgdraw, quelm-svg-draw): this
    program never loads librsvg, cairo or what they load, and a document that
    crashes, panics or runs on ends that process, never this one. A process
    is started when a document finds none free and kept for the next ones:
    callers on several threads each have one of their own, up to one a core
    and no more than 8 (at least 2), each under the same limits, and past
    that wait their turn; a lone caller always has the same one. The memory
    that pictures larger than the usual icons took goes back once a process
    has been idle a while (a thread of its own waits for that). Any thread. */
class SvgDrawing
{
public:
    /** The document drawn to fit width x height with its proportions kept:
        centred in an image of that size, or when shrink is set, in an image
        of the size that fits its proportions. A null image when it is not
        drawn, with the reason in refusal (librsvg's words quoted as other
        outside text in a log line). A document that takes more of the
        processor than the time limit, or does not answer within several
        times the limit on the clock (at least 5 s), or ends the drawing
        process, is refused; the process is started again for the next one. */
    static juce::Image draw (const void* data, size_t size, int width, int height, bool shrink, juce::String& refusal);

    /** The same for a document as it came from outside: the drawing process
        first makes it ready (platform::SvgPreparation: inflated, its
        entities written out, its references and embedded pictures judged)
        under the same limits, and draws it only when that holds; the reason
        otherwise. */
    static juce::Image drawFromOutside (const void* data, size_t size, int width, int height, bool shrink, juce::String& refusal);

    /** A raster picture from outside (PNG, JPEG, GIF, WebP) decoded in the
        drawing process alone (platform::ImageFormats there), under the same
        limits as a document is drawn: the picture at its own size, no more
        than maxSide on a side, or a null image with the reason (empty for
        data of no known format). */
    static juce::Image decodeFromOutside (const void* data, size_t size, int maxSide, juce::String& refusal);

    /** One picture for decodeEachFromOutside: its bytes, or the reason it
        was refused before it was read (empty for none), which is given back
        in its turn. */
    struct PictureBytes
    {
        juce::MemoryBlock bytes;
        std::optional<juce::String> refused;
    };
    using NextPicture = std::function<std::optional<PictureBytes>()>;
    using PictureDone = std::function<bool (juce::Image image, const juce::String& refusal)>;

    /** Raster pictures decoded as decodeFromOutside decodes each, one after
        another in one drawing process: the next is sent before the last one
        is read back, each to a place of its own in the memory file, so that
        the process decodes while this thread copies and uses the last. next
        is asked for a picture while fewer than two are in hand; done is
        given each one's image and refusal in the order next gave them. Once
        done returns false, next is not asked again and the pictures that
        the process still has are read and dropped. A picture that ends the
        process or runs out of time is refused as decodeFromOutside refuses
        it; the ones sent after it go to the next process. */
    static void decodeEachFromOutside (int maxSide, const NextPicture& next, const PictureDone& done);

    /** What one document may take of the drawing process's processor time
        (its own, which a busy machine does not count): 1 s unless set. */
    static void setTimeLimit (std::chrono::milliseconds limit);
    static std::chrono::milliseconds timeLimit();

    /** How long on the clock the process may take over one document before
        it is taken to wait for nothing: five times the time limit and at
        least 5 s unless set; 0 puts that back. */
    static void setClockLimit (std::chrono::milliseconds limit);
    static std::chrono::milliseconds clockLimit();

    /** How long the process stays idle before the pages of a picture larger
        than the usual icons go back to the system: 1 s unless set; 0 puts
        that back. It applies from the next document drawn; for tests. */
    static void setIdleTimeBeforePagesGoBack (std::chrono::milliseconds idle);

    /** The id of the drawing process that a lone document goes to, 0 when
        none runs; for tests. */
    static int drawingProcessId();

    /** The ids of every drawing process that runs; for tests. */
    static std::vector<int> drawingProcessIds();

private:
    SvgDrawing() = delete;
};

} // namespace platform
