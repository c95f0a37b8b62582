#include "products/ProductManager.h"

#include "platform/FolderHandle.h"
#include "platform/RaceSteps.h"
#include "products/ContentMigration.h"
#include "support/EntryName.h"
#include "support/FileSystemUtilities.h"
#include "support/FileTree.h"
#include "support/JsonFile.h"
#include "support/Logging.h"
#include "support/SharedFolder.h"
#include "support/TextUtilities.h"

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool isAtLeast (const juce::String& version, const char* threshold)
{
    return Quelm::compareVersions (threshold, version.toStdString()) >= 0;
}

/** Runs a migration unless its marker in the application's settings says it
        ran; sets the marker only when it did (whatever happened to single
        files), so that a migration refused today is tried at the next start. */
void runOnce (Quelm::JsonFile& settings, const juce::String& marker, const std::function<bool()>& migrate)
{
    if (settings.get<bool> (marker, false) || ! migrate())
        return;

    settings.set (marker, true);
    settings.save();
}

/** The maker's folder of the family in the shared folder for all users. */
juce::File sharedFamilyFolder (const juce::String& family)
{
    return Quelm::SharedFolder::getPath().getChildFile (family.toLowerCase());
}

/** A folder whose user files are to move, by descriptor; none when it is
        missing, or, with a line, when others could have put or swapped what
        it holds. */
platform::FolderHandle openMigrationSource (const juce::File& folder)
{
    juce::String why;
    auto handle = platform::FolderHandle::open (folder.getFullPathName(), ::geteuid(), &why);

    if (handle.keepsEntriesForTheirOwners())
        return handle;

    if (handle.isValid())
        why = "it can be changed by other users";

    if (Quelm::FileTree::isTaken (folder))
        Quelm::Logging::logMessage ("Not moving user files out of " + folder.getFullPathName() + ": " + why,
            Quelm::LogLevel::warning);

    return {};
}

/** A child of a recorded folder; none when nothing is recorded, so that no
        folder at the top of the disk is ever looked at. */
juce::File childOf (const juce::File& folder, const juce::String& name)
{
    return folder == juce::File() ? juce::File() : folder.getChildFile (name);
}

bool isUserFile (const juce::String& name, const juce::String& parent)
{
    static const juce::StringArray names { "bookmarks.csv", "favorites.csv", "likes.csv", "preferences.json",
        "user_tags.csv" };

    return names.contains (name, true) || parent.equalsIgnoreCase ("User presets") || parent.equalsIgnoreCase ("User samples");
}

/** Moves the user's own file to the relative path below the destination
        root, both reached by descriptor: nothing is moved into a folder that
        another user could fill or swap, nor through a link of theirs, and
        what arrives is writable by the user alone. */
