#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A thin bar with round ends: the accent green over a faint track. */
class GUI_ProgressBar : public juce::Component
{
public:
    GUI_ProgressBar() = default;

    void paint (juce::Graphics&) override;

    juce::Colour trackColour = juce::Colour (0xff242a3a).withAlpha (0.2f);
    double progress = 0.0; // 0 to 1

private:
    JUCE_DECLARE_NON_COPYABLE (GUI_ProgressBar)
};
