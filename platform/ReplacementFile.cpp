#include "platform/ReplacementFile.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

namespace
{
    /** Hidden, of a fixed length whatever the target's name, and unlike any
        name a product or a setting uses. */
    juce::String temporaryName (const char* suffix)
    {
        thread_local std::mt19937_64 engine { std::random_device {}() };
        return ".ardeno-" + juce::String::toHexString ((juce::int64) engine()) + suffix;
    }

    void syncFolder (const juce::File& folder)
    {
        const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (fd >= 0)
        {
            ::fsync (fd);
            ::close (fd);
        }
    }
} // namespace

bool writeAll (int fd, const void* data, size_t size) noexcept
{
    auto* bytes = static_cast<const char*> (data);

    while (size > 0)
    {
        const auto written = ::write (fd, bytes, size);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
        {
            // Nothing written and no error would otherwise loop for ever.
            if (written == 0)
                errno = EIO;

            return false;
        }

        bytes += written;
        size -= (size_t) written;
    }

    return true;
}

//==============================================================================
ReplacementFile::ReplacementFile (const juce::File& targetToUse, const char* suffixToUse)
    : target (targetToUse), suffix (suffixToUse)
{
}

ReplacementFile::~ReplacementFile()
{
    discard();
}

bool ReplacementFile::failed()
{
    error = errno;
    discard();
    return false;
}

bool ReplacementFile::create (mode_t mode)
{
    discard();
    const auto folder = target.getParentDirectory();

    for (int attempt = 0; attempt < 16; ++attempt)
    {
        temporaryPath = folder.getChildFile (temporaryName (suffix)).getFullPathName();
        fd = ::open (temporaryPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);

        if (fd >= 0)
            return true;

        if (errno != EEXIST)
            break;
    }

    error = errno;
    temporaryPath.clear();
    return false;
}

bool ReplacementFile::write (const void* data, size_t size)
{
    if (fd < 0)
        return false;

    return writeAll (fd, data, size) || failed();
}

bool ReplacementFile::sync()
{
    if (fd < 0)
        return false;

    if (::fsync (fd) != 0)
        return failed();

    synced = true;
    return true;
}

bool ReplacementFile::commit()
{
    if (fd < 0)
        return false;

    const auto closed = ::close (fd);
    fd = -1;

    if (closed != 0 || ::rename (temporaryPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return failed();

    temporaryPath.clear();

    if (synced)
        syncFolder (target.getParentDirectory());

    return true;
}

void ReplacementFile::discard()
{
    // Callers report the errno of the step that failed, not of the clean-up.
    const auto savedErrno = errno;

    if (fd >= 0)
    {
        ::close (fd);
        fd = -1;
    }

    if (temporaryPath.isNotEmpty())
    {
        ::unlink (temporaryPath.toRawUTF8());
        temporaryPath.clear();
    }

    synced = false;
    errno = savedErrno;
}

bool ReplacementFile::replaceContent (const juce::File& target, const void* data, size_t size, mode_t mode)
{
    ReplacementFile file (target);

    return file.create (mode)
           && ::fchmod (file.getDescriptor(), mode) == 0
           && file.write (data, size)
           && file.sync()
           && file.commit();
}

} // namespace platform
