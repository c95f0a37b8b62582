#include "platform/PictureLimits.h"

#include "platform/ImageFormats.h"
#include "platform/SvgExtent.h"
#include "platform/SvgWork.h"
#include "platform/XmlReader.h"

#include <cmath>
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

    /** Whether an "svg" element's own area keeps JUCE's drawing in range:
        JUCE scales the document to fit by its view box (or width and height),
        and far outside the range of an int its clip bounds overflow. */
    bool hasDrawableArea (const juce::XmlElement& element)
    {
        constexpr double largest = 1.0e6;
        const auto inRange = [] (const juce::String& number)
        {
            const auto value = number.getDoubleValue();
            return std::isfinite (value) && std::abs (value) <= largest;
        };

        for (const auto* attribute : { "width", "height", "x", "y" })
            if (element.hasAttribute (attribute) && ! inRange (element.getStringAttribute (attribute)))
                return false;

        const auto viewBox = juce::StringArray::fromTokens (element.getStringAttribute ("viewBox").replaceCharacter (',', ' '), " \t\r\n", {});
        for (const auto& number : viewBox)
            if (! inRange (number))
                return false;

        // A view box so small that drawing it to fit scales it past the same range.
        if (viewBox.size() >= 4)
            for (const auto& side : { viewBox[2], viewBox[3] })
                if (side.getDoubleValue() != 0.0 && std::abs (side.getDoubleValue()) < 1.0 / largest)
                    return false;

        return true;
    }

    /** Whether the text holds a number that JUCE's readers take out of an
        int's range as they read it: an exponent of more than four digits
        (added up in an int; beyond 308 it means infinity anyway), or a
        negative whole number of more than nine (negated as an int). A
        colour or a link ("#...") holds none, except in path data, where
        JUCE steps over what it cannot read and reads on. */
    bool hasUnreadableNumber (const juce::String& text, bool isPathData)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            if (c == '#' && ! isPathData)
                while (p[1] != 0 && juce::CharacterFunctions::isLetterOrDigit (p[1]))
                    ++p;

            if (c != 'e' && c != 'E' && c != '-')
                continue;

            auto digits = p + 1;
            if (c != '-' && (*digits == '+' || *digits == '-'))
                ++digits;

            int count = 0;
            for (; digits.isDigit(); ++digits)
                ++count;

            if (count > (c == '-' ? 9 : 4))
                return true;
        }

        return false;
    }

    /** Whether JUCE's SVG reader reads numbers of any of the element's
        attributes, or of its text, that it cannot read. Names and links
        are not read as numbers, and embedded pictures are base64. */
    bool holdsUnreadableNumber (const juce::XmlElement& element)
    {
        for (int i = 0; i < element.getNumAttributes(); ++i)
        {
            const auto& name = element.getAttributeName (i);
            if (name != "id" && name != "class" && ! name.endsWithIgnoreCase ("href")
                && hasUnreadableNumber (element.getAttributeValue (i), name == "d"))
                return true;
        }

        return PictureLimits::isSvgNamed (element, "style") && hasUnreadableNumber (element.getAllSubText(), false);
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
bool PictureLimits::isSvgNamed (const juce::XmlElement& element, const char* name)
{
    return element.getTagNameWithoutNamespace().equalsIgnoreCase (name);
}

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
    const auto size = ImageFormats::readSize (data->getData(), data->getSize(), refusal);
    if (! size.has_value())
        return {};

    refusal = sizeRefusal (*size);
    if (refusal.isNotEmpty())
        return {};

    return ImageFormats::loadFrom (data->getData(), data->getSize(), maxSide, refusal);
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

        // Before anything here reads a number with JUCE's readers.
        if (holdsUnreadableNumber (*element))
            return "a number that JUCE's reader cannot read";

        if (isSvgNamed (*element, "use"))
        {
            links.add (element);
            if (links.size() > maxSvgLinks)
                return "more than " + juce::String (maxSvgLinks) + " links (\"use\")";
        }

        if (element != &svg && element->hasAttribute ("id") && ! element->getTagName().equalsIgnoreCase ("defs"))
            ids.emplace (element->getStringAttribute ("id"), element);

        if (isSvgNamed (*element, "image"))
        {
            // Any other address is a path that JUCE opens, "DATA:" too.
            if (! element->getStringAttribute ("xlink:href").startsWith ("data:"))
                return "it links a picture from outside the file";
            pictures.add (element);
        }

        if (isSvgNamed (*element, "clipPath"))
            clipPaths.add (element);

        if (isSvgNamed (*element, "svg") && ! hasDrawableArea (*element))
            return "an area (\"viewBox\", \"width\" or \"height\") beyond what can be drawn";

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

        for (int steps = 0; at != nullptr && isSvgNamed (*at, "use"); ++steps)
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
                if (isSvgNamed (*child, group))
                    return "a group (\"" + child->getTagName() + "\") in a clip path";

            const auto link = shownBy.find (child);
            const auto* shown = link != shownBy.end() ? link->second : child;
            if (shown != nullptr && isSvgNamed (*shown, "image"))
                return "a picture in a clip path";
        }
    }

    if (SvgWork::of (svg) > maxSvgWork)
        return "styles, transforms or references that JUCE's reader would take too long over";

    // JUCE converts the bounds of what it builds to ints.
    if (! (SvgExtent::reach (svg) <= maxSvgCoordinate))
        return "shapes reaching beyond what can be drawn";

    // Each element that shows a picture has JUCE decode it and draw it again.
    std::map<const juce::XmlElement*, juce::int64> showings;
    for (const auto* picture : pictures)
        showings[picture] = 1;
    for (const auto& [link, shown] : shownBy)
        if (shown != nullptr && isSvgNamed (*shown, "image"))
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
        const auto picture = ImageFormats::loadFrom (bytes->getData(), bytes->getSize(), maxSide);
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

std::unique_ptr<juce::Drawable> PictureLimits::drawableOf (const juce::XmlElement& svg, juce::String& refusal)
{
    refusal.clear();
    auto drawable = juce::Drawable::createFromSVG (svg);
    if (drawable == nullptr)
        return {};

    // Drawn to fit an area, it is scaled by the area over its shorter side,
    // and so are the bounds in whole units that JUCE clips each part by.
    const auto bounds = drawable->getDrawableBounds().toDouble();
    const auto shorter = std::min (bounds.getWidth(), bounds.getHeight());
    const auto longer = std::max (bounds.getWidth(), bounds.getHeight());
    if (! bounds.isEmpty() && ! (shorter * maxSvgReach >= longer + 2.0))
    {
        refusal = "what it draws is " + juce::String (bounds.getWidth()) + " x " + juce::String (bounds.getHeight())
                  + ", too small or too thin to be drawn to fit";
        return {};
    }

    return drawable;
}

} // namespace platform
