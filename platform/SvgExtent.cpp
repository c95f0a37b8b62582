#include "platform/SvgExtent.h"

#include "platform/PictureLimits.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace platform
{

namespace
{
    /** The larger, and without a limit when either is not a number (float
        arithmetic on huge values ends in infinities, then in NaNs). */
    double larger (double a, double b)
    {
        return std::isnan (a) || std::isnan (b) ? HUGE_VAL : std::max (a, b);
    }

    /** How far a transform can move a point: |T(p)| <= scale * |p| + shift,
        where |p| is the larger of a point's coordinates. */
    struct Reach
    {
        double scale = 1.0;
        double shift = 0.0;

        Reach furthestWith (const Reach& other) const
        {
            return { larger (scale, other.scale), larger (shift, other.shift) };
        }

        /** This transform, followed by the outer one. */
        Reach then (const Reach& outer) const
        {
            return { outer.scale * scale, outer.scale * shift + outer.shift };
        }

        double of (double size) const
        {
            return scale * size + shift;
        }
    };

    Reach reachOf (const juce::AffineTransform& t)
    {
        return { larger ((double) std::abs (t.mat00) + std::abs (t.mat01), (double) std::abs (t.mat10) + std::abs (t.mat11)),
            larger (std::abs (t.mat02), std::abs (t.mat12)) };
    }

    //==============================================================================
    // Numbers, units and transforms exactly as JUCE's SVG reader reads them:
    // where the reach depends on a value and not only on its size (an area
    // to fit, the tangent of a skew), a number read otherwise would miss it.

    bool isStartOfNumber (juce::juce_wchar c)
    {
        return juce::CharacterFunctions::isDigit (c) || c == '-' || c == '+';
    }

    bool nextNumber (juce::String::CharPointerType& text, juce::String& value, bool allowUnits)
    {
        auto s = text;

        while (s.isWhitespace() || *s == ',')
            ++s;

        const auto start = s;

        if (isStartOfNumber (*s))
            ++s;

        while (s.isDigit())
            ++s;

        if (*s == '.')
        {
            ++s;
            while (s.isDigit())
                ++s;
        }

        if ((*s == 'e' || *s == 'E') && isStartOfNumber (s[1]))
        {
            s += 2;
            while (s.isDigit())
                ++s;
        }

        if (allowUnits)
            while (s.isLetter())
                ++s;

        if (s == start)
        {
            text = s;
            return false;
        }

        value = juce::String (start, s);

        while (s.isWhitespace() || *s == ',')
            ++s;

        text = s;
        return true;
    }

    float valueOf (const juce::String& number)
    {
        const auto value = number.getFloatValue();
        return std::isfinite (value) ? value : 0.0f;
    }

    float coordLength (const juce::String& s, float sizeForProportions)
    {
        auto n = valueOf (s);
        const auto length = s.length();

        if (length > 2)
        {
            const auto dpi = 96.0f;
            const auto n1 = s[length - 2];
            const auto n2 = s[length - 1];

            if (n1 == 'i' && n2 == 'n')
                n *= dpi;
            else if (n1 == 'm' && n2 == 'm')
                n *= dpi / 25.4f;
            else if (n1 == 'c' && n2 == 'm')
                n *= dpi / 2.54f;
            else if (n1 == 'p' && n2 == 'c')
                n *= 15.0f;
            else if (n2 == '%')
                n *= 0.01f * sizeForProportions;
        }

        return n;
    }

    bool isWhitespace (char c)
    {
        return c == ' ' || (c >= 9 && c <= 13);
    }

    bool startsWithIgnoreCase (const std::string& text, size_t at, const char* word)
    {
        for (size_t i = 0; word[i] != 0; ++i)
            if (at + i >= text.size() || juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) text[at + i]) != (juce::juce_wchar) word[i])
                return false;
        return true;
    }

    /** Read by positions rather than by copies of what is left, which
        would take time that grows with the square of a long list. */
    juce::AffineTransform transformOf (const juce::String& attribute)
    {
        const auto t = attribute.toStdString();
        juce::AffineTransform result;

        for (size_t at = 0; at < t.size();)
        {
            juce::String inside;
            if (const auto open = t.find ('(', at); open != std::string::npos)
            {
                const auto close = t.find (')', open + 1);
                inside = juce::String (t.substr (open + 1, close == std::string::npos ? std::string::npos : close - open - 1));
            }

            juce::StringArray tokens;
            tokens.addTokens (inside, ", ", "");
            tokens.removeEmptyStrings (true);

            float numbers[6];
            for (int i = 0; i < 6; ++i)
                numbers[i] = valueOf (tokens[i]);

            juce::AffineTransform step;
            if (startsWithIgnoreCase (t, at, "matrix"))
                step = juce::AffineTransform (numbers[0], numbers[2], numbers[4], numbers[1], numbers[3], numbers[5]);
            else if (startsWithIgnoreCase (t, at, "translate"))
                step = juce::AffineTransform::translation (numbers[0], numbers[1]);
            else if (startsWithIgnoreCase (t, at, "scale"))
                step = juce::AffineTransform::scale (numbers[0], numbers[tokens.size() > 1 ? 1 : 0]);
            else if (startsWithIgnoreCase (t, at, "rotate"))
                step = juce::AffineTransform::rotation (juce::degreesToRadians (numbers[0]), numbers[1], numbers[2]);
            else if (startsWithIgnoreCase (t, at, "skewx"))
                step = juce::AffineTransform::shear (std::tan (juce::degreesToRadians (numbers[0])), 0.0f);
            else if (startsWithIgnoreCase (t, at, "skewy"))
                step = juce::AffineTransform::shear (0.0f, std::tan (juce::degreesToRadians (numbers[0])));

            result = step.followedBy (result);

            const auto close = t.find (')', at);
            if (close == std::string::npos)
                break;
            for (at = close + 1; at < t.size() && isWhitespace (t[at]);)
                ++at;
        }

        return result;
    }

    int placementFlags (const juce::String& align)
    {
        using Placement = juce::RectanglePlacement;

        if (align.isEmpty())
            return 0;

        if (align.equalsIgnoreCase ("none"))
            return Placement::stretchToFit;

        return (align.containsIgnoreCase ("slice") ? Placement::fillDestination : 0)
               | (align.containsIgnoreCase ("xMin") ? Placement::xLeft : (align.containsIgnoreCase ("xMax") ? Placement::xRight : Placement::xMid))
               | (align.containsIgnoreCase ("yMin") ? Placement::yTop : (align.containsIgnoreCase ("yMax") ? Placement::yBottom : Placement::yMid));
    }

    //==============================================================================
    /** The part of JUCE's reading state that the reach depends on. */
    struct State
    {
        float width = 512.0f, height = 512.0f;
        float viewBoxW = 0.0f, viewBoxH = 0.0f;
    };

    /** What an "svg" element does to the state below it, as JUCE reads it. */
    struct Placement
    {
        State state;
        Reach fit;                // the view box drawn to fit the width and height, if it is
        double contentArea = 0.0; // how far the view box JUCE gives the drawable reaches
    };

    Placement placementOf (const juce::XmlElement& svg, const State& outer)
    {
        Placement placement;
        auto& inner = placement.state;
        inner = outer;
        inner.width = coordLength (svg.getStringAttribute ("width", juce::String (outer.width)), outer.viewBoxW);
        inner.height = coordLength (svg.getStringAttribute ("height", juce::String (outer.height)), outer.viewBoxH);

        if (inner.width <= 0)
            inner.width = 100;
        if (inner.height <= 0)
            inner.height = 100;

        if (svg.hasAttribute ("viewBox"))
        {
            const auto text = svg.getStringAttribute ("viewBox");
            auto s = text.getCharPointer();
            float numbers[4] {};
            bool read = true;

            for (int i = 0; i < 4 && read; ++i)
            {
                juce::String number;
                read = nextNumber (s, number, true);
                numbers[i] = read ? coordLength (number, i % 2 == 0 ? outer.viewBoxW : outer.viewBoxH) : 0.0f;
            }

            for (auto number : numbers)
                placement.contentArea += std::abs (number);

            if (read && numbers[2] > 0 && numbers[3] > 0)
            {
                inner.viewBoxW = numbers[2];
                inner.viewBoxH = numbers[3];

                if (const auto flags = placementFlags (svg.getStringAttribute ("preserveAspectRatio").trim()); flags != 0)
                    placement.fit = reachOf (juce::RectanglePlacement (flags).getTransformToFit ({ numbers[0], numbers[1], numbers[2], numbers[3] },
                        { inner.width, inner.height }));
            }
        }
        else
        {
            if (outer.viewBoxW == 0.0f)
                inner.viewBoxW = inner.width;
            if (outer.viewBoxH == 0.0f)
                inner.viewBoxH = inner.height;
        }

        return placement;
    }

    //==============================================================================
    /** The largest number in an attribute's value, at most 96 times larger
        for a unit ("in") and a percentage taken of the view box. A colour or
        a link ("#...") holds none. */
    double largestNumber (const juce::String& value, double proportionsOf)
    {
        double largest = 0.0;

        for (auto p = value.getCharPointer(); ! p.isEmpty();)
        {
            if (*p == '#')
            {
                for (++p; p.isLetterOrDigit() || *p == '-' || *p == '_';)
                    ++p;
            }
            else if (isStartOfNumber (*p) || *p == '.')
            {
                juce::String number;
                nextNumber (p, number, true);
                auto size = std::abs ((double) valueOf (number));
                if (juce::CharacterFunctions::isLetter (number.getLastCharacter()))
                    size *= 96.0;
                largest = std::max (largest, size);
            }
            else
            {
                ++p;
            }
        }

        return value.containsChar ('%') ? largest * std::max (1.0, 0.01 * proportionsOf) : largest;
    }

    /** Path data: the largest absolute coordinate and every relative step
        added up; control points mirrored by smooth curves and arcs around
        their radii reach no more than a few times that. */
    double pathReach (const juce::String& data)
    {
        double absolute = 0.0, relative = 0.0;
        bool isRelative = true;

        for (auto p = data.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = *p;

            if (isStartOfNumber (c) || c == '.')
            {
                juce::String number;
                nextNumber (p, number, false);
                const auto size = std::abs ((double) valueOf (number));
                if (isRelative)
                    relative += size;
                else
                    absolute = std::max (absolute, size);
            }
            else
            {
                if (juce::CharPointer_ASCII ("MmLlHhVvCcSsQqTtAaZz").indexOf (c) >= 0)
                    isRelative = c >= 'a';
                ++p;
            }
        }

        return 5.0 * (absolute + relative);
    }

    /** Sizes that an element may take from its ancestors or from a style
        sheet, the largest anywhere in the document: a stroke's width and a
        font's size, and a text's position. */
    struct InheritedSizes
    {
        double style = 15.0; // JUCE's font size when none is given
        double textPosition = 0.0;
    };

    template <typename Visitor>
    void visitElements (const juce::XmlElement& svg, Visitor&& visitor)
    {
        std::vector<const juce::XmlElement*> toVisit { &svg };

        while (! toVisit.empty())
        {
            const auto* element = toVisit.back();
            toVisit.pop_back();
            visitor (*element);

            for (auto* child = element->getFirstChildElement(); child != nullptr; child = child->getNextElement())
                if (! child->isTextElement())
                    toVisit.push_back (child);
        }
    }

    InheritedSizes inheritedSizes (const juce::XmlElement& svg)
    {
        // A percentage is of a view box, or of a width or height.
        double proportionsOf = 512.0;
        visitElements (svg, [&] (const juce::XmlElement& element)
            {
                if (PictureLimits::isSvgNamed (element, "svg"))
                    for (const auto* attribute : { "viewBox", "width", "height" })
                        proportionsOf = std::max (proportionsOf, largestNumber (element.getStringAttribute (attribute), 1.0));
            });

        InheritedSizes sizes;
        visitElements (svg, [&] (const juce::XmlElement& element)
            {
                for (const auto* attribute : { "stroke-width", "font-size", "style" })
                    sizes.style = std::max (sizes.style, largestNumber (element.getStringAttribute (attribute), proportionsOf));

                if (PictureLimits::isSvgNamed (element, "style"))
                    sizes.style = std::max (sizes.style, largestNumber (element.getAllSubText(), proportionsOf));

                if (PictureLimits::isSvgNamed (element, "text") || PictureLimits::isSvgNamed (element, "tspan"))
                    for (const auto* attribute : { "x", "y" })
                        sizes.textPosition = std::max (sizes.textPosition, largestNumber (element.getStringAttribute (attribute), proportionsOf));
            });

        return sizes;
    }

    /** How far an element's own shape reaches before its transforms. */
    double ownSize (const juce::XmlElement& element, const State& state, const InheritedSizes& inherited)
    {
        const auto proportionsOf = (double) std::max (state.viewBoxW, state.viewBoxH);

        double size = 4.0 * inherited.style; // a stroke's half width, mitred
        for (const auto* attribute : { "x", "y", "width", "height", "cx", "cy", "r", "rx", "ry", "x1", "y1", "x2", "y2", "dx", "dy", "points" })
            size += largestNumber (element.getStringAttribute (attribute), proportionsOf);

        size += pathReach (element.getStringAttribute ("d"));

        // A picture without a size is drawn at its own.
        if (PictureLimits::isSvgNamed (element, "image"))
            size += PictureLimits::maxSide;

        // Each character of a text no wider than twice its font size.
        if (PictureLimits::isSvgNamed (element, "text") || PictureLimits::isSvgNamed (element, "tspan"))
        {
            double characters = 2.0;
            for (auto* child = element.getFirstChildElement(); child != nullptr; child = child->getNextElement())
                if (child->isTextElement())
                    characters += child->getText().length();
            size += inherited.textPosition + 2.0 * inherited.style * characters;
        }

        return size;
    }

    /** The element a link names, found as JUCE's reader finds it: the first
        below the root, in document order, with the id that is not "defs". */
    std::map<juce::String, const juce::XmlElement*> linkTargets (const juce::XmlElement& svg)
    {
        std::map<juce::String, const juce::XmlElement*> targets;
        std::vector<const juce::XmlElement*> toVisit { &svg };

        while (! toVisit.empty())
        {
            const auto* element = toVisit.back();
            toVisit.pop_back();

            if (element != &svg && element->hasAttribute ("id") && ! element->getTagName().equalsIgnoreCase ("defs"))
                targets.emplace (element->getStringAttribute ("id"), element);

            const auto before = toVisit.size();
            for (auto* child = element->getFirstChildElement(); child != nullptr; child = child->getNextElement())
                if (! child->isTextElement())
                    toVisit.push_back (child);
            std::reverse (toVisit.begin() + (std::ptrdiff_t) before, toVisit.end());
        }

        return targets;
    }

    Reach ownReach (const juce::XmlElement& element)
    {
        return element.hasAttribute ("transform") ? reachOf (transformOf (element.getStringAttribute ("transform"))) : Reach {};
    }

    /** How far what a link shows reaches, from the transforms on its own
        path: the link's, with or without its own transform, then those of
        the links it leads through and of the shape at its end, which JUCE
        applies to texts and pictures but not to paths; the positions of the
        links are added after them. */
    double linkReach (const juce::XmlElement& link, const Reach& outer, const Reach& placed, const State& state,
        const std::map<juce::String, const juce::XmlElement*>& targets, const InheritedSizes& inherited)
    {
        const auto base = placed.furthestWith (outer);
        auto through = base;
        auto positions = ownSize (link, state, inherited);
        const auto* at = &link;

        for (int steps = 0;; ++steps)
        {
            const auto target = at->getStringAttribute ("xlink:href");
            const auto found = target.startsWithChar ('#') ? targets.find (target.substring (1)) : targets.end();
            if (found == targets.end())
                return 0.0;

            at = found->second;
            through = ownReach (*at).then (through);

            if (! PictureLimits::isSvgNamed (*at, "use"))
                break;

            // A chain that long, or one going round, has no bound.
            if (steps >= PictureLimits::maxSvgLinkChain)
                return HUGE_VAL;
            positions += ownSize (*at, state, inherited);
        }

        return larger (through.furthestWith (base).of (ownSize (*at, state, inherited)), 0.0) + positions;
    }
} // namespace

