#include "products/ProductManager.h"

#include "platform/FolderHandle.h"
#include "products/MoveContentFolderJob.h"
#include "products/VerifyContentFolderJob.h"
#include "support/ElevatedOperations.h"
#include "support/ElevatedSession.h"
#include "support/JsonFile.h"
#include "support/Logging.h"
#include "support/SystemQueries.h"

#include <sys/stat.h>
#include <unistd.h>

void ProductManager::moveContentFolder (const juce::String& family, const juce::File& target)
{
    const auto refusal = MoveContentFolderJob::getRefusal (getLibraryFolderSetting (family), target);

    if (refusal.isNotEmpty())
    {
        Quelm::Logging::logMessage ("Not moving the content of " + family + " to " + target.getFullPathName().quoted()
                                        + ": " + refusal,
            Quelm::LogLevel::error);
        sendError (refusal);
        return;
    }

    // Made below the empty mount point of a drive that is away, the target
    // would be filled on the disk underneath and hidden once the drive is back.
    if (juce::String why; ! isLibraryDriveConnected (target.getFullPathName(), &why))
    {
        Quelm::Logging::logMessage ("Not moving the content of " + family + " to " + target.getFullPathName().quoted()
                                        + ": " + why,
            Quelm::LogLevel::error);
        sendError ("Unable to move content to: '" + target.getFullPathName() + "': " + why
                   + ". Connect the drive, then try again.");
        return;
    }

    // Once the content has moved, only its record tells where it went.
    if (const bool own = usesOwnLibraryChoice (family, settings); own ? ! settings.save() : ! familySettingsCanBeSaved (family))
    {
        sendError ("Unable to move content to: '" + target.getFullPathName() + "'. The settings file "
                   + (own ? settings.getFile() : getFamilySettingsFile (family)).getFullPathName() + " could not be saved.");
        return;
    }

    // A new folder that the user may make needs nobody's rights; made by
    // descriptor, never through another user's link, whatever the umask.
    if (! target.exists())
        platform::FolderHandle::create (target.getFullPathName(), 0755, ::geteuid());

    if (! prepareContentFolder (target))
    {
        Quelm::Logging::logMessage ("Requesting admin access to move content", Quelm::LogLevel::warning);

        ElevatedOperations operations;
        addLibraryToMake (operations, target);
        operations.execute (ElevatedSession::getInstance());

        listeners.call ([] (Listener& l)
            {
                l.foldersChanged();
            });

        if (! target.isDirectory())
        {
            sendError ("Library folder not found: \n" + target.getFullPathName());
            return;
        }

        if (! prepareContentFolder (target))
        {
            sendError ("No write access to library folder: \n" + target.getFullPathName());
            return;
        }
    }

    // The move runs alone: nothing may read or write the folder meanwhile.
    stopAll();
    poolA.addJob (new MoveContentFolderJob (*this, family, target, getUserContentRoot()), true);
}

bool ProductManager::verifyContentFolders()
{
    ElevatedOperations operations;
    bool missing = false;

    for (const auto& [placeholder, path] : placeholders)
    {
        if (! isCheckedContentFolder (path))
            continue;

        const juce::File folder (path);

        // Neither made nor asked for with more rights: the check of the
        // folders before an install says whose it is.
        if (isAnotherUsersLibraryToMake (placeholder, folder))
            continue;

        if (! makeContentFolder (placeholder, folder) || ! folder.isDirectory() || ! Quelm::isFolderWritable (folder))
        {
            if (isLibraryPlaceholder (placeholder))
                addLibraryToMake (operations, folder);
            else
                operations.createDirectory (path);

            // One that is there, another user's for one, is not missing: say what is wrong with it.
            struct stat info
            {
            };
            Quelm::Logging::logMessage ("Content folder " + path
                                            + (::lstat (path.toRawUTF8(), &info) == 0 ? describeUnwritableFolder (folder, {})
                                                                                      : juce::String (" missing")),
                Quelm::LogLevel::error);
            missing = true;
        }
    }

    if (missing)
        poolA.addJob (new VerifyContentFolderJob (*this, std::move (operations), placeholders), true);

    return ! missing;
}
