#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/views/GUI_QueueButton.h"
#include "app/views/GUI_SettingsButton.h"
#include "products/ProductManager.h"
#include "support/JsonFile.h"

#include <atomic>
#include <functional>
#include <map>
#include <set>

class ProgressFormatter;

/** The window's left column: the logo, one button per product family in a
    scrolling list, and at the bottom the queue and the settings buttons.
    Exactly one button is on, the one whose page is shown; a dot marks a
    family with an update. The selected family is remembered and selected
    again when the product list is loaded.

    Pages: -1 the download queue, -2 the settings, 0 and above the family at
    that position of the product manager's families.
*/
class GUI_Sidebar : public juce::Component,
                    public juce::AsyncUpdater,
                    public ProductManager::Listener
{
public:
    /** A family's button, with a dot while one of its products has an update. */
    class GUI_SidebarButton : public juce::TextButton
    {
    public:
        explicit GUI_SidebarButton (const juce::String& family);
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;

        bool badge = false;
    };

    GUI_Sidebar (Quelm::JsonFile& settings, ProductManager& productManager, ProgressFormatter& formatter,
        std::function<void (int)> onSelect);
    ~GUI_Sidebar() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void handleAsyncUpdate() override;
    void productsChanged() override;
    void stateUpdated (int productId) override;

    /** Shows the page and turns its button on (and every other off). */
    void select (int pageIndex);

    /** New family buttons for the product manager's families. */
    void build();

    /** The update dots from every product's state. */
    void updateBadges();

    const juce::OwnedArray<GUI_SidebarButton>& getFamilyButtons() const noexcept { return familyButtons; }
    GUI_QueueButton& getQueueButton() noexcept { return queueButton; }
    GUI_SettingsButton& getSettingsButton() noexcept { return settingsButton; }

private:
    Quelm::JsonFile& settings;
    ProductManager& productManager;

    juce::Viewport viewport;
    juce::Component content;
    juce::OwnedArray<GUI_SidebarButton> familyButtons;
    GUI_QueueButton queueButton;
    GUI_SettingsButton settingsButton { "Settings" };
    std::function<void (int)> onSelect;
    std::atomic<bool> familiesChanged { false };

    /** Notes whether the product has an update; the dots follow the changed
        products alone, not the whole catalogue at every change of a state. */
    void noteUpdate (int productId);
    void showBadges();

    std::set<int> changedProducts;
    std::map<int, juce::String> productsWithUpdates; // id, family in lower case
    std::map<juce::String, int> updatesByFamily;

    JUCE_DECLARE_NON_COPYABLE (GUI_Sidebar)
};
