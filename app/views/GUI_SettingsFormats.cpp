/*
 * Binds four switches to their settings keys and turns their states into one set of formats for
 * the product manager. The constructor loads the states, wires the clicks and hands the set over
 * once; after that each click goes through formatChanged, which stores, saves and hands it over
 * again. getFormats reads the switches, not the settings, so they must be up to date before it is
 * called.
 */
#include "app/views/GUI_SettingsFormats.h"

#include "app/views/GUI_SettingsFrame.h"

#include <algorithm>

namespace
{
struct Format
{
    const char* key;
    const char* caption;
};

// Same order as the switches array, because the constructor pairs the two by index.
constexpr Format formats[] = { { "/formats/vst2", "VST2" }, { "/formats/vst3", "VST3" }, { "/formats/au", "AU" },
    { "/formats/aax", "AAX" } };

constexpr int switchHeight = 20;
constexpr int switchGap = 15;
} // namespace

GUI_SettingsFormats::GUI_SettingsFormats (Quelm::JsonFile& settingsToUse, ProductManager& productManagerToUse)
    : settings (settingsToUse), productManager (productManagerToUse)
{
    setTitle ("plugin formats");
    setDescription ("plugin formats");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    for (int i = 0; i < switches.size(); ++i)
    {
        auto& toggle = *switches[i];
        const auto& format = formats[i];
        toggle.setToggleState (settings.get<bool> (format.key, true), juce::dontSendNotification);
        toggle.setButtonText (format.caption);
        toggle.onClick = [this, &toggle, key = format.key]
        {
            formatChanged (toggle, key);
        };
        addAndMakeVisible (toggle);
    }

    productManager.setPluginFormats (getFormats());
    // Four rows of 20 and three gaps of 15 need 125 pixels; the box takes 84 more, which gives
    // 209.
    setSize (getWidth(), 4 * 35 + 69);
}

ProductManager::PluginFormats GUI_SettingsFormats::getFormats() const
{
    ProductManager::PluginFormats result;
    result.vst2 = vst2.getToggleState();
    result.vst3 = vst3.getToggleState();
    result.au = au.getToggleState();
    result.aax = aax.getToggleState();
    result.clap = true;
    return result;
}

void GUI_SettingsFormats::formatChanged (Quelm::IOSToggle& toggle, const char* key)
{
    settings.set (key, toggle.getToggleState());

    if (std::none_of (switches.begin(), switches.end(), [] (auto* s)
            {
                return s->getToggleState();
            }))
    {
        // Turning off the last switch brings VST3 back: with only AU on, a click on it stores AU
        // as false and VST3 as true. No notification is sent, so the key is written here by hand.
        vst3.setToggleState (true, juce::dontSendNotification);
        settings.set ("/formats/vst3", true);
    }

    settings.save();
    productManager.setPluginFormats (getFormats());
}

void GUI_SettingsFormats::paint (juce::Graphics& g)
{
    GUI_SettingsFrame::drawSectionBox (g, *this, "Plugin Formats");
}

void GUI_SettingsFormats::resized()
{
    auto area = GUI_SettingsFrame::getSectionContentArea (getLocalBounds());
    GUI_SettingsFrame::stackRows (area, switches, switchHeight, switchGap);
}
