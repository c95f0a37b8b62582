/*
 * Shows one row per content family with its folder and, below, one disk-space row per volume that
 * holds them. A row's buttons lead through a drive dialog, a folder chooser or the default folder
 * to applyFolder, which checks the destination and then has the controller move the content or
 * just change the setting. The section listens to the ProductManager: folder changes rebuild the
 * rows, product changes refresh the sizes. While it is off screen both are just marked stale, so
 * rebuildRowsIfStale must be called when it is shown.
 */
#include "app/views/GUI_SettingsFamilies.h"

#include "app/Controller.h"
#include "app/MainComponent.h"
#include "app/views/GUI_FolderChooser.h"
#include "app/views/GUI_SettingsFrame.h"
#include "app/views/Palette.h"
#include "platform/FileSystemInfo.h"
#include "platform/FolderHandle.h"
#include "platform/Locations.h"
#include "support/ElevatedOperations.h"
#include "support/ElevatedSession.h"
#include "support/FileTree.h"
#include "support/Logging.h"
#include "support/SystemQueries.h"
#include "support/TextUtilities.h"

#include <algorithm>
#include <map>
#include <sys/stat.h>

#include <unistd.h>

namespace
{
// rebuildRows counts 50 for a family row and 55 for a drive row, which is each height plus rowGap;
// change them together.
constexpr int familyRowHeight = 35;
constexpr int driveRowHeight = 40;
constexpr int rowGap = 15;
constexpr int drivesGap = 30;

juce::String withTrailingSeparator (const juce::File& folder)
{
    // Trimming first avoids a doubled separator, and the root, trimmed to nothing, still comes out
    // as "/".
    return folder.getFullPathName().trimCharactersAtEnd ("/") + "/";
}

juce::String freeText (const juce::File& path)
{
    // A volume whose space can't be read is shown with zero bytes free.
    const auto space = platform::FileSystemInfo::spaceOf (path);
    return Quelm::formatByteSize (space ? space->free : 0, 1000, 1, true);
}

/** Whether two paths lie on one volume; unknown counts as different. */
bool sameVolume (const juce::File& a, const juce::File& b)
{
    const auto volumeA = platform::FileSystemInfo::volumeOf (a), volumeB = platform::FileSystemInfo::volumeOf (b);
    return volumeA && volumeB && *volumeA == *volumeB;
}

bool isModifierDown (juce::ModifierKeys mods)
{
    return mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown();
}
} // namespace

//==============================================================================
GUI_SettingsFamilies::GUI_Family::GUI_Family (GUI_SettingsFamilies& ownerToUse, const juce::String& familyToUse)
    : owner (ownerToUse), family (familyToUse)
{
    nameLabel.setText (family + " Content Folder", juce::dontSendNotification);
    refresh();
    addAndMakeVisible (nameLabel);
    addAndMakeVisible (pathLabel);

    moveButton.onClick = [this]
    {
        startMove();
    };
    addAndMakeVisible (moveButton);

    defaultButton.onClick = [this]
    {
        // Holding Shift switches to the default folder without moving the content. resetFamilies
        // runs this same handler, so the key counts there too.
        changeFamilyPathLegacy (! juce::ModifierKeys::currentModifiers.isShiftDown(), true);
    };
    addAndMakeVisible (defaultButton);
    refresh();
}

// Shows the family's folder, in red with a reason when prepareContentFolder refuses it. An
// existing folder that is refused is reported as lacking write access, whatever the cause.
void GUI_SettingsFamilies::GUI_Family::refresh()
{
    const juce::File folder (owner.productManager.getContentFolder (family));

    if (ProductManager::prepareContentFolder (folder))
    {
        pathLabel.setColour (juce::Label::textColourId, color::headerText.withAlpha (0.4f));
        pathLabel.setText (withTrailingSeparator (folder), juce::dontSendNotification);
    }
    else
    {
        pathLabel.setColour (juce::Label::textColourId, juce::Colour (0xffff0000).withAlpha (0.7f));
        pathLabel.setText ((folder.isDirectory() ? "No write access: " : "Folder does not exist: ") + withTrailingSeparator (folder),
            juce::dontSendNotification);
    }
}

void GUI_SettingsFamilies::GUI_Family::resized()
{
    GUI_SettingsFrame::layoutFolderRow (getLocalBounds().removeFromTop (juce::jmin (getHeight(), familyRowHeight)), nameLabel,
        pathLabel, moveButton, defaultButton);
}

