#pragma once

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support
{

/** Makes a folder and everything below it impossible to delete, and closed
    to new entries, with the process's own rights for one test: the immutable flag for root, who
    would otherwise delete anything, read-only folders for anyone else. */
class ScopedUndeletable
{
public:
    explicit ScopedUndeletable (const juce::File& folder)
    {
        folders.add (folder);

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findDirectories))
            folders.add (entry.getFile());

        for (const auto& f : folders)
            works = protect (f, true) && works;
    }

    ~ScopedUndeletable()
    {
        for (int i = folders.size(); --i >= 0;)
            protect (folders.getReference (i), false);
    }

    bool isInPlace() const noexcept { return works; }

private:
    static bool protect (const juce::File& folder, bool on)
    {
        const auto path = folder.getFullPathName().toRawUTF8();

        if (::geteuid() != 0)
            return ::chmod (path, on ? 0555 : 0755) == 0;

        const int fd = ::open (path, O_RDONLY | O_DIRECTORY);
        int flags = 0;
        bool done = fd >= 0 && ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0;

        if (done)
        {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0;
        }

        if (fd >= 0)
            ::close (fd);

        return done;
    }

    juce::Array<juce::File> folders;
    bool works = true;

    JUCE_DECLARE_NON_COPYABLE (ScopedUndeletable)
};

} // namespace testing_support
