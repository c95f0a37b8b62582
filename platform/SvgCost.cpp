#include "platform/SvgCost.h"

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

namespace platform
{

namespace
{
    // Steps of about a microsecond of librsvg's here, measured: an element
    // drawn costs some 100, a byte of path data or of a style one or two,
    // a character of text some four; filling a pixel a tenth of a
    // nanosecond, and a filter primitive about a nanosecond a pixel for
    // each unit of its largest number and each pixel of its longer side.
    constexpr double elementSteps = 100.0;
    constexpr double attributeByteSteps = 2.0;
    constexpr double textByteSteps = 4.0;
    constexpr double pixelSteps = 2.0e-4;
    constexpr double filterPixelSteps = 1.0e-3;
    // Laying out a text takes time that grows with the square of its length.
    constexpr double textCharacterPairSteps = 0.1;
    constexpr double textElementSteps = 100.0;
    // Every element is matched against every rule of the style sheets.
    constexpr double sheetByteStepsPerElement = 6.0e-3;

    juce::String localName (const juce::XmlElement& element)
    {
        return element.getTagNameWithoutNamespace().toLowerCase();
    }

    bool mentionsMarker (const juce::String& text)
    {
        return text.containsIgnoreCase ("marker");
    }

    /** Every name that the text may link to, once for each place: each "#"
        and what follows up to a separator, and for a whole value (a link's
        address) also all that follows the first "#", as written and as an
        address decodes it. Names of no element are dropped later; more
        names only count more. */
    void addLinks (const juce::String& text, bool wholeValue, std::map<juce::String, int>& links)
    {
        std::set<juce::String> names;
        for (auto at = text.indexOfChar ('#'); at >= 0; at = text.indexOfChar (at + 1, '#'))
        {
            auto end = at + 1;
            while (end < text.length() && juce::String (" \t\r\n)'\";,#").indexOfChar (text[end]) < 0)
                ++end;

            if (! wholeValue)
                ++links[text.substring (at + 1, end)];
            else
                names.insert (text.substring (at + 1, end));
        }

        if (wholeValue && text.containsChar ('#'))
        {
            const auto rest = text.fromFirstOccurrenceOf ("#", false, false);
            names.insert (rest.trim());
            names.insert (juce::URL::removeEscapeChars (rest).trim());
        }

        for (const auto& name : names)
            ++links[name];
    }

    /** The largest number in the text, as a magnitude; 0 when it has none. */
    double largestNumber (const juce::String& text)
    {
        double largest = 0.0;
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            if (! (p.isDigit() || *p == '.'))
            {
                ++p;
                continue;
            }

            auto start = p;
            const auto value = std::abs (start.getDoubleValue());
            largest = std::isfinite (value) ? std::max (largest, value) : std::numeric_limits<double>::infinity();
            while (! p.isEmpty() && (p.isDigit() || *p == '.' || *p == 'e' || *p == 'E' || *p == '+' || *p == '-'))
                ++p;
        }
        return largest;
    }

    class SvgCostCounter
    {
    public:
        SvgCostCounter (const juce::XmlElement& svg, double pixelsToDraw)
            : pixels (pixelsToDraw), side (std::sqrt (pixelsToDraw))
        {
            index (svg, false);
        }

        double of (const juce::XmlElement& svg) { return cost (svg, 0, withMarkersOf (svg, 0)); }

        bool tooDeep = false;

    private:
        struct Own
        {
            double steps = 0.0;
            double bytes = 0.0;
            std::map<juce::String, int> links;
        };

        double pixels, side;
        std::unordered_map<const juce::XmlElement*, Own> own;
        std::unordered_map<const juce::XmlElement*, bool> markered; // itself or an ancestor names markers
        std::map<juce::String, std::vector<const juce::XmlElement*>> ids;
        std::vector<const juce::XmlElement*> markers;
        std::map<juce::String, int> sheetLinks; // from style sheets, which may apply to any element
        bool sheetNamesMarkers = false;
        double sheetBytes = 0.0;

        // What applies to an element besides itself: markers, and whether
        // the style sheet's links are counted already (its targets are what
        // a rule applies, not what rules apply to again).
        enum Applied
        {
            markersMay = 1,
            sheetCounted = 2
        };

        std::unordered_map<const juce::XmlElement*, double> memo[SvgCost::maxLinkDepth + 1][4];
        std::map<juce::String, double> idMemo[SvgCost::maxLinkDepth + 1][4];
        std::optional<double> markerMemo[SvgCost::maxLinkDepth + 1][2];
        std::optional<double> sheetMemo[SvgCost::maxLinkDepth + 1][2];

