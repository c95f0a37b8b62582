#include "platform/PictureLimits.h"

#include "platform/ImageFormats.h"
#include "platform/XmlReader.h"

#include <map>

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
    return ImageFormats::readSize (data, size);
}

juce::Image PictureLimits::loadImage (const juce::File& file, juce::String& refusal)
{
    const auto data = readFile (file, refusal);
    if (! data.has_value())
        return {};

    // Nothing that no decoder sizes is decoded; the decoder refuses the
    // same sizes again, and a picture that decodes at another size.
    const auto size = readSize (data->getData(), data->getSize());
    if (! size.has_value())
        return {};

    refusal = sizeRefusal (*size);
    if (refusal.isNotEmpty())
        return {};

    return ImageFormats::loadFrom (data->getData(), data->getSize(), maxSide);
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