// Asks first whether the family's plug-in is running, and goes on from the answer. A plain click
// opens the drive dialog, provided more than one volume is mounted; a click with a modifier key
// opens the folder chooser.
void GUI_SettingsFamilies::GUI_Family::startMove()
{
    // The keys held at the click choose the way; the answer comes later, when
    // they may have been let go.
    const auto mods = juce::ModifierKeys::currentModifiers;

    // rebuildRows may delete this row before the answer arrives, hence the safe pointer.
    owner.productManager.isPluginRunning (family, [safeThis = juce::Component::SafePointer<GUI_Family> (this), mods] (bool running)
        {
            auto* self = safeThis.getComponent();
            if (self == nullptr)
                return;

            if (running)
            {
                Controller::showError (self, self->family + " is currently running. Please exit your DAW before moving content.");
                return;
            }

            // Shift, alone or with other keys, sets the folder and leaves the content where it is;
            // Ctrl, Alt or Command without Shift moves it.
            if (isModifierDown (mods))
                self->changeFamilyPathLegacy (! mods.isShiftDown(), false);
            else if (Quelm::getNumMountedVolumes() > 1)
                self->changeFamilyPathSimple();
            else
                Controller::showError (self, "Content can not be moved to another drive, no additional drives detected.");
        });
}

// Looks at the last part of the chosen path, ignoring case. For a family "Abc", "/X/my abc" is
// taken as it is, while "/X/Data" becomes "/X/Data/Abc library".
juce::File GUI_SettingsFamilies::GUI_Family::familyFolderIn (const juce::File& chosen) const
{
    // Made only once applyFolder's checks have taken it.
    return chosen.getFileName().containsIgnoreCase (family) ? chosen : chosen.getChildFile (family + " library");
}

// Lets the user pick a mounted volume and moves the family to a fixed place on it. Items are added
// in the order of volumes, so the index selected in the box is also the index into that list.
void GUI_SettingsFamilies::GUI_Family::changeFamilyPathSimple()
{
    auto& manager = owner.productManager;

    if (manager.getQueueSize() > 0)
        manager.cancelAllDownloads (false);

    auto dialog = std::make_shared<Quelm::ModalDialog> ("Move Content", "Select new drive for content:",
        juce::StringArray { "Cancel", "Move" });
    dialog->margins = { 120, 80, 36, 80 };
    dialog->setButtonHeight (35);
    dialog->buttonInset = 36;

    const juce::File current (manager.getContentFolder (family));
    const auto volumes = Quelm::getMountedVolumes();
    juce::StringArray items;
    int preselected = 0;

    for (size_t i = 0; i < volumes.size(); ++i)
    {
        const juce::File path (volumes[i].first);
        items.add (volumes[i].second + ": " + freeText (path) + " free");

        // A later match replaces an earlier one, so a volume mounted inside another is preselected
        // if it is listed after it. With no match the first entry stays selected.
        if (current.isAChildOf (path))
            preselected = (int) i;
    }

    auto* main = MainComponent::findParent (this);
    if (main == nullptr)
        return;

    if (auto* box = dialog->addComboBox ("drives", items, 270, 38))
        box->setSelectedItemIndex (preselected, juce::dontSendNotification);

    // The callback holds the dialog and its own copy of the volumes, so that the box can still be
    // read and its index still fits the list. Any result but 1 leaves the folder as it is.
    dialog->show (*main, [dialog, volumes, safeThis = juce::Component::SafePointer<GUI_Family> (this)] (int result)
        {
            auto* self = safeThis.getComponent();
            if (self == nullptr || result != 1)
                return;

            // The drive the user saw and chose, never whatever has its place
            // in the list now that drives may have come or gone.
            auto* box = dialog->findComboBox ("drives");
            const auto chosen = box != nullptr ? box->getSelectedItemIndex() : -1;

            // Also catches the -1 that stands for a missing box or no selection.
            if (! juce::isPositiveAndBelow (chosen, (int) volumes.size()))
                return;

            const auto& drive = volumes[(size_t) chosen];
            const auto volumesNow = Quelm::getMountedVolumes();

            // Both path and name must match, so another drive mounted at the same path under a
            // different name is refused.
            if (std::find (volumesNow.begin(), volumesNow.end(), drive) == volumesNow.end())
                return Controller::showError (self, "The drive " + drive.second + " is no longer connected.");

            // The first entry leads to the shared presets folder, the others to "Quelm" at the top
            // of the volume. A family "Abc" sent to "/Volumes/Data" thus ends in
            // "/Volumes/Data/Quelm/Abc library".
            const auto destination = chosen == 0 ? platform::Locations::system ("/Library/Audio/Presets/Quelm")
                                                 : juce::File (drive.first).getChildFile ("Quelm");
            self->applyFolder (true, self->familyFolderIn (destination));
        });
}

