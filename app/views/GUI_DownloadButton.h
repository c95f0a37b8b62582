#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** The plug-in header's install button: its text, an icon at the right, and
    while a download runs the share done filled in green. */
class GUI_DownloadButton : public juce::TextButton
{
public:
    explicit GUI_DownloadButton (const juce::String& buttonText);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    juce::Path icon;
    double progress = 0.0;
    std::optional<juce::Colour> iconColour;

private:
    JUCE_DECLARE_NON_COPYABLE (GUI_DownloadButton)
};
