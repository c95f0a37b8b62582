#include "products/LibraryPlace.h"

#include "platform/DrivePresence.h"
#include "products/ProductManager.h"

#include <sys/stat.h>
#include <unistd.h>

LibraryPlace LibraryPlace::hold (const juce::String& placeholder, const juce::String& folder, bool make, juce::String& why,
    bool& away)
{
    LibraryPlace place;
    away = false;

    // Made only where its drive is connected (makeContentFolder judges that).
    if (struct stat info; make && ::lstat (folder.toRawUTF8(), &info) != 0
                          && ! ProductManager::makeContentFolder (placeholder, juce::File (folder)))
    {
        away = ! ProductManager::isLibraryDriveConnected (folder, &why);

        if (! away)
            why = "the folder " + folder + " could not be made";

        return place;
    }

    auto opened = platform::FolderHandle::open (folder, ::geteuid(), &why);

    // Judged once held: a drive unmounted before the open left the handle
    // on the disk below; from here on it cannot be unmounted unnoticed.
    if (juce::String driveLine; ! ProductManager::isLibraryDriveConnected (folder, &driveLine))
    {
        away = true;
        why = driveLine;
        return place;
    }

    if (opened.isValid())
    {
        place.handle = std::move (opened);
        place.mountPoint = platform::DrivePresence::mountPointOf (juce::File (folder));
    }

    return place;
}

bool LibraryPlace::isStillInPlace (juce::String& why) const
{
    const auto& folder = handle.getPath();
    const auto held = handle.status();
    struct stat named
    {
    };

    // Its path still leads to the folder held, which was on a connected
    // drive: that drive is still mounted there.
    if (::stat (folder.toRawUTF8(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        return true;

    // Detached under the job (unmounted lazily) or moved away: what the job
    // wrote is not at the library's place.
    if (ProductManager::isLibraryDriveConnected (folder, &why))
        why = mountPoint.isNotEmpty() ? "the drive of " + folder + " is not connected (" + mountPoint + " is not mounted)"
                                      : folder + " was moved or replaced while it was in use";
    return false;
}
