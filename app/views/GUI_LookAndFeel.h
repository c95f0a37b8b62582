#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The application's look-and-feel, made the default of the whole program. */
class GUI_LookAndFeel : public juce::LookAndFeel_V4
{
public:
    GUI_LookAndFeel();
};
