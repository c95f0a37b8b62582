/*
 * Checks how the program decides whether the drive that holds a path is connected. The first test
 * builds a small machine in a temporary folder, with its own mount table, fstab and recorded
 * libraries, and asks about many paths on it. For each path it compares the verdict, the place
 * reported as away, and the answer of Quelm::isVolumePresent, which must agree. The second test
 * uses the real mounts of the running system instead.
 */
#include <gtest/gtest.h>

#include "platform/DrivePresence.h"
#include "platform/Locations.h"
#include "support/FileSystemUtilities.h"
#include "tests/support/ScopedDriveTables.h"
#include "tests/support/TestHelpers.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

using platform::DrivePresence;

namespace
{
/** The folder with its links resolved, so that expected paths compare. */
juce::File DvRealFolder (const juce::File& folder)
{
    // realpath writes at most PATH_MAX bytes, the closing zero included. If it fails, as for a
    // missing folder, the folder is returned unchanged.
    char resolved[PATH_MAX];
    return ::realpath (folder.getFullPathName().toRawUTF8(), resolved) != nullptr ? juce::File (resolved) : folder;
}
} // namespace

TEST (DrivePresence, DrivesThatAreAwayAndPresent)
{
    testing_support::ScopedTestRoot root;
    testing_support::TempFolder temp;
    const auto machine = DvRealFolder (temp.get());
    const auto at = [&machine] (const juce::String& relative)
    {
        return machine.getChildFile (relative);
    };

    // Existing folders alone must not settle the verdict, so connected, absent and ordinary places
    // are all made here. "media/ann/Gone", "mnt/gone/Pelorin" and "home/ann/drive/Pelorin" are
    // left out on purpose, as cases below need them missing.
    for (auto* folder : { "media/ann/Stick", "media/ann/Empty", "run/media/ann/Card", "mnt/usb", "mnt/empty",
             "mnt/library/Pelorin", "mnt/listed", "mnt/seen/Pelorin", "mnt/retired/Pelorin", "mnt/gone", "mnt/whole",
             "mnt/bare", "srv/backup", "srv/data", "home/ann/drive", "home/ann/docs", "home/ann/studio/Brenmar" })
        ASSERT_TRUE (at (folder).createDirectory()) << folder;

    // Drives retired by an administrator, their libraries kept on the disk.
    ASSERT_TRUE (at ("mnt/retired/Pelorin/Presets.txt").replaceWithText ("kept"));
    // For this record the library is the mount point itself, so the file lies directly in it.
    ASSERT_TRUE (at ("mnt/whole/Presets.txt").replaceWithText ("kept"));
    ASSERT_TRUE (platform::Locations::system ("/Volumes/Mounted").createDirectory());
    // One link is absolute and the next is relative, so both kinds have to be resolved. From
    // "home/ann", "../../srv/backup" climbs to the top of the test machine and then down to
    // "srv/backup".
    ASSERT_EQ (::symlink (at ("media/ann/Empty").getFullPathName().toRawUTF8(), at ("home/ann/usb-link").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("../../srv/backup", at ("home/ann/backup-link").getFullPathName().toRawUTF8()), 0);

    // Only Stick, usb and srv/data count as mounted. Card and Empty exist as folders but have no
    // row here, which makes them away.
    const auto mounts = at ("mounts");
    ASSERT_TRUE (mounts.replaceWithText ("overlay / overlay rw 0 0\n"
                                         "/dev/sdb1 "
                                         + at ("media/ann/Stick").getFullPathName() + " exfat rw 0 0\n/dev/sdc1 "
                                         + at ("mnt/usb").getFullPathName() + " vfat rw 0 0\n/dev/sdd1 "
                                         + at ("srv/data").getFullPathName() + " ext4 rw 0 0\n"));
    // The commented row, the root row and the swap row with "none" must not turn any folder into a
    // drive's place. srv/data is listed and mounted; srv/backup and mnt/listed are listed but not
    // mounted, so paths below them are away.
    const auto fstab = at ("fstab");
    ASSERT_TRUE (fstab.replaceWithText ("# /dev/sde1 " + at ("home").getFullPathName() + " ext4 defaults 0 2\n"
                                                                                         "UUID=1 / ext4 defaults 0 1\n"
                                                                                         "UUID=2 none swap sw 0 0\n"
                                                                                         "/dev/sdd1 "
                                        + at ("srv/data").getFullPathName() + " ext4 defaults 0 2\n/dev/sdf1 "
                                        + at ("srv/backup").getFullPathName() + " ext4 noauto,user 0 0\n/dev/sdg1 "
                                        + at ("mnt/listed").getFullPathName() + " ext4 noauto 0 0\n"));

    // The tables have to be in place before the first question is asked, and they stay so until
    // the test ends.
    testing_support::ScopedDriveTables scoped ({ mounts, fstab, machine });
    // Each pair holds a library's path and then the place of the drive it was seen on. The record
    // for studio is there to be overruled: its library exists, so it counts as present although
    // nothing is mounted at that place.
    DrivePresence::setRecordedDrives ({
        { at ("home/ann/drive/Pelorin").getFullPathName(), at ("home/ann/drive").getFullPathName() },
        { at ("home/ann/studio/Brenmar").getFullPathName(), at ("home/ann/studio").getFullPathName() },
        { at ("mnt/seen/Pelorin").getFullPathName(), at ("mnt/seen").getFullPathName() },
        { at ("mnt/usb/Pelorin").getFullPathName(), at ("mnt/usb").getFullPathName() },
        { at ("mnt/retired/Pelorin").getFullPathName(), at ("mnt/retired").getFullPathName() },
        { at ("mnt/gone/Pelorin").getFullPathName(), at ("mnt/gone").getFullPathName() },
        { at ("mnt/whole").getFullPathName(), at ("mnt/whole").getFullPathName() },
        { at ("mnt/bare").getFullPathName(), at ("mnt/bare").getFullPathName() },
    });

    const auto volumes = platform::Locations::system ("/Volumes");
    const struct
    {
        juce::String path;
        // This is the drive's place, not the path asked about: for "media/ann/Gone/Pelorin" it is
        // "media/ann/Gone". The parent "media/ann" is itself no drive, so its row is empty.
        juce::String awayAt; // empty when the drive is present
    } cases[] = {
        { volumes.getChildFile ("Mounted/Pelorin").getFullPathName(), {} },
        { volumes.getChildFile ("Unplugged/Pelorin").getFullPathName(), volumes.getChildFile ("Unplugged").getFullPathName() },
        { at ("media/ann/Stick/Pelorin").getFullPathName(), {} },
        { at ("media/ann/Empty/Pelorin").getFullPathName(), at ("media/ann/Empty").getFullPathName() },
        { at ("media/ann/Gone/Pelorin").getFullPathName(), at ("media/ann/Gone").getFullPathName() },
        { at ("media/ann").getFullPathName(), {} },
        { at ("run/media/ann/Card/Pelorin").getFullPathName(), at ("run/media/ann/Card").getFullPathName() },
        { at ("mnt/usb/Pelorin").getFullPathName(), {} },
        // Below "/mnt" a plain folder, empty or not, is the start-up disk's;
        // a place fstab names or a library was seen on is a drive's.
        { at ("mnt/empty/Pelorin").getFullPathName(), {} },
        { at ("mnt/empty").getFullPathName(), {} },
        { at ("mnt/library/Pelorin").getFullPathName(), {} },
        { at ("mnt/library/Brenmar").getFullPathName(), {} },
        { at ("mnt/listed/Pelorin").getFullPathName(), at ("mnt/listed").getFullPathName() },
        { at ("mnt/seen/Pelorin").getFullPathName(), at ("mnt/seen").getFullPathName() },
        { at ("mnt/seen/Brenmar").getFullPathName(), at ("mnt/seen").getFullPathName() },
        // A recorded place there is away only while its library is missing
        // or empty: one kept on the disk outlived a retired drive.
        { at ("mnt/retired/Pelorin").getFullPathName(), {} },
        { at ("mnt/retired/Brenmar").getFullPathName(), {} },
        { at ("mnt/gone/Pelorin").getFullPathName(), at ("mnt/gone").getFullPathName() },
        { at ("mnt/gone").getFullPathName(), at ("mnt/gone").getFullPathName() },
        { at ("mnt/whole").getFullPathName(), {} },
        { at ("mnt/bare/Presets").getFullPathName(), at ("mnt/bare").getFullPathName() },
        { at ("srv/backup/Pelorin").getFullPathName(), at ("srv/backup").getFullPathName() },
        { at ("srv/data/Pelorin").getFullPathName(), {} },
        // Through links, to a place of removable drives and to an fstab mount point.
        { at ("home/ann/usb-link/Pelorin").getFullPathName(), at ("media/ann/Empty").getFullPathName() },
        { at ("home/ann/backup-link").getFullPathName(), at ("srv/backup").getFullPathName() },
        // A recorded library: away while missing and its drive not mounted;
        // one that is there is present whatever its record says.
        { at ("home/ann/drive/Pelorin").getFullPathName(), at ("home/ann/drive").getFullPathName() },
        { at ("home/ann/drive/Pelorin/Samples").getFullPathName(), at ("home/ann/drive").getFullPathName() },
        { at ("home/ann/studio/Brenmar").getFullPathName(), {} },
        // Ordinary folders of the start-up disk, there or not.
        { at ("home/ann/docs/Pelorin").getFullPathName(), {} },
        { at ("home/ann/drive").getFullPathName(), {} },
        { at ("home/ann/drive/Brenmar").getFullPathName(), {} },
        { "/", {} },
    };

    for (const auto& c : cases)
    {
        // A new string for each case, so a place reported for one path cannot be mistaken for the
        // answer to the next. For a present drive it has to remain empty.
        juce::String awayAt;
        EXPECT_EQ (DrivePresence::isPresent (c.path, &awayAt), c.awayAt.isEmpty()) << c.path;
        EXPECT_EQ (awayAt, c.awayAt) << c.path;
        EXPECT_EQ (Quelm::isVolumePresent (c.path), c.awayAt.isEmpty()) << c.path;
    }

    // An empty path has no drive to be present, unlike "/", which the table above expects to be
    // there.
    EXPECT_FALSE (DrivePresence::isPresent ({}));
}

// No tables are replaced here, so the answers come from the machine the test runs on. It relies on
// "/proc" being mounted, as it normally is on Linux.
TEST (DrivePresence, MountPointsOfRealMounts)
{
    testing_support::TempFolder temp;
    const auto folder = DvRealFolder (temp.get());
    ASSERT_TRUE (folder.getChildFile ("plain").createDirectory());

    EXPECT_TRUE (DrivePresence::isMountPoint (juce::File ("/")));
    EXPECT_TRUE (DrivePresence::isMountPoint (juce::File ("/proc")));
    // Neither an ordinary folder on the same file system nor a missing one is a mount point.
    EXPECT_FALSE (DrivePresence::isMountPoint (folder.getChildFile ("plain")));
    EXPECT_FALSE (DrivePresence::isMountPoint (folder.getChildFile ("missing")));

    // The answer is the mount point that holds the path, here one level up. A missing path gives
    // an empty string; the search does not fall back to a parent that exists.
    EXPECT_EQ (DrivePresence::mountPointOf (juce::File ("/proc/self")), "/proc");
    EXPECT_EQ (DrivePresence::mountPointOf (folder.getChildFile ("missing")), juce::String());
}
