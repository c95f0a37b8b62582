#include <gtest/gtest.h>

#include "platform/SvgExtent.h"
#include "platform/XmlReader.h"

#include <juce_gui_basics/juce_gui_basics.h>

// What the bounds promise is checked against what JUCE's SVG reader really
// builds of the same documents.

namespace
{
using platform::SvgExtent;

std::unique_ptr<juce::XmlElement> svgExtentDocument (const juce::String& text)
{
    return platform::XmlReader::parse (text, false);
}

/** The largest coordinate of anything JUCE's drawable of the document draws. */
double svgExtentLargestDrawn (const juce::Drawable& drawable)
{
    double largest = 0.0;

    if (drawable.getNumChildComponents() == 0)
    {
        const auto bounds = drawable.getDrawableBounds();
        for (auto value : { bounds.getX(), bounds.getY(), bounds.getRight(), bounds.getBottom() })
            largest = std::max (largest, (double) std::abs (value));
    }

    for (auto* child : drawable.getChildren())
        if (auto* inner = dynamic_cast<const juce::Drawable*> (child))
            largest = std::max (largest, svgExtentLargestDrawn (*inner));

    return largest;
}

/** A flag of 3000 x 2000 units whose stars are one star of a unit's radius
    in a group scaled by 180, drawn there and reused. */
const char* const svgExtentFlagStars = R"svg(<rect width="3000" height="2000" fill="#d52b1e"/>)svg"
                                       R"svg(<g transform="translate(1500 1000) scale(180)" fill="#ffde00">)svg"
                                       R"svg(<path id="star" d="M 0 -1 L 0.588 0.809 L -0.951 -0.309 L 0.951 -0.309 L -0.588 0.809 Z"/>)svg"
                                       R"svg(<use xlink:href="#star" transform="translate(-3 -2)"/><use xlink:href="#star" transform="translate(3 -2) rotate(20)"/></g>)svg";

TEST (SvgExtent, NothingJuceDrawsReachesFurtherThanTheBound)
{
    const auto inside = [] (const juce::String& content, const juce::String& root = R"(viewBox="0 0 200 100")")
    {
        return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )" + root + ">" + content + "</svg>";
    };

    // Each reaches as far as one way of reaching lets it.
    const juce::String documents[] = {
        inside (R"svg(<path d="m 100 0 l 100 0 l 100 0 l 100 0 c 50 50 50 50 100 0 s 90 -90 100 0 a 300 300 0 1 1 200 0"/>)svg"),
        inside (R"svg(<path d="M 10 10 h 500 V 900 Z" stroke="black" stroke-width="30" stroke-linejoin="miter"/>)svg"),
        inside (R"svg(<g transform="translate(30 40) scale(3)"><g transform="rotate(30 5 5) skewX(60)">)svg"
                R"svg(<rect x="10" y="10" width="50" height="20" stroke="black" stroke-width="8"/></g></g>)svg"),
        inside (R"svg(<svg width="400" height="100" viewBox="10 10 4 4" preserveAspectRatio="xMaxYMax slice"><circle cx="12" cy="12" r="2"/></svg>)svg"),
        inside (R"svg(<defs><path id="p" d="M 0 0 L 90 90"/></defs><g transform="scale(4)"><use xlink:href="#p" transform="translate(100 0)" stroke="red"/></g>)svg"),
        inside (R"svg(<text x="50" y="60" font-size="40">Wide text</text>)svg"),
        inside (R"svg(<polygon points="1in,1in 2in,0 0,2in"/><line x1="5cm" y1="0" x2="0" y2="3pc" stroke="blue"/>)svg"),
        inside (R"svg(<rect x="50%" y="10%" width="40%" height="150%"/><ellipse cx="100%" cy="0" rx="30" ry="400%"/>)svg"),
        inside (R"svg(<g transform="matrix(2 1 -1 3 50 -20)"><circle cx="70" cy="-30" r="25"/></g>)svg", R"svg(viewBox="0 0 64 64" width="512" height="256" preserveAspectRatio="xMidYMid slice")svg"),
        // Flags: a unit star in a group scaled up, reused there and in a group within it.
        inside (svgExtentFlagStars, R"svg(viewBox="0 0 3000 2000" width="640" height="480")svg"),
        inside (R"svg(<rect width="4000" height="2000" fill="#de2910"/><defs><path id="s" d="M0,-1 0.588,0.809 -0.951,-0.309 0.951,-0.309 -0.588,0.809Z"/></defs>)svg"
                R"svg(<g transform="scale(60)" fill="#ffde00"><use xlink:href="#s" transform="translate(5 5)"/><g transform="scale(3)"><use xlink:href="#s" transform="translate(4 3) rotate(23)"/></g></g>)svg",
            R"svg(viewBox="0 0 4000 2000" width="821" height="570")svg"),
    };

    juce::ScopedJuceInitialiser_GUI gui;

    for (const auto& text : documents)
    {
        const auto svg = svgExtentDocument (text);
        ASSERT_NE (svg, nullptr) << text;
        const auto drawable = juce::Drawable::createFromSVG (*svg);
        ASSERT_NE (drawable, nullptr) << text;

        const auto drawn = svgExtentLargestDrawn (*drawable);
        const auto reach = SvgExtent::reach (*svg);
        EXPECT_GT (drawn, 0.0) << text;
        EXPECT_LE (drawn, reach) << text;
        // Bounded, not refused for being careful: within a few dozen times of what is drawn.
        EXPECT_LT (reach, 50.0 * drawn) << text;
    }
}

} // namespace
