#pragma once

#include <juce_graphics/juce_graphics.h>

namespace platform
{

/** Draws SVG documents from outside with librsvg, through the small module
    of ours (platform/svgdraw) beside the running program. The module, and
    with it librsvg, cairo and what they load, is opened only when the first
    document is drawn, so that a run that draws none loads none of them.
    Any thread. */
class SvgDrawing
{
public:
    /** The module's file name, beside the running program. */
    static constexpr const char* moduleName = "libquelm-svg-draw.so";

    /** The document drawn to fit width x height with its proportions kept:
        centred in an image of that size, or when shrink is set, in an image
        of the size that fits its proportions. A null image when it is not
        drawn, with the reason in refusal (librsvg's words quoted as other
        outside text in a log line). The caller bounds the document first:
        librsvg is given no limit of time here. */
    static juce::Image draw (const void* data, size_t size, int width, int height, bool shrink, juce::String& refusal);

private:
    SvgDrawing() = delete;
};

} // namespace platform
