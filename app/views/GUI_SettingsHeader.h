#pragma once

#include "app/views/GUI_HeaderText.h"

/** The settings page's title, its first section. */
class GUI_SettingsHeader : public juce::Component
{
public:
    GUI_SettingsHeader();

    void resized() override;

private:
    GUI_HeaderText label { "Settings" };

    JUCE_DECLARE_NON_COPYABLE (GUI_SettingsHeader)
};
