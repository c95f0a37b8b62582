#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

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

    /** Takes every block and then every inode left, so that no file or
        folder can be made or grown there; for a mount with nr_inodes set. */
    void fill() const
    {
        const auto fillerPath = [this] (int i)
        {
            return mountPoint.getChildFile ("filler" + juce::String (i)).getFullPathName();
        };

        const std::vector<char> block (4096, 'x');

        for (int i = 0;; ++i)
        {
            const int filler = ::open (fillerPath (i).toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);

            if (filler < 0)
                break;

            while (i == 0 && ::write (filler, block.data(), block.size()) > 0)
            {
            }

            ::close (filler);
        }
    }
    const juce::String& getError() const noexcept { return error; }

private:
    juce::File mountPoint;
    bool mounted = false;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (ScopedTmpfsMount)
};

} // namespace testing_support
