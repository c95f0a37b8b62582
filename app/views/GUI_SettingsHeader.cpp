/*
 * Shows the page title across a fixed height of 74.
 */
#include "app/views/GUI_SettingsHeader.h"

GUI_SettingsHeader::GUI_SettingsHeader()
{
    addAndMakeVisible (label);
    setSize (getWidth(), 74);
}

void GUI_SettingsHeader::resized()
{
    label.setBounds (getLocalBounds());
}
