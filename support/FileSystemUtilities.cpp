/*
 * Answers questions about paths and volumes straight from the system, keeping nothing between
 * calls. The printf-style functions first build their path in a fixed buffer, then ask access(),
 * which judges by the real user id, not the effective one.
 */
#include "support/FileSystemUtilities.h"

#include "platform/DrivePresence.h"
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
    struct FormattedPath
    {
        char text[1024];
    };

    FormattedPath formatPath (const char* format, va_list args)
    {
        FormattedPath path {};
        // A null format leaves the path empty; access() then fails, so the callers give 0 or -1.
        if (format != nullptr)
            std::vsnprintf (path.text, sizeof (path.text), format, args);
        toForwardSlashes (path.text);
        return path;
    }
} // namespace

//==============================================================================
bool isVolumePresent (const juce::String& path)
{
    return platform::DrivePresence::isPresent (path);
}

std::uint64_t getFreeDiskSpace (const char* path)
{
    struct statfs info
    {
    };
    if (path == nullptr || ::statfs (path, &info) != 0)
        return 0;

    // f_bavail leaves out blocks reserved for root, which f_bfree counts. Both factors are widened
    // before multiplying, so 4096 * 1000 gives 4096000 and large volumes do not overflow 32 bits.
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

int getAccessFlagsF (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    const auto path = formatPath (format, args);
    va_end (args);

    if (::access (path.text, F_OK) != 0)
        return 0;

    // The 8 keeps an existing file without any rights apart from a missing one; readable and
    // writable gives 8 + 4 + 2 = 14.
    return 8
           + (::access (path.text, R_OK) == 0 ? 4 : 0)
           + (::access (path.text, W_OK) == 0 ? 2 : 0)
           + (::access (path.text, X_OK) == 0 ? 1 : 0);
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
