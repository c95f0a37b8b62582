#include "products/ArrivingFile.h"

#include "support/Crc32c.h"
#include "support/Logging.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr std::string_view temporaryPrefix = ".ardeno-";
constexpr std::string_view temporarySuffix = ".part";

/** Hidden, and unlike any listed name. */
juce::String temporaryName()
{
    thread_local std::mt19937_64 engine { std::random_device {}() };
    return juce::String (temporaryPrefix.data()) + juce::String::toHexString ((juce::int64) engine())
           + juce::String (temporarySuffix.data());
}

/** Takes the lock that tells a sweep the file is still being written. False
    when a sweep got to the new file first: it is gone, or about to go. On a
    file system without locks the file is written unlocked, and since a sweep
    there cannot lock it either, it is never taken for a leftover. */
bool lockNewFile (int fd)
{
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
        return errno != EWOULDBLOCK;

    struct stat info;
    return ::fstat (fd, &info) == 0 && info.st_nlink > 0;
}

bool writeAll (int fd, const char* data, size_t numBytes)
{
    while (numBytes > 0)
    {
        const auto written = ::write (fd, data, juce::jmin (numBytes, (size_t) 1 << 30));

        if (written < 0)
        {
            if (errno == EINTR)
                continue;

            return false;
        }

        data += written;
        numBytes -= (size_t) written;
    }

    return true;
}
} // namespace

//==============================================================================
ProductManager::DownloadJob::ArrivingFile::ArrivingFile (const juce::File& targetToUse)
    : target (targetToUse)
{
}

ProductManager::DownloadJob::ArrivingFile::~ArrivingFile()
{
    discard();
}

bool ProductManager::DownloadJob::ArrivingFile::open()
{
    if (fd >= 0)
        return true;

    if (hasFailed())
        return false;

    const auto folder = target.getParentDirectory();
    bool folderMade = false;

    for (int tries = 0; tries < 8 && fd < 0; ++tries)
    {
        temporaryPath = folder.getChildFile (temporaryName()).getFullPathName();
        fd = ::open (temporaryPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);

        auto error = errno;

        // The folder is made the first time it is missing, not looked for every time.
        if (fd < 0 && error == ENOENT && ! folderMade)
        {
            folderMade = true;

            if (! folder.createDirectory())
            {
                temporaryPath.clear();
                problem = "cannot create the folder";
                return false;
            }

            continue;
        }

        if (fd >= 0 && ! lockNewFile (fd))
        {
            ::close (fd);
            fd = -1;
            error = EEXIST;
        }

        if (fd < 0 && error != EEXIST)
        {
            temporaryPath.clear();
            fail (error);
            return false;
        }
    }

    if (fd < 0)
    {
        temporaryPath.clear();
        fail (EEXIST);
        return false;
    }

    return true;
}

void ProductManager::DownloadJob::ArrivingFile::fail (int error)
{
    problem = juce::String (std::strerror (error));
}

void ProductManager::DownloadJob::ArrivingFile::append (const char* data, size_t numBytes)
{
    if (numBytes == 0 || ! open())
        return;

    for (size_t i = 0; i < numBytes && size + (juce::int64) i < (juce::int64) head.size(); ++i)
        head[(size_t) size + i] = (unsigned char) data[i];

    if (! writeAll (fd, data, numBytes))
    {
        fail (errno);
        return;
    }

    crc = Quelm::Crc32c::extend (crc, data, numBytes);
    size += (juce::int64) numBytes;
}

void ProductManager::DownloadJob::ArrivingFile::restart()
{
    discard();
    size = 0;
    crc = 0;
    head = {};
    problem.clear();
}

bool ProductManager::DownloadJob::ArrivingFile::startsLikeMachOBinary() const noexcept
{
    if (size < (juce::int64) head.size())
        return false;

    juce::uint32 magic;
    std::memcpy (&magic, head.data(), sizeof (magic));

    switch (magic)
    {
        case 0xfeedface:
        case 0xcefaedfe: // MH_MAGIC, MH_CIGAM
        case 0xfeedfacf:
        case 0xcffaedfe: // MH_MAGIC_64, MH_CIGAM_64
        case 0xcafebabe:
        case 0xbebafeca: // FAT_MAGIC, FAT_CIGAM
        case 0xcafebabf:
        case 0xbfbafeca: // FAT_MAGIC_64, FAT_CIGAM_64
            return true;
        default:
            return false;
    }
}

