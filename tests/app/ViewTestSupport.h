#pragma once

#include "app/views/GUI_LookAndFeel.h"
#include "tests/widgets/WidgetTestSupport.h"

namespace view_testing
{

/** A desktop window that draws with the application's look-and-feel, as
    the application's own window does. */
class AppWindow : public widget_testing::DesktopWindow
{
public:
    explicit AppWindow (int width = 1200, int height = 800) : widget_testing::DesktopWindow (width, height)
    {
        setLookAndFeel (&appLook);
    }

    ~AppWindow() override
    {
        deleteAllChildren();
        setLookAndFeel (nullptr);
    }

    /** Adds the component (not owned) at the bounds and lets it paint. */
    template <typename ComponentType>
    ComponentType& show (ComponentType& component, juce::Rectangle<int> bounds)
    {
        addAndMakeVisible (component);
        component.setBounds (bounds);
        pump();
        return component;
    }

    GUI_LookAndFeel appLook;
};

/** Whether the colour is nearer the first than the second. */
inline bool nearer (juce::Colour colour, juce::Colour to, juce::Colour than)
{
    const auto distance = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
    };

    return distance (colour, to) < distance (colour, than);
}

} // namespace view_testing
