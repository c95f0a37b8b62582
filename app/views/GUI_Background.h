#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The glow behind the content: a square at the sidebar's edge whose colour
    fades from the content gradient to the content background. */
class GUI_Background : public juce::Component
{
public:
    GUI_Background();

    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE (GUI_Background)
};
