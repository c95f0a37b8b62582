/*
 * Keeps the user-content folder in step between the product manager, the settings and the row on
 * screen. Start-up, "Move" and "Default" all end in setUserFolder, which asks the product manager
 * for the change and then takes over the root it reports, not the one requested. "Move" first
 * checks for running plug-ins, then opens a chooser and prepares the folder in useChosenFolder.
 */
#include "app/views/GUI_SettingsPaths.h"

#include "app/MainComponent.h"
#include "app/views/GUI_FolderChooser.h"
#include "app/views/GUI_SettingsFrame.h"
#include "app/views/Palette.h"
#include "platform/Locations.h"
#include "support/FileTree.h"
#include "support/SharedFolder.h"

#include <unistd.h>

namespace
{
const char* const userPathKey = "/userpath";
constexpr int rowHeight = 35;
} // namespace

// The row is a member of its section and is built before the section's constructor body runs, so
// the owner is only stored here, not used.
GUI_SettingsPaths::GUI_Path::GUI_Path (GUI_SettingsPaths& ownerToUse, const juce::String& titleToUse)
    : owner (ownerToUse), title (titleToUse)
{
    titleLabel.setText (title, juce::dontSendNotification);
    pathLabel.setColour (juce::Label::textColourId, color::headerText.withAlpha (0.5f));

    for (auto* child : std::initializer_list<juce::Component*> { &titleLabel, &pathLabel, &moveButton, &defaultButton })
        addAndMakeVisible (child);
}

void GUI_SettingsPaths::GUI_Path::resized()
{
    GUI_SettingsFrame::layoutFolderRow (getLocalBounds(), titleLabel, pathLabel, moveButton, defaultButton);
}

//==============================================================================
GUI_SettingsPaths::GUI_SettingsPaths (Quelm::JsonFile& settingsToUse, ProductManager& productManagerToUse)
    : settings (settingsToUse), productManager (productManagerToUse)
{
    setTitle ("paths");
    setDescription ("paths");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    const juce::File folder (settings.get<juce::String> (userPathKey, getDefaultUserFolder().getFullPathName()));
    // Registers the stored folder without moving files. This also fills the path label.
    setUserFolder (folder, false);

    userFolder.moveButton.onClick = [this]
    {
        moveUserFolder();
    };
    userFolder.defaultButton.onClick = [this]
    {
        resetUserFolder();
    };
    addAndMakeVisible (userFolder);
}

juce::File GUI_SettingsPaths::getDefaultUserFolder()
{
    return platform::Locations::commonDocuments().getChildFile ("Quelm").getChildFile ("User Content");
}

void GUI_SettingsPaths::showPath (const juce::File& folder)
{
    // Ends the path in exactly one slash: "/a/b" and "/a/b/" both show as "/a/b/", and the root
    // stays "/".
    userFolder.pathLabel.setText (folder.getFullPathName().trimCharactersAtEnd ("/") + "/", juce::dontSendNotification);
}

bool GUI_SettingsPaths::setUserFolder (const juce::File& folder, bool move)
{
    // Read before the call, as it is the only way to tell afterwards whether a failed change still
    // took effect.
    const auto before = productManager.getUserContentRoot();
    const auto result = productManager.setUserFolder (folder, move);

    if (result.failed())
        MainComponent::showErrorFor (this, result.getErrorMessage());

    // A failure may come after the root changed (a family's folder left
    // where it was, a record not saved): the new root is in use all the same.
    if (result.failed() && productManager.getUserContentRoot() == before)
        return false;

    // A move that the last run could not end decides the folder instead.
    currentFolder = productManager.getUserContentRoot();

    // At start-up the settings are written only if the product manager settled on another folder,
    // so a default that was merely used is not stored.
    if (move || currentFolder != folder)
    {
        settings.set (userPathKey, currentFolder.getFullPathName());
        settings.save();
    }

    showPath (currentFolder);
    return true;
}

void GUI_SettingsPaths::refreshPaths()
{
    showPath (currentFolder);
    // One row of 35 plus the 84 the box takes.
    setSize (getWidth(), 119);
}

void GUI_SettingsPaths::paint (juce::Graphics& g)
{
    GUI_SettingsFrame::drawSectionBox (g, *this, "File Locations");
}

void GUI_SettingsPaths::resized()
{
    userFolder.setBounds (GUI_SettingsFrame::getSectionContentArea (getLocalBounds()).removeFromTop (rowHeight));
}

void GUI_SettingsPaths::moveUserFolder()
{
    // The check and the chooser both answer through callbacks, so each looks the section up again
    // through the safe pointer and does nothing if it has been deleted.
    productManager.isAnyPluginRunning ([safeThis = juce::Component::SafePointer<GUI_SettingsPaths> (this)] (const juce::String& name, bool running)
        {
            auto* self = safeThis.getComponent();
            if (self == nullptr)
                return;

            if (running)
            {
                MainComponent::showErrorFor (self, name + " is currently running. Please exit your DAW before moving content.");
                return;
            }

            GUI_FolderChooser::choose ("Set user data folder", self->currentFolder,
                [safeThis] (const juce::File& chosen)
                {
                    if (auto* section = safeThis.getComponent())
                        section->useChosenFolder (chosen);
                });
        });
}

void GUI_SettingsPaths::useChosenFolder (juce::File chosen)
{
    if (chosen == juce::File())
        return;

    // A folder whose name holds "User Content" in any case is used as it is; otherwise a subfolder
    // is used, so "/Data" becomes "/Data/Quelm User Content" and the files do not mix with what is
    // there.
    if (! chosen.getFileName().containsIgnoreCase ("User Content"))
        chosen = chosen.getChildFile ("Quelm User Content");

    // Must be asked before the folder is made: it decides below whether a failed move may remove
    // the folder, and one that was already there has to stay.
    const bool existed = chosen.isDirectory();
    Quelm::SharedFolder::makeUserFolder (chosen);

    if (! chosen.isDirectory())
    {
        MainComponent::showErrorFor (this, "Can not create folder " + chosen.getFullPathName() + ".");
        return;
    }

    // A folder made for a move that did not happen is not left behind.
    if (! setUserFolder (chosen, true) && ! existed)
        Quelm::FileTree::removeEntry (chosen, ::geteuid());
}

void GUI_SettingsPaths::resetUserFolder()
{
    // Moves the files as well, and so writes the default path to the settings.
    setUserFolder (getDefaultUserFolder(), true);
}
