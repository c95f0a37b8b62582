#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/views/Palette.h"

/** The headers' small flat button: a rounded box with its name, or with an
    icon when it has one. Owners set the colours and the icon directly. */
class GUI_Button : public juce::Button
{
public:
    explicit GUI_Button (const juce::String& name);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    juce::Colour backgroundColour = color::expButton;
    juce::Colour foregroundColour = color::expButtonText;
    juce::Path icon;

private:
    JUCE_DECLARE_NON_COPYABLE (GUI_Button)
};
