/*
 * Runs the system queries on real files and folders and compares return values, mode bits and file
 * contents with what is expected. Tests of shared folders, volumes and preferences first set up a
 * ScopedTestRoot, under which the paths from Locations then lie. Where the result depends on who
 * runs the code, a test skips itself or starts the test runner again as another user. The tests
 * marked DISABLED are the bodies of such child runs: they take their input from environment
 * variables, and the test that starts them checks what they left behind.
 */
#include <gtest/gtest.h>

#include "platform/Locations.h"
#include "platform/PreferenceStore.h"
#include "support/Logging.h"
#include "support/SystemQueries.h"
#include "tests/support/ScopedThread.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestRunnerProcess.h"
#include "tests/support/UnprivilegedUser.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using testing_support::makeFileWithMode;
using testing_support::makeFolderWithMode;
using testing_support::ScopedTestRoot;
using testing_support::TempFolder;

namespace
{
// Uses lstat, so a link is reported with its own bits and not its target's. The mask keeps the
// sticky bit beside the nine access bits, which is why the tests compare with values such as
// 01777. A path that cannot be read gives 0, the same as a file of mode 0000.
mode_t accessBitsOf (const juce::File& file)
{
    struct stat info
    {
    };
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// chmod is not narrowed by the umask, so the mode is exactly the one given. A failed ASSERT leaves
// only this helper: the calling test is marked as failed but runs on, unless it wraps the call in
// ASSERT_NO_FATAL_FAILURE.
void setMode (const juce::File& file, mode_t mode)
{
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), mode), 0) << file.getFullPathName();
}

void placeLink (const juce::File& link, const juce::File& target)
{
    // symlink takes the target first and the new name second, and it fails when the name is
    // already taken.
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
}

bool runningAsRoot() { return ::geteuid() == 0; }
} // namespace

//==============================================================================
TEST (SystemQueries, AccessFlags)
{
    TempFolder temp;
    const auto folder = makeFolderWithMode (temp / "folder", 0755);
    const auto plain = makeFileWithMode (temp / "plain.txt", "content", 0644);
    const auto program = makeFileWithMode (temp / "program", "content", 0755);

    // A missing file and an empty File both give no flags at all.
    EXPECT_EQ (Quelm::getAccessFlags (temp / "missing"), 0);
    EXPECT_EQ (Quelm::getAccessFlags (juce::File()), 0);
    EXPECT_EQ (Quelm::getAccessFlags (folder), 15);
    // The file differs from the program below only in its execute bits, so the missing 1 stands
    // for execution. This holds for root as well, who may not execute a file without any execute
    // bit.
    EXPECT_EQ (Quelm::getAccessFlags (plain), 8 + 4 + 2);
    EXPECT_EQ (Quelm::getAccessFlags (program), 15);

    // Only the low four bits are compared: 0x1f is 16 + 15 and so equals 15, while 14 lacks the
    // lowest bit.
    EXPECT_TRUE (Quelm::accessFlagsEqual (0x1f, 15));
    EXPECT_FALSE (Quelm::accessFlagsEqual (14, 15));
}

TEST (SystemQueries, FolderWriteTestLeavesNothingBehind)
{
    TempFolder temp;
    const auto folder = makeFolderWithMode (temp / "content", 0755);
    EXPECT_TRUE (Quelm::isFolderWritable (folder));
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 0);
    // Counts hidden entries too, so a leftover whose name starts with a dot would show here,
    // though not in the count above.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    const auto file = makeFileWithMode (temp / "file.txt", "content", 0644);
    // A plain file is refused as a folder and must come out unchanged. The count of 2 below is the
    // folder and this file, so nothing was left next to them either.
    EXPECT_FALSE (Quelm::isFolderWritable (file));
    EXPECT_EQ (file.loadFileAsString(), "content");
    EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);

    EXPECT_FALSE (Quelm::isFolderWritable (temp / "missing"));
}

