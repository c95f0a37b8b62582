#include "platform/InstanceLock.h"
#include "platform/Locations.h"
#include "platform/TrustRule.h"
#include "platform/UsersFolder.h"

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

bool InstanceLock::enter (juce::String* whyHomeRefused)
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

    // No link is followed and nothing waits: the lock file is ours to make,
    // never another's file, a pipe or a device.
    const int fd = ::openat (folder.get(), name.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat info
    {
    };

    if (fd < 0 || ::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid())
    {
        if (fd >= 0)
            ::close (fd);

        // Not another instance: an entry in the lock's way, which a start
        // cannot take for ever, is named with its owner.
        const auto entry = folder.statOf (name);

        if (entry.has_value() && whyHomeRefused != nullptr)
        {
            const auto where = (folder.getPath() + "/" + name).quoted() + " is ";
            const auto remedy = juce::String (", where the lock of Quelm Ardeno belongs; ");

            if (entry->st_uid != ::geteuid())
                *whyHomeRefused = where + "another user's (" + TrustRule::ownerNameOf (*entry) + ")" + remedy
                                  + "it must be removed by its owner or an administrator";
            else if (! S_ISREG (entry->st_mode))
                *whyHomeRefused = where + "not a plain file" + remedy + "remove it";
        }

        return false;
    }

    // flock belongs to the open file, so the lock goes with the process,
    // also when it crashes, and a second open in this process is refused too.
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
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
