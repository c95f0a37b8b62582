#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A page section's title ("Plugin", "Expansions", "Queue"): large, in the
    header colour, cut with an ellipsis when it does not fit. */
class GUI_HeaderText : public juce::Label
{
public:
    explicit GUI_HeaderText (const juce::String& titleText);

    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE (GUI_HeaderText)
};