TEST (SystemQueries, TheFolderWriteTestNeverGoesThroughAnotherUsersLink)
{
    const testing_support::AnotherUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    // Another user claims a missing name in a sticky library with a link to
    // a private folder of the user's: the test writes nothing there.
    TempFolder temp;
    const auto library = makeFolderWithMode (temp / "library", 01777);
    const auto privateFolder = makeFolderWithMode (temp / "private", 0700);
    const auto link = library.getChildFile ("Skins");
    // The helper's own ASSERT would end only the helper; without the wrapper the test would go on
    // with no link in place.
    ASSERT_NO_FATAL_FAILURE (nobody.plantLink (link, privateFolder));

    // The link is refused although its target belongs to the user running the test, while the
    // sticky library that holds it still counts as writable.
    EXPECT_FALSE (Quelm::isFolderWritable (link));
    EXPECT_EQ (privateFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_TRUE (Quelm::isFolderWritable (library));
}

namespace
{
/** The repair of a folder as a whole, for this process's user. */
bool RrRepairWhole (const juce::File& folder)
{
    // The folder is passed twice, as the boundary that the repair stays within and as the path to
    // repair. The effective user id is the owner whose entries may be changed.
    return Quelm::fixFileAccessWithoutLinks (folder, folder, ::geteuid(), false);
}
} // namespace

TEST (SystemQueries, FixFileAccessStopsAtTheGivenDepth)
{
    TempFolder temp;
    juce::Array<juce::File> levels; // levels[0] is the top, 12 levels below it
    auto folder = temp / "top";
    // Makes 13 nested folders, each with a file beside the next folder. The name prepared in the
    // last round is not used.
    for (int level = 0; level <= 12; ++level)
    {
        levels.add (makeFolderWithMode (folder, 0700));
        makeFileWithMode (folder.getChildFile ("file.txt"), "content", 0600);
        folder = folder.getChildFile ("level" + juce::String (level + 1));
    }

    // Stopping at the depth limit still counts as success, although the two deepest folders stay
    // closed.
    ASSERT_TRUE (RrRepairWhole (levels[0]));

    // The top and ten levels below it hold entries down to depth 0; the
    // folders it opens are sticky as well.
    for (int level = 0; level <= 12; ++level)
    {
        const bool folderRepaired = level <= 10;
        // A file lies one step deeper than the folder that holds it: the file in level 9 is as
        // deep as the folder of level 10 and is repaired, the file in level 10 is one step too
        // deep.
        const bool fileRepaired = level <= 9;
        EXPECT_EQ (accessBitsOf (levels[level]), folderRepaired ? 01777u : 0700u) << "level " << level;
        EXPECT_EQ (accessBitsOf (levels[level].getChildFile ("file.txt")), fileRepaired ? 0666u : 0600u) << "level " << level;
    }
}

TEST (SystemQueries, FixFileAccessNeverFollowsLinks)
{
    TempFolder temp;
    const auto outsideFolder = makeFolderWithMode (temp / "outside", 0700);
    const auto outsideChild = makeFileWithMode (outsideFolder.getChildFile ("secret.txt"), "content", 0600);
    const auto outsideFile = makeFileWithMode (temp / "outside.txt", "content", 0600);

    const auto tree = makeFolderWithMode (temp / "tree", 0700);
    const auto own = makeFileWithMode (tree.getChildFile ("own.txt"), "content", 0600);
    placeLink (tree.getChildFile ("folderLink"), outsideFolder);
    placeLink (tree.getChildFile ("fileLink"), outsideFile);

    // Links inside the tree are passed over without making the repair fail. The real entries are
    // opened, and what the links lead to keeps its modes.
    ASSERT_TRUE (RrRepairWhole (tree));
    EXPECT_EQ (accessBitsOf (tree), 01777u);
    EXPECT_EQ (accessBitsOf (own), 0666u);
    EXPECT_EQ (accessBitsOf (outsideFolder), 0700u);
    EXPECT_EQ (accessBitsOf (outsideChild), 0600u);
    EXPECT_EQ (accessBitsOf (outsideFile), 0600u);

    // A link given as the path itself is not followed either.
    EXPECT_FALSE (RrRepairWhole (tree.getChildFile ("folderLink")));
    EXPECT_FALSE (RrRepairWhole (tree.getChildFile ("fileLink")));
    EXPECT_EQ (accessBitsOf (outsideFolder), 0700u);
    EXPECT_EQ (accessBitsOf (outsideChild), 0600u);
    EXPECT_EQ (accessBitsOf (outsideFile), 0600u);
}

namespace
{
/** A uid that is neither root's, nobody's nor ours: the owner of what another user made. */
uid_t systemQueriesThirdUser()
{
    // lchown takes a bare number, so no account with this uid has to exist.
    return (uid_t) 4242;
}

void systemQueriesChown (const juce::File& path, uid_t owner)
{
    // Changes a link itself and not its target; the group of -1 leaves the group as it is. Giving
    // a file to another user needs root.
    ASSERT_EQ (::lchown (path.getFullPathName().toRawUTF8(), owner, (gid_t) -1), 0) << path.getFullPathName();
}
} // namespace

TEST (SystemQueries, FixFileAccessLeavesOtherUsersEntriesAndFilesOfSeveralNamesAlone)
{
    if (! runningAsRoot())
        GTEST_SKIP() << "needs root to make what another user owns";

    TempFolder temp;
    const auto tree = makeFolderWithMode (temp / "tree", 0700);
    const auto own = makeFileWithMode (tree.getChildFile ("own.preset"), "content", 0600);
    const auto theirFolder = makeFolderWithMode (tree.getChildFile ("Theirs"), 0700);
    const auto inTheirFolder = makeFileWithMode (theirFolder.getChildFile ("mine.preset"), "content", 0600);
    const auto theirFile = makeFileWithMode (tree.getChildFile ("their.preset"), "content", 0600);
    // The ownership changes after the folder has been filled, so mine.preset inside it still
    // belongs to this process. It must stay closed all the same, because the repair does not enter
    // a folder of another owner.
    systemQueriesChown (theirFolder, systemQueriesThirdUser());
    systemQueriesChown (theirFile, systemQueriesThirdUser());

    // Our own file with a second name in a closed folder outside.
    const auto outside = makeFolderWithMode (temp / "outside", 0700);
    const auto key = makeFileWithMode (outside.getChildFile ("key"), "content", 0600);
    const auto keyLink = tree.getChildFile ("key");
    // A hard link: both names share one inode and so one mode. Opening the name inside the tree
    // would open the key in the closed folder outside as well.
    ASSERT_EQ (::link (key.getFullPathName().toRawUTF8(), keyLink.getFullPathName().toRawUTF8()), 0);

    // Entries that are left alone do not turn the result into a failure.
    ASSERT_TRUE (RrRepairWhole (tree));

    EXPECT_EQ (accessBitsOf (tree), 01777u);
    EXPECT_EQ (accessBitsOf (own), 0666u);
    EXPECT_EQ (accessBitsOf (theirFolder), 0700u);
    EXPECT_EQ (accessBitsOf (inTheirFolder), 0600u) << "not entered";
    EXPECT_EQ (accessBitsOf (theirFile), 0600u);
    EXPECT_EQ (accessBitsOf (key), 0600u);
}

TEST (SystemQueries, TheSharedFolderOfAnotherUserIsNotOpenedNorAFileOfSeveralNamesInIt)
{
    const testing_support::UnprivilegedUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    const auto home = nobody.getHome();
    const auto user = testing_support::AnotherUser().uid();
    // The key belongs to the user who will run the repair, so its ownership alone would not keep
    // it closed; its second name has to.
    const auto key = makeFileWithMode (home.getChildFile ("key"), "content", 0600);
    systemQueriesChown (key, user);

    // Made by another user, or by the user, each holding another name of the user's key.
    const struct
    {
        // The folder below the home, who owns it during the run, and its expected mode afterwards:
        // 0755 means left alone, 01777 means opened.
        const char* folder;
        uid_t owner;
        mode_t afterwards;
    } cases[] = {
        { "theirs/Users/Shared/Quelm", systemQueriesThirdUser(), 0755 },
        { "own/Users/Shared/Quelm", user, 01777 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.folder);
        const auto shared = makeFolderWithMode (home.getChildFile (c.folder), 0755);
        // Gives each folder between the shared one and the home a mode that lets the user pass
        // through but not write. The home itself is where the walk ends, and it is not changed.
        for (auto folder = shared.getParentDirectory(); folder != home; folder = folder.getParentDirectory())
            setMode (folder, 0755);

        const auto keyLink = shared.getChildFile ("key");
        ASSERT_EQ (::link (key.getFullPathName().toRawUTF8(), keyLink.getFullPathName().toRawUTF8()), 0);
        systemQueriesChown (shared, c.owner);

        // The child process learns the root and the folder to repair from these variables alone.
        juce::StringPairArray environment;
        environment.set ("QUELM_ROOT", home.getFullPathName());
        environment.set ("ARDENO_HELPER_SHARED_FOLDER", shared.getFullPathName());
        juce::String output;
        // Names the disabled test in full, so the child runs just that one. It is expected to pass
        // in both cases, since the modes are compared here and not there.
        EXPECT_TRUE (nobody.runTests ("SystemQueriesSharedFolderHelper.DISABLED_RepairAsTheUser", output, environment)) << output;

        EXPECT_EQ (accessBitsOf (key), 0600u) << output;
        EXPECT_EQ (accessBitsOf (shared), c.afterwards) << output;
        // Takes the key back to a single name before the next case links it into its own folder.
        ASSERT_TRUE (keyLink.deleteFile());
    }
}

// The user's run, as the user: the shared folder opened at start, then repaired whole.
TEST (SystemQueriesSharedFolderHelper, DISABLED_RepairAsTheUser)
{
    const auto* folder = std::getenv ("ARDENO_HELPER_SHARED_FOLDER");
    // Without the variable the run ends here, before a null pointer would be made into a File.
    ASSERT_NE (folder, nullptr);
    // Both ways of opening the folder are tried in turn. The repair's result is not checked,
    // because the calling test judges both by the modes they leave.
    Quelm::openSharedFolder (juce::File (folder));
    RrRepairWhole (juce::File (folder));
}

TEST (SystemQueries, SharedFolderIsOpenedAndWritable)
{
    ScopedTestRoot root;
    const auto shared = platform::Locations::commonDocuments().getChildFile ("Quelm");
    const auto family = makeFolderWithMode (shared.getChildFile ("pelorin"), 0700);
    const auto settings = makeFileWithMode (family.getChildFile ("settings.json"), "content", 0644);
    const auto content = makeFileWithMode (family.getChildFile ("a.preset"), "content", 0644);
    const auto privateFolder = makeFolderWithMode (family.getChildFile ("User Content/private"), 0700);
    const auto privatePreset = makeFileWithMode (privateFolder.getChildFile ("mine.preset"), "content", 0600);
    // The shared folder was only made on the way to the family's folder, so it is given a known
    // closed mode before the call.
    setMode (shared, 0755);

    EXPECT_TRUE (Quelm::ensureSharedFolder());
    EXPECT_EQ (accessBitsOf (shared), 01777u) << "open to all, and sticky";
    EXPECT_EQ (accessBitsOf (family), 01777u) << "the same for a family's folder";

    // The folders alone: what they hold keeps the modes its owners gave it.
    EXPECT_EQ (accessBitsOf (content), 0644u);
    EXPECT_EQ (accessBitsOf (settings), 0644u);
    EXPECT_EQ (accessBitsOf (privateFolder), 0700u);
    EXPECT_EQ (accessBitsOf (privatePreset), 0600u);

    // Folders opened before keep their mode and gain the sticky bit.
    setMode (shared, 0777);
    // Together with the line above, this is the state of folders that everybody can write but that
    // lack the sticky bit. Without that bit, any user could rename or delete the entries of
    // others.
    setMode (family, 0777);
    EXPECT_TRUE (Quelm::ensureSharedFolder());
    EXPECT_EQ (accessBitsOf (shared), 01777u);
    EXPECT_EQ (accessBitsOf (family), 01777u);
}

TEST (SystemQueries, NoUserCanReplaceWhatAnotherKeepsInTheSharedFolder)
{
    const testing_support::UnprivilegedUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    ScopedTestRoot root;
    // Lets the other user pass through the root; otherwise the mkdir below would fail for want of
    // access and not because of the shared folder's mode.
    setMode (root.get(), 0755);
    const auto shared = platform::Locations::commonDocuments().getChildFile ("Quelm");
    const auto family = makeFolderWithMode (shared.getChildFile ("pelorin"), 0755);
    const auto settings = makeFileWithMode (family.getChildFile ("settings.json"), "content", 0644);
    // Leaves the shared folder at 01777. Everybody may add entries, so the mkdir below works, but
    // only an entry's owner, the folder's owner or root may rename one, so the mv is refused.
    EXPECT_TRUE (Quelm::ensureSharedFolder());

    // Another user may still add to it, but not move the family's folder away to put one of its own there.
    for (const auto& step : { juce::StringArray { "/bin/mkdir", shared.getChildFile ("own").getFullPathName() },
             juce::StringArray { "/bin/mv", family.getFullPathName(), shared.getChildFile ("moved").getFullPathName() } })
        EXPECT_EQ (nobody.succeeds (step), step[0] == "/bin/mkdir") << step.joinIntoString (" ");

    EXPECT_TRUE (settings.existsAsFile());
    EXPECT_FALSE (shared.getChildFile ("moved").exists());
}

TEST (SystemQueries, FixFileAccessWithoutLinksStaysInsideItsFolder)
{
    TempFolder temp;
    const auto outside = makeFolderWithMode (temp / "outside", 0700);
    const auto outsideInner = makeFolderWithMode (outside.getChildFile ("inner"), 0700);
    const auto outsideFile = makeFileWithMode (outside.getChildFile ("secret.txt"), "content", 0600);

    const auto anchor = makeFolderWithMode (temp / "anchor", 0755);
    const auto inner = makeFolderWithMode (anchor.getChildFile ("real/inner"), 0700);
    placeLink (anchor.getChildFile ("link"), outside);
    placeLink (temp / "anchorLink", anchor);
    const auto owner = ::getuid();

    const struct
    {
        // The boundary and the path to repair inside it; reached is the expected return value.
        juce::File folder, path;
        bool reached;
    } cases[] = {
        { anchor, anchor.getChildFile ("link/inner"), false },    // a link above the last name
        { anchor, anchor.getChildFile ("link"), false },          // a link as the last name
        { anchor, outsideInner, false },                          // not inside the folder as written
        { temp / "anchorLink", temp / "anchorLink/real", false }, // the folder itself reached through a link
        { anchor, anchor.getChildFile ("real/../link/inner"), false },
        { anchor, inner, true },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (Quelm::fixFileAccessWithoutLinks (c.folder, c.path, owner, false), c.reached) << c.path.getFullPathName();
        // Compared after each case, because a repair that went through a link would have opened
        // one of these three. The first case's path, for example, leads to the inner folder
        // outside.
        EXPECT_EQ (accessBitsOf (outside), 0700u);
        EXPECT_EQ (accessBitsOf (outsideInner), 0700u);
        EXPECT_EQ (accessBitsOf (outsideFile), 0600u);
    }

    // The last case is the one that reaches this folder, so its mode shows that the call also does
    // its work when no link is in the way.
    EXPECT_EQ (accessBitsOf (inner), 01777u);

    // A folder above the one to repair that others can write could have been
    // swapped whole; one that only its owner can write, or a sticky one, not.
    setMode (inner, 0700);
    setMode (anchor, 0755);
    // The folder above the boundary can now be written by all and is not sticky, so the repair
    // must refuse and leave the inner folder at 0700.
    setMode (temp.get(), 0777);
    EXPECT_FALSE (Quelm::fixFileAccessWithoutLinks (anchor, inner, owner, false));
    EXPECT_EQ (accessBitsOf (inner), 0700u);
    // With the sticky bit added, other users can no longer rename the anchor, and the same call
    // goes through.
    setMode (temp.get(), 01777);
    EXPECT_TRUE (Quelm::fixFileAccessWithoutLinks (anchor, inner, owner, false));
    EXPECT_EQ (accessBitsOf (inner), 01777u);
    setMode (temp.get(), 0700);
}

//==============================================================================
TEST (SystemQueries, FileSystemOfProcAndTmpfs)
{
    // procfs has a fixed type name on Linux, so this check does not depend on how the machine's
    // disks are set up.
    EXPECT_EQ (Quelm::getFileSystemType (juce::File ("/proc")), "proc");
    EXPECT_FALSE (Quelm::volumeIgnoresOwnership (juce::File ("/proc")));
    EXPECT_TRUE (Quelm::isCaseSensitiveVolume (juce::File ("/proc")));

    if (juce::File ("/dev/shm").isDirectory())
    {
        EXPECT_EQ (Quelm::getFileSystemType (juce::File ("/dev/shm")), "tmpfs");
    }

    // For a missing path the type is empty and both questions are answered with false, so a false
    // from isCaseSensitiveVolume can also mean that nothing was found.
    EXPECT_EQ (Quelm::getFileSystemType (juce::File ("/no/such/path")), "");
    EXPECT_FALSE (Quelm::volumeIgnoresOwnership (juce::File ("/no/such/path")));
    EXPECT_FALSE (Quelm::isCaseSensitiveVolume (juce::File ("/no/such/path")));
}

TEST (SystemQueries, MountedVolumesStartWithTheSystemVolume)
{
    const auto volumes = Quelm::getMountedVolumes();
    ASSERT_FALSE (volumes.empty());
    EXPECT_EQ (volumes.front().first, "/");
    EXPECT_TRUE (volumes.front().second.isNotEmpty());
    // The count may be higher than the list is long, since the list leaves out small volumes.
    EXPECT_GE (Quelm::getNumMountedVolumes(), (int) volumes.size());

    // Starts at 1 because the system volume is listed whatever its size; the others must have more
    // than 3,000,000,000 bytes.
    for (size_t i = 1; i < volumes.size(); ++i)
        EXPECT_GT (juce::File (volumes[i].first).getVolumeTotalSize(), 3000000000LL) << volumes[i].first;
}

TEST (SystemQueries, CanonicalVolumePath)
{
    ScopedTestRoot root;
    const auto users = makeFolderWithMode (platform::Locations::system ("/Users"), 0755);
    makeFolderWithMode (platform::Locations::system ("/Library"), 0755);
    const auto volumes = makeFolderWithMode (platform::Locations::system ("/Volumes"), 0755);
    // Makes the volume's name a link to the test root, so that the same Users folder can be
    // reached by a long path and a short one.
    placeLink (volumes.getChildFile ("Macintosh HD"), root.get());
    const auto otherUsers = makeFolderWithMode (volumes.getChildFile ("Other/Users"), 0755);

    // The long path becomes the short one because both lead to the same folder. An equal name is
    // not enough, as the next line shows, and a path that does not exist comes back unchanged.
    EXPECT_EQ (Quelm::getCanonicalVolumePath (volumes.getChildFile ("Macintosh HD/Users")), users);
    EXPECT_EQ (Quelm::getCanonicalVolumePath (otherUsers), otherUsers) << "a different folder of the same name";
    EXPECT_EQ (Quelm::getCanonicalVolumePath (volumes.getChildFile ("Macintosh HD/Missing")),
        volumes.getChildFile ("Macintosh HD/Missing"));
    EXPECT_EQ (Quelm::getCanonicalVolumePath (users), users);

    EXPECT_TRUE (Quelm::isOnSystemVolume (users));
    // procfs is a file system of its own, so it is not on the system volume. A missing path is
    // answered with false too.
    EXPECT_FALSE (Quelm::isOnSystemVolume (juce::File ("/proc/self")));
    EXPECT_FALSE (Quelm::isOnSystemVolume (root.get().getChildFile ("missing")));
}

//==============================================================================
TEST (SystemQueries, BundleVersion)
{
    TempFolder temp;
    // Builds a bundle folder with the given Info.plist. An empty text leaves the file out, which
    // gives the case of a bundle without one.
    const auto bundle = [&] (const juce::String& name, const juce::String& infoText)
    {
        const auto folder = temp / name;
        folder.getChildFile ("Contents").createDirectory();
        if (infoText.isNotEmpty())
            folder.getChildFile ("Contents/Info.plist").replaceWithText (infoText);
        return folder;
    };

    const auto plist = [] (const juce::String& body)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body + "</dict>\n</plist>\n";
    };

    // When both keys are present the short version string wins: 2.4.1 and not 2401.
    EXPECT_EQ (Quelm::getBundleVersion (bundle ("both.vst3", plist ("<key>CFBundleShortVersionString</key><string>2.4.1</string>"
                                                                    "<key>CFBundleVersion</key><string>2401</string>"))),
        "2.4.1");
    EXPECT_EQ (Quelm::getBundleVersion (bundle ("only.component", plist ("<key>CFBundleVersion</key><string>1.0.7</string>"))), "1.0.7");
    // An empty short version counts as absent, so the answer falls back to CFBundleVersion, here
    // 3. With no readable Info.plist at all the version is empty.
    EXPECT_EQ (Quelm::getBundleVersion (bundle ("empty.clap", plist ("<key>CFBundleShortVersionString</key><string></string>"
                                                                     "<key>CFBundleVersion</key><string>3</string>"))),
        "3");
    EXPECT_EQ (Quelm::getBundleVersion (bundle ("none.vst", juce::String())), "");
    EXPECT_EQ (Quelm::getBundleVersion (bundle ("broken.aaxplugin", "<plist><dict><key>")), "");
}

