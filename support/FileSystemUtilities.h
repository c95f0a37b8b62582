#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/*  Path, volume and file helpers. The functions whose names end in "F" take a
    printf format and its arguments instead of a path: the path is formatted
    into 1024 bytes (longer paths are cut) and its backslashes become "/".
    None of them logs or throws; failure shows only in the result.
*/
namespace Quelm
{

/** Whether the drive that holds path is connected (platform::DrivePresence):
    false below a volume folder of "/Volumes" that does not exist, below a
    removable drive's place or an fstab mount point where nothing is mounted,
    and at a recorded library whose drive is away. A path on the start-up
    volume gives true. */
bool isVolumePresent (const juce::String& path);

/** Bytes that an unprivileged user may still write on the volume of path;
    0 when it cannot be asked. */
std::uint64_t getFreeDiskSpace (const char* path);

/** True for a volume mounted read-only with no free blocks (a disk image or
    an optical disc, say). */
bool isFullReadOnlyVolume (const char* path);

/** 0 when the path does not exist; otherwise 8, plus 4 when readable, 2 when
    writable and 1 when executable or searchable. */
int getAccessFlagsF (const char* format, ...) __attribute__ ((format (printf, 1, 2)));

/** access() with the mode (F_OK, R_OK, W_OK, X_OK): 0 when allowed, -1 otherwise. */
int checkAccessF (const char* format, int mode, ...) __attribute__ ((format (printf, 1, 3)));

} // namespace Quelm
