#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace testing_support
{

/** A small tmpfs mounted on a folder for one test, so that files meet
    another file system. Only root may mount; elsewhere isMounted() is false
    and getError() says why. Unmounted (lazily) with the object. */
class ScopedTmpfsMount
{
public:
    explicit ScopedTmpfsMount (const juce::File& folder, const char* options = "size=512m")
        : mountPoint (folder)
    {
        mountPoint.createDirectory();

        if (::mount ("tmpfs", mountPoint.getFullPathName().toRawUTF8(), "tmpfs", 0, options) == 0)
            mounted = true;
        else
            error = "cannot mount a tmpfs on " + mountPoint.getFullPathName() + " (" + juce::String (std::strerror (errno))
                    + "); mounting needs root";
    }

    ~ScopedTmpfsMount()
    {
        if (mounted)
            ::umount2 (mountPoint.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    bool isMounted() const noexcept { return mounted; }
    const juce::String& getError() const noexcept { return error; }

private:
    juce::File mountPoint;
    bool mounted = false;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (ScopedTmpfsMount)
};

} // namespace testing_support