void moveUserFile (const platform::FolderHandle& from, const platform::FolderHandle::Entry& entry, const juce::String& name,
    const platform::FolderHandle& root, const juce::String& relativePath)
{
    const auto destinationPath = root.getPath() + "/" + relativePath;

    // Anything else (another user's file, a link, a folder, a second name of
    // a file kept elsewhere) could make the user's folder hold what is not
    // the user's, or lead a copy out of it.
    if (! S_ISREG (entry.info.st_mode) || entry.info.st_uid != from.getUser() || entry.info.st_nlink != 1)
    {
        Quelm::Logging::logMessage ("Left " + from.getPath() + "/" + name + " where it is: it is not a file of the user's own",
            Quelm::LogLevel::warning);
        return;
    }

    Quelm::Logging::logMessage ("Attempting to move user file: " + from.getPath() + "/" + name + " to " + destinationPath,
        Quelm::LogLevel::info);

    juce::String why;
    const auto folderPath = relativePath.containsChar ('/') ? relativePath.upToLastOccurrenceOf ("/", false, false) : juce::String();
    const auto folder = folderPath.isEmpty() ? root.duplicate() : root.createFolder (folderPath, 0755, &why);

    if (folder.isValid() && ! folder.keepsEntriesForTheirOwners())
        why = "it can be changed by other users";

    if (! folder.keepsEntriesForTheirOwners())
    {
        Quelm::Logging::logMessage ("Could not create folder: " + root.getPath() + "/" + folderPath + ": " + why,
            Quelm::LogLevel::error);
        return;
    }

    if (const auto existing = folder.statOf (name))
    {
        if (S_ISREG (existing->st_mode) && existing->st_size > 0)
        {
            Quelm::Logging::logMessage ("Destination already exists with size " + juce::String ((juce::int64) existing->st_size)
                                            + " and date "
                                            + juce::Time ((juce::int64) existing->st_mtim.tv_sec * 1000).toString (true, true, true, false),
                Quelm::LogLevel::error);
            return;
        }

        if (S_ISREG (existing->st_mode) && folder.remove (name, &why))
            Quelm::Logging::logMessage ("Destination already exists but is 0 bytes, replacing", Quelm::LogLevel::info);
    }

    // As private as it was, but never writable by others where it arrives;
    // closed before the move, so it is never open there.
    if (const auto mode = (mode_t) (entry.info.st_mode & 07777);
        (mode & ~(mode_t) 0755) != 0 && ! from.setMode (name, mode & 0755, &why))
    {
        Quelm::Logging::logMessage ("Could not move file: " + from.getPath() + "/" + name + ": it stays open to others: " + why,
            Quelm::LogLevel::error);
        return;
    }

    platform::RaceSteps::reach ("migrate-before-move", from.getPath() + "/" + name);

    if (const auto result = Quelm::FileTree::moveWithoutReplacing (from, name, folder, name, &why);
        result != Quelm::FileTree::MoveResult::moved)
        Quelm::Logging::logMessage ("Could not move file: " + from.getPath() + "/" + name + " to " + destinationPath + ": "
                                        + (result == Quelm::FileTree::MoveResult::taken ? juce::String ("its name is taken") : why),
            Quelm::LogLevel::error);
}

/** The user files below the folder, walked by descriptor; a folder that
        others could have filled is left with a line. */
void moveUserFiles (const platform::FolderHandle& from, const platform::FolderHandle& root, const juce::String& relativePath)
{
    const auto parent = from.getPath().fromLastOccurrenceOf ("/", false, false);

    for (const auto& [entry, name] : Quelm::EntryName::listIn (from))
    {
        if (! S_ISDIR (entry.info.st_mode))
        {
            if (isUserFile (name, parent))
                moveUserFile (from, entry, name, root, relativePath + name);

            continue;
        }

        juce::String why;
        const auto folder = from.openFolder (name, &why);

        if (folder.keepsEntriesForTheirOwners())
            moveUserFiles (folder, root, relativePath + name + "/");
        else
            Quelm::Logging::logMessage ("Not moving user files out of " + from.getPath() + "/" + name + ": "
                                            + (folder.isValid() ? juce::String ("it can be changed by other users") : why),
                Quelm::LogLevel::warning);
    }
}
} // namespace

//==============================================================================
void ProductManager::migrateFxPresets (int productId)
{
    if (! hasProduct (productId))
        return;

    const auto& data = getProduct (productId).data;

    if (data.FAMILY == "PELORIN" && isAtLeast (data.VERSION, "5.3.0"))
        runOnce (settings, "/rename/" + data.FAMILY.toLowerCase(), [&]
            {
                const auto inLibrary = convertFxPresetFolder (getFxModuleCodes(), getFxModuleExtensions(),
                    childOf (getLibraryFolderSetting (data.FAMILY), "FX Presets"), {});
                const auto inUserFolder = convertFxPresetFolder (getFxModuleCodes(), getFxModuleExtensions(),
                    childOf (getUserFolderSetting (data.FAMILY), "User presets"), "FX Presets/");
                return inLibrary && inUserFolder;
            });
}

