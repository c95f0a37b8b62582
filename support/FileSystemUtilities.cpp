#include "support/FileSystemUtilities.h"

#include "platform/Locations.h"
#include "support/CStringUtilities.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace Quelm
{

namespace
{
    constexpr mode_t folderMode = 07777;

    struct FormattedPath
    {
        char text[1024];
    };

    FormattedPath formatPath (const char* format, va_list args)
    {
        FormattedPath path {};
        if (format != nullptr)
            std::vsnprintf (path.text, sizeof (path.text), format, args);
        toForwardSlashes (path.text);
        return path;
    }

    bool sameFolder (const juce::File& a, const juce::File& b)
    {
        return a.getFullPathName().equalsIgnoreCase (b.getFullPathName());
    }
} // namespace

//==============================================================================
bool isVolumePresent (const juce::String& path)
{
    if (path.isEmpty())
        return false;

    const auto volumes = platform::Locations::system ("/Volumes");
    const juce::File root ("/");

    auto folder = juce::File (path);

    while (! sameFolder (folder, root))
    {
        const auto parent = folder.getParentDirectory();

        // Never above a volume's mount folder.
        if (sameFolder (parent, folder) || parent.getFullPathName().isEmpty() || sameFolder (parent, volumes))
            break;

        folder = parent;
    }

    return folder.isDirectory();
}

std::uint64_t getFreeDiskSpace (const char* path)
{
    struct statfs info
    {
    };
    if (path == nullptr || ::statfs (path, &info) != 0)
        return 0;

    return (std::uint64_t) info.f_bsize * (std::uint64_t) info.f_bavail;
}

bool isFullReadOnlyVolume (const char* path)
{
    struct statfs info
    {
    };
    if (path == nullptr || ::statfs (path, &info) != 0)
        return false;

    return info.f_bfree == 0 && info.f_bavail == 0 && (info.f_flags & ST_RDONLY) != 0;
}

bool createDirectoriesF (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    auto path = formatPath (format, args);
    va_end (args);

    auto* text = path.text;

    // Each parent, at every "/" that ends a folder name; "scheme://" and "//"
    // are no folder boundaries, and a trailing "/" is left to the last step.
    for (std::size_t i = 1; i <= 1021 && text[i] != 0; ++i)
    {
        if (text[i] == '/' && text[i - 1] != ':' && text[i + 1] != '/' && text[i + 1] != 0)
        {
            text[i] = 0;
            ::mkdir (text, folderMode);
            text[i] = '/';
        }
    }

    const auto length = std::strlen (text);
    if (length > 1 && text[length - 1] == '/')
        text[length - 1] = 0;

    return ::mkdir (text, folderMode) == 0;
}

bool createDirectoryF (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    const auto path = formatPath (format, args);
    va_end (args);

    return ::mkdir (path.text, folderMode) == 0;
}

int getAccessFlagsF (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    const auto path = formatPath (format, args);
    va_end (args);

    if (::access (path.text, F_OK) != 0)
        return 0;

    return 8
           + (::access (path.text, R_OK) == 0 ? 4 : 0)
           + (::access (path.text, W_OK) == 0 ? 2 : 0)
           + (::access (path.text, X_OK) == 0 ? 1 : 0);
}

bool renameFile (const char* oldPath, const char* newPath)
{
    return oldPath != nullptr && newPath != nullptr && std::rename (oldPath, newPath) == 0;
}

bool deleteFileF (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    const auto path = formatPath (format, args);
    va_end (args);

    return std::remove (path.text) == 0;
}

bool deleteDirectoryF (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    const auto path = formatPath (format, args);
    va_end (args);

    return ::rmdir (path.text) == 0;
}

int checkAccessF (const char* format, int mode, ...)
{
    va_list args;
    va_start (args, mode);
    const auto path = formatPath (format, args);
    va_end (args);

    return ::access (path.text, mode) == 0 ? 0 : -1;
}

} // namespace Quelm
