#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace platform
{

/** An upper bound on the work of drawing an SVG document at a size, in steps
    of about a microsecond of librsvg's here, counted without predicting
    which of its choices a reader makes: every element costs its own step and
    its text's bytes, a link ("href", "url(#...)") costs all that every
    element of the id holds (all of them, when ids repeat), links are
    followed to maxLinkDepth, and a shape that may carry markers, a filter
    primitive and a reference from a style sheet are counted at their most.
    Any thread. */
class SvgCost
{
public:
    static constexpr int maxLinkDepth = 8;
    static constexpr double maxTextPixels = 1.0e6;

    /** The bound for the document drawn at the pixels; nothing, with the
        reason, when links go deeper than maxLinkDepth or round, or when text
        may be drawn larger than maxTextPixels. */
    static std::optional<double> of (const juce::XmlElement& svg, double pixels, double longestSide, juce::String& refusal);

private:
    SvgCost() = delete;
};

} // namespace platform
