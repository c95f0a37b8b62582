#include "platform/PictureLimits.h"

#include "platform/ImageFormats.h"
#include "platform/XmlReader.h"

#include <cmath>
#include <cstring>
#include <map>

namespace platform
{

namespace
{
    using Bytes = const juce::uint8*;

    int bigEndian16 (Bytes p) { return (p[0] << 8) | p[1]; }
    int littleEndian16 (Bytes p) { return p[0] | (p[1] << 8); }
    int littleEndian24 (Bytes p) { return p[0] | (p[1] << 8) | (p[2] << 16); }

    juce::int64 bigEndian32 (Bytes p)
    {
        return ((juce::int64) p[0] << 24) | ((juce::int64) p[1] << 16) | ((juce::int64) p[2] << 8) | (juce::int64) p[3];
    }

    std::optional<juce::Point<int>> sizeOf (juce::int64 width, juce::int64 height)
    {
        // Kept below what an int holds: only their comparison with the limits matters.
        const auto clamp = [] (juce::int64 v)
        {
            return (int) juce::jlimit<juce::int64> (0, 1 << 30, v);
        };
        return juce::Point<int> { clamp (width), clamp (height) };
    }

    std::optional<juce::Point<int>> pngSize (Bytes p, size_t size)
    {
        static const juce::uint8 signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
        if (size < 24 || std::memcmp (p, signature, sizeof (signature)) != 0 || std::memcmp (p + 12, "IHDR", 4) != 0)
            return {};
        return sizeOf (bigEndian32 (p + 16), bigEndian32 (p + 20));
    }

    /** JUCE's decoder sizes its image by the first image descriptor, which may
        differ from the screen size of the header. */
    std::optional<juce::Point<int>> gifSize (Bytes p, size_t size)
    {
        if (size < 13 || (std::memcmp (p, "GIF87a", 6) != 0 && std::memcmp (p, "GIF89a", 6) != 0))
            return {};

        size_t i = 13;
        if ((p[10] & 0x80) != 0)
            i += 3u * (2u << (p[10] & 7));

        while (i < size)
        {
            const auto block = p[i++];

            if (block == ';')
                break;

            if (block == '!')
            {
                ++i; // the label, then sub-blocks until an empty one
                while (i < size && p[i] != 0)
                    i += 1u + p[i];
                ++i;
            }
            else if (block == ',')
            {
                if (i + 9 > size)
                    return {};
                return sizeOf (littleEndian16 (p + i + 4), littleEndian16 (p + i + 6));
            }
        }

        return sizeOf (littleEndian16 (p + 6), littleEndian16 (p + 8));
    }

    std::optional<juce::Point<int>> jpegSize (Bytes p, size_t size)
    {
        if (size < 4 || p[0] != 0xff || p[1] != 0xd8)
            return {};

        size_t i = 2;
        while (i + 4 <= size)
        {
            if (p[i] != 0xff)
                return {};

            const auto marker = p[i + 1];
            if (marker == 0xff)
            {
                ++i; // fill byte
                continue;
            }

            if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
            {
                i += 2;
                continue;
            }

            if (marker == 0xd9 || marker == 0xda)
                return {};

            const auto length = (size_t) bigEndian16 (p + i + 2);
            const bool startOfFrame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;

            if (startOfFrame)
            {
                if (i + 9 > size)
                    return {};
                return sizeOf (bigEndian16 (p + i + 7), bigEndian16 (p + i + 5));
            }

            if (length < 2)
                return {};
            i += 2 + length;
        }

        return {};
    }

