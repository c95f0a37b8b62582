#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The sidebar's way to the settings page, drawn like the queue button. */
class GUI_SettingsButton : public juce::TextButton
{
public:
    explicit GUI_SettingsButton (const juce::String& buttonText);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE (GUI_SettingsButton)
};
