#include "products/ArrivingFile.h"

#include "support/Crc32c.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** Hidden, and unlike any listed name. */
juce::String temporaryName()
{
    thread_local std::mt19937_64 engine { std::random_device {}() };
    return ".ardeno-" + juce::String::toHexString ((juce::int64) engine()) + ".part";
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

        // The folder is made the first time it is missing, not looked for every time.
        if (fd < 0 && errno == ENOENT && ! folderMade)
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

        if (fd < 0 && errno != EEXIST)
            break;
    }

    if (fd < 0)
    {
        temporaryPath.clear();
        fail (errno);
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

    const auto closed = ::close (fd);
    fd = -1;

    if (closed != 0 || ::rename (temporaryPath.toRawUTF8(), targetPath.toRawUTF8()) != 0)
    {
        fail (errno);
        discard();
        return outcome;
    }

    temporaryPath.clear();
    outcome.written = true;
    return outcome;
}

void ProductManager::DownloadJob::ArrivingFile::discard()
{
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
}
