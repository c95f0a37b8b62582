#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "products/ProductManager.h"
#include "support/JsonFile.h"

#include <functional>

/** The column of pages at the window's left: one button per product family,
    the download queue and the settings.

    For now plain buttons; the styled sidebar with its badges and queue
    progress comes with the family pages.
*/
class GUI_Sidebar : public juce::Component,
                    public ProductManager::Listener,
                    private juce::AsyncUpdater
{
public:
    GUI_Sidebar (Quelm::JsonFile& settings, ProductManager& productManager, std::function<void (int)> onSelect);
    ~GUI_Sidebar() override;

    /** Selects the page: -2 settings, -1 download queue, 0 and above a family. */
    void select (int pageIndex);

    void productsChanged() override;
    void resized() override;
    void paint (juce::Graphics&) override;

private:
    void handleAsyncUpdate() override;
    void build();

    Quelm::JsonFile& settings;
    ProductManager& productManager;
    std::function<void (int)> onSelect;

    juce::OwnedArray<juce::TextButton> familyButtons;
    juce::TextButton queueButton { "Downloads" };
    juce::TextButton settingsButton { "Settings" };

    JUCE_DECLARE_NON_COPYABLE (GUI_Sidebar)
};
