#include "platform/SvgDrawingReply.h"

#include "platform/LogText.h"
#include "platform/UntrustedText.h"
#include "platform/svgdraw/SvgDrawProtocol.h"

#include <cstring>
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

    /** Characters that turn or hide the text around them, or end a line. */
    bool svgReplyIsInvisible (juce::juce_wchar c) noexcept
    {
        return c == 0x061c || c == 0x180e || (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f)
               || c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb) || c == 0xfffe || c == 0xffff || (c >= 0xe0000 && c <= 0xe007f);
    }

    /** The reason as one short line for the log: control characters escaped
        as in every quoted text, and those that reorder or hide text too, so
        that the log shows what was sent; quoted, or not when it is the
        reading's own reason, and cut at a fixed length, never inside an
        escape, for it is not a channel out of the process. */
    juce::String svgReplyLogLine (const juce::String& message, bool quoted = true)
    {
        const int maxCharacters = quoted ? 160 : 400;
        const juce::String quote = quoted ? "\"" : "";
        juce::String line;
        int characters = 0;
        for (auto p = message.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            const auto piece = Quelm::isControlCharacter (c) ? "\\x" + juce::String::toHexString ((int) c).paddedLeft ('0', 2)
                               : svgReplyIsInvisible (c)     ? "\\u" + juce::String::toHexString ((int) c).paddedLeft ('0', 4)
                                                             : juce::String::charToString (c);
            if (characters + piece.length() > maxCharacters)
                return quote + line + quote + "...";
            line << piece;
            characters += piece.length();
        }
        return quote + line + quote;
    }
} // namespace

SvgDrawingReply::Outcome SvgDrawingReply::read (const Read& read, const unsigned char* pixelFile, size_t pixelFileSize, int width, int height, bool shrink)
{
    quelm_svg_reply reply {};
    if (! read (&reply, sizeof (reply)))
        return svgReplyOutcome (Status::unfinished);

    if (reply.kind == QUELM_SVG_REPLY_REFUSED || reply.kind == QUELM_SVG_REPLY_NOT_READ)
    {
        if (reply.length > QUELM_SVG_MAX_REASON)
            return svgReplyMalformed ("with a reason of " + juce::String (reply.length) + " bytes");

        std::vector<char> reason (reply.length);
        if (! reason.empty() && ! read (reason.data(), reason.size()))
            return svgReplyOutcome (Status::unfinished);

        const auto message = svgReplyMessage (reason.data(), reason.size());
        return svgReplyOutcome (Status::refused, reply.kind == QUELM_SVG_REPLY_NOT_READ ? svgReplyLogLine (message, false)
                                                                                        : "librsvg: " + svgReplyLogLine (message));
    }

    if (reply.kind != QUELM_SVG_REPLY_PICTURE && reply.kind != QUELM_SVG_REPLY_LARGER)
        return svgReplyMalformed ("with a message of kind " + juce::String (reply.kind));

    const auto sizeFits = [shrink] (int got, int asked)
    {
        return shrink ? got > 0 && got <= asked : got == asked;
    };
    if (width <= 0 || height <= 0 || ! sizeFits (reply.width, width) || ! sizeFits (reply.height, height))
        return svgReplyMalformed ("with a picture of " + juce::String (reply.width) + " x " + juce::String (reply.height)
                                  + " for " + juce::String (width) + " x " + juce::String (height));

    // A raster picture without alpha comes as its decoder gave it, three
    // bytes a pixel.
    const auto opaque = reply.kind == QUELM_SVG_REPLY_PICTURE && reply.length == 1;
    const auto rowBytes = (size_t) reply.width * (opaque ? 3 : 4);
    const auto fits = pixelFile != nullptr && (juce::uint64) rowBytes * (juce::uint64) reply.height <= pixelFileSize;
    if (reply.kind == QUELM_SVG_REPLY_LARGER)
    {
        if (fits)
            return svgReplyMalformed ("that a picture of " + juce::String (reply.width) + " x " + juce::String (reply.height)
                                      + " needs more than its memory file of " + juce::String ((juce::int64) pixelFileSize) + " bytes");
        auto outcome = svgReplyOutcome (Status::larger);
        outcome.largerSize = { reply.width, reply.height };
        return outcome;
    }
    if (! fits)
        return svgReplyMalformed ("with a picture of " + juce::String (reply.width) + " x " + juce::String (reply.height)
                                  + " beyond its memory file of " + juce::String ((juce::int64) pixelFileSize) + " bytes");

    static_assert (juce::PixelARGB::indexB == 0 && juce::PixelARGB::indexA == 3, "cairo's order of bytes");
    static_assert (juce::PixelRGB::indexB == 0 && juce::PixelRGB::indexR == 2, "JUCE's order of bytes without alpha");
    if (opaque)
    {
        juce::Image image (juce::Image::RGB, reply.width, reply.height, false, juce::SoftwareImageType());
        {
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
            // Blue, green, red in both.
            for (int y = 0; y < reply.height; ++y)
                std::memcpy (pixels.getLinePointer (y), pixelFile + (size_t) y * rowBytes, rowBytes);
        }
        auto outcome = svgReplyOutcome (Status::drawn);
        outcome.image = std::move (image);
        return outcome;
    }

    // Cairo's premultiplied ARGB32 in native order is JUCE's PixelARGB on a
    // little-endian machine: the rows go straight into the image.
    juce::Image image (juce::Image::ARGB, reply.width, reply.height, false, juce::SoftwareImageType());
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < reply.height; ++y)
            std::memcpy (pixels.getLinePointer (y), pixelFile + (size_t) y * rowBytes, rowBytes);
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
