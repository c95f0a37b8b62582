#include "platform/SvgDrawingReply.h"

#include "platform/LogText.h"
#include "platform/UntrustedText.h"
#include "platform/svgdraw/SvgDrawProtocol.h"

#include <vector>

namespace platform
{

namespace
{
    SvgDrawingReply::Outcome svgReplyOutcome (SvgDrawingReply::Status status, juce::String refusal = {})
    {
        SvgDrawingReply::Outcome outcome;
        outcome.status = status;
        outcome.refusal = std::move (refusal);
        return outcome;
    }

    SvgDrawingReply::Outcome svgReplyMalformed (const juce::String& what)
    {
        return svgReplyOutcome (SvgDrawingReply::Status::malformed, "the SVG drawing process replied " + what);
    }

    /** librsvg's message as text: it may quote the document's own bytes, and
        the process cuts it to its limit, maybe inside a character. */
    juce::String svgReplyMessage (const char* bytes, size_t length)
    {
        for (size_t cut = 0; cut < 4 && cut <= length; ++cut)
            if (auto text = Quelm::UntrustedText::fromUtf8 (bytes, length - cut))
                return *text;

        return "(a message that is not UTF-8)";
    }
} // namespace

SvgDrawingReply::Outcome SvgDrawingReply::read (const Read& read, int width, int height, bool shrink)
{
    quelm_svg_reply reply {};
    if (! read (&reply, sizeof (reply)))
        return svgReplyOutcome (Status::unfinished);

    if (reply.kind == QUELM_SVG_REPLY_REFUSED)
    {
        if (reply.length > QUELM_SVG_MAX_REASON)
            return svgReplyMalformed ("with a reason of " + juce::String (reply.length) + " bytes");

        std::vector<char> reason (reply.length);
        if (! reason.empty() && ! read (reason.data(), reason.size()))
            return svgReplyOutcome (Status::unfinished);

        return svgReplyOutcome (Status::refused, "librsvg: " + Quelm::quotedForLog (svgReplyMessage (reason.data(), reason.size())));
    }

    if (reply.kind != QUELM_SVG_REPLY_PICTURE)
        return svgReplyMalformed ("with a message of kind " + juce::String (reply.kind));

    const auto sizeFits = [shrink] (int got, int asked)
    {
        return shrink ? got > 0 && got <= asked : got == asked;
    };
    if (width <= 0 || height <= 0 || ! sizeFits (reply.width, width) || ! sizeFits (reply.height, height))
        return svgReplyMalformed ("with a picture of " + juce::String (reply.width) + " x " + juce::String (reply.height)
                                  + " for " + juce::String (width) + " x " + juce::String (height));

    // Cairo's premultiplied ARGB32 in native order is JUCE's PixelARGB on a
    // little-endian machine: the rows go straight into the image.
    static_assert (juce::PixelARGB::indexB == 0 && juce::PixelARGB::indexA == 3, "cairo's order of bytes");
    juce::Image image (juce::Image::ARGB, reply.width, reply.height, false, juce::SoftwareImageType());
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < reply.height; ++y)
            if (! read (pixels.getLinePointer (y), (size_t) reply.width * 4))
                return svgReplyOutcome (Status::unfinished);
    }

    auto outcome = svgReplyOutcome (Status::drawn);
    outcome.image = std::move (image);
    return outcome;
}

SvgDrawingReply::Outcome SvgDrawingReply::readReady (const Read& read)
{
    quelm_svg_reply reply {};
    if (! read (&reply, sizeof (reply)))
        return svgReplyOutcome (Status::unfinished);

    if (reply.kind != QUELM_SVG_REPLY_READY)
        return svgReplyMalformed ("with a message of kind " + juce::String (reply.kind) + " when it started");

    return svgReplyOutcome (Status::drawn);
}

} // namespace platform