// Changes the folder to the default one or to one picked in a chooser. With move false the content
// stays where it is and just the setting changes.
void GUI_SettingsFamilies::GUI_Family::changeFamilyPathLegacy (bool move, bool useDefault)
{
    auto& manager = owner.productManager;

    if (manager.getQueueSize() > 0)
        manager.cancelAllDownloads (false);

    const juce::File current (manager.getContentFolder (family));

    if (useDefault)
    {
        const auto destination = manager.getDefaultLibraryFolder (family, false);
        Quelm::Logging::logMessage ("Requesting admin access to create: " + destination.getFullPathName(), Quelm::LogLevel::warning);

        // The elevated step has to come before applyFolder, whose checks need the default folder
        // to be there and writable. Those checks also decide whether the change goes ahead.
        ElevatedOperations operations;
        ProductManager::addLibraryToMake (operations, destination);
        operations.execute (ElevatedSession::getInstance());

        applyFolder (move, destination);
        return;
    }

    GUI_FolderChooser::choose ((move ? "Move library folder for " : "Set library folder for ") + family, current.getParentDirectory(),
        [move, safeThis = juce::Component::SafePointer<GUI_Family> (this)] (const juce::File& chosen)
        {
            auto* self = safeThis.getComponent();
            // The row may be gone by the time the chooser closes, and an empty path means there is
            // nothing to apply.
            if (self == nullptr || chosen == juce::File())
                return;

            self->applyFolder (move, self->familyFolderIn (chosen));
        });
}

// Checks the destination, creates it if needed and hands it to the controller. The checks on
// paths, space and location come before anything is made on disk, so a refusal there has nothing
// to undo; from then on a refusal has to call removeMade.
void GUI_SettingsFamilies::GUI_Family::applyFolder (bool move, juce::File destination)
{
    auto& manager = owner.productManager;
    const juce::File current (manager.getContentFolder (family));
    bool moving = false;

    const auto fail = [this] (const juce::String& text)
    {
        Controller::showError (this, text);
    };

    // A move needs an existing source folder that carries the family's name. Otherwise, even with
    // move true, just the setting is changed, so that a general folder is not moved along with
    // whatever else it holds.
    if (current.isDirectory() && current.getFileName().containsIgnoreCase (family) && move)
    {
        if (destination == current)
            return fail ("Content folder is already in this location.");

        if (destination.isAChildOf (current))
            return fail ("Destination folder can not be inside source folder.");

        // Moving a folder into itself from above would take the destination along.
        if (current.isAChildOf (destination))
            return fail ("Destination folder can not contain the source folder.");

        // On one volume a move needs no room; another must hold the family.
        if (! sameVolume (current, destination))
        {
            const auto space = platform::FileSystemInfo::spaceOf (destination);
            // Unknown free space is refused like too little; exactly as much as the content takes
            // is enough.
            if (! space || space->free < getFolderSize (current))
                return fail ("The destination drive does not have enough free space for the content folder.");
        }

        moving = true;
    }

    if (destination == juce::File())
        return;

    if (isUnsuitableLocation (destination))
        return fail ("Unable to set library to: '" + destination.getFullPathName() + "'. Not a suitable location for content.");

    // A folder made here for a destination that is then refused goes again.
    auto made = destination;

    // Finds the topmost folder that has to be made. For "/A/B/C" where just "/A" exists, made
    // climbs from C to B and stops, as B's parent exists. The second condition ends the climb at
    // the root, which is its own parent.
    while (! made.getParentDirectory().exists() && made.getParentDirectory() != made)
        made = made.getParentDirectory();

    // An empty made means there is nothing to take back: either the destination was there before,
    // or it could not be created, which the check by prepareContentFolder then has to report.
    if (made.exists() || ! platform::FolderHandle::create (destination.getFullPathName(), 0755, ::geteuid()).isValid())
        made = juce::File();

    // Undoes the creation from the inside out: for "/A/B/C" with made at B, C goes first, then B,
    // and A stays. The climb ends early at a folder that can't be removed.
    const auto removeMade = [&destination, &made]
    {
        if (made == juce::File())
            return;

        // The empty content folders its check made in it go first.
        const auto inside = platform::FolderHandle::open (destination.getFullPathName(), ::geteuid());

        // Entries that are not directories, or not content subfolders by the manager's rule, are
        // left alone.
        for (const auto& entry : inside.list())
            if (const auto name = juce::String::fromUTF8 (entry.name.c_str());
                S_ISDIR (entry.info.st_mode) && ProductManager::isContentSubfolderOf (destination, destination.getChildFile (name)))
                inside.remove (name);

        // Never through a link another user put in place of a folder made here.
        for (auto folder = destination; Quelm::FileTree::removeEntry (folder, ::geteuid()) && folder != made;)
            folder = folder.getParentDirectory();
    };

    if (! ProductManager::prepareContentFolder (destination))
    {
        removeMade();
        return fail ("Unable to set library to: '" + destination.getFullPathName() + "'. Unable to write to folder.");
    }

    // A move is handed over to the controller with the destination already prepared. A plain
    // change of setting returns its result here, and if it fails, the folders just made are
    // removed before the error is shown.
    if (moving)
    {
        owner.controller.moveContentFolder (family, destination.getFullPathName());
    }
    else if (const auto result = owner.controller.setLibraryFolder (family, destination.getFullPathName()); result.failed())
    {
        removeMade();
        fail (result.getErrorMessage());
    }
}

