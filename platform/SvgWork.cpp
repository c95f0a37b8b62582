#include "platform/SvgWork.h"

#include "platform/PictureLimits.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform
{

namespace
{
    // What one unit of each costs, measured on JUCE 7's reader.
    constexpr double perStyleCharacter = 1.0;
    constexpr double perStyleSheetCharacter = 0.4; // only its class names are compared
    constexpr double perElementWalked = 24.0;
    constexpr double perTransformCharacter = 1.0;

    // The style properties JUCE reads for a shape, each looked up through
    // the element's ancestors when the element has none.
    constexpr double propertiesRead = 16.0;

    // Fill, stroke and clip path.
    constexpr double referencesRead = 3.0;

    /** How often the text holds the lower-case ASCII word, in any case. */
    int countOf (const juce::String& text, const char* word)
    {
        const auto length = std::strlen (word);
        const auto* bytes = text.toRawUTF8();
        int count = 0;

        for (; *bytes != 0; ++bytes)
        {
            size_t i = 0;
            while (i < length && bytes[i] != 0 && juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) bytes[i]) == (juce::juce_wchar) word[i])
                ++i;
            count += i == length ? 1 : 0;
        }

        return count;
    }
} // namespace

double SvgWork::of (const juce::XmlElement& svg)
{
    struct Visit
    {
        const juce::XmlElement* element;
        double styleBelow; // the style texts looked through from the parent up
        int referencesBelow;
    };

    // The style sheet: JUCE joins the text of every "style" element to it.
    double elements = 0.0, styleSheets = 0.0, styleSheet = 0.0;
    int styleSheetReferences = 0;
    std::vector<const juce::XmlElement*> toCount { &svg };

    while (! toCount.empty())
    {
        const auto* element = toCount.back();
        toCount.pop_back();
        elements += 1.0;

        if (PictureLimits::isSvgNamed (*element, "style"))
        {
            const auto text = element->getAllSubText();
            styleSheets += 1.0;
            styleSheet += text.length();
            styleSheetReferences += countOf (text, "url(");
        }

        for (auto* child = element->getFirstChildElement(); child != nullptr; child = child->getNextElement())
            if (! child->isTextElement())
                toCount.push_back (child);
    }

    double work = styleSheets * styleSheet * perStyleSheetCharacter;
    std::vector<Visit> toVisit { { &svg, 0.0, 0 } };

    while (! toVisit.empty())
    {
        const auto visit = toVisit.back();
        toVisit.pop_back();
        const auto& element = *visit.element;

        // JUCE reads the element's style text, or else the style sheet for its class.
        const auto style = element.getStringAttribute ("style");
        auto looked = (double) style.length() * perStyleCharacter;
        auto references = 0;

        if (style.isEmpty() && element.hasAttribute ("class"))
        {
            looked += styleSheet * (1.0 + element.getStringAttribute ("class").length()) * perStyleSheetCharacter;
            references += styleSheetReferences;
        }

        for (int i = 0; i < element.getNumAttributes(); ++i)
        {
            const auto& value = element.getAttributeValue (i);
            references += countOf (value, "url(");

            // Each step of a transform is read from a copy of what is left of it.
            if (element.getAttributeName (i).containsIgnoreCase ("transform"))
                work += (1.0 + countOf (value, ")")) * value.length() * perTransformCharacter;
        }

        const auto styleBelow = visit.styleBelow + looked;
        const auto referencesBelow = visit.referencesBelow + references;
        work += propertiesRead * styleBelow;
        work += std::min ((double) referencesBelow, referencesRead) * elements * perElementWalked;

        // A link is found by a walk of the whole document too.
        if (PictureLimits::isSvgNamed (element, "use"))
            work += elements * perElementWalked;

        for (auto* child = element.getFirstChildElement(); child != nullptr; child = child->getNextElement())
            if (! child->isTextElement())
                toVisit.push_back ({ child, styleBelow, referencesBelow });
    }

    return work;
}

} // namespace platform