void ProductManager::migrateTranceGatePresets (int productId)
{
    if (! hasProduct (productId))
        return;

    const auto& data = getProduct (productId).data;

    if (data.FAMILY == "PELORIN" && isAtLeast (data.VERSION, "5.3.7"))
        runOnce (settings, "/rename_tg/" + data.FAMILY.toLowerCase(), [&]
            {
                const auto inLibrary = convertTranceGateFolder (childOf (getLibraryFolderSetting (data.FAMILY), "FX Presets"), {});
                const auto inUserFolder = convertTranceGateFolder (childOf (getUserFolderSetting (data.FAMILY), "User presets"),
                    "FX Presets/");
                return inLibrary && inUserFolder;
            });
}

void ProductManager::mergeContentFolders (int productId)
{
    if (! hasProduct (productId))
        return;

    const auto& data = getProduct (productId).data;

    if ((data.FAMILY == "PELORIN" && isAtLeast (data.VERSION, "4.5.5"))
        || (data.FAMILY == "BRENMAR" && isAtLeast (data.VERSION, "2.0.5")))
        runOnce (settings, "/merge/" + data.FAMILY.toLowerCase(), [&]
            {
                const auto inSharedFolder = mergeHashedSubfolders (sharedFamilyFolder (data.FAMILY));
                const auto userFolder = getUserFolderSetting (data.FAMILY);
                const auto inUserFolder = userFolder == juce::File() || mergeHashedSubfolders (userFolder);
                return inSharedFolder && inUserFolder;
            });
}

void ProductManager::moveUserContent (int productId)
{
    if (! hasProduct (productId))
        return;

    const auto& data = getProduct (productId).data;

    if (data.FAMILY != "PELORIN" || ! isAtLeast (data.VERSION, "4.5.0"))
        return;

    Quelm::Logging::logMessage ("Installing Pelorin 4.5.0 or later, moving user content to new folder", Quelm::LogLevel::info);

    const auto destinationRoot = childOf (getUserContentRoot(), "pelorin");

    if (destinationRoot == juce::File())
        return;

    // Files that another user could have put there are not the user's.
    const auto from = openMigrationSource (sharedFamilyFolder ("pelorin"));

    if (! from.isValid())
        return;

    juce::String why;
    const auto to = Quelm::SharedFolder::openUserFolder (destinationRoot, true, &why);

    if (! to.isValid())
    {
        Quelm::Logging::logMessage ("Not moving user content to " + destinationRoot.getFullPathName() + ": " + why,
            Quelm::LogLevel::warning);
        return;
    }

    moveUserFiles (from, to, {});
}

void ProductManager::moveOldUserData()
{
    static const juce::StringArray movedNames { "bookmarks.csv", "favorites.csv", "likes.csv", "preferences.json",
        "user_tags.csv" };

    for (auto* family : { "PELORIN", "BRENMAR" })
    {
        const auto newFolder = getUserFolderSetting (family);

        if (newFolder == juce::File() || Quelm::FileTree::isTaken (newFolder)
            || ! Quelm::isVolumePresent (newFolder.getFullPathName()))
            continue;

        const auto from = openMigrationSource (sharedFamilyFolder (family));

        if (! from.isValid())
            continue;

        juce::String why;
        const auto to = Quelm::SharedFolder::openUserFolder (newFolder, true, &why);

        if (! to.isValid())
        {
            Quelm::Logging::logMessage ("Not moving old user data to " + newFolder.getFullPathName() + ": " + why,
                Quelm::LogLevel::warning);
            continue;
        }

        for (const auto& [entry, name] : Quelm::EntryName::listIn (from))
            if (movedNames.contains (name))
                moveUserFile (from, entry, name, to, name);
    }
}

void ProductManager::updateFactoryPresetLists (int productId)
{
    if (! hasProduct (productId) || getProduct (productId).data.FAMILY != "PELORIN")
        return;

    const auto folder = childOf (getUserContentRoot(), "pelorin");

    if (folder == juce::File())
        return;

    updateFactoryPresetBookmarks (folder.getChildFile ("bookmarks.csv"));
    updateFactoryPresetLikes (folder.getChildFile ("likes.csv"));
}
