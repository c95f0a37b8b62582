/*
 * Keeps one folder handle and hands out duplicates of it, comparing device and inode numbers to
 * tell whether the path still leads there.
 */
#include "products/ArrivalFolder.h"

#include <sys/stat.h>
#include <unistd.h>

platform::FolderHandle ArrivalFolder::open (const juce::String& path, mode_t mode, juce::String& whyNot)
{
    struct stat kept
    {
    };
    struct stat named
    {
    };

    // A match returns before mode and whyNot are used, so both count only for a fresh walk.
    if (path == lastPath && lastFolder.isValid() && ::fstat (lastFolder.get(), &kept) == 0
        && ::stat (path.toRawUTF8(), &named) == 0 && named.st_dev == kept.st_dev && named.st_ino == kept.st_ino)
        return lastFolder.duplicate();

    lastFolder = platform::FolderHandle::create (path, mode, ::geteuid(), &whyNot);
    lastPath = lastFolder.isValid() ? path : juce::String();
    return lastFolder.duplicate();
}

void ArrivalFolder::release()
{
    lastFolder = {};
    lastPath.clear();
}
