#include "platform/PictureLimits.h"

#include "platform/ImageFormats.h"
#include "platform/RaceSteps.h"
#include "platform/SvgDrawing.h"
#include "platform/SvgReferences.h"

namespace platform
{

namespace
{
    juce::String sizeRefusal (juce::Point<int> size)
    {
        const auto pixels = juce::String (size.x) + " x " + juce::String (size.y) + " pixels";

        if (size.x <= 0 || size.y <= 0)
            return pixels + ", an empty picture";

        if (size.x > PictureLimits::maxSide || size.y > PictureLimits::maxSide)
            return pixels + ", more than " + juce::String (PictureLimits::maxSide) + " on a side";

        return {};
    }

    /** The bytes JUCE's SVG reader would decode from a "data:" address,
        parsed as it parses it; nothing when it would decode none. */
    std::optional<juce::MemoryBlock> embeddedPicture (const juce::String& link)
    {
        const auto comma = link.indexOfChar (',');
        const auto format = link.substring (5, comma).trim();
        const auto semicolon = format.indexOfChar (';');
        const auto type = format.substring (0, semicolon).trim();

        if (! format.substring (semicolon + 1).trim().equalsIgnoreCase ("base64")
            || ! (type.equalsIgnoreCase ("image/png") || type.equalsIgnoreCase ("image/jpeg")))
            return {};

        juce::MemoryOutputStream bytes;
        if (! juce::Base64::convertFromBase64 (bytes, link.substring (comma + 1).removeCharacters ("\t\n\r ")))
            return {};
        return bytes.getMemoryBlock();
    }

    /** The embedded picture decoded by platform::ImageFormats and written
        again here as PNG, as a link; nothing, with the reason, when it is
        not one of ours to decode or is beyond the limits. */
    std::optional<juce::String> rewrittenPicture (const juce::String& link, juce::int64& pixels, juce::String& refusal)
    {
        const auto bytes = embeddedPicture (link);
        if (! bytes.has_value())
        {
            refusal = "an embedded picture that is not PNG or JPEG in base64";
            return {};
        }

        // Counted as the header declares it before anything is decoded.
        const auto declared = ImageFormats::readSize (bytes->getData(), bytes->getSize());
        if (! declared.has_value())
        {
            refusal = "an embedded picture of unknown size";
            return {};
        }
        if (auto tooLarge = sizeRefusal (*declared); tooLarge.isNotEmpty())
        {
            refusal = "an embedded picture of " + tooLarge;
            return {};
        }

        pixels += (juce::int64) declared->x * declared->y;
        if (pixels > PictureLimits::maxSvgPicturePixels)
        {
            refusal = "embedded pictures of more than " + juce::String (PictureLimits::maxSvgPicturePixels) + " pixels";
            return {};
        }

        const auto picture = ImageFormats::loadFrom (bytes->getData(), bytes->getSize(), PictureLimits::maxSide);
        if (! picture.isValid())
        {
            refusal = "an embedded picture that does not decode";
            return {};
        }

        juce::MemoryOutputStream png;
        if (! juce::PNGImageFormat().writeImageToStream (picture, png))
        {
            refusal = "an embedded picture that could not be written again";
            return {};
        }
        return "data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getDataSize());
    }
} // namespace

//==============================================================================
std::optional<juce::MemoryBlock> PictureLimits::readFile (const juce::File& file, juce::String& refusal)
{
    refusal.clear();

    if (file == juce::File() || ! file.existsAsFile())
        return {};

    juce::FileInputStream input (file);
    if (! input.openedOk())
        return {};

    // The length stated at the path refuses a large file before it is read;
    // what was opened is then read to its end, up to one byte past the limit.
    // (readIntoMemoryBlock would stop at the length at the path, which a new
    // picture renamed over the old one changes.)
    if (input.getTotalLength() > maxFileBytes)
    {
        refusal = "its " + juce::String (input.getTotalLength()) + " bytes are more than " + juce::String (maxFileBytes);
        return {};
    }

    juce::MemoryBlock data;
    std::vector<char> buffer (1 << 16);

    for (int read; (juce::int64) data.getSize() <= maxFileBytes
                   && (read = input.read (buffer.data(), (int) buffer.size())) > 0;)
        data.append (buffer.data(), (size_t) read);

    if ((juce::int64) data.getSize() > maxFileBytes)
    {
        refusal = "it is more than " + juce::String (maxFileBytes) + " bytes";
        return {};
    }

    return data;
}

std::optional<juce::Point<int>> PictureLimits::readSize (const void* data, size_t size)
{
    return ImageFormats::readSize (data, size);
}

juce::Image PictureLimits::loadImage (const juce::File& file, juce::String& refusal)
{
    RaceSteps::reach ("picture-before-decode", file.getFullPathName());
    const auto data = readFile (file, refusal);
    if (! data.has_value())
        return {};

    // Nothing that no decoder sizes is decoded; the decoder refuses the
    // same sizes again, and a picture that decodes at another size.
    const auto size = ImageFormats::readSize (data->getData(), data->getSize(), refusal);
    if (! size.has_value())
        return {};

    refusal = sizeRefusal (*size);
    if (refusal.isNotEmpty())
        return {};

    return ImageFormats::loadFrom (data->getData(), data->getSize(), maxSide, refusal);
}

juce::Image PictureLimits::loadSvg (const juce::File& file, int width, int height, juce::String& refusal, bool shrink)
{
    RaceSteps::reach ("picture-before-draw", file.getFullPathName());
    const auto data = readFile (file, refusal);
    if (! data.has_value())
        return {};

    return drawSvg (data->getData(), data->getSize(), width, height, refusal, shrink);
}

juce::Image PictureLimits::drawSvg (const void* data, size_t size, int width, int height, juce::String& refusal, bool shrink)
{
    refusal.clear();

    if (auto tooLarge = sizeRefusal ({ width, height }); tooLarge.isNotEmpty())
    {
        refusal = "asked to draw it at " + tooLarge;
        return {};
    }

    if ((juce::int64) size > maxFileBytes)
    {
        refusal = "it is more than " + juce::String (maxFileBytes) + " bytes";
        return {};
    }

    // Compressed, in Latin-1 or followed by NUL bytes, it is read, judged
    // and drawn in the one form that librsvg and the check read alike.
    const auto prepared = SvgReferences::prepare (data, size, (size_t) maxFileBytes, refusal);
    if (! prepared.has_value())
        return {};
    data = prepared->getData();
    size = prepared->getSize();

    // Only pictures of ours are read from outside the document: each is
    // spliced in where its link was written, and every other byte is given
    // to librsvg as the document has it.
    const auto pictures = SvgReferences::check (data, size, refusal);
    if (! pictures.has_value())
        return {};

    if (pictures->empty())
        return SvgDrawing::draw (data, size, width, height, shrink, refusal);

    juce::MemoryOutputStream document;
    const auto* bytes = static_cast<const char*> (data);
    juce::int64 pixels = 0;
    size_t written = 0;

    for (const auto& picture : *pictures)
    {
        const auto link = rewrittenPicture (picture.link, pixels, refusal);
        if (! link.has_value())
            return {};

        document.write (bytes + written, picture.begin - written);
        document.write (link->toRawUTF8(), link->getNumBytesAsUTF8());
        written = picture.end;
    }
    document.write (bytes + written, size - written);

    return SvgDrawing::draw (document.getData(), document.getDataSize(), width, height, shrink, refusal);
}

} // namespace platform