TEST (SystemQueries, RunningSystem)
{
    EXPECT_FALSE (Quelm::isRunningUnderRosetta());

    // The boot time is known to the second only.
    const auto uptimeText = juce::File ("/proc/uptime").loadFileAsString();
    // The first field is the uptime in seconds with a fraction: a text of "120.50 300.00" gives
    // 120500 ms. A file that cannot be read gives 0, and the comparison below is then left out.
    const auto uptimeMs = (juce::int64) (uptimeText.upToFirstOccurrenceOf (" ", false, false).getDoubleValue() * 1000.0);
    const auto sinceBoot = Quelm::getMillisecondsSinceBoot();
    EXPECT_GT (sinceBoot, 0);
    if (uptimeMs > 0)
    {
        // Five seconds cover the rounding of the boot time and the moment that passes between the
        // two readings.
        EXPECT_NEAR ((double) sinceBoot, (double) uptimeMs, 5000.0);
    }

    EXPECT_FALSE (Quelm::isUserInteracting());
}

//==============================================================================
TEST (SystemQueries, PluginPreferences)
{
    ScopedTestRoot root;
    EXPECT_EQ (Quelm::getPluginPreference ("Quelm", "Pelorin", "ContentPath", "/default"), "/default");

    EXPECT_TRUE (Quelm::setPluginPreference ("Quelm", "Pelorin", "ContentPath", "/Volumes/Sounds/Pelorin Library"));
    // A second key in the same file: writing it must keep the first one. Its text also shows that
    // characters outside ASCII survive the round trip.
    EXPECT_TRUE (Quelm::setPluginPreference ("Quelm", "Pelorin", "Other", u8"Bänke"));
    EXPECT_EQ (Quelm::getPluginPreference ("Quelm", "Pelorin", "ContentPath", "/default"), "/Volumes/Sounds/Pelorin Library");
    EXPECT_EQ (Quelm::getPluginPreference ("Quelm", "Pelorin", "Other", ""), u8"Bänke");
    // Another product name does not see these keys and gets the default.
    EXPECT_EQ (Quelm::getPluginPreference ("Quelm", "Tessaly", "ContentPath", "none"), "none");

    // Both names become part of the file name, which is why a name with path separators has to be
    // refused below.
    const auto file = platform::Locations::userLibrary().getChildFile ("Preferences/com.Quelm.plugins.Pelorin.json");
    ASSERT_TRUE (file.existsAsFile());
    // The preferences are readable and writable for their owner alone.
    EXPECT_EQ (accessBitsOf (file), 0600u);

    // Names that would leave the preferences folder, and texts that are no UTF-8.
    EXPECT_FALSE (Quelm::setPluginPreference ("Quelm", "../../../x", "ContentPath", "/evil"));
    EXPECT_FALSE (Quelm::setPluginPreference ("Quelm", "Pelorin", "ContentPath", "\xff\xfe"));
    EXPECT_FALSE (Quelm::setPluginPreference ("Quelm", "Pelorin", "", "/x"));
    EXPECT_EQ (Quelm::getPluginPreference ("Quelm", "../../../x", "ContentPath", "default"), "default");
    // None of the refused calls has changed the value stored before.
    EXPECT_EQ (Quelm::getPluginPreference ("Quelm", "Pelorin", "ContentPath", "/default"), "/Volumes/Sounds/Pelorin Library");
}

