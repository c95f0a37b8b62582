#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/views/GUI_DiskSpace.h"
#include "products/ProductManager.h"

class Controller;

/** The "Content Locations" section: for every family with content its
    content folder with "Default" and "Move", and one disk-space bar per
    volume that holds them. The moves themselves go through the controller. */
class GUI_SettingsFamilies : public juce::Component,
                             public ProductManager::Listener
{
public:
    /** One family's content folder and its two buttons. */
    class GUI_Family : public juce::Component
    {
    public:
        GUI_Family (GUI_SettingsFamilies& owner, const juce::String& family);

        void resized() override;

        void refresh();

        /** The drive chooser of "Move". */
        void changeFamilyPathSimple();

        /** The folder chooser (or the default folder) of "Move" with a
            modifier key and of "Default". */
        void changeFamilyPathLegacy (bool move, bool useDefault);

        /** The checks, then the hand-over to the controller. */
        void applyFolder (bool move, juce::File destination);

        GUI_SettingsFamilies& owner;
        const juce::String family;
        juce::Label nameLabel;
        juce::Label pathLabel;
        juce::TextButton defaultButton { "Default" };
        juce::TextButton moveButton { "Move" };

    private:
        void startMove();

        /** The folder for the family in the chosen one: itself when its name
            holds the family's, else a new "<family> library" in it. */
        juce::File familyFolderIn (const juce::File& chosen) const;

        JUCE_DECLARE_NON_COPYABLE (GUI_Family)
    };

    /** One volume: its disk-space bar with a segment per family stored there. */
    class GUI_Drive : public juce::Component
    {
    public:
        explicit GUI_Drive (GUI_SettingsFamilies& owner);

        void resized() override;
        void addFamily (const juce::String& family);

        GUI_SettingsFamilies& owner;
        GUI_DiskSpace diskSpace;
        juce::StringArray families;

    private:
        JUCE_DECLARE_NON_COPYABLE (GUI_Drive)
    };

    GUI_SettingsFamilies (Controller& controller, ProductManager& productManager);
    ~GUI_SettingsFamilies() override;

    void rebuildRows();

    /** Rebuilds the rows (or refreshes the drives' figures) when a change
        arrived while the page was hidden. */
    void rebuildRowsIfStale();
    void resetFamilies (const juce::StringArray& names);

    void paint (juce::Graphics&) override;
    void resized() override;

    void familyChanged (const juce::String& family) override;
    void foldersChanged() override;
    void stateUpdated (int productId) override;
    void fileListUpdated (int productId) override;
    void progressUpdated (int productId) override;

    /** Whether a destination is no place for content (a system or user
        folder itself, the desktop, a volume's root...). */
    static bool isUnsuitableLocation (const juce::File& destination);

    const juce::OwnedArray<GUI_Family>& getFamilyRows() const noexcept { return familyRows; }
    const juce::OwnedArray<GUI_Drive>& getDriveRows() const noexcept { return driveRows; }

    Controller& controller;
    ProductManager& productManager;

private:
    void updateSegments();
    void clearRows();

    /** Called for a change of families or folders: rebuilds now when shown. */
    void rowsChanged();

    juce::OwnedArray<GUI_Family> familyRows;
    juce::OwnedArray<GUI_Drive> driveRows;

    // Rebuilding checks every content folder on disk: while the page is
    // hidden that waits until it shows.
    bool rowsStale = false;
    bool segmentsStale = false;

    JUCE_DECLARE_NON_COPYABLE (GUI_SettingsFamilies)
};
