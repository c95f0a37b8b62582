#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "products/ProductManager.h"
#include "support/JsonFile.h"

class Controller;

/** The settings page.

    For now a page that only names itself; its sections (file locations,
    content locations, plug-in formats, options) come with the settings
    pages. Resetting families puts their content folders back to the default
    place, which the content-locations section does for "Reset".
*/
class GUI_SettingsFrame : public juce::Component
{
public:
    GUI_SettingsFrame (Quelm::JsonFile& settings, Controller& controller, ProductManager& productManager);

    void resetFamilies (const juce::StringArray& families);
    void productsChanged() { repaint(); }

    void paint (juce::Graphics&) override;

private:
    ProductManager& productManager;

    JUCE_DECLARE_NON_COPYABLE (GUI_SettingsFrame)
};
