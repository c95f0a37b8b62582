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

    // A drive that went and came back between the open and the look left
    // the handle on the disk below.
    if (opened.isValid() && ! ProductManager::isStillAtItsPath (opened, why))
        return place;

    place.handle = std::move (opened);
    return place;
}

bool LibraryPlace::isStillInPlace (juce::String& why, bool* away) const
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
    bool detached = true;

    if (ProductManager::isLibraryDriveConnected (folder, &why))
    {
        const auto mountPoint = findHeldMountPoint();
        detached = mountPoint.isNotEmpty();
        why = detached ? "the drive of " + folder + " is not connected (" + mountPoint + " is not mounted)"
                       : folder + " was moved or replaced while it was in use";
    }

    if (away != nullptr)
        *away = detached;

    return false;
}

juce::String LibraryPlace::findHeldMountPoint() const
{
    // Up from the folder held, by descriptor, to a top that is its own
    // parent. While the folder's file system is mounted that top is the
    // root, wherever the folder was moved to; a drive detached lazily is a
    // top of its own. Named by the path the folder was held at.
    platform::Descriptor current (::fcntl (handle.get(), F_DUPFD_CLOEXEC, 0));
    auto path = juce::File (handle.getPath());
    juce::String mountPoint;
    struct stat here
    {
    };
    struct stat root
    {
    };

    if (! current.isValid() || ::fstat (current.get(), &here) != 0 || ::stat ("/", &root) != 0)
        return {};

    for (;;)
    {
        platform::Descriptor up (::openat (current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat above
        {
        };

        if (! up.isValid() || ::fstat (up.get(), &above) != 0)
            return {};

        if (above.st_dev == here.st_dev && above.st_ino == here.st_ino)
            break;

        // Where the folder's own file system begins.
        if (above.st_dev != here.st_dev && mountPoint.isEmpty())
            mountPoint = path.getFullPathName();

        current = std::move (up);
        here = above;
        path = path.getParentDirectory();
    }

    if (here.st_dev == root.st_dev && here.st_ino == root.st_ino)
        return {};

    return mountPoint.isNotEmpty() ? mountPoint : path.getFullPathName();
}