ProductManager::DownloadJob::ArrivingFile::Outcome
    ProductManager::DownloadJob::ArrivingFile::commit (juce::Time modificationTime, bool makeExecutable)
{
    Outcome outcome;

    // An empty file never got a byte to open it with.
    if (! open())
        return outcome;

    const auto targetPath = target.getFullPathName();

    // A good file being replaced is given up only once the new content is on
    // the disk, so that not even a power cut can leave neither.
    struct stat existing;

    if (::lstat (targetPath.toRawUTF8(), &existing) == 0 && ::fdatasync (fd) != 0)
    {
        fail (errno);
        discard();
        return outcome;
    }

    if (makeExecutable)
    {
        struct stat info;
        outcome.executableSet = ::fstat (fd, &info) == 0
                                && ::fchmod (fd, (info.st_mode | 0111) & 07777) == 0;
    }

    if (const auto ms = modificationTime.toMilliseconds(); ms != 0)
    {
        const struct timespec times[2] = { { 0, UTIME_NOW },
            { (time_t) (ms / 1000), (long) (ms % 1000) * 1000000L } };
        outcome.dateSet = ::futimens (fd, times) == 0;
    }

    // Renamed while it is still open and locked, so no sweep can take it on the way.
    if (::rename (temporaryPath.toRawUTF8(), targetPath.toRawUTF8()) != 0)
    {
        fail (errno);
        discard();
        return outcome;
    }

    temporaryPath.clear();
    const auto closed = ::close (fd);
    fd = -1;

    if (closed != 0)
    {
        fail (errno);
        return outcome;
    }

    outcome.written = true;
    return outcome;
}

void ProductManager::DownloadJob::ArrivingFile::discard()
{
    if (temporaryPath.isNotEmpty())
    {
        ::unlink (temporaryPath.toRawUTF8());
        temporaryPath.clear();
    }

    if (fd >= 0)
    {
        ::close (fd);
        fd = -1;
    }
}

//==============================================================================
bool ProductManager::DownloadJob::ArrivingFile::isTemporaryName (std::string_view fileName) noexcept
{
    if (fileName.size() <= temporaryPrefix.size() + temporarySuffix.size()
        || fileName.substr (0, temporaryPrefix.size()) != temporaryPrefix
        || fileName.substr (fileName.size() - temporarySuffix.size()) != temporarySuffix)
        return false;

    const auto digits = fileName.substr (temporaryPrefix.size(),
        fileName.size() - temporaryPrefix.size() - temporarySuffix.size());

    if (digits.size() > 16)
        return false;

    for (const auto c : digits)
        if (! ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;

    return true;
}

int ProductManager::DownloadJob::ArrivingFile::removeLeftovers (const juce::String& folder)
{
    auto* dir = ::opendir (folder.toRawUTF8());

    if (dir == nullptr)
        return 0;

    const int folderFd = ::dirfd (dir);
    int removed = 0;

    while (auto* entry = ::readdir (dir))
    {
        if (! isTemporaryName (entry->d_name) || (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN))
            continue;

        const int fd = ::openat (folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
            continue;

        // A lock goes with the process that held it: a file nobody holds
        // locked has no writer left. It goes only while its name still names
        // the very file that was found unlocked.
        struct stat opened, named;

        if (::fstat (fd, &opened) == 0 && S_ISREG (opened.st_mode) && ::flock (fd, LOCK_EX | LOCK_NB) == 0
            && ::fstatat (folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0
            && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino
            && ::unlinkat (folderFd, entry->d_name, 0) == 0)
            ++removed;

        ::close (fd);
    }

    ::closedir (dir);

    if (removed > 0)
        Quelm::Logging::logMessage ("Removed " + juce::String (removed) + " unfinished download file"
                                        + (removed == 1 ? "" : "s") + " left in " + folder,
            Quelm::LogLevel::info);

    return removed;
}
