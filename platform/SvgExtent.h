#pragma once

#include <juce_graphics/juce_graphics.h>

namespace platform
{

/** How far JUCE's SVG reader puts what it draws of a document, read as it
    reads it but without building anything: JUCE converts the bounds of
    every shape, text and picture to ints as it builds them, so a document
    whose shapes reach beyond the range of an int makes it compute out of
    range. Any thread. */
class SvgExtent
{
public:
    /** An upper bound on every coordinate of what JUCE draws of the
        document, in the space of the document's drawable: path data,
        points, shapes' attributes, strokes and text, after every transform,
        nested document and link that applies to them. */
    static double reach (const juce::XmlElement& svg);

private:
    SvgExtent() = delete;
};

} // namespace platform
