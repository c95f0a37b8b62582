#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "products/ProductManager.h"
#include "support/JsonFile.h"
#include "widgets/grid/GridView.h"

class Controller;

/** The settings page: one scrolling column of five sections (title, file
    locations, content locations, plug-in formats, options), centred in the
    visible width. The sections are built once, with the frame, so the
    settings they hand to the product manager take effect from the start;
    a new product list or the end of a content-folder move re-lays them out. */
class GUI_SettingsFrame : public juce::Component,
                          public Quelm::GridViewModel,
                          public ProductManager::Listener
{
public:
    GUI_SettingsFrame (Quelm::JsonFile& settings, Controller& controller, ProductManager& productManager);
    ~GUI_SettingsFrame() override;

    void resized() override;
    void visibilityChanged() override;

    void productsChanged() override;
    void foldersChanged() override;
    void familyChanged (const juce::String& family) override;
    void taskStateChanged (ProductManager::Task task, ProductManager::State state, float progress) override;

    int getNumItems() override { return numSections; }
    juce::Component* refreshComponentForItem (int index, bool isSelected, juce::Component* existing) override;
    bool layoutItems() override;

    /** Puts the families' content folders back at their default place,
        through the content-locations section. */
    void resetFamilies (const juce::StringArray& families);

    Quelm::GridView& getGrid() noexcept { return grid; }

    /** The section of the class, if the grid holds one. */
    template <typename Section>
    Section* findSection() const
    {
        for (int i = 0; i < numSections; ++i)
            if (auto* section = dynamic_cast<Section*> (grid.getComponentForItem (i)))
                return section;
        return nullptr;
    }

    //==============================================================================
    /** The box every content section draws: the rounded background and the title. */
    static void drawSectionBox (juce::Graphics&, juce::Component& section, const juce::String& title);

    /** The area inside a section's box, below its title. */
    static juce::Rectangle<int> getSectionContentArea (juce::Rectangle<int> bounds);

    /** A folder row (35 high): its title label on top, the path label at the
        bottom, "Move" at the right edge and "Default" 102 pixels left of it. */
    static void layoutFolderRow (juce::Rectangle<int> row, juce::Label& title, juce::Label& path, juce::Button& move,
        juce::Button& useDefault);

    /** Gives each row the next rowHeight pixels of the area from the top,
        each followed by the gap, never past the area's bottom. */
    template <typename Row>
    static void stackRows (juce::Rectangle<int>& area, const juce::Array<Row*>& rows, int rowHeight, int gap)
    {
        for (auto* row : rows)
        {
            row->setBounds (area.removeFromTop (juce::jmin (rowHeight, area.getHeight())));
            area.removeFromTop (juce::jmin (gap, area.getHeight()));
        }
    }

private:
    static constexpr int numSections = 5;

    /** Re-lays the column out when a section's height no longer matches its place. */
    void updateWhenHeightsChanged();

    Quelm::JsonFile& settings;
    Controller& controller;
    ProductManager& productManager;
    Quelm::GridView grid { {}, nullptr };

    JUCE_DECLARE_NON_COPYABLE (GUI_SettingsFrame)
};
