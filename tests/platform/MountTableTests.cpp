/*
 * Reads mount tables written by the test, picks out the volumes that matter to a user, and derives
 * a display name for a volume. The names come from a folder of links, each named after a label and
 * pointing to a device, with the mount point as the fallback. Real folders and links in a
 * temporary folder stand behind the entries.
 */
#include <gtest/gtest.h>

#include "platform/MountTable.h"
#include "tests/support/TestHelpers.h"

#include <unistd.h>

using platform::MountTable;

TEST (MountTable, UserVolumesFromATable)
{
    testing_support::TempFolder temp;
    const auto drive = temp / "My Drive";
    drive.createDirectory();
    (temp / "snap").createDirectory();
    (temp / "scratch").createDirectory();
    (temp / "hosts").replaceWithText ("");

    // Mount tables write a space as the octal escape \040; the mount point read back must be the
    // real folder "My Drive".
    const auto escaped = temp.get().getFullPathName() + "/My\\040Drive";
    const auto table = temp / "mounts";
    table.replaceWithText ("proc /proc proc rw 0 0\n"
                           "/dev/sdb1 "
                           + escaped + " exfat rw 0 0\n"
                                       "overlay / overlay rw 0 0\n"
                                       "/dev/loop3 "
                           + temp.get().getFullPathName() + "/snap squashfs ro 0 0\n"
                                                            "tmpfs "
                           + temp.get().getFullPathName() + "/scratch tmpfs rw 0 0\n"
                                                            "/dev/sda1 /boot/efi vfat rw 0 0\n"
                                                            "/dev/sda2 "
                           + temp.get().getFullPathName() + "/hosts ext4 rw 0 0\n"
                                                            "/dev/sdb1 "
                           + escaped + " exfat rw 0 0\n"
                                       "garbage\n");

    const auto all = MountTable::read (table);
    // Eight well-formed lines count, the repeated drive included; "garbage" is skipped.
    ASSERT_EQ (all.size(), 8u);
    EXPECT_EQ (all[1].mountPoint, drive);
    EXPECT_EQ (all[1].type, "exfat");

    const auto volumes = MountTable::userVolumes (table);
    // The root comes first although the table lists the drive before it, and the repeated drive
    // appears once.
    ASSERT_EQ (volumes.size(), 2u);
    EXPECT_EQ (volumes[0].mountPoint, juce::File ("/"));
    EXPECT_EQ (volumes[0].type, "overlay");
    EXPECT_EQ (volumes[1].mountPoint, drive);
    EXPECT_EQ (volumes[1].source, "/dev/sdb1");
}

TEST (MountTable, VolumeNames)
{
    testing_support::TempFolder temp;
    const auto labels = temp / "by-label";
    labels.createDirectory();
    ASSERT_EQ (::symlink ("/dev/null", labels.getChildFile ("Studio\\x20Drive").getFullPathName().toRawUTF8()), 0);

    // The link leads to the mount's source, so its name is the label, with \x20 turned into a
    // space. /dev/zero has no link and takes the last part of its mount point; "/" has no such
    // part and becomes "System".
    EXPECT_EQ (MountTable::volumeName ({ "/dev/null", juce::File ("/media/studio"), "ext4" }, labels), "Studio Drive");
    EXPECT_EQ (MountTable::volumeName ({ "/dev/zero", juce::File ("/media/samples"), "ext4" }, labels), "samples");
    EXPECT_EQ (MountTable::volumeName ({ "overlay", juce::File ("/"), "overlay" }, labels), "System");
}

// A label's name is bytes: one of overlong forms is neither read as the
// characters those forms would stand for nor taken for a label, and the
// label beside it is still found.
TEST (MountTable, VolumeNamesAmongLabelsOfOverlongForms)
{
    testing_support::TempFolder temp;
    const auto labels = temp / "by-label";
    labels.createDirectory();
    const auto plant = [&labels] (const char* name, const char* target)
    {
        ASSERT_EQ (::symlink (target, (labels.getFullPathName().toStdString() + "/" + name).c_str()), 0) << name;
    };

    // "Evil/null" in overlong forms, beside a link "Evil" to "/dev".
    plant ("Evil", "/dev");
    // Read as "Evil/null", this name would lead through the link "Evil" to /dev/null and match the
    // mount, although its own target does not.
    plant ("Evil\xc0\xafnull", "nowhere");
    // This link does point to the mount's source, but its name is no valid text, so the mount
    // point's name is used.
    plant ("\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf", "/dev/null");
    const MountTable::Mount studio { "/dev/null", juce::File ("/media/studio"), "ext4" };
    EXPECT_EQ (MountTable::volumeName (studio, labels).toStdString(), "studio");

    plant ("Studio\\x20Drive", "/dev/null");
    EXPECT_EQ (MountTable::volumeName (studio, labels).toStdString(), "Studio Drive");
}
