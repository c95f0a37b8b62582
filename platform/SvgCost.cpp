#include "platform/SvgCost.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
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

    /** The number the text starts with (blanks and a '+' first allowed), as
        the magnitude it has; 0 when it starts with none. JUCE's reader
        overflows an int on long digit runs, and strtod follows a locale that
        other threads change. Out of range is the largest or the smallest
        positive value, so that a bound never takes it for an ordinary one. */
    double numberAt (const juce::String& text)
    {
        const auto bytes = text.trimStart().substring (0, 1024).toStdString();
        const char* begin = bytes.data();
        const char* const end = begin + bytes.size();

        if (begin != end && *begin == '+')
            ++begin;

        double value = 0.0;
        const auto [stop, error] = std::from_chars (begin, end, value);

        if (error == std::errc::result_out_of_range)
        {
            const std::string_view read (begin, (size_t) (stop - begin));
            const bool tiny = read.find ("e-") != std::string_view::npos || read.find ("E-") != std::string_view::npos;
            return tiny ? std::numeric_limits<double>::min() : std::numeric_limits<double>::infinity();
        }

        return error == std::errc() ? std::abs (value) : 0.0;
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
            const auto value = numberAt (juce::String (start, (size_t) 1024));
            largest = std::isfinite (value) ? std::max (largest, value) : std::numeric_limits<double>::infinity();
            while (! p.isEmpty() && (p.isDigit() || *p == '.' || *p == 'e' || *p == 'E' || *p == '+' || *p == '-'))
                ++p;
        }
        return largest;
    }

    /** The values the style text gives the property, as "name: value". */
    juce::StringArray cssValues (const juce::String& text, const juce::String& property)
    {
        juce::StringArray values;
        for (auto at = text.indexOfIgnoreCase (property); at >= 0; at = text.indexOfIgnoreCase (at + 1, property))
        {
            auto colon = at + property.length();
            while (juce::CharacterFunctions::isWhitespace (text[colon]))
                ++colon;
            if (text[colon] != ':')
                continue;
            auto end = colon + 1;
            while (end < text.length() && juce::String (";}\"'").indexOfChar (text[end]) < 0)
                ++end;
            values.add (text.substring (colon + 1, end));
        }
        return values;
    }

    /** How much a transform list may enlarge at most: the product of what each
        of its functions may stretch a length by. */
    double transformStretch (const juce::String& value)
    {
        double stretch = 1.0;
        const auto text = value.toStdString();
        for (auto start = (size_t) 0, open = text.find ('('); open != std::string::npos; open = text.find ('(', start))
        {
            const auto close = std::min (text.find (')', open), text.size());
            const auto name = juce::String (text.substr (start, open - start)).trim().toLowerCase();
            const auto arguments = juce::String (text.substr (open + 1, close - open - 1));
            start = close + 1;

            juce::StringArray tokens;
            tokens.addTokens (arguments, " ,\t\r\n", "");
            tokens.removeEmptyStrings();
            std::vector<double> numbers;
            for (const auto& token : tokens)
                numbers.push_back (numberAt (token));

            double sum = 0.0;
            for (size_t i = 0; i < numbers.size() && (i < 4 || ! name.endsWith ("matrix")); ++i)
                sum += numbers[i];

            if (name.endsWith ("translate") || name.endsWith ("rotate"))
                continue;
            if ((name.endsWith ("skewx") || name.endsWith ("skewy")) && numbers.size() == 1 && ! arguments.containsAnyOf ("adtu"))
                stretch *= 1.0 + std::abs (std::tan (numbers[0] * juce::MathConstants<double>::pi / 180.0));
            else
                stretch *= std::max (1.0, sum); // a matrix's norm is at most the sum of its four
        }
        return std::isfinite (stretch) ? stretch : std::numeric_limits<double>::infinity();
    }

    /** A font size's largest absolute size in pixels and its largest factor
        on the size it inherits. */
    void fontSizes (const juce::String& value, double& largestPixels, double& largestFactor)
    {
        if (value.containsIgnoreCase ("larger"))
            largestFactor = std::max (largestFactor, 1.2);

        for (int i = 0; i < value.length();)
        {
            if (! (juce::CharacterFunctions::isDigit (value[i]) || value[i] == '.'))
            {
                ++i;
                continue;
            }

            auto end = i;
            while (end < value.length() && (juce::CharacterFunctions::isDigit (value[end]) || juce::String (".eE+-").indexOfChar (value[end]) >= 0))
                ++end;
            auto number = numberAt (value.substring (i, end));
            if (! std::isfinite (number))
                number = std::numeric_limits<double>::infinity();
            auto unitEnd = end;
            while (unitEnd < value.length() && (juce::CharacterFunctions::isLetter (value[unitEnd]) || value[unitEnd] == '%'))
                ++unitEnd;
            const auto unit = value.substring (end, unitEnd).toLowerCase();
            i = unitEnd;

            const std::map<juce::String, double> absolute { { "", 1.0 }, { "px", 1.0 }, { "pt", 4.0 / 3.0 }, { "pc", 16.0 },
                { "in", 96.0 }, { "cm", 37.8 }, { "mm", 3.78 }, { "q", 0.945 } };
            if (const auto found = absolute.find (unit); found != absolute.end())
                largestPixels = std::max (largestPixels, number * found->second);
            else
                largestFactor = std::max (largestFactor, unit == "%" ? number / 100.0 : number);
        }
    }

    bool isText (const juce::String& name)
    {
        return name == "text" || name == "tspan" || name == "textpath" || name == "tref";
    }

    class SvgCostCounter
    {
    public:
        SvgCostCounter (const juce::XmlElement& svg, double pixelsToDraw, double longestSideToDraw)
            : pixels (pixelsToDraw), side (std::sqrt (pixelsToDraw)), longestSide (longestSideToDraw), root (&svg)
        {
            index (svg, false);
        }

        /** The largest size in pixels that text may be drawn at: the largest
            absolute font size times the largest product of what may enlarge
            it on any way from the root to text, links followed. */
        double largestTextPixels() { return largestFontPixels * textScale (*root, 0, false); }

        double of (const juce::XmlElement& svg) { return cost (svg, 0, withMarkersOf (svg, 0)); }

        bool tooDeep = false;

    private:
        struct Own
        {
            double steps = 0.0;
            double bytes = 0.0;
            std::map<juce::String, int> links;
        };

        double pixels, side, longestSide;
        const juce::XmlElement* root;
        std::unordered_map<const juce::XmlElement*, double> stretch;     // by its transforms and relative font sizes
        std::unordered_map<const juce::XmlElement*, double> viewBoxSide; // the smaller side of its view box
        double largestFontPixels = 48.0;                                 // the largest font size a keyword names
        double largestLength = 0.0;                                      // any width, height or stroke width
        double sheetStretch = 1.0;
        std::unordered_map<const juce::XmlElement*, double> textScaleMemo[SvgCost::maxLinkDepth + 1][2];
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
            indexStretch (element, name);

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
                        sheetStretch *= styleStretch (text);
                    }
                }
                else
                {
                    index (*child, namesMarkers);
                }
            }
        }

        double styleStretch (const juce::String& style)
        {
            double factor = 1.0;
            for (const auto& value : cssValues (style, "transform"))
                factor = std::max (factor, transformStretch (value));
            double relative = 1.0;
            for (const auto& property : { "font", "font-size" })
                for (const auto& value : cssValues (style, property))
                    fontSizes (value, largestFontPixels, relative);
            for (const auto& property : { "width", "height", "stroke-width" })
                for (const auto& value : cssValues (style, property))
                    largestLength = std::max (largestLength, largestNumber (value));
            return factor * relative;
        }

        void indexStretch (const juce::XmlElement& element, const juce::String& name)
        {
            double factor = 1.0, relative = 1.0;
            for (int i = 0; i < element.getNumAttributes(); ++i)
            {
                const auto attribute = element.getAttributeName (i).fromLastOccurrenceOf (":", false, false).toLowerCase();
                const auto& value = element.getAttributeValue (i);
                if (attribute.endsWith ("transform"))
                    factor *= transformStretch (value);
                else if (attribute == "style")
                    factor *= styleStretch (value);
                else if (attribute == "font" || attribute == "font-size")
                    fontSizes (value, largestFontPixels, relative);
                else if (attribute.endsWith ("width") || attribute.endsWith ("height"))
                    largestLength = std::max (largestLength, largestNumber (value));
                else if (attribute == "viewbox")
                {
                    juce::StringArray numbers;
                    numbers.addTokens (value, " ,\t\r\n", "");
                    numbers.removeEmptyStrings();
                    if (numbers.size() == 4)
                    {
                        const auto smaller = std::min (numberAt (numbers[2]), numberAt (numbers[3]));
                        if (std::isfinite (smaller) && smaller > 0.0)
                            viewBoxSide[&element] = smaller;
                    }
                }
                // Content in units of a box that any shape may give: unbounded.
                else if (value.trim().equalsIgnoreCase ("objectBoundingBox") && attribute.endsWith ("contentunits"))
                    factor = std::numeric_limits<double>::infinity();
            }
            if (name == "pattern" && viewBoxSide.count (&element) != 0)
                factor = std::numeric_limits<double>::infinity();
            stretch[&element] = factor * relative;
        }

        double ownScale (const juce::XmlElement& element, const juce::String& name)
        {
            auto factor = stretch.at (&element) * sheetStretch;
            const auto box = viewBoxSide.find (&element);
            if (&element == root)
                factor *= std::max (1.0, longestSide / (box != viewBoxSide.end() ? box->second : rootSide (element)));
            else if (box != viewBoxSide.end())
                factor *= std::max (1.0, std::max (longestSide, largestLength) / box->second);
            // Drawn in units of the width of the line that it marks.
            if (name == "marker")
                factor *= std::max (1.0, largestLength);
            return factor;
        }

        // Without a view box a unit is a pixel, but the picture drawn may be
        // made to fit: a unit may be the whole picture.
        static double rootSide (const juce::XmlElement& element)
        {
            double smallest = 1.0;
            for (const auto* attribute : { "width", "height" })
            {
                const auto length = std::abs (element.getDoubleAttribute (attribute));
                if (length > 0.0)
                    smallest = std::min (smallest, length);
            }
            return smallest;
        }

        // Links from the style sheets are followed once on a way, as in cost().
        double textScale (const juce::XmlElement& element, int depth, bool sheetFollowed)
        {
            if (depth > SvgCost::maxLinkDepth)
                return std::numeric_limits<double>::infinity(); // refused for its links in any case

            auto& memoised = textScaleMemo[depth][sheetFollowed ? 1 : 0];
            if (const auto found = memoised.find (&element); found != memoised.end())
                return found->second;

            const auto name = localName (element);
            double below = isText (name) ? 1.0 : 0.0;
            for (const auto* child : element.getChildIterator())
                if (! child->isTextElement())
                    below = std::max (below, textScale (*child, depth, sheetFollowed));
            for (const auto* links : { &own.at (&element).links, &sheetLinks })
            {
                const auto fromSheet = links == &sheetLinks;
                if (fromSheet && sheetFollowed)
                    continue;
                for (const auto& [id, count] : *links)
                    if (ids.count (id) != 0)
                        for (const auto* target : ids.at (id))
                            below = std::max (below, textScale (*target, depth + 1, sheetFollowed || fromSheet));
            }

            return memoised[&element] = below > 0.0 ? below * ownScale (element, name) : 0.0;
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

std::optional<double> SvgCost::of (const juce::XmlElement& svg, double pixels, double longestSide, juce::String& refusal)
{
    SvgCostCounter counter (svg, pixels, longestSide);
    const auto total = counter.of (svg);
    const auto textPixels = counter.largestTextPixels();

    if (counter.tooDeep)
    {
        refusal = "links (\"href\", \"url(#...)\") deeper than " + juce::String (maxLinkDepth) + " or going round";
        return {};
    }

    // librsvg ends the whole process (a failed assertion) on text laid out
    // beyond what pango's units hold, about two million pixels.
    if (! (textPixels <= maxTextPixels))
    {
        refusal = "text that may be drawn larger than " + juce::String ((juce::int64) maxTextPixels) + " pixels, which librsvg may end the program on";
        return {};
    }

    return total;
}

} // namespace platform
