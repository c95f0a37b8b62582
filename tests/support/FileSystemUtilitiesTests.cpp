/*
 * Tests the small file system queries: whether a path's volume is mounted, what access a path
 * allows, and how much space its volume has. The volume checks run under a test root, so no real
 * volume is needed. Each query must also give a plain answer for paths that are missing, empty or
 * null.
 */
#include <gtest/gtest.h>

#include "platform/Locations.h"
#include "support/FileSystemUtilities.h"
#include "tests/support/TestHelpers.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace Quelm;
using testing_support::ScopedTestRoot;
using testing_support::TempFolder;

TEST (FileSystemUtilities, IsVolumePresent)
{
    ScopedTestRoot root;
    const auto volumes = platform::Locations::system ("/Volumes");
    ASSERT_TRUE (volumes.getChildFile ("Mounted").createDirectory());

    EXPECT_TRUE (isVolumePresent (volumes.getChildFile ("Mounted/Sounds/Library").getFullPathName()));
    EXPECT_TRUE (isVolumePresent (volumes.getChildFile ("Mounted").getFullPathName()));
    EXPECT_FALSE (isVolumePresent (volumes.getChildFile ("Unplugged/Sounds/Library").getFullPathName()));
    // The case of the folder's name makes no difference: VOLUMES/Unplugged still counts as a
    // volume that is not there.
    EXPECT_FALSE (isVolumePresent (root.get().getChildFile ("VOLUMES/Unplugged/x").getFullPathName()));

    // Anything else lives on the start-up volume, whether or not it exists.
    EXPECT_TRUE (isVolumePresent (root.get().getChildFile ("Users/Shared/missing/folder").getFullPathName()));
    EXPECT_TRUE (isVolumePresent (volumes.getFullPathName()));
    EXPECT_TRUE (isVolumePresent ("/"));
    EXPECT_FALSE (isVolumePresent (""));
}

TEST (FileSystemUtilities, Access)
{
    TempFolder temp;
    const auto base = temp.get().getFullPathName().toStdString();
    const auto file = temp / "file.txt";
    ASSERT_TRUE (file.replaceWithText ("x"));
    ::chmod (file.getFullPathName().toRawUTF8(), 0644);

    // The results are combined flags: 15 for the folder, 14 for the plain file with mode 0644, and
    // 0 when nothing can be reached.
    EXPECT_EQ (getAccessFlagsF ("%s", base.c_str()), 15);
    EXPECT_EQ (getAccessFlagsF ("%s/file.txt", base.c_str()), 14);
    EXPECT_EQ (getAccessFlagsF ("%s/none", base.c_str()), 0);
    // A name of 3000 characters is longer than file systems allow and must give 0 as well.
    EXPECT_EQ (getAccessFlagsF ("%s/%s", base.c_str(), std::string (3000, 'a').c_str()), 0);

    // The mode stands between the format and the format's arguments.
    EXPECT_EQ (checkAccessF ("%s/file.txt", R_OK, base.c_str()), 0);
    EXPECT_EQ (checkAccessF ("%s/none", F_OK, base.c_str()), -1);
}

TEST (FileSystemUtilities, VolumeSpace)
{
    TempFolder temp;
    const auto path = temp.get().getFullPathName();

    EXPECT_GT (getFreeDiskSpace (path.toRawUTF8()), 0u);
    // A path that cannot be queried reports no space, and so does null.
    EXPECT_EQ (getFreeDiskSpace ((path + "/missing").toRawUTF8()), 0u);
    EXPECT_EQ (getFreeDiskSpace (nullptr), 0u);

    EXPECT_FALSE (isFullReadOnlyVolume (path.toRawUTF8()));
    EXPECT_FALSE (isFullReadOnlyVolume ((path + "/missing").toRawUTF8()));
}
