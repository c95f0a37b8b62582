#include "tests/widgets/WidgetTestSupport.h"
#include "widgets/look/Icons.h"
#include "widgets/look/PathButton.h"

using namespace widget_testing;

namespace
{

const juce::String squareSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><rect x=\"0\" y=\"0\" width=\"10\" height=\"10\"/></svg>";
const juce::String wideSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 20 10\"><rect x=\"0\" y=\"0\" width=\"20\" height=\"10\"/></svg>";

TEST (Icons, SpecsNameTheirSource)
{
    EXPECT_EQ (Quelm::getIconResourceName ("ellipsis-v.svg"), "ellipsisv_svg");
    EXPECT_EQ (Quelm::getIconResourceName ("some/folder/ellipsis-v.svg"), "ellipsisv_svg");
    EXPECT_EQ (Quelm::getIconResourceName ("cog_svg"), "cog_svg");

    // Every SVG resource gives a drawable outline.
    for (auto* spec : { "arrow-down-arrow-up-solid.svg", "caret-down-solid.svg", "check-circle-duotone.svg",
             "check-circle-solid.svg", "ardeno-download.svg", "cog.svg", "ellipsis-v.svg",
             "exclamation-triangle-solid.svg", "layer-group.svg", "light_times.svg", "question-circle.svg",
             "times-circle.svg", "quelm_logo.svg" })
        EXPECT_FALSE (Quelm::getIconPathUncached (spec, juce::RectanglePlacement (0), { 0, 0, 32, 32 }, 0).isEmpty()) << spec;

    for (auto& spec : { Quelm::KitIcons::clock, Quelm::KitIcons::deleteCross, Quelm::KitIcons::loginKey, Quelm::KitIcons::loginSignUp })
        EXPECT_FALSE (Quelm::getIconPathUncached (spec, juce::RectanglePlacement (0), { 0, 0, 32, 32 }, 0).isEmpty());

    // Nothing to draw: unknown resource, broken SVG, a file spec without a loader.
    EXPECT_TRUE (Quelm::getIconPath ("nothing.svg", juce::RectanglePlacement (0), { 0, 0, 10, 10 }, 0).isEmpty());
    EXPECT_TRUE (Quelm::getIconPath ("inline:broken/<svg", juce::RectanglePlacement (0), { 0, 0, 10, 10 }, 0).isEmpty());
    EXPECT_TRUE (Quelm::getIconPath ("file:logo", juce::RectanglePlacement (0), { 0, 0, 10, 10 }, 0).isEmpty());

    Quelm::setFileIconLoader ([] (const juce::String& name) -> std::unique_ptr<juce::Drawable>
        {
            if (name != "logo")
                return nullptr;
            return juce::Drawable::createFromSVG (*juce::parseXML (squareSvg));
        });
    EXPECT_FALSE (Quelm::getIconPath ("file:logo", juce::RectanglePlacement (0), { 0, 0, 10, 10 }, 0).isEmpty());
    Quelm::setFileIconLoader (nullptr);
}

TEST (Icons, PathsAreFittedAndCachedPerName)
{
    const auto& fitted = Quelm::getIconPath ("inline:test-square/" + squareSvg, juce::RectanglePlacement (0), { 0, 0, 40, 20 }, 0.25f);
    EXPECT_EQ (fitted.getBounds(), juce::Rectangle<float> (15, 5, 10, 10));

    // One name is one icon: a second SVG under the same name gets the first one's path
    // while the area matches, and its own once the area changes.
    const auto& same = Quelm::getIconPath ("inline:test-square/" + wideSvg, juce::RectanglePlacement (0), { 0, 0, 40, 20 }, 0.25f);
    EXPECT_EQ (same.getBounds(), juce::Rectangle<float> (15, 5, 10, 10));
    const auto& rebuilt = Quelm::getIconPath ("inline:test-square/" + wideSvg, juce::RectanglePlacement (0), { 0, 0, 40, 40 }, 0.0f);
    EXPECT_EQ (rebuilt.getBounds(), juce::Rectangle<float> (0, 10, 40, 20));
}

TEST (PathButton, IconBoxCornersAndStateColours)
{
    DesktopWindow window (300, 200);
    auto* button = new Quelm::PathButton ("inline:test-button-square/" + squareSvg, true, 0.1f);
    window.addAndMakeVisible (button);
    button->setBounds (10, 10, 100, 20);

    const auto on = juce::Colours::red, off = juce::Colours::green;
    button->setColour (Quelm::PathButton::iconColourId, off);
    button->setColour (Quelm::PathButton::iconOnColourId, on);
    window.pump();

    // The square drawing box is 20 × 20 at the left, padded by 2.
    EXPECT_TRUE (closeTo (pixelAt (*button, 10, 10), off));
    EXPECT_EQ (pixelAt (*button, 1, 10).getAlpha(), 0);
    EXPECT_EQ (pixelAt (*button, 50, 10).getAlpha(), 0);

    // On without an on-icon: the normal icon in the on colours.
    button->setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (closeTo (pixelAt (*button, 10, 10), on));

    // A pill background when the corner factor is 1, square corners at -0.5 (half a pixel).
    button->setColour (Quelm::PathButton::backgroundOnColourId, juce::Colours::blue);
    EXPECT_LT (pixelAt (*button, 0, 0).getAlpha(), 40);
    button->setCornerFactor (-0.5f);
    EXPECT_TRUE (closeTo (pixelAt (*button, 0, 0), juce::Colours::blue, 40));

    int clicks = 0;
    button->onClickCallback = [&]
    {
        ++clicks;
    };
    window.click (*button);
    EXPECT_EQ (clicks, 1);

    // Disabled: faded to the look-and-feel's disabled alpha, icon greyed.
    button->setEnabled (false);
    EXPECT_NEAR (button->getAlpha(), 0.5f, 0.01f);
}

} // namespace
