#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "products/ProductManager.h"
#include "support/JsonFile.h"
#include "widgets/controls/IOSToggle.h"

/** The "Advanced" section: confirmations of destructive actions,
    download-complete notifications and automatic updates, each bound to its
    settings key; the last two are handed to the product manager at once. */
class GUI_SettingsOptions : public juce::Component
{
public:
    GUI_SettingsOptions (Quelm::JsonFile& settings, ProductManager& productManager);

    void paint (juce::Graphics&) override;
    void resized() override;

    Quelm::IOSToggle confirmDestructive { juce::String() }, notifications { juce::String() }, autoUpdate { juce::String() };
    const juce::Array<Quelm::IOSToggle*> switches { &confirmDestructive, &notifications, &autoUpdate };

private:
    Quelm::JsonFile& settings;
    ProductManager& productManager;

    JUCE_DECLARE_NON_COPYABLE (GUI_SettingsOptions)
};
