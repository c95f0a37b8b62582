/*
 * Binds three switches to settings keys through one local helper, bind, which loads the state,
 * wires the click and adds the switch to the section. A key that is not stored counts as on.
 * Clicks store and save the new state before passing it on.
 */
#include "app/views/GUI_SettingsOptions.h"

#include "app/views/GUI_SettingsFrame.h"

namespace
{
constexpr int switchHeight = 20;
constexpr int switchGap = 15;
} // namespace

GUI_SettingsOptions::GUI_SettingsOptions (Quelm::JsonFile& settingsToUse, ProductManager& productManagerToUse)
    : settings (settingsToUse), productManager (productManagerToUse)
{
    setTitle ("advanced");
    setDescription ("advanced");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    // Each switch writes its key at once; two of them also tell the product manager.
    const auto bind = [this] (Quelm::IOSToggle& toggle, const char* key, const char* caption, std::function<void (bool)> apply)
    {
        toggle.setToggleState (settings.get<bool> (key, true), juce::dontSendNotification);

        // Passes the stored state on at start-up; otherwise the product manager would not hear of
        // it until the first click. The confirmation switch has an empty function and is only
        // stored.
        if (apply)
            apply (toggle.getToggleState());

        toggle.setButtonText (caption);
        // The function is copied into the handler because it must outlive the constructor; the
        // switch is a member, so a reference to it will do.
        toggle.onClick = [this, &toggle, key, apply]
        {
            settings.set (key, toggle.getToggleState());
            settings.save();

            if (apply)
                apply (toggle.getToggleState());
        };
        addAndMakeVisible (toggle);
    };

    bind (confirmDestructive, "/confirmDestructive", "Confirm delete and cancel actions", {});
    bind (notifications, "/notifications", "Show notifications on download completion", [this] (bool on)
        {
            productManager.setNotifications (on);
        });
    bind (autoUpdate, "/autoupdate", "Automatically update products", [this] (bool on)
        {
            productManager.setAutoUpdate (on);
        });

    // Three rows of 20, two gaps of 15 and the box's 84 make 174.
    setSize (getWidth(), 3 * 35 + 69);
}

void GUI_SettingsOptions::paint (juce::Graphics& g)
{
    GUI_SettingsFrame::drawSectionBox (g, *this, "Advanced");
}

void GUI_SettingsOptions::resized()
{
    auto area = GUI_SettingsFrame::getSectionContentArea (getLocalBounds());
    GUI_SettingsFrame::stackRows (area, switches, switchHeight, switchGap);
}
