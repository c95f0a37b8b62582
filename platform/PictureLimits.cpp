#include "platform/PictureLimits.h"

#include "platform/ImageFormats.h"
#include "platform/XmlReader.h"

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

    /** The decoded bytes of a "data:image/...;base64," address, as JUCE's SVG reader reads it. */
    juce::MemoryBlock embeddedPicture (const juce::String& link)
    {
        juce::MemoryOutputStream bytes;
        const auto comma = link.indexOfChar (',');
        if (comma < 0 || ! link.substring (0, comma).endsWithIgnoreCase (";base64"))
            return {};
        juce::Base64::convertFromBase64 (bytes, link.substring (comma + 1).removeCharacters ("\t\n\r "));
        return bytes.getMemoryBlock();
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

    refusal = checkSvg (*svg);
    if (refusal.isNotEmpty())
        return {};

    return svg;
}

juce::String PictureLimits::checkSvg (const juce::XmlElement& svg)
{
    int elements = 0;
    juce::Array<const juce::XmlElement*> links;
    std::map<juce::String, const juce::XmlElement*> ids;

    // Iteratively, in document order, as JUCE finds the target of a link:
    // the first element of the name that is not "defs".
    juce::Array<const juce::XmlElement*> toVisit { &svg };

    while (! toVisit.isEmpty())
    {
        const auto* element = toVisit.removeAndReturn (toVisit.size() - 1);

        if (element->isTextElement())
            continue;

        if (++elements > maxSvgElements)
            return "more than " + juce::String (maxSvgElements) + " elements";

        const auto tag = element->getTagNameWithoutNamespace();

        if (tag == "use")
        {
            links.add (element);
            if (links.size() > maxSvgLinks)
                return "more than " + juce::String (maxSvgLinks) + " links (\"use\")";
        }

        if (element->hasAttribute ("id") && ! element->hasTagName ("defs"))
            ids.emplace (element->getStringAttribute ("id"), element);

        if (tag == "image")
        {
            const auto link = element->getStringAttribute ("xlink:href");

            if (! link.startsWithIgnoreCase ("data:"))
                return "it links a picture from outside the file";

            const auto picture = embeddedPicture (link);
            const auto size = readSize (picture.getData(), picture.getSize());

            if (! size.has_value())
                return "an embedded picture of unknown size";

            if (auto tooLarge = sizeRefusal (*size); tooLarge.isNotEmpty())
                return "an embedded picture of " + tooLarge;
        }

        juce::Array<const juce::XmlElement*> children;
        for (auto* child = element->getFirstChildElement(); child != nullptr; child = child->getNextElement())
            children.add (child);
        for (int i = children.size(); --i >= 0;)
            toVisit.add (children.getUnchecked (i));
    }

    // JUCE follows a link to a link, and so on, without a limit.
    for (const auto* link : links)
    {
        const auto* at = link;

        for (int steps = 0; at != nullptr && at->getTagNameWithoutNamespace() == "use"; ++steps)
        {
            if (steps >= maxSvgLinkChain)
                return "a chain of links (\"use\") longer than " + juce::String (maxSvgLinkChain) + " or going round";

            const auto target = at->getStringAttribute ("xlink:href");
            const auto found = target.startsWithChar ('#') ? ids.find (target.substring (1)) : ids.end();
            at = found != ids.end() ? found->second : nullptr;
        }
    }

    return {};
}

} // namespace platform
