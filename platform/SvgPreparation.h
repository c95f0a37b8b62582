#pragma once

#include "platform/PictureLimits.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace platform
{

/** Makes an SVG document from outside ready for librsvg, in the drawing
    process (platform/svgdraw), never in the program: inflated, in UTF-8, its
    entities written out and its references judged (platform::SvgReferences),
    and each embedded picture written again with its bytes checked. Any
    thread. */
class SvgPreparation
{
public:
    static constexpr size_t maxDocumentBytes = (size_t) PictureLimits::maxFileBytes;
    static constexpr int maxPictureSide = PictureLimits::maxSide;
    /** The pixels of the pictures embedded in a document, as their headers declare them. */
    static constexpr juce::int64 maxPicturePixels = PictureLimits::maxSvgPicturePixels;

    /** The document as librsvg is to be given it: prepared and checked as
        SvgReferences prepares and checks it (at most maxDocumentBytes once
        inflated and written out), and each embedded picture's link written
        again as the PNG or JPEG that its bytes begin as. Nothing, with the
        reason, when it is refused: by SvgReferences, or for an embedded
        picture of another format, of no size its header declares, beyond
        maxPictureSide on a side, or pictures beyond maxPicturePixels. */
    static std::optional<juce::MemoryBlock> document (const void* data, size_t size, juce::String& refusal);

    /** Why a picture of that size is not drawn or decoded: empty, or beyond
        maxPictureSide on a side; empty when it is. */
    static juce::String sizeRefusal (int width, int height);

private:
    SvgPreparation() = delete;
};

} // namespace platform
