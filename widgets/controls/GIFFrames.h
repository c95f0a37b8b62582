#pragma once

#include "widgets/controls/GIFDecoder.h"

#include <juce_graphics/juce_graphics.h>

namespace Quelm
{

/** The frames of an animated GIF, screen-sized ARGB images, with their
    delays in milliseconds and the loop count (0 endless). A file that cannot
    be read or decoded gives the frames decoded before the fault. */
struct GIFFrames
{
    GIFFrames() = default;
    explicit GIFFrames (const juce::File& file, GIFDecoder::Limits limits = {});
    explicit GIFFrames (std::unique_ptr<juce::InputStream> stream, GIFDecoder::Limits limits = {});

    juce::Array<juce::Image> frames;
    juce::Array<int> delays;
    int loopCount = 0;

private:
    void decode (juce::InputStream&, GIFDecoder::Limits);
};

} // namespace Quelm
