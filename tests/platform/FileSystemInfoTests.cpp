/*
 * Checks what the program concludes about a file system from its type number, and from a path
 * whose type it looks up. What matters to callers is the name, whether owners are kept and whether
 * case counts.
 */
#include <gtest/gtest.h>

#include "platform/FileSystemInfo.h"

using platform::FileSystemInfo;

TEST (FileSystemInfo, KnownTypes)
{
    const struct
    {
        juce::int64 magic;
        const char* name;
        bool keepsOwnership;
        bool caseSensitive;
    } cases[] = {
        { 0xEF53, "ext4", true, true },
        { 0x01021994, "tmpfs", true, true },
        { 0x9fa0, "proc", true, true },
        { 0x4d44, "vfat", false, false },
        { 0x2011BAB0, "exfat", false, false },
        { 0x7366746e, "ntfs3", false, true },
        { 0x482b, "hfsplus", true, false },
    };

    for (const auto& c : cases)
    {
        const auto type = FileSystemInfo::forMagic (c.magic);
        EXPECT_EQ (type.name, c.name);
        EXPECT_EQ (type.keepsOwnership, c.keepsOwnership) << c.name;
        EXPECT_EQ (type.caseSensitive, c.caseSensitive) << c.name;
    }

    // An unknown number becomes its own name in hexadecimal, and such a file system is taken to
    // keep ownership.
    EXPECT_EQ (FileSystemInfo::forMagic (0x12345678).name, "0x12345678");
    EXPECT_TRUE (FileSystemInfo::forMagic (0x12345678).keepsOwnership);
}

TEST (FileSystemInfo, OfAPath)
{
    // Asserted first, since the next line reads the optional's value.
    ASSERT_TRUE (FileSystemInfo::forPath (juce::File ("/proc/self")).has_value());
    EXPECT_EQ (FileSystemInfo::forPath (juce::File ("/proc/self"))->name, "proc");
    EXPECT_FALSE (FileSystemInfo::forPath (juce::File ("/no/such/path")).has_value());
    EXPECT_FALSE (FileSystemInfo::forPath (juce::File()).has_value());
}
