#include "products/ProductManager.h"

#include "platform/Locations.h"
#include "products/ContentMigration.h"
#include "support/FileTree.h"
#include "support/JsonFile.h"
#include "support/Logging.h"
#include "support/TextUtilities.h"

#include <functional>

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

bool isUserFile (const juce::File& file)
{
    static const juce::StringArray names { "bookmarks.csv", "favorites.csv", "likes.csv", "preferences.json",
        "user_tags.csv" };
    const auto parent = file.getParentDirectory().getFileName();

    return names.contains (file.getFileName(), true) || parent.equalsIgnoreCase ("User presets")
           || parent.equalsIgnoreCase ("User samples");
}

void moveUserFile (const juce::File& file, const juce::File& destination)
{
    Quelm::Logging::logMessage ("Attempting to move user file: " + file.getFullPathName() + " to "
                                    + destination.getFullPathName(),
        Quelm::LogLevel::info);

    const auto parent = destination.getParentDirectory();

    if (parent.createDirectory().failed())
    {
        Quelm::Logging::logMessage ("Could not create folder: " + parent.getFullPathName(), Quelm::LogLevel::error);
        return;
    }

    if (destination.existsAsFile())
    {
        if (destination.getSize() > 0)
        {
            Quelm::Logging::logMessage ("Destination already exists with size " + juce::String (destination.getSize())
                                            + " and date " + destination.getLastModificationTime().toString (true, true, true, false),
                Quelm::LogLevel::error);
            return;
        }

        destination.deleteFile();
        Quelm::Logging::logMessage ("Destination already exists but is 0 bytes, replacing", Quelm::LogLevel::info);
    }

    if (! Quelm::FileTree::move (file, destination))
        Quelm::Logging::logMessage ("Could not move file: " + file.getFullPathName() + " to " + destination.getFullPathName(),
            Quelm::LogLevel::error);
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

    juce::Array<juce::File> files;

    for (const auto& entry : juce::RangedDirectoryIterator (source, true, "*", juce::File::findFiles,
             juce::File::FollowSymlinks::no))
        if (isUserFile (entry.getFile()))
            files.add (entry.getFile());

    for (const auto& file : files)
        moveUserFile (file, destinationRoot.getChildFile (file.getRelativePathFrom (source)));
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
