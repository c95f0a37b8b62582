#include "platform/InstanceLock.h"
#include "platform/Locations.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform
{

InstanceLock::InstanceLock (const juce::String& lockName) : name (lockName)
{
}

InstanceLock::~InstanceLock()
{
    exit();
}

juce::File InstanceLock::getLockFile (const juce::String& lockName)
{
    return Locations::userLibrary().getChildFile ("Caches/com.juce.locks").getChildFile (lockName);
}

bool InstanceLock::enter()
{
    if (isHeld())
        return true;

    const auto file = getLockFile (name);
    file.getParentDirectory().createDirectory();

    // No link is followed: the lock file is ours to make, never another's file.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);

    if (fd < 0)
        return false;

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
