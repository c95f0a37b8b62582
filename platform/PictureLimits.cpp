#include "platform/PictureLimits.h"

#include "platform/ImageFormats.h"
#include "platform/SvgCost.h"
#include "platform/SvgDrawing.h"
#include "platform/XmlReader.h"

#include <cmath>
#include <map>
#include <vector>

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

    /** Whether the element may have librsvg decode a picture that its link
        names: an "image", or a filter's "feImage", in any case. */
    bool showsPicture (const juce::XmlElement& element)
    {
        const auto name = element.getTagNameWithoutNamespace();
        return name.equalsIgnoreCase ("image") || name.equalsIgnoreCase ("feImage");
    }

    /** Makes each picture embedded in the document one decoded by
        platform::ImageFormats and written again here, or says why not. */
    juce::String rewriteSvgPictures (juce::XmlElement& svg)
    {
        juce::int64 pixels = 0;
        juce::Array<juce::XmlElement*> toVisit { &svg };

        while (! toVisit.isEmpty())
        {
            auto* element = toVisit.removeAndReturn (toVisit.size() - 1);
            for (auto* child = element->getFirstChildElement(); child != nullptr; child = child->getNextElement())
                toVisit.add (child);

            if (! showsPicture (*element))
                continue;

            for (int i = 0; i < element->getNumAttributes(); ++i)
            {
                if (! element->getAttributeName (i).endsWithIgnoreCase ("href"))
                    continue;

                // A link to an element of the document is counted as any other.
                const auto link = element->getAttributeValue (i).trim();
                if (link.startsWithChar ('#'))
                    continue;

                if (! link.startsWithIgnoreCase ("data:"))
                    return "it links a picture from outside the file";

                const auto bytes = embeddedPicture (link);
                if (! bytes.has_value())
                    return "an embedded picture that is not PNG or JPEG in base64";

                // Counted as the header declares it before anything is decoded.
                const auto declared = ImageFormats::readSize (bytes->getData(), bytes->getSize());
                if (! declared.has_value())
                    return "an embedded picture of unknown size";
                if (auto tooLarge = sizeRefusal (*declared); tooLarge.isNotEmpty())
                    return "an embedded picture of " + tooLarge;

                pixels += (juce::int64) declared->x * declared->y;
                if (pixels > PictureLimits::maxSvgPicturePixels)
                    return "embedded pictures of more than " + juce::String (PictureLimits::maxSvgPicturePixels) + " pixels";

                const auto picture = ImageFormats::loadFrom (bytes->getData(), bytes->getSize(), PictureLimits::maxSide);
                if (! picture.isValid())
                    return "an embedded picture that does not decode";

                juce::MemoryOutputStream png;
                if (! juce::PNGImageFormat().writeImageToStream (picture, png))
                    return "an embedded picture that could not be written again";
                element->setAttribute (element->getAttributeName (i),
                    "data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getDataSize()));
            }
        }

        return {};
    }

    /** Whether librsvg may end the program on the element: it panics on
        some convolution kernels of valid size. */
    bool mayEndTheProgram (const juce::XmlElement& svg)
    {
        juce::Array<const juce::XmlElement*> toVisit { &svg };
        while (! toVisit.isEmpty())
        {
            const auto* element = toVisit.removeAndReturn (toVisit.size() - 1);
            if (element->getTagNameWithoutNamespace().equalsIgnoreCase ("feConvolveMatrix"))
                return true;
            for (const auto* child = element->getFirstChildElement(); child != nullptr; child = child->getNextElement())
                toVisit.add (child);
        }
        return false;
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

    // Read here as librsvg is then given it: what is bounded is what is drawn.
    // Text between elements is kept, as text in the document shows it.
    juce::String error;
    auto svg = XmlReader::parse (juce::String::createStringFromData (data, (int) size), true, &error);
    if (svg == nullptr)
    {
        refusal = "not read as XML: " + error;
        return {};
    }

    refusal = rewriteSvgPictures (*svg);
    if (refusal.isNotEmpty())
        return {};

    if (mayEndTheProgram (*svg))
    {
        refusal = "a convolution filter (\"feConvolveMatrix\"), which librsvg may end the program on";
        return {};
    }

    const auto work = SvgCost::of (*svg, (double) width * height, (double) std::max (width, height), refusal);
    if (! work.has_value())
        return {};
    if (! (*work <= maxSvgWork))
    {
        const auto steps = *work < 1.0e15 ? juce::String ((juce::int64) *work) : juce::String ("over 10^15");
        refusal = "drawing it may take up to " + steps + " steps, more than " + juce::String ((juce::int64) maxSvgWork);
        return {};
    }

    // Not JUCE's single line: in it, an element after text writes its
    // children's line breaks from a null pointer.
    auto format = juce::XmlElement::TextFormat().withoutHeader();
    format.newLineChars = "";
    format.lineWrapLength = 0;
    const auto text = svg->toString (format);
    return SvgDrawing::draw (text.toRawUTF8(), text.getNumBytesAsUTF8(), width, height, shrink, refusal);
}

} // namespace platform