//==============================================================================
GUI_SettingsFamilies::GUI_Drive::GUI_Drive (GUI_SettingsFamilies& ownerToUse) : owner (ownerToUse)
{
    addAndMakeVisible (diskSpace);
}

void GUI_SettingsFamilies::GUI_Drive::resized()
{
    diskSpace.setBounds (getLocalBounds());
}

// Adds a family to this volume's row. The first one decides which folder the disk display is set
// to, so the caller must pass families of the same volume. The name is kept because updateSegments
// goes through families to refresh the sizes.
void GUI_SettingsFamilies::GUI_Drive::addFamily (const juce::String& family)
{
    if (families.isEmpty())
        diskSpace.setFolder (juce::File (owner.productManager.getContentFolder (family)));

    diskSpace.setSegment (family, owner.productManager.getFamilySize (family));
    families.add (family);
}

//==============================================================================
GUI_SettingsFamilies::GUI_SettingsFamilies (Controller& controllerToUse, ProductManager& productManagerToUse)
    : controller (controllerToUse), productManager (productManagerToUse)
{
    setTitle ("families");
    setDescription ("families");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    productManager.addListener (this);
}

GUI_SettingsFamilies::~GUI_SettingsFamilies()
{
    // The listener goes before the rows, since a notification would rebuild or walk them.
    productManager.removeListener (this);
    clearRows();
}

void GUI_SettingsFamilies::clearRows()
{
    while (! driveRows.isEmpty())
        driveRows.removeLast();
    while (! familyRows.isEmpty())
        familyRows.removeLast();
}

// Builds all rows afresh, leaving out families without content. Both stale flags can be cleared,
// as new rows read the current folders and sizes.
void GUI_SettingsFamilies::rebuildRows()
{
    rowsStale = false;
    segmentsStale = false;
    clearRows();

    // Volumes told apart by device: Linux volumes have no label to go by.
    std::map<juce::uint64, GUI_Drive*> drives;

    for (auto& family : productManager.getFamilies())
    {
        if (! productManager.familyHasContent (family))
            continue;

        addAndMakeVisible (familyRows.add (new GUI_Family (*this, family)));

        // The folder set by the user comes first; the content folder stands in when none is set.
        auto folder = productManager.getLibraryFolderSetting (family);
        if (folder == juce::File())
            folder = juce::File (productManager.getContentFolder (family));

        // Folders whose volume is unknown share the key 0 and so end up in one drive row, whereas
        // sameVolume treats them as different.
        const auto key = platform::FileSystemInfo::volumeOf (folder).value_or (0);

        if (auto found = drives.find (key); found != drives.end())
        {
            found->second->addFamily (family);
        }
        else
        {
            auto* drive = driveRows.add (new GUI_Drive (*this));
            drive->addFamily (family);
            drives[key] = drive;
            addAndMakeVisible (drive);
        }
    }

    // Three families on two drives give 150 + 110 + 99 = 359. resized is called by hand because
    // setSize does not call it when the size stays the same, and the new rows would then have no
    // bounds.
    setSize (getWidth(), 50 * familyRows.size() + 55 * driveRows.size() + 99);
    resized();
}

