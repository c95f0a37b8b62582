#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "products/ProductManager.h"
#include "support/JsonFile.h"
#include "widgets/controls/IOSToggle.h"

/** The "Plugin Formats" section: a switch per format the installer puts on
    the machine (VST2, VST3, AU, AAX), each bound to its "/formats/..." key
    and handed to the product manager at once. One format always stays on. */
class GUI_SettingsFormats : public juce::Component
{
public:
    GUI_SettingsFormats (Quelm::JsonFile& settings, ProductManager& productManager);

    /** VST2, VST3, AU and AAX from the switches; CLAP always on. */
    ProductManager::PluginFormats getFormats() const;

    void paint (juce::Graphics&) override;
    void resized() override;

    Quelm::IOSToggle vst2 { juce::String() }, vst3 { juce::String() }, au { juce::String() }, aax { juce::String() };
    const juce::Array<Quelm::IOSToggle*> switches { &vst2, &vst3, &au, &aax };

private:
    void formatChanged (Quelm::IOSToggle& toggle, const char* key);

    Quelm::JsonFile& settings;
    ProductManager& productManager;

    JUCE_DECLARE_NON_COPYABLE (GUI_SettingsFormats)
};
