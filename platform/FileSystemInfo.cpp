/*
 * Answers three questions about the file system under a path: its type, its space and its device
 * number. forPath asks statfs and lets forMagic look the type number up in a fixed table. spaceOf
 * and volumeOf first climb to the nearest existing folder, so they also answer for a path that is
 * still to be made. Nothing is cached, so each call asks the system again.
 */
#include "platform/FileSystemInfo.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>

namespace platform
{

namespace
{
    struct KnownType
    {
        juce::uint32 magic;
        const char* name;
        bool keepsOwnership;
        bool caseSensitive;
    };

    // The type numbers of <linux/magic.h> and the file systems' own sources.
    // ext2, ext3 and ext4 share one number. FAT, exFAT and NTFS store no Unix
    // owners: the mount options decide who owns every file, as an external
    // drive that ignores ownership does on macOS.
    constexpr KnownType knownTypes[] = {
        { 0x0000EF53u, "ext4", true, true },
        { 0x58465342u, "xfs", true, true },
        { 0x9123683Eu, "btrfs", true, true },
        { 0xF2F52010u, "f2fs", true, true },
        { 0x2FC12FC1u, "zfs", true, true },
        { 0xCA451A4Eu, "bcachefs", true, true },
        { 0x3153464Au, "jfs", true, true },
        { 0x52654973u, "reiserfs", true, true },
        { 0x01021994u, "tmpfs", true, true },
        { 0x858458F6u, "ramfs", true, true },
        { 0x794C7630u, "overlay", true, true },
        { 0x73717368u, "squashfs", true, true },
        { 0x00009FA0u, "proc", true, true },
        { 0x62656572u, "sysfs", true, true },
        { 0x00001CD1u, "devpts", true, true },
        { 0x0027E0EBu, "cgroup", true, true },
        { 0x63677270u, "cgroup2", true, true },
        { 0x00006969u, "nfs", true, true },
        { 0xFF534D42u, "cifs", true, true },
        { 0xFE534D42u, "smb2", true, true },
        { 0x01021997u, "9p", true, true },
        { 0x65735546u, "fuse", true, true },
        { 0x0000482Bu, "hfsplus", true, false },
        { 0x00004244u, "hfs", true, false },
        { 0x00009660u, "iso9660", false, true },
        { 0x15013346u, "udf", false, true },
        { 0x00004D44u, "vfat", false, false },
        { 0x2011BAB0u, "exfat", false, false },
        { 0x5346544Eu, "ntfs", false, true },
        { 0x7366746Eu, "ntfs3", false, true },
    };
} // namespace

FileSystemInfo::Type FileSystemInfo::forMagic (juce::int64 magic)
{
    // The type number can arrive as a negative value where the system's field is a signed 32-bit
    // one. Keeping the low 32 bits undoes that: -11317950 becomes 0xFF534D42 and matches "cifs".
    const auto key = (juce::uint32) (juce::uint64) magic;

    for (const auto& known : knownTypes)
        if (known.magic == key)
            return { known.name, known.keepsOwnership, known.caseSensitive };

    // The key is widened as an unsigned value, so no leading f digits appear: 0x1234 gives
    // "0x1234".
    return { "0x" + juce::String::toHexString ((juce::int64) key), true, true };
}

std::optional<FileSystemInfo::Type> FileSystemInfo::forPath (const juce::File& path)
{
    struct statfs info
    {
    };
    // There is no climb to an existing parent here, unlike in spaceOf and volumeOf: a missing path
    // gives nothing.
    if (path.getFullPathName().isEmpty()
        || ::statfs (path.getFullPathName().toRawUTF8(), &info) != 0)
        return std::nullopt;

    return forMagic ((juce::int64) info.f_type);
}

namespace
{
    // Climbs until something exists: with only /mnt there, /mnt/a/b gives /mnt. The root is its
    // own parent, which ends the loop even if nothing was found.
    juce::File nearestExisting (juce::File path)
    {
        while (! path.exists() && path.getParentDirectory() != path)
            path = path.getParentDirectory();
        return path;
    }
} // namespace

std::optional<FileSystemInfo::Space> FileSystemInfo::spaceOf (const juce::File& path)
{
    struct statvfs info
    {
    };

    if (path == juce::File() || ::statvfs (nearestExisting (path).getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    // Block counts are in units of f_frsize, and f_bsize stands in where that is 0. The casts keep
    // the products in 64 bits: 1,000,000 blocks of 4096 are 4,096,000,000 bytes, too many for a
    // signed 32-bit number.
    const auto unit = (juce::int64) (info.f_frsize != 0 ? info.f_frsize : info.f_bsize);
    return Space { (juce::int64) info.f_blocks * unit, (juce::int64) info.f_bavail * unit };
}

std::optional<juce::uint64> FileSystemInfo::volumeOf (const juce::File& path)
{
    struct stat info
    {
    };

    if (path == juce::File() || ::stat (nearestExisting (path).getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    return (juce::uint64) info.st_dev;
}

} // namespace platform
