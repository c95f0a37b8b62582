#include "products/ProductManager.h"

#include "products/CleanupPelorinContentJob.h"
#include "support/FileTree.h"
#include "support/JsonFile.h"
#include "support/Logging.h"

#include <utility>

namespace
{
void moveFile (const juce::File& source, const juce::File& destination)
{
    destination.getParentDirectory().createDirectory();
    Quelm::FileTree::move (source, destination);
}

/** Every file of the old folder goes below the new one; an identical file
        there makes the old one redundant, a different one keeps both. */
void moveUserFiles (const juce::File& oldFolder, const juce::File& newFolder)
{
    juce::Array<juce::File> files;

    for (const auto& entry : juce::RangedDirectoryIterator (oldFolder, true, "*", juce::File::findFiles,
             juce::File::FollowSymlinks::no))
        files.add (entry.getFile());

    for (const auto& file : files)
    {
        const auto destination = newFolder.getChildFile (file.getRelativePathFrom (oldFolder));

        if (destination.existsAsFile() && isSameFileContent (file, destination))
            file.deleteFile();
        else if (destination.existsAsFile())
            moveFile (file, destination.getNonexistentSibling (true));
        else
            moveFile (file, destination);
    }
}

/** Removes the system's litter from the folder, then the folder when that
        left it empty. */
void removeIfEmptied (const juce::File& folder)
{
    for (const auto& child : folder.findChildFiles (juce::File::findFiles, false))
        if (child.getFileName().equalsIgnoreCase (".DS_Store") || child.getFileName().equalsIgnoreCase ("thumbs.db"))
            child.deleteFile();

    folder.deleteFile();
}

/** Removes the folders below the old root that the move emptied, inner ones first, then the root. */
void clearEmptiedFolders (const juce::File& oldRoot)
{
    juce::Array<juce::File> folders;

    for (const auto& entry : juce::RangedDirectoryIterator (oldRoot, true, "*", juce::File::findDirectories,
             juce::File::FollowSymlinks::no))
        folders.add (entry.getFile());

    for (int i = folders.size(); --i >= 0;)
        removeIfEmptied (folders.getReference (i));

    removeIfEmptied (oldRoot);
}
} // namespace

void ProductManager::setUserFolder (const juce::File& root, bool moveContent)
{
    Quelm::Logging::logMessage ("User folder: " + root.getFullPathName(), Quelm::LogLevel::info);

    juce::File previousRoot;

    {
        const juce::ScopedLock sl (userContentRootLock);
        previousRoot = std::exchange (userContentRoot, root);
    }

    // Without a root, a family's folder would be a folder at the top of the disk.
    if (root == juce::File())
        return;

    for (const auto& family : families)
    {
        const auto settingsFile = getFamilySettingsFile (family);
        juce::String oldPath;

        {
            const juce::ScopedLock sl (getFamilySettingsLock());
            oldPath = Quelm::JsonFile (settingsFile).get<juce::String> ("/user_folder", {});
        }

        const auto newFolder = root.getChildFile (family.toLowerCase());

        // As macOS compares paths: ignoring case.
        if (oldPath.equalsIgnoreCase (newFolder.getFullPathName()))
            continue;

        if (moveContent && juce::File::isAbsolutePath (oldPath))
        {
            const juce::File oldFolder (oldPath);
            moveUserFiles (oldFolder, newFolder);

            // Only the root this run had, never a folder that merely held a
            // family's folder (the user's documents, say), the home, a volume
            // or a folder that holds the new root.
            const auto oldRoot = oldFolder.getParentDirectory();

            if (oldRoot.getFullPathName().equalsIgnoreCase (previousRoot.getFullPathName())
                && ! isProtectedFolder (oldRoot, root))
                clearEmptiedFolders (oldRoot);
        }

        newFolder.createDirectory();

        const juce::ScopedLock sl (getFamilySettingsLock());
        Quelm::JsonFile familySettings (settingsFile);
        familySettings.set ("/user_folder", newFolder.getFullPathName());
        familySettings.save();
    }
}
