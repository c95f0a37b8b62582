#include "products/ArrivingFile.h"

#include "support/Crc32c.h"
#include "support/Logging.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr const char* arrivingSuffix = ".part";

// Folders made for arriving files; the library folder above decides who else may add to them.
constexpr mode_t arrivingFolderMode = 0755;

// Exact, whatever the umask: others' plug-ins read the files, and nobody else may change them.
constexpr mode_t arrivingFileMode = 0644;
constexpr mode_t arrivingProgramMode = 0755;
} // namespace

//==============================================================================
ProductManager::DownloadJob::ArrivingFile::ArrivingFile (const juce::File& targetToUse, Quelm::LastOpenFolder* keptFolder)
    : target (targetToUse),
      kept (keptFolder)
{
}

ProductManager::DownloadJob::ArrivingFile::~ArrivingFile()
{
    discard();
}

bool ProductManager::DownloadJob::ArrivingFile::open()
{
    if (replacement.has_value() && replacement->getDescriptor() >= 0)
        return true;

    if (hasFailed())
        return false;

    // The folder is opened (and made, when missing) once, not looked for every time.
    if (! replacement.has_value())
    {
        const auto path = target.getParentDirectory().getFullPathName();
        folder = kept != nullptr ? kept->create (path, arrivingFolderMode, &problem).duplicate()
                                 : platform::FolderHandle::create (path, arrivingFolderMode, ::geteuid(), &problem);

        if (! folder.isValid())
        {
            if (problem.isEmpty())
                problem = "cannot open the folder";

            return false;
        }

        replacement.emplace (folder, target.getFileName(), arrivingSuffix);
    }

    if (replacement->create (arrivingFileMode) && ::fchmod (replacement->getDescriptor(), arrivingFileMode) == 0)
        return true;

    if (replacement->getDescriptor() >= 0)
    {
        const auto error = errno;
        replacement->discard();
        fail (error);
        return false;
    }

    fail (replacement->getError());
    return false;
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

    if (! replacement->write (data, numBytes))
    {
        fail (replacement->getError());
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

    const auto fd = replacement->getDescriptor();

    if (makeExecutable)
        outcome.executableSet = ::fchmod (fd, arrivingProgramMode) == 0;

    if (const auto ms = modificationTime.toMilliseconds(); ms != 0)
    {
        const struct timespec times[2] = { { 0, UTIME_NOW },
            { (time_t) (ms / 1000), (long) (ms % 1000) * 1000000L } };
        outcome.dateSet = ::futimens (fd, times) == 0;
    }

    // A good file being replaced is given up only once the new content is on
    // the disk, so that not even a power cut can leave neither.
    const auto name = target.getFileName();
    const bool replacing = folder.statOf (name).has_value();

    // Another user's file at the name stays, and says so.
    if (juce::String why; ! folder.mayReplace (name, &why))
    {
        problem = why;
        return outcome;
    }

    if ((replacing && ! replacement->sync()) || ! replacement->commit())
    {
        fail (replacement->getError());
        return outcome;
    }

    outcome.written = true;
    return outcome;
}

void ProductManager::DownloadJob::ArrivingFile::discard()
{
    if (replacement.has_value())
        replacement->discard();
}

//==============================================================================
bool ProductManager::DownloadJob::ArrivingFile::isTemporaryName (std::string_view fileName) noexcept
{
    return platform::ReplacementFile::isTemporaryName (fileName, arrivingSuffix);
}

int ProductManager::DownloadJob::ArrivingFile::removeLeftovers (const juce::String& folder)
{
    // Reached the way arriving files reach it: never through another user's link.
    const auto opened = platform::FolderHandle::open (folder, ::geteuid());

    if (! opened.isValid())
        return 0;

    const auto removed = platform::ReplacementFile::removeLeftovers (opened, arrivingSuffix);

    if (removed > 0)
        Quelm::Logging::logMessage ("Removed " + juce::String (removed) + " unfinished download file"
                                        + (removed == 1 ? "" : "s") + " left in " + folder,
            Quelm::LogLevel::info);

    return removed;
}