//==============================================================================
double SvgExtent::reach (const juce::XmlElement& svg)
{
    const auto inherited = inheritedSizes (svg);
    const auto targets = linkTargets (svg);

    struct Visit
    {
        const juce::XmlElement* element;
        Reach outer;
        State state;
        bool inClipPath = false;
    };

    struct Link
    {
        const juce::XmlElement* element;
        Reach outer, placed;
        State state;
        bool inClipPath;
    };

    // What clip paths show is drawn where they are used: bounded by the
    // furthest-reaching transforms anywhere. Each link is bounded by the
    // transforms on its own path.
    Reach furthest { 0.0, 0.0 };
    double reach = 0.0;
    std::vector<Link> links;
    std::vector<std::pair<const juce::XmlElement*, double>> clipped;

    std::vector<Visit> toVisit { { &svg, {}, {} } };

    while (! toVisit.empty())
    {
        const auto visit = toVisit.back();
        toVisit.pop_back();
        const auto& element = *visit.element;

        const auto own = ownReach (element);
        const auto placed = own.then (visit.outer);

        // A document within the document has its own view box, drawn to
        // fit its width and height.
        auto inside = placed;
        auto state = visit.state;

        if (PictureLimits::isSvgNamed (element, "svg"))
        {
            const auto placement = placementOf (element, visit.state);
            inside = placement.fit.then (placed);
            state = placement.state;

            // The drawable's own area, from the view box or the width and height.
            const auto area = placement.contentArea + state.viewBoxW + state.viewBoxH;
            reach = larger (reach, larger (area, larger (placed.of (area), inside.of (area))));
        }

        const auto size = ownSize (element, visit.state, inherited);
        reach = larger (reach, placed.of (size));
        furthest = furthest.furthestWith (inside);

        if (PictureLimits::isSvgNamed (element, "use"))
            links.push_back ({ &element, visit.outer, placed, visit.state, visit.inClipPath });

        const auto isClipPath = PictureLimits::isSvgNamed (element, "clipPath");
        for (auto* child = element.getFirstChildElement(); child != nullptr; child = child->getNextElement())
        {
            if (child->isTextElement())
                continue;
            if (isClipPath)
                clipped.push_back ({ child, ownSize (*child, state, inherited) });
            toVisit.push_back ({ child, inside, state, isClipPath });
        }
    }

    for (const auto& link : links)
    {
        // In a clip path, a link is drawn where the clip path is used.
        const auto outer = link.inClipPath ? furthest : link.outer;
        const auto placed = link.inClipPath ? ownReach (*link.element).then (furthest) : link.placed;
        reach = larger (reach, linkReach (*link.element, outer, placed, link.state, targets, inherited));
    }

    for (const auto& [element, size] : clipped)
    {
        const auto own = reachOf (transformOf (element->getStringAttribute ("transform")));
        reach = larger (reach, own.then (furthest).of (size));
    }

    return reach;
}

} // namespace platform
