#include "app/views/GUI_SettingsFrame.h"

#include "app/views/Palette.h"

GUI_SettingsFrame::GUI_SettingsFrame (Quelm::JsonFile&, Controller&, ProductManager& productManagerToUse)
    : productManager (productManagerToUse)
{
    setTitle ("settings");
}

void GUI_SettingsFrame::resetFamilies (const juce::StringArray& families)
{
    for (auto& family : families)
        productManager.setLibraryFolder (family, productManager.getDefaultLibraryFolder (family, false), true);
}

void GUI_SettingsFrame::paint (juce::Graphics& g)
{
    g.setColour (color::headerText);
    g.setFont (juce::Font (28.0f, juce::Font::bold));
    g.drawText ("Settings", getLocalBounds().reduced (20, 0).removeFromTop (70), juce::Justification::centredLeft);
}
