#include "products/LibraryPlace.h"

#include "platform/Descriptor.h"
#include "products/ProductManager.h"

#include <fcntl.h>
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

    place.handle = std::move (opened);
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
    {
        const auto mountPoint = findHeldMountPoint();
        why = mountPoint.isNotEmpty() ? "the drive of " + folder + " is not connected (" + mountPoint + " is not mounted)"
                                      : folder + " was moved or replaced while it was in use";
    }

    return false;
}

juce::String LibraryPlace::findHeldMountPoint() const
{
    // Up from the folder held, by descriptor, to the top of its file
    // system: another device above, or, for a drive detached lazily, a top
    // that is its own parent. Named by the path the folder was held at.
    platform::Descriptor current (::fcntl (handle.get(), F_DUPFD_CLOEXEC, 0));
    auto path = juce::File (handle.getPath());
    struct stat here
    {
    };

    if (! current.isValid() || ::fstat (current.get(), &here) != 0)
        return {};

    while (path != path.getParentDirectory())
    {
        platform::Descriptor up (::openat (current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat above
        {
        };

        if (! up.isValid() || ::fstat (up.get(), &above) != 0)
            return {};

        if (above.st_dev != here.st_dev || (above.st_ino == here.st_ino))
            return path.getFullPathName();

        current = std::move (up);
        here = above;
        path = path.getParentDirectory();
    }

    // The start-up disk's own top.
    return {};
}
