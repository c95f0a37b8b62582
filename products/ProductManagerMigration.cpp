#include "products/ProductManager.h"

#include "platform/FolderHandle.h"
#include "platform/Locations.h"
#include "products/ContentMigration.h"
#include "support/FileTree.h"
#include "support/JsonFile.h"
#include "support/Logging.h"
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
        ran; sets the marker afterwards, whatever happened to single files. */
void runOnce (Quelm::JsonFile& settings, const juce::String& marker, const std::function<void()>& migrate)
{
    if (settings.get<bool> (marker, false))
        return;

    migrate();
    settings.set (marker, true);
    settings.save();
}

/** The maker's folder of the family in the shared folder for all users. */
juce::File sharedFamilyFolder (const juce::String& family)
{
    return platform::Locations::commonDocuments().getChildFile ("Quelm").getChildFile (family.toLowerCase());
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

/** Moves the file at the name to the relative path below the destination
        root, both reached by descriptor: nothing is moved into a folder that
        others could change or through a link of theirs. */
void moveUserFile (const platform::FolderHandle& from, const juce::String& name, const platform::FolderHandle& root,
    const juce::String& relativePath)
{
    const auto destinationPath = root.getPath() + "/" + relativePath;
    Quelm::Logging::logMessage ("Attempting to move user file: " + from.getPath() + "/" + name + " to " + destinationPath,
        Quelm::LogLevel::info);

    juce::String why;
    const auto folderPath = relativePath.containsChar ('/') ? relativePath.upToLastOccurrenceOf ("/", false, false) : juce::String();
    const auto folder = folderPath.isEmpty() ? root.duplicate() : root.createFolder (folderPath, 0755, &why);

    if (folder.isValid() && ! folder.isTrusted())
        why = "it can be changed by other users";

    if (! folder.isTrusted())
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

    for (const auto& entry : from.list())
    {
        const auto name = juce::String::fromUTF8 (entry.name.c_str());

        if (! S_ISDIR (entry.info.st_mode))
        {
            if (isUserFile (name, parent))
                moveUserFile (from, name, root, relativePath + name);

            continue;
        }

        juce::String why;
        const auto folder = from.openFolder (name, &why);

        if (folder.isTrusted())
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
                convertFxPresetFolder (getFxModuleCodes(), getFxModuleExtensions(),
                    childOf (getLibraryFolderSetting (data.FAMILY), "FX Presets"), {});
                convertFxPresetFolder (getFxModuleCodes(), getFxModuleExtensions(),
                    childOf (getUserFolderSetting (data.FAMILY), "User presets"), "FX Presets/");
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
                convertTranceGateFolder (childOf (getLibraryFolderSetting (data.FAMILY), "FX Presets"), {});
                convertTranceGateFolder (childOf (getUserFolderSetting (data.FAMILY), "User presets"), "FX Presets/");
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
                mergeHashedSubfolders (sharedFamilyFolder (data.FAMILY));

                if (const auto userFolder = getUserFolderSetting (data.FAMILY); userFolder != juce::File())
                    mergeHashedSubfolders (userFolder);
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

    const auto source = sharedFamilyFolder ("pelorin");
    const auto destinationRoot = childOf (getUserContentRoot(), "pelorin");

    if (destinationRoot == juce::File() || ! source.isDirectory())
        return;

    juce::String why;
    const auto from = platform::FolderHandle::open (source.getFullPathName(), ::geteuid(), &why);
    const auto to = from.isTrusted() ? platform::FolderHandle::create (destinationRoot.getFullPathName(), 0755, ::geteuid(), &why)
                                     : platform::FolderHandle();

    // Files that another user could have put there are not the user's.
    if (from.isValid() && ! from.isTrusted())
        why = source.getFullPathName() + " can be changed by other users";
    else if (to.isValid() && ! to.isTrusted())
        why = destinationRoot.getFullPathName() + " can be changed by other users";

    if (! to.isTrusted())
    {
        Quelm::Logging::logMessage ("Not moving user content to " + destinationRoot.getFullPathName() + ": " + why,
            Quelm::LogLevel::warning);
        return;
    }

    moveUserFiles (from, to, {});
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
