#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace platform
{

/** What the file system under a path is, from statfs's type number. */
class FileSystemInfo
{
public:
    struct Type
    {
        juce::String name;          // "ext4", "tmpfs", "exfat", ...
        bool keepsOwnership = true; // false for file systems without Unix owners
        bool caseSensitive = true;
    };

    /** The type of the file system that holds the path; nothing when statfs fails. */
    static std::optional<Type> forPath (const juce::File& path);

    /** Size and free space of a volume, as statvfs reports them: blocks of
        the fragment size, free space as an ordinary user may use it. */
    struct Space
    {
        juce::int64 total = 0;
        juce::int64 free = 0;
    };

    /** The space of the volume that holds the path, or that of its nearest
        existing parent when the path does not exist; nothing when even that fails. */
    static std::optional<Space> spaceOf (const juce::File& path);

    /** What tells volumes apart (the device number), for the path or its
        nearest existing parent; nothing when even that cannot be read. */
    static std::optional<juce::uint64> volumeOf (const juce::File& path);

    /** The entry for a statfs type number. Unknown numbers get their
        hexadecimal text as the name and count as ordinary Unix file systems. */
    static Type forMagic (juce::int64 magic);

private:
    FileSystemInfo() = delete;
};

} // namespace platform