        void index (const juce::XmlElement& element, bool ancestorNamesMarkers)
        {
            auto& mine = own[&element];
            auto namesMarkers = ancestorNamesMarkers;
            const auto name = localName (element);

            for (int i = 0; i < element.getNumAttributes(); ++i)
            {
                const auto& attribute = element.getAttributeName (i);
                const auto& value = element.getAttributeValue (i);
                mine.bytes += attribute.length() + value.length();
                addLinks (value, attribute.endsWithIgnoreCase ("href"), mine.links);
                namesMarkers = namesMarkers || mentionsMarker (attribute) || mentionsMarker (value);
                if (attribute.equalsIgnoreCase ("id") || attribute.endsWithIgnoreCase (":id"))
                    ids[value].push_back (&element);
            }

            mine.steps = elementSteps + attributeByteSteps * mine.bytes + pixelSteps * pixels;

            if (name.startsWith ("fe"))
            {
                double largest = 0.0;
                for (int i = 0; i < element.getNumAttributes(); ++i)
                    largest = std::max (largest, largestNumber (element.getAttributeValue (i)));
                mine.steps += filterPixelSteps * pixels * side * (1.0 + largest) * (1.0 + largest);
            }

            if (name == "marker")
                markers.push_back (&element);

            if (name == "text")
            {
                const auto characters = (double) element.getAllSubText().length();
                mine.steps += textElementSteps + textCharacterPairSteps * characters * characters;
            }

            markered[&element] = namesMarkers;

            for (const auto* child : element.getChildIterator())
            {
                if (child->isTextElement())
                {
                    const auto& text = child->getText();
                    mine.steps += textByteSteps * text.length();
                    if (name == "style")
                    {
                        sheetBytes += text.length();
                        addLinks (text, false, sheetLinks);
                        sheetNamesMarkers = sheetNamesMarkers || mentionsMarker (text);
                    }
                }
                else
                {
                    index (*child, namesMarkers);
                }
            }
        }

        int withMarkersOf (const juce::XmlElement& element, int applied)
        {
            return (sheetNamesMarkers || markered.at (&element)) ? (applied | markersMay) : applied;
        }

        double tooDeepCost()
        {
            tooDeep = true;
            return std::numeric_limits<double>::infinity();
        }

        double linksCost (const std::map<juce::String, int>& links, int depth, int applied)
        {
            double total = 0.0;
            for (const auto& [id, count] : links)
                if (ids.count (id) != 0)
                    total += count * idCost (id, depth, applied);
            return total;
        }

        double idCost (const juce::String& id, int depth, int applied)
        {
            if (depth > SvgCost::maxLinkDepth)
                return tooDeepCost();

            auto& memoised = idMemo[depth][applied];
            if (const auto found = memoised.find (id); found != memoised.end())
                return found->second;

            double total = 0.0;
            for (const auto* target : ids.at (id))
                total += cost (*target, depth, withMarkersOf (*target, applied));
            return memoised[id] = total;
        }

        double markerCost (int depth, int applied)
        {
            if (depth > SvgCost::maxLinkDepth)
                return tooDeepCost();

            const auto sheet = (applied & sheetCounted) != 0 ? 1 : 0;
            if (! markerMemo[depth][sheet].has_value())
            {
                double total = 0.0;
                for (const auto* marker : markers)
                    total += cost (*marker, depth, withMarkersOf (*marker, applied & sheetCounted));
                markerMemo[depth][sheet] = total;
            }
            return *markerMemo[depth][sheet];
        }

        double sheetCost (int depth, int applied)
        {
            if (sheetLinks.empty() || (applied & sheetCounted) != 0)
                return 0.0;

            const auto withMarkers = (applied & markersMay) != 0 ? 1 : 0;
            auto& memoised = sheetMemo[depth][withMarkers];
            if (! memoised.has_value())
                memoised = linksCost (sheetLinks, depth + 1, applied | sheetCounted);
            return *memoised;
        }

        double cost (const juce::XmlElement& element, int depth, int applied)
        {
            auto& memoised = memo[depth][applied];
            if (const auto found = memoised.find (&element); found != memoised.end())
                return found->second;

            const auto& mine = own.at (&element);
            auto total = mine.steps + sheetBytes * sheetByteStepsPerElement + linksCost (mine.links, depth + 1, applied)
                         + sheetCost (depth, applied);

            // A marker may be drawn at every point of the shape's data.
            if ((applied & markersMay) != 0 && ! markers.empty())
                total += (mine.bytes + 1.0) * markerCost (depth + 1, applied);

            for (const auto* child : element.getChildIterator())
                if (! child->isTextElement())
                    total += cost (*child, depth, withMarkersOf (*child, applied));

            return memoised[&element] = total;
        }
    };
} // namespace

std::optional<double> SvgCost::of (const juce::XmlElement& svg, double pixels, juce::String& refusal)
{
    SvgCostCounter counter (svg, pixels);
    const auto total = counter.of (svg);

    if (counter.tooDeep)
    {
        refusal = "links (\"href\", \"url(#...)\") deeper than " + juce::String (maxLinkDepth) + " or going round";
        return {};
    }

    return total;
}

} // namespace platform
