#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace platform
{

/** The machine's mounted file systems, from the kernel's mount table. */
class MountTable
{
public:
    struct Mount
    {
        juce::String source; // "/dev/sda1", "tmpfs", ...
        juce::File mountPoint;
        juce::String type; // "ext4", "vfat", ...
    };

    /** Every entry of a mount table in the file's format, in its order. */
    static std::vector<Mount> read (const juce::File& table = juce::File ("/proc/self/mounts"));

    /** The volumes a user can keep files on: the root file system first, then
        each other folder where a block device is mounted, once, in the
        table's order. Loop devices (disk images, snaps) and the boot
        partitions are left out, as macOS hides its system volumes. */
    static std::vector<Mount> userVolumes (const juce::File& table = juce::File ("/proc/self/mounts"));

    /** A volume's name for the user: the file system's label when the device
        has one, otherwise the name of its mount folder ("System" for "/"). */
    static juce::String volumeName (const Mount& mount,
        const juce::File& labelFolder = juce::File ("/dev/disk/by-label"));

private:
    MountTable() = delete;
};

} // namespace platform
