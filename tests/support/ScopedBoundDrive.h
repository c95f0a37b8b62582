#pragma once

#include "tests/support/ScopedTmpfsMount.h"

#include <cerrno>
#include <sys/mount.h>
#include <utility>

namespace testing_support
{

/** A drive that can be unplugged and plugged back with what it holds: a
    tmpfs kept elsewhere, bound onto its mount point while plugged in. Only
    root may; elsewhere whyNot() says why. Unplugged with the object. */
class ScopedBoundDrive
{
public:
    ScopedBoundDrive (const juce::File& storeFolderToUse, const juce::File& mountPointToUse, const char* options = "size=256m")
        : storeFolder (storeFolderToUse), store (storeFolderToUse, options), mountPoint (mountPointToUse)
    {
        mountPoint.createDirectory();
    }

    ~ScopedBoundDrive() { unplug(); }

    juce::String whyNot() const { return store.isMounted() ? juce::String() : store.getError(); }

    bool plug()
    {
        plugged = plugged
                  || ::mount (storeFolder.getFullPathName().toRawUTF8(), mountPoint.getFullPathName().toRawUTF8(), nullptr,
                         MS_BIND, nullptr)
                         == 0;
        return plugged;
    }

    /** Unmounts it with the flags of umount2 (lazily by default); 0, or
        the errno of a refusal (EBUSY while something holds it). */
    int unplug (int flags = MNT_DETACH)
    {
        if (! plugged)
            return 0;

        if (::umount2 (mountPoint.getFullPathName().toRawUTF8(), flags) != 0)
            return errno;

        plugged = false;
        return 0;
    }

private:
    juce::File storeFolder;
    ScopedTmpfsMount store;
    juce::File mountPoint;
    bool plugged = false;

    JUCE_DECLARE_NON_COPYABLE (ScopedBoundDrive)
};

} // namespace testing_support