// Runs the default button's handler for each named family that has a row, so rebuildRows must have
// run before; names without a row are passed over.
void GUI_SettingsFamilies::resetFamilies (const juce::StringArray& names)
{
    for (auto& name : names)
        for (int i = familyRows.size(); --i >= 0;)
            if (auto* row = familyRows[i]; row != nullptr && row->family == name)
                row->defaultButton.onClick();
}

void GUI_SettingsFamilies::paint (juce::Graphics& g)
{
    GUI_SettingsFrame::drawSectionBox (g, *this, "Content Locations");
}

void GUI_SettingsFamilies::resized()
{
    auto area = GUI_SettingsFrame::getSectionContentArea (getLocalBounds());

    GUI_SettingsFrame::stackRows (area, juce::Array<GUI_Family*> (familyRows.begin(), familyRows.size()), familyRowHeight, rowGap);

    // The wider gap is taken just when drive rows follow, and never more than the height left.
    if (! driveRows.isEmpty())
        area.removeFromTop (juce::jmin (drivesGap, area.getHeight()));

    GUI_SettingsFrame::stackRows (area, juce::Array<GUI_Drive*> (driveRows.begin(), driveRows.size()), driveRowHeight, rowGap);
}

void GUI_SettingsFamilies::familyChanged (const juce::String&)
{
    rowsChanged();
}

void GUI_SettingsFamilies::foldersChanged()
{
    rowsChanged();
}

// Rebuilds at once while on screen; otherwise leaves it to the next rebuildRowsIfStale.
void GUI_SettingsFamilies::rowsChanged()
{
    if (isShowing())
        rebuildRows();
    else
        rowsStale = true;
}

void GUI_SettingsFamilies::rebuildRowsIfStale()
{
    // One branch is enough, since a rebuild reads the sizes as well.
    if (rowsStale)
        rebuildRows();
    else if (segmentsStale)
        updateSegments();
}

// The product id is not needed: whichever product changes, the sizes of all listed families are
// read again.
void GUI_SettingsFamilies::stateUpdated (int)
{
    updateSegments();
}

void GUI_SettingsFamilies::fileListUpdated (int)
{
    updateSegments();
}

void GUI_SettingsFamilies::progressUpdated (int)
{
    updateSegments();
}

void GUI_SettingsFamilies::updateSegments()
{
    // Each family's size is summed over the catalogue: only a section on
    // screen follows every change of an install.
    segmentsStale = ! isShowing();

    if (segmentsStale)
        return;

    for (auto* drive : driveRows)
        for (auto& family : drive->families)
            drive->diskSpace.setSegment (family, productManager.getFamilySize (family));
}

// Tells whether a folder is too general or too short-lived to hold a library. applyFolder asks
// this before it creates anything.
bool GUI_SettingsFamilies::isUnsuitableLocation (const juce::File& destination)
{
    using platform::Locations;
    const auto home = Locations::userHome();

    // These are refused with everything below them, so a folder on the desktop is no better than
    // the desktop itself.
    for (auto& folder : { Locations::userDesktop(), Locations::temporaryFolder(), Locations::system ("/Applications") })
        if (destination == folder || destination.isAChildOf (folder))
            return true;

    // Here just the folder itself is refused: "Music" in the home folder is turned down, but
    // "Music/Abc library" passes.
    for (auto& folder : { home, home.getChildFile ("Music"), home.getChildFile ("Documents"), home.getChildFile ("Movies"),
             Locations::userDesktop(), home.getChildFile ("Pictures"), Locations::commonDocuments(), Locations::system ("/Library"),
             Locations::system ("/"), juce::File ("/") })
        if (destination == folder)
            return true;

    // The top of a mounted volume is refused too: "/Volumes/Data" is turned down,
    // "/Volumes/Data/Quelm" is not.
    return destination.getParentDirectory() == Locations::system ("/Volumes");
}