//==============================================================================
// Root may read and write anywhere, so refused access is tested as an
// ordinary user: directly when the suite runs as one, else through the test
// below, which runs these as "nobody".
#define SKIP_AS_ROOT()   \
    if (runningAsRoot()) \
    GTEST_SKIP() << "runs as an unprivileged user, through SystemQueries.RefusedAccessAsAnUnprivilegedUser"

TEST (SystemQueriesAsUser, AReadOnlyFolderIsNotWritable)
{
    // The macro returns from the test it stands in, so it has to come first in the test's own body
    // and not in a helper.
    SKIP_AS_ROOT();
    TempFolder temp;
    // 0555 lacks the write flag: 15 - 2 is 8 + 4 + 1. With mode 0000 only the 8 is left, since a
    // folder can still be seen to exist when all access to it is refused.
    EXPECT_EQ (Quelm::getAccessFlags (makeFolderWithMode (temp / "readonly", 0555)), 8 + 4 + 1);
    EXPECT_EQ (Quelm::getAccessFlags (makeFolderWithMode (temp / "closed", 0000)), 8);
}

TEST (SystemQueriesAsUser, APreferenceFolderThatCannotBeWrittenIsAFailure)
{
    SKIP_AS_ROOT();
    ScopedTestRoot root;
    ASSERT_TRUE (Quelm::setPluginPreference ("Quelm", "Pelorin", "ContentPath", "/old"));
    const auto folder = platform::Locations::userLibrary().getChildFile ("Preferences");

    // The folder can still be entered and listed, but nothing can be created or replaced in it.
    // The write has to report this and leave the old value in place.
    setMode (folder, 0500);
    EXPECT_FALSE (Quelm::setPluginPreference ("Quelm", "Pelorin", "ContentPath", "/new"));
    setMode (folder, 0700);
    EXPECT_EQ (Quelm::getPluginPreference ("Quelm", "Pelorin", "ContentPath", "/default"), "/old");
}

