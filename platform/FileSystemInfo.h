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

    /** The entry for a statfs type number. Unknown numbers get their
        hexadecimal text as the name and count as ordinary Unix file systems. */
    static Type forMagic (juce::int64 magic);

private:
    FileSystemInfo() = delete;
};

} // namespace platform
