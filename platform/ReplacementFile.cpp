#include "platform/ReplacementFile.h"

#include "platform/TrustRule.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

namespace
{
    constexpr std::string_view temporaryPrefix = ".ardeno-";

    /** Hidden, of a fixed length whatever the target's name, and unlike any
        name a product or a setting uses. */
    juce::String temporaryName (const char* suffix)
    {
        thread_local std::mt19937_64 engine { std::random_device {}() };
        return juce::String (temporaryPrefix.data()) + juce::String::toHexString ((juce::int64) engine()) + suffix;
    }

    /** Takes the lock that tells a sweep the new file is still being written.
        False when a sweep got to it first: it is gone, or about to go. On a
        file system without locks the file is written unlocked; a sweep there
        cannot lock it either, so never takes it for a leftover. */
    bool lockNewFile (int fd)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
            return errno != EWOULDBLOCK;

        struct stat info;
        return ::fstat (fd, &info) == 0 && info.st_nlink > 0;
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
    : targetName (targetToUse.getFullPathName()), target (targetToUse), suffix (suffixToUse)
{
}

ReplacementFile::ReplacementFile (const FolderHandle& folderToUse, const juce::String& name, const char* suffixToUse)
    : folder (folderToUse.duplicate()), targetName (name),
      target (juce::File (folderToUse.getPath()).getChildFile (name)), suffix (suffixToUse), inFolder (true)
{
}

int ReplacementFile::base() const noexcept
{
    return folder.isValid() ? folder.get() : AT_FDCWD;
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

    // A folder that could not be opened is never stood in for by a path.
    if (inFolder && ! folder.isValid())
    {
        error = EBADF;
        return false;
    }

    if (targetName.isEmpty() || (folder.isValid() && ! FolderHandle::isPlainName (targetName)))
    {
        error = EINVAL;
        return false;
    }

    for (int attempt = 0; attempt < 16; ++attempt)
    {
        temporaryPath = folder.isValid() ? temporaryName (suffix)
                                         : target.getParentDirectory().getChildFile (temporaryName (suffix)).getFullPathName();
        fd = ::openat (base(), temporaryPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);

        if (fd >= 0 && lockNewFile (fd))
            return true;

        if (fd >= 0)
        {
            // The sweep that took it also removes it; another name will do.
            ::close (fd);
            fd = -1;
            errno = EEXIST;
        }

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

    if (folder.isValid() && ! folder.mayReplace (targetName))
    {
        errno = EPERM;
        return failed();
    }

    // Renamed while still open and locked, so no sweep can take it on the way.
    if (::renameat (base(), temporaryPath.toRawUTF8(), base(), targetName.toRawUTF8()) != 0)
        return failed();

    temporaryPath.clear();
    const auto closed = ::close (fd);
    fd = -1;

    if (closed != 0)
    {
        error = errno;
        return false;
    }

    if (synced && folder.isValid())
        ::fsync (folder.get());
    else if (synced)
        syncFolder (target.getParentDirectory());

    return true;
}

void ReplacementFile::discard()
{
    // Callers report the errno of the step that failed, not of the clean-up.
    const auto savedErrno = errno;

    // Removed before it is closed, so it never lies there unlocked.
    if (temporaryPath.isNotEmpty())
    {
        ::unlinkat (base(), temporaryPath.toRawUTF8(), 0);
        temporaryPath.clear();
    }

    if (fd >= 0)
    {
        ::close (fd);
        fd = -1;
    }

    synced = false;
    errno = savedErrno;
}

bool ReplacementFile::Stream::write (const void* data, size_t size)
{
    if (! file.write (data, size))
        return false;

    position += (juce::int64) size;
    return true;
}

bool ReplacementFile::replaceContent (const juce::File& target, const void* data, size_t size, mode_t mode)
{
    ReplacementFile file (target);
    return replaceContent (file, data, size, mode);
}

bool ReplacementFile::replaceContent (const FolderHandle& folder, const juce::String& name, const void* data,
    size_t size, mode_t mode)
{
    ReplacementFile file (folder, name);
    return replaceContent (file, data, size, mode);
}

bool ReplacementFile::replaceContent (ReplacementFile& file, const void* data, size_t size, mode_t mode)
{
    return file.create (mode)
           && ::fchmod (file.getDescriptor(), mode) == 0
           && file.write (data, size)
           && file.sync()
           && file.commit();
}

bool ReplacementFile::isTemporaryName (std::string_view fileName, std::string_view suffix) noexcept
{
    if (fileName.size() <= temporaryPrefix.size() + suffix.size()
        || fileName.substr (0, temporaryPrefix.size()) != temporaryPrefix
        || fileName.substr (fileName.size() - suffix.size()) != suffix)
        return false;

    const auto digits = fileName.substr (temporaryPrefix.size(), fileName.size() - temporaryPrefix.size() - suffix.size());

    if (digits.size() > 16)
        return false;

    for (const auto c : digits)
        if (! ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;

    return true;
}

namespace
{
    /** The sweep of removeLeftovers() over an open folder; mayRemove: whether a
        file found there may go. Closes the folder. */
    template <typename MayRemove>
    int removeLeftoversIn (DIR* dir, std::string_view suffix, MayRemove mayRemove)
    {
        if (dir == nullptr)
            return 0;

        const int folderFd = ::dirfd (dir);
        int removed = 0;

        while (auto* entry = ::readdir (dir))
        {
            if (! ReplacementFile::isTemporaryName (entry->d_name, suffix)
                || (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN))
                continue;

            const int fd = ::openat (folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

            if (fd < 0)
                continue;

            // Nobody holds it locked, so it has no writer left. It goes only while
            // its name still names the very file that was found so.
            struct stat opened, named;

            if (::fstat (fd, &opened) == 0 && S_ISREG (opened.st_mode) && mayRemove (opened)
                && ::flock (fd, LOCK_EX | LOCK_NB) == 0
                && ::fstatat (folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0
                && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino
                && ::unlinkat (folderFd, entry->d_name, 0) == 0)
                ++removed;

            ::close (fd);
        }

        ::closedir (dir);
        return removed;
    }
} // namespace

int ReplacementFile::removeLeftovers (const juce::File& folder, std::string_view suffix)
{
    return removeLeftoversIn (::opendir (folder.getFullPathName().toRawUTF8()), suffix, [] (const struct stat&)
        {
            return true;
        });
}

int ReplacementFile::removeLeftovers (const FolderHandle& folder, std::string_view suffix)
{
    const int listed = ::openat (folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto* dir = listed >= 0 ? ::fdopendir (listed) : nullptr;

    if (dir == nullptr && listed >= 0)
        ::close (listed);

    return removeLeftoversIn (dir, suffix, [user = folder.getUser()] (const struct stat& info)
        {
            return TrustRule::isOwnedBy (info, user);
        });
}

} // namespace platform