TEST (SystemQueries, RefusedAccessAsAnUnprivilegedUser)
{
    testing_support::UnprivilegedUser nobody;

    // An ordinary user has already run those tests directly, so only root needs the child process.
    if (! runningAsRoot())
        GTEST_SKIP() << "SystemQueriesAsUser.* ran directly";

    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    juce::String output;
    // Runs the whole group in one child process, whose output explains a failure that is otherwise
    // seen here only as false.
    EXPECT_TRUE (nobody.runTests ("SystemQueriesAsUser.*", output)) << output;
}

TEST (SystemQueries, PreferencesOfConcurrentWritersAreAllKept)
{
    ScopedTestRoot root;
    constexpr int perThread = 15;

    // The three threads write 45 different keys into one file. A write that read the file, added
    // its key and saved without regard to the others would lose some of them.
    std::vector<testing_support::ScopedThread> writers;
    for (int t = 0; t < 3; ++t)
        writers.emplace_back ([t]
            {
                for (int i = 0; i < perThread; ++i)
                    EXPECT_TRUE (Quelm::setPluginPreference ("Quelm", "Pelorin", "k" + std::to_string (t) + "_" + std::to_string (i), "v"));
            });
    // The values are read only after the last write has ended. Should the test leave earlier, the
    // threads are joined by their destructors.
    for (auto& w : writers)
        w.join();

    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < perThread; ++i)
            EXPECT_EQ (Quelm::getPluginPreference ("Quelm", "Pelorin", "k" + std::to_string (t) + "_" + std::to_string (i), "-"), "v");

    // Nothing but the domain file is left in the folder.
    EXPECT_EQ (platform::Locations::userLibrary().getChildFile ("Preferences").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (SystemQueriesHelper, DISABLED_ReadsPluginPreference)
{
    const auto expected = testing_support::helperArgument ("ARDENO_HELPER_EXPECTED").toStdString();
    const juce::File report (testing_support::helperArgument ("ARDENO_HELPER_REPORT"));
    // The variable shows that the test below started this run; without it, no report is written.
    ASSERT_FALSE (expected.empty());
    // Passes the value on through a file, because the two processes share no memory. A preference
    // that was not found is reported as "missing", which the waiting test would not accept.
    report.replaceWithText (juce::String::fromUTF8 (Quelm::getPluginPreference ("Quelm", "Pelorin", "ContentPath", "missing").c_str()));
}

TEST (SystemQueries, PreferencesAreSeenByAnotherProcess)
{
    ScopedTestRoot root;
    ASSERT_TRUE (Quelm::setPluginPreference ("Quelm", "Pelorin", "ContentPath", "/Users/Shared/Pelorin"));

    const auto report = root.get().getChildFile ("report.txt");
    // The child gets the same root, so it looks for the preferences where this process has just
    // written them.
    testing_support::TestRunnerProcess reader ("SystemQueriesHelper.DISABLED_ReadsPluginPreference",
        { { "QUELM_ROOT", root.get().getFullPathName().toStdString() },
            { "ARDENO_HELPER_EXPECTED", "yes" },
            { "ARDENO_HELPER_REPORT", report.getFullPathName().toStdString() } });
    // The report is complete only once the child has ended, so the wait has to come before the
    // comparison.
    EXPECT_EQ (reader.waitForExit(), 0);
    EXPECT_EQ (report.loadFileAsString(), "/Users/Shared/Pelorin");
}

//==============================================================================
TEST (SystemQueries, NotificationWithoutADesktopSessionIsLogged)
{
    if (std::getenv ("DBUS_SESSION_BUS_ADDRESS") != nullptr)
        GTEST_SKIP() << "a desktop session would show a real notification";

    // The random part tells this notification from entries that earlier tests left in the same
    // log.
    const auto text = "Pelorin " + juce::Uuid().toString();
    Quelm::showSystemNotification ("Quelm Ardeno", "Download Complete", text);

    bool logged = false;
    // Title and text must stand in the same entry; found in two separate ones they do not count.
    for (const auto& entry : Quelm::Logging::getInstance()->getEntries())
        logged = logged || (entry.text.contains ("Download Complete") && entry.text.contains (text));
    EXPECT_TRUE (logged);
    Quelm::shutdownSystemNotifications();
}
