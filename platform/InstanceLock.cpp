#include "platform/InstanceLock.h"
#include "platform/Locations.h"
#include "platform/TrustRule.h"
#include "platform/UsersFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

namespace
{
    const char* const lockFolder = "Library/Caches/com.juce.locks";
} // namespace

InstanceLock::InstanceLock (const juce::String& lockName) : name (lockName)
{
}

InstanceLock::~InstanceLock()
{
    exit();
}

juce::File InstanceLock::getLockFile (const juce::String& lockName)
{
    return Locations::userHome().getChildFile (lockFolder).getChildFile (lockName);
}

bool InstanceLock::enter (juce::String* whyHomeRefused, juce::String* whyFailed)
{
    if (isHeld())
        return true;

    // Reached by descriptor through the user's own home: in a folder that
    // another user made, the lock would be theirs to hold or to remove.
    juce::String why;
    const auto folder = UsersFolder::openInHome (lockFolder, 0700, &why);

    if (! folder.isValid())
    {
        if (whyHomeRefused != nullptr)
            *whyHomeRefused = why;

        return false;
    }

    const auto lockPath = (folder.getPath() + "/" + name).quoted();
    const auto sayFailed = [&] (const juce::String& what, int error)
    {
        if (whyFailed != nullptr)
            *whyFailed = "the lock file " + lockPath + " cannot be " + what + ": " + juce::String (std::strerror (error));
    };

    // No link is followed and nothing waits: the lock file is ours to make,
    // never another's file, a pipe or a device.
    const int fd = ::openat (folder.get(), name.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    int error = fd < 0 ? errno : 0;
    struct stat info
    {
    };

    if (fd >= 0 && ::fstat (fd, &info) != 0)
        error = errno;

    if (error != 0 || ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid())
    {
        if (fd >= 0)
            ::close (fd);

        // Not another instance: an entry in the lock's way, which a start
        // cannot take for ever, is named with its owner.
        const auto entry = folder.statOf (name);

        const auto where = lockPath + " is ";
        const auto remedy = juce::String (", where the lock of Quelm Ardeno belongs; ");

        if (entry.has_value() && entry->st_uid != ::geteuid())
        {
            if (whyHomeRefused != nullptr)
                *whyHomeRefused = where + "another user's (" + TrustRule::ownerNameOf (*entry) + ")" + remedy
                                  + "it must be removed by its owner or an administrator";
        }
        else if (entry.has_value() && ! S_ISREG (entry->st_mode))
        {
            if (whyHomeRefused != nullptr)
                *whyHomeRefused = where + "not a plain file" + remedy + "remove it";
        }
        else
        {
            // Nothing in the way, so nobody holds it either: a read-only or
            // full file system, or a quota, says so rather than read as a
            // second instance. (No error: the entry was exchanged meanwhile.)
            sayFailed (entry.has_value() ? "opened" : "made", error != 0 ? error : EAGAIN);
        }

        return false;
    }

    // flock belongs to the open file, so the lock goes with the process,
    // also when it crashes, and a second open in this process is refused too.
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        // Only a holder answers EWOULDBLOCK; a file system without locks
        // (ENOLCK) keeps out no second instance and must say so.
        const int lockError = errno;
        ::close (fd);

        if (lockError != EWOULDBLOCK)
            sayFailed ("locked", lockError);

        return false;
    }

    descriptor = fd;
    return true;
}

void InstanceLock::exit()
{
    if (! isHeld())
        return;

    ::flock (descriptor, LOCK_UN);
    ::close (descriptor);
    descriptor = -1;
}

} // namespace platform