    std::optional<juce::Point<int>> webpSize (Bytes p, size_t size)
    {
        if (size < 30 || std::memcmp (p, "RIFF", 4) != 0 || std::memcmp (p + 8, "WEBP", 4) != 0)
            return {};

        if (std::memcmp (p + 12, "VP8 ", 4) == 0)
            return sizeOf (littleEndian16 (p + 26) & 0x3fff, littleEndian16 (p + 28) & 0x3fff);

        if (std::memcmp (p + 12, "VP8L", 4) == 0)
        {
            const auto bits = (juce::uint32) p[21] | ((juce::uint32) p[22] << 8) | ((juce::uint32) p[23] << 16)
                              | ((juce::uint32) p[24] << 24);
            return sizeOf ((bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
        }

        if (std::memcmp (p + 12, "VP8X", 4) == 0)
            return sizeOf (littleEndian24 (p + 24) + 1, littleEndian24 (p + 27) + 1);

        return {};
    }

    juce::String sizeRefusal (juce::Point<int> size)
    {
        if (size.x <= PictureLimits::maxSide && size.y <= PictureLimits::maxSide)
            return {};

        return juce::String (size.x) + " x " + juce::String (size.y) + " pixels, more than "
               + juce::String (PictureLimits::maxSide) + " on a side";
    }

    /** JUCE's SVG reader matches some names whatever their case and some
        without their namespace prefix; a name here matches either way. */
    bool isNamed (const juce::XmlElement& element, const char* name)
    {
        return element.getTagNameWithoutNamespace().equalsIgnoreCase (name);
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

    /** A side of an embedded picture as JUCE's SVG reader draws it: the
        element's attribute read as a number, or the picture's own side. */
    float drawnSide (const juce::XmlElement& image, const char* attribute, int pictureSide)
    {
        const auto side = image.getStringAttribute (attribute, juce::String (pictureSide)).getFloatValue();
        return std::isfinite (side) ? side : 0.0f;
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

    // The length is looked at on the open file, and no more than the limit is read.
    if (input.getTotalLength() > maxFileBytes)
    {
        refusal = "its " + juce::String (input.getTotalLength()) + " bytes are more than " + juce::String (maxFileBytes);
        return {};
    }

    juce::MemoryBlock data;
    input.readIntoMemoryBlock (data, maxFileBytes + 1);
    if ((juce::int64) data.getSize() > maxFileBytes)
    {
        refusal = "it is more than " + juce::String (maxFileBytes) + " bytes";
        return {};
    }

    return data;
}

std::optional<juce::Point<int>> PictureLimits::readSize (const void* data, size_t size)
{
    if (data == nullptr)
        return {};

    const auto* p = static_cast<Bytes> (data);

    for (auto reader : { pngSize, gifSize, jpegSize, webpSize })
        if (auto found = reader (p, size))
            return found;

    return {};
}

juce::Image PictureLimits::loadImage (const juce::File& file, juce::String& refusal)
{
    const auto data = readFile (file, refusal);
    if (! data.has_value())
        return {};

    // Nothing that no known header sizes is decoded.
    const auto size = readSize (data->getData(), data->getSize());
    if (! size.has_value())
        return {};

    refusal = sizeRefusal (*size);
    if (refusal.isNotEmpty())
        return {};

    return ImageFormats::loadFrom (data->getData(), data->getSize());
}

std::unique_ptr<juce::XmlElement> PictureLimits::loadSvg (const juce::File& file, juce::String& refusal)
{
    const auto data = readFile (file, refusal);
    if (! data.has_value())
        return {};

    // As a file is read as text: bytes that are not UTF-8 are no reason to stop.
    auto svg = XmlReader::parse (juce::String::createStringFromData (data->getData(), (int) data->getSize()), false);
    if (svg == nullptr)
        return {};

    refusal = prepareSvg (*svg);
    if (refusal.isNotEmpty())
        return {};

    return svg;
}

juce::String PictureLimits::prepareSvg (juce::XmlElement& svg)
{
    int elements = 0;
    juce::Array<const juce::XmlElement*> links, clipPaths;
    juce::Array<juce::XmlElement*> pictures;
    std::map<juce::String, const juce::XmlElement*> ids;

    // Iteratively, in document order, as JUCE finds the target of a link:
    // the first element below the root with the id that is not "defs".
    juce::Array<juce::XmlElement*> toVisit { &svg };

    while (! toVisit.isEmpty())
    {
        auto* element = toVisit.removeAndReturn (toVisit.size() - 1);

        if (element->isTextElement())
            continue;

        if (++elements > maxSvgElements)
            return "more than " + juce::String (maxSvgElements) + " elements";

        if (isNamed (*element, "use"))
        {
            links.add (element);
            if (links.size() > maxSvgLinks)
                return "more than " + juce::String (maxSvgLinks) + " links (\"use\")";
        }

        if (element != &svg && element->hasAttribute ("id") && ! element->getTagName().equalsIgnoreCase ("defs"))
            ids.emplace (element->getStringAttribute ("id"), element);

        if (isNamed (*element, "image"))
        {
            // Any other address is a path that JUCE opens, "DATA:" too.
            if (! element->getStringAttribute ("xlink:href").startsWith ("data:"))
                return "it links a picture from outside the file";
            pictures.add (element);
        }

        if (isNamed (*element, "clipPath"))
            clipPaths.add (element);

        juce::Array<juce::XmlElement*> children;
        for (auto* child = element->getFirstChildElement(); child != nullptr; child = child->getNextElement())
            children.add (child);
        for (int i = children.size(); --i >= 0;)
            toVisit.add (children.getUnchecked (i));
    }

    // JUCE follows a link to a link, and so on, without a limit.
    std::map<const juce::XmlElement*, const juce::XmlElement*> shownBy; // the element at the end of each chain
    for (const auto* link : links)
    {
        const auto* at = link;

        for (int steps = 0; at != nullptr && isNamed (*at, "use"); ++steps)
        {
            if (steps >= maxSvgLinkChain)
                return "a chain of links (\"use\") longer than " + juce::String (maxSvgLinkChain) + " or going round";

            const auto target = at->getStringAttribute ("xlink:href");
            const auto found = target.startsWithChar ('#') ? ids.find (target.substring (1)) : ids.end();
            at = found != ids.end() ? found->second : nullptr;
        }

        shownBy[link] = at;
    }

    // JUCE reads a clip path's content again for every element it clips, and
    // in a group there it looks for clip paths again, which can go round.
    for (const auto* clipPath : clipPaths)
    {
        for (auto* child = clipPath->getFirstChildElement(); child != nullptr; child = child->getNextElement())
        {
            for (const auto* group : { "g", "svg", "a", "switch" })
                if (isNamed (*child, group))
                    return "a group (\"" + child->getTagName() + "\") in a clip path";

            const auto link = shownBy.find (child);
            const auto* shown = link != shownBy.end() ? link->second : child;
            if (shown != nullptr && isNamed (*shown, "image"))
                return "a picture in a clip path";
        }
    }

    // Each element that shows a picture has JUCE decode it and draw it again.
    std::map<const juce::XmlElement*, juce::int64> showings;
    for (const auto* picture : pictures)
        showings[picture] = 1;
    for (const auto& [link, shown] : shownBy)
        if (shown != nullptr && isNamed (*shown, "image"))
            ++showings[shown];

    // What JUCE makes of a picture of the size: the picture, then a copy at
    // the size it is drawn at, in whole pixels, for every element showing it.
    juce::int64 pixels = 0;
    const auto count = [&] (const juce::XmlElement& element, juce::Point<int> size, juce::int64 before) -> juce::String
    {
        if (auto tooLarge = sizeRefusal (size); tooLarge.isNotEmpty())
            return "an embedded picture of " + tooLarge;

        const auto width = drawnSide (element, "width", size.x);
        const auto height = drawnSide (element, "height", size.y);
        if (! (width >= 1.0f && width < maxSide + 1.0f && height >= 1.0f && height < maxSide + 1.0f))
            return "an embedded picture drawn at " + juce::String (width) + " x " + juce::String (height) + " pixels";

        pixels = before + showings.at (&element) * ((juce::int64) size.x * size.y + (juce::int64) (int) width * (int) height);
        if (pixels > maxSvgPicturePixels)
            return "embedded pictures of more than " + juce::String (maxSvgPicturePixels) + " pixels";
        return {};
    };

    for (auto* element : pictures)
    {
        const auto bytes = embeddedPicture (element->getStringAttribute ("xlink:href"));
        if (! bytes.has_value())
            continue; // nothing that JUCE decodes

        // Counted as the header declares it before anything is decoded, then as decoded.
        const auto declared = readSize (bytes->getData(), bytes->getSize());
        if (! declared.has_value())
            return "an embedded picture of unknown size";
        const auto before = pixels;
        if (auto refusal = count (*element, *declared, before); refusal.isNotEmpty())
            return refusal;

        // Only pictures that we decoded and wrote ourselves reach JUCE's readers.
        const auto picture = ImageFormats::loadFrom (bytes->getData(), bytes->getSize());
        if (! picture.isValid())
            return "an embedded picture that does not decode";
        if (auto refusal = count (*element, picture.getBounds().getBottomRight(), before); refusal.isNotEmpty())
            return refusal;

        juce::MemoryOutputStream png;
        if (! juce::PNGImageFormat().writeImageToStream (picture, png))
            return "an embedded picture that could not be written again";
        element->setAttribute ("xlink:href", "data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getDataSize()));
    }

    return {};
}

} // namespace platform
