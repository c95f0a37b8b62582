#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "products/ProductManager.h"
#include "support/JsonFile.h"

/** The "File Locations" section: where the user's own files live ("User
    Folder"), with "Move" to another folder and "Default". The folder is kept
    as "/userpath" and handed to the product manager, which moves the files. */
class GUI_SettingsPaths : public juce::Component
{
public:
    /** One folder: title, path and the two buttons. */
    class GUI_Path : public juce::Component
    {
    public:
        GUI_Path (GUI_SettingsPaths& owner, const juce::String& title);

        void resized() override;

        GUI_SettingsPaths& owner;
        juce::String title;
        juce::Label titleLabel;
        juce::Label pathLabel;
        juce::TextButton moveButton { "Move" };
        juce::TextButton defaultButton { "Default" };

    private:
        JUCE_DECLARE_NON_COPYABLE (GUI_Path)
    };

    GUI_SettingsPaths (Quelm::JsonFile& settings, ProductManager& productManager);

    void refreshPaths();

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The common documents folder's "Quelm/User Content". */
    static juce::File getDefaultUserFolder();

    /** The Move flow once a folder was chosen (empty: cancelled). */
    void useChosenFolder (juce::File chosen);

    GUI_Path& getUserFolderRow() noexcept { return userFolder; }
    const juce::File& getUserFolder() const noexcept { return currentFolder; }

private:
    void moveUserFolder();
    void resetUserFolder();
    /** Makes the folder the user-content folder (moving the files there or
        not), stores and shows it; the user is told of any failure. False
        when the folder did not become the user-content folder. */
    bool setUserFolder (const juce::File& folder, bool move);
    void showPath (const juce::File& folder);

    Quelm::JsonFile& settings;
    ProductManager& productManager;
    GUI_Path userFolder { *this, "User Folder" };

    // The product manager's user-content folder: every change of it goes through this section.
    juce::File currentFolder;

    JUCE_DECLARE_NON_COPYABLE (GUI_SettingsPaths)
};
