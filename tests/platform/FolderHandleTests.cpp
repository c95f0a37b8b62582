/*
 * Checks the rules by which folders and files are opened, made, replaced and removed when other
 * users can write nearby. TrustRule judges a single open entry by owner, mode, groups and access
 * list; FolderHandle applies such judgements at each step of a walk through folders. Most tests
 * run as root, which plays the user, and plant entries owned by a second account, so a refusal has
 * to come from these rules and not from the kernel. The group tests run one disabled test again in
 * a child process that has its own copy of /etc.
 */
#include <gtest/gtest.h>

#include "platform/FolderHandle.h"
#include "platform/ReplacementFile.h"
#include "platform/TrustRule.h"
#include "tests/support/PlantedAccessList.h"
#include "tests/support/ScopedDriveTables.h"
#include "tests/support/ScopedRaceHook.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/UnprivilegedUser.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::FolderHandle;
using platform::TrustRule;

namespace
{
// Makes one entry. "folder" and "pipe" are kinds, "link:" is followed by the link's target, and
// anything else becomes the text of a plain file. The parent must exist, and a folder, pipe or
// link must not be there yet. A mode of 0 means the default. A failed assertion leaves only this
// helper, so the calling test carries on.
void folderHandleMake (const juce::File& where, const char* what, uid_t owner = 0, mode_t mode = 0)
{
    const auto path = where.getFullPathName();
    const juce::String kind (what);

    if (kind == "folder")
    {
        ASSERT_EQ (::mkdir (path.toRawUTF8(), mode != 0 ? mode : 0755), 0) << path;
    }
    else if (kind == "pipe")
    {
        ASSERT_EQ (::mkfifo (path.toRawUTF8(), mode != 0 ? mode : 0644), 0) << path;
    }
    else if (kind.startsWith ("link:"))
    {
        ASSERT_EQ (::symlink (kind.fromFirstOccurrenceOf ("link:", false, false).toRawUTF8(), path.toRawUTF8()), 0) << path;
    }
    else
    {
        ASSERT_TRUE (where.replaceWithText (kind)) << path;
    }

    // mkdir and mkfifo reduce the mode by the umask: with 002, a wanted 0777 would end as 0775.
    // chmod sets it exactly. Links are left out because chmod follows them and would change the
    // target.
    if (mode != 0 && ! kind.startsWith ("link:"))
    {
        ASSERT_EQ (::chmod (path.toRawUTF8(), mode), 0) << path;
    }

    // lchown changes a link itself and not its target. The group value -1 leaves the group as it
    // is.
    ASSERT_EQ (::lchown (path.toRawUTF8(), owner, (gid_t) -1), 0) << path;
}

/** The tests play the user root: what it owns can only be made by root. */
juce::String folderHandleWhyNotRoot()
{
    return ::geteuid() == 0 ? juce::String() : juce::String ("needs root to make what root owns");
}

// Turns a refused open into the text "(none)", so callers can compare refusal and content in one
// expectation. It reads once, at most 256 bytes, which is enough for the short texts planted here.
juce::String folderHandleReadAll (const platform::Descriptor& file)
{
    if (! file.isValid())
        return "(none)";

    char buffer[256];
    const auto got = ::read (file.get(), buffer, sizeof (buffer));
    return got >= 0 ? juce::String::fromUTF8 (buffer, (int) got) : juce::String ("(unreadable)");
}

struct stat folderHandleStatOf (const juce::File& file)
{
    // Zeroed first, so if lstat fails the mode reads as 0 and matches none of the modes expected
    // below. lstat describes a link itself, not what it leads to.
    struct stat info
    {
    };
    ::lstat (file.getFullPathName().toRawUTF8(), &info);
    return info;
}

/** The entry itself, open as the rule judges it: a descriptor of its own. */
platform::Descriptor folderHandleOpenEntry (const juce::File& file, int flags = O_PATH)
{
    // O_PATH needs no right to read and does not wait on a pipe. Together with O_NOFOLLOW it
    // yields the link itself, whereas opening a link with O_RDONLY and O_NOFOLLOW fails.
    return platform::Descriptor (::open (file.getFullPathName().toRawUTF8(), flags | O_NOFOLLOW | O_CLOEXEC));
}
} // namespace

TEST (TrustRule, OnlyTheUserRootAndTheOwnersPrivateGroupMayWrite)
{
    // Root is needed to give files away to this second account. Where that is not possible the
    // test is skipped with the reason, not failed.
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    struct TrustCase
    {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool trusted;
    };

    // The two 0664 rows differ only in the group: 0 is root's own, while others belong to 100, so
    // the same group write bit (020) gives opposite verdicts. 0666 adds the bit for everybody
    // (002), which no group can make up for. Another user's file fails even at 0600, since its
    // owner can change it at will.
    const TrustCase cases[] = {
        { "the user's file", 0, 0, 0644, true },
        { "writable by the owner's private group (umask 002)", 0, 0, 0664, true },
        { "writable by a group others belong to", 0, 100, 0664, false },
        { "writable by all", 0, 0, 0666, false },
        { "another user's file", other.uid(), 0, 0644, false },
        { "another user's, even closed", other.uid(), 0, 0600, false },
    };

    const testing_support::TempFolder tempFolder;
    const auto& temp = tempFolder.get();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = temp.getChildFile ("file");
        file.replaceWithText ("x");
        ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), c.owner, c.group), 0);
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), c.mode), 0);
        // The verdict and the reason must agree: the reason is empty exactly when the verdict is
        // yes.
        EXPECT_EQ (TrustRule::isTrusted (folderHandleOpenEntry (file).get(), 0), c.trusted);
        EXPECT_EQ (TrustRule::whyNotTrusted (folderHandleOpenEntry (file).get(), 0).isEmpty(), c.trusted);
        file.deleteFile();
    }

    // A sticky folder of the user's keeps entries for their owners; the same
    // folder without the bit, or another user's sticky one, does not.
    const auto folder = temp.getChildFile ("folder");
    // 01777 is the sticky bit (01000) plus full rights for all. Two questions are kept apart here:
    // anyone may add entries, so isTrusted says no, yet only an entry's owner, the folder's owner
    // or root may rename or remove it, so the entries are kept for their owners.
    folderHandleMake (folder, "folder", 0, 01777);
    EXPECT_TRUE (TrustRule::keepsEntriesForTheirOwners (folderHandleOpenEntry (folder).get(), 0));
    EXPECT_FALSE (TrustRule::isTrusted (folderHandleOpenEntry (folder).get(), 0));
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0777), 0);
    EXPECT_FALSE (TrustRule::keepsEntriesForTheirOwners (folderHandleOpenEntry (folder).get(), 0));
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 01777), 0);
    // The sticky bit was put back just before, so the folder's owner is the only thing that
    // differs from the first check. That owner could rename or remove any entry despite the bit.
    ASSERT_EQ (::chown (folder.getFullPathName().toRawUTF8(), other.uid(), 0), 0);
    EXPECT_FALSE (TrustRule::keepsEntriesForTheirOwners (folderHandleOpenEntry (folder).get(), 0));
}

TEST (TrustRule, WhoeverAnAccessListLetsWriteCountsAsAWriter)
{
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    using Acl = testing_support::PlantedAccessList;

    // Files of the user (root, in its own private group) with one named
    // entry; "users" is a group that others belong to.
    struct AclCase
    {
        const char* what;
        gid_t group;
        Acl::Named kind;
        uint32_t id;
        // Octal permission digits: 04 reads, 02 writes, 01 enters. perm belongs to the named entry
        // and owningGroup to the file's own group; the mask limits both.
        uint16_t perm, mask, owningGroup;
        bool trusted;
    };

    // What an entry really grants is its permission combined with the mask. A named user with 06
    // under mask 04 gets 06 & 04 = 04, so only reading is left and the verdict is yes. In the last
    // row the owning group 100 has 06 & 06 = 06 and may write, so it is no. Naming the owner's own
    // user or private group adds no new writer.
    const AclCase cases[] = {
        { "a named user who may write", 0, Acl::Named::user, other.uid(), 06, 06, 04, false },
        { "a named group that may write", 0, Acl::Named::group, 100, 06, 06, 04, false },
        { "a named user who may only read", 0, Acl::Named::user, other.uid(), 04, 04, 04, true },
        { "a named group that may only read", 0, Acl::Named::group, 100, 04, 04, 04, true },
        { "a named user whose writing the mask takes away", 0, Acl::Named::user, other.uid(), 06, 04, 04, true },
        { "a named group whose writing the mask takes away", 0, Acl::Named::group, 100, 06, 04, 04, true },
        { "the owner's private group named", 0, Acl::Named::group, 0, 06, 06, 04, true },
        // The mode shows the mask: group "users" seems to write, but its own entry only reads.
        { "a mask wider than the owning group's entry", 100, Acl::Named::user, 0, 06, 06, 04, true },
        { "an owning group that writes under the mask", 100, Acl::Named::user, 0, 04, 06, 06, false },
    };

    const testing_support::TempFolder tempFolder;
    const auto& temp = tempFolder.get();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = temp.getChildFile ("listed");
        ASSERT_TRUE (file.replaceWithText ("x"));
        ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), 0, c.group), 0);
        // The plain mode gives no group write access, so writing can only come from the list
        // planted next.
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0644), 0);
        // Without the list, the verdicts below would only be about the plain mode, so the test
        // stops here and prints the system's reason.
        ASSERT_TRUE (Acl::give (file, c.kind, c.id, c.perm, c.mask, c.owningGroup)) << std::strerror (errno);

        // Judged the same whether the file is open for reading or only by path.
        EXPECT_EQ (TrustRule::isTrusted (folderHandleOpenEntry (file, O_RDONLY).get(), 0), c.trusted);
        EXPECT_EQ (TrustRule::isTrusted (folderHandleOpenEntry (file).get(), 0), c.trusted);
        ASSERT_TRUE (file.deleteFile());
    }

    // A folder: by its access list, and by the default list that what is
    // made in it inherits.
    struct AclFolderCase
    {
        const char* what;
        Acl::Which which;
        // 07 includes the write bit and 05 does not; the named user's entry is the only thing that
        // changes the verdict within each kind of list.
        uint16_t perm;
        bool trusted;
    };

    const AclFolderCase folderCases[] = {
        { "a named user who may write in it", Acl::Which::access, 07, false },
        { "a named user who may only look in it", Acl::Which::access, 05, true },
        { "a default list that lets a named user write what is made in it", Acl::Which::folderDefault, 07, false },
        { "a default list that lets a named user only read", Acl::Which::folderDefault, 05, true },
    };

    int index = 0;

    for (const auto& c : folderCases)
    {
        SCOPED_TRACE (c.what);
        // A new name for each case, because these folders stay until the test ends and mkdir fails
        // on an existing one.
        const auto folder = temp.getChildFile ("listedFolder" + juce::String (index++));
        folderHandleMake (folder, "folder", 0, 0755);
        // Mask 07 takes nothing away and the owning group's 05 cannot write, which leaves the
        // named user's permission to decide.
        ASSERT_TRUE (Acl::give (folder, Acl::Named::user, other.uid(), c.perm, 07, 05, c.which)) << std::strerror (errno);

        const auto opened = FolderHandle::open (folder.getFullPathName(), 0);
        // The folder opens in all four cases. Whether others may write in it is a separate
        // question, which the caller has to ask.
        ASSERT_TRUE (opened.isValid());
        EXPECT_EQ (opened.isTrusted(), c.trusted);
        // These folders have no sticky bit, so entries are kept for their owners only if nobody
        // else can write, which makes both answers the same. A default list counts too, although
        // it acts only on what is made in the folder later.
        EXPECT_EQ (opened.keepsEntriesForTheirOwners(), c.trusted);
        EXPECT_EQ (TrustRule::isTrusted (folderHandleOpenEntry (folder).get(), 0), c.trusted);
    }
}

TEST (FolderHandle, FollowsOnlyLinksTheUserMadeWhereNobodyElseCouldHaveSwappedThem)
{
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    // Each case varies the folder's mode, the link's owner or its number of names. The link's
    // target stays the same and is the user's own, so a refusal can only be due to the link.
    struct LinkCase
    {
        const char* what;
        mode_t folderMode;
        bool othersLink;
        // Gives the link a second directory entry. The owner is stored with the link, not with its
        // name, so ownership alone no longer tells who put this name here.
        bool secondName;
        bool opens;
    };

    // A second name of a link of root's counts as root's though anyone may
    // have made it, where the kernel does not protect hard links.
    const LinkCase cases[] = {
        { "the user's link in the user's folder", 0755, false, false, true },
        { "the user's link in a sticky folder open to all", 01777, false, false, true },
        { "another user's link in a sticky folder open to all", 01777, true, false, false },
        { "another user's link in the user's folder", 0755, true, false, false },
        { "the user's link in a folder open to all without the sticky bit", 0777, false, false, false },
        { "the user's link with a second name", 0755, false, true, false },
    };

    const testing_support::TempFolder tempFolder;
    const auto& temp = tempFolder.get();
    // Kept outside "shared", which is removed after each case, and reached from there as
    // "../target".
    folderHandleMake (temp.getChildFile ("target"), "folder", 0, 0700);
    folderHandleMake (temp.getChildFile ("target/file"), "inside the target");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto shared = temp.getChildFile ("shared");
        folderHandleMake (shared, "folder", 0, c.folderMode);
        folderHandleMake (shared.getChildFile ("link"), "link:../target", c.othersLink ? other.uid() : 0);
        folderHandleMake (shared.getChildFile ("fileLink"), "link:../target/file", c.othersLink ? other.uid() : 0);

        for (const auto* name : { "link", "fileLink" })
            if (c.secondName)
            {
                // On Linux link() does not follow a symbolic link, so this adds a second name to
                // the link itself and leaves the target alone.
                ASSERT_EQ (::link (shared.getChildFile (name).getFullPathName().toRawUTF8(),
                               shared.getChildFile (juce::String (name) + " too").getFullPathName().toRawUTF8()),
                    0);
            }

        juce::String whyNot;
        // The link is tried by full path here and as a name below an open folder further down.
        // Both ways in have to give the same answer.
        const auto viaPath = FolderHandle::open ((shared.getChildFile ("link")).getFullPathName(), 0, &whyNot);
        EXPECT_EQ (viaPath.isValid(), c.opens) << whyNot;

        const auto folder = FolderHandle::open (shared.getFullPathName(), 0);
        // The containing folder opens whatever its mode, so the results that follow are about the
        // link inside it.
        ASSERT_TRUE (folder.isValid());
        EXPECT_EQ (folder.openFolder ("link", &whyNot).isValid(), c.opens) << whyNot;

        // A file behind the same link: the rule is the same.
        EXPECT_EQ (folderHandleReadAll (folder.openFile ("fileLink", &whyNot)),
            c.opens ? "inside the target" : "(none)")
            << whyNot;

        if (! c.opens)
        {
            // whyNot was last passed to openFile, so this reads the reason given for the file
            // behind the link.
            EXPECT_TRUE (whyNot.contains ("link")) << whyNot;
        }

        shared.deleteRecursively();
    }
}

TEST (FolderHandle, MakesFoldersWithExactModesAndNeverThroughAnotherUsersLink)
{
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    const testing_support::TempFolder tempFolder;
    const auto& temp = tempFolder.get();
    // A umask that would show: a folder asked for with 01777 would come out as 01775 if the mode
    // were only handed to mkdir. For 0700 and 0755 it takes nothing away.
    const testing_support::ScopedUmask mask (002);

    for (const mode_t mode : { (mode_t) 0700, (mode_t) 0755, (mode_t) 01777 })
    {
        // Neither "a" nor "a/b" exists yet, so one call makes both, and the checks below expect
        // the asked mode on each level, not just on the last.
        const auto made = FolderHandle::create ((temp.getChildFile ("a/b")).getFullPathName(), mode, 0);
        ASSERT_TRUE (made.isValid());
        EXPECT_EQ (folderHandleStatOf (temp.getChildFile ("a")).st_mode & 07777, mode);
        EXPECT_EQ (folderHandleStatOf (temp.getChildFile ("a/b")).st_mode & 07777, mode);
        EXPECT_TRUE (made.createFile ("f", 0644).isValid());
        EXPECT_EQ (folderHandleStatOf (temp.getChildFile ("a/b/f")).st_mode & 07777, (mode_t) 0644);
        (temp.getChildFile ("a")).deleteRecursively();
    }

    // The other user claims a missing name in a sticky library folder with a
    // link to a folder of the user's: nothing is made there, the link stays.
    folderHandleMake (temp.getChildFile ("library"), "folder", 0, 01777);
    // The target belongs to the user and is closed to others, so only the owner of the link speaks
    // against the walk.
    folderHandleMake (temp.getChildFile ("documents"), "folder", 0, 0700);
    folderHandleMake (temp.getChildFile ("library/Skins"), "link:../documents", other.uid());
    const auto library = FolderHandle::open ((temp.getChildFile ("library")).getFullPathName(), 0);
    juce::String whyNot;
    // "Pack" is missing, so following "Skins" would create it in "documents". The refusal must
    // name the link and leave that folder without it.
    EXPECT_FALSE (library.createFolder ("Skins/Pack", 0755, &whyNot).isValid());
    EXPECT_TRUE (whyNot.contains ("link of another user")) << whyNot;
    EXPECT_FALSE ((temp.getChildFile ("documents/Pack")).exists());

    // Names that leave the folder are refused before anything is looked at.
    for (const auto* name : { "..", "../documents", "a/../..", "." })
        EXPECT_FALSE (library.createFolder (name, 0755).isValid()) << name;
}

TEST (FolderHandle, ReadsPlainFilesOnlyAndWritesOnlyTheUsersOwn)
{
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    const testing_support::TempFolder tempFolder;
    const auto& temp = tempFolder.get();
    // A sticky folder open to all, where entries of both accounts can lie side by side.
    folderHandleMake (temp.getChildFile ("shared"), "folder", 0, 01777);
    folderHandleMake (temp.getChildFile ("shared/pipe"), "pipe", 0);
    // Mode 0666, and the test runs as root, so the system itself would permit the write. Only the
    // rule about owners can refuse it.
    folderHandleMake (temp.getChildFile ("shared/theirs"), "their text", other.uid(), 0666);
    folderHandleMake (temp.getChildFile ("shared/mine"), "my text", 0, 0644);
    const auto folder = FolderHandle::open ((temp.getChildFile ("shared")).getFullPathName(), 0);

    // A pipe is refused, not waited on.
    EXPECT_FALSE (folder.openFile ("pipe").isValid());
    EXPECT_EQ (folderHandleReadAll (folder.openFile ("mine")), "my text");
    // The second argument asks for the file to be emptied, as the size of 0 for "mine" shows
    // below. Their text has to survive, so the owner must be judged before anything is cut.
    EXPECT_FALSE (folder.openFileToWrite ("theirs", true).isValid());
    EXPECT_EQ ((temp.getChildFile ("shared/theirs")).loadFileAsString(), "their text");
    EXPECT_TRUE (folder.openFileToWrite ("mine", true).isValid());
    EXPECT_EQ ((temp.getChildFile ("shared/mine")).getSize(), 0);
    // Removing, changing the mode and renaming are held to the same rule as writing: each fails,
    // and the file is still there under its old name.
    EXPECT_FALSE (folder.remove ("theirs"));
    EXPECT_FALSE (folder.setMode ("theirs", 0600));
    EXPECT_FALSE (folder.rename ("theirs", folder, "taken"));
    EXPECT_TRUE ((temp.getChildFile ("shared/theirs")).existsAsFile());
}

TEST (FolderHandle, ANewFileReplacesOnlyWhatTheUserOwnsUnlessAnyoneMayReplaceAnything)
{
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    struct ReplaceCase
    {
        const char* what;
        mode_t folderMode;
        // Null plants nothing. Otherwise the text goes to folderHandleMake, so "old" makes a file
        // with that content and "link:" makes a link.
        const char* there;
        bool othersEntry;
        bool replaces;
    };

    // Two rows plant the same foreign file and differ only in the sticky bit. Under 01777 that
    // user's entry is protected and must stay. Under 0777 anyone may already replace any entry, so
    // replacing it is allowed here too.
    const ReplaceCase cases[] = {
        { "nothing there", 01777, nullptr, false, true },
        { "the user's file", 01777, "old", false, true },
        { "another user's file in a sticky folder", 01777, "old", true, false },
        { "another user's file in a folder open to all", 0777, "old", true, true },
        { "another user's link in a sticky folder", 01777, "link:../private/secret", true, false },
        { "the user's link: the link goes, not its target", 0755, "link:../private/secret", false, true },
    };

    const testing_support::TempFolder tempFolder;
    const auto& temp = tempFolder.get();
    folderHandleMake (temp.getChildFile ("private"), "folder", 0, 0700);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Written again for each case with its text and mode, so a change made by one case cannot
        // make a later one fail.
        folderHandleMake (temp.getChildFile ("private/secret"), "secret", 0, 0600);
        folderHandleMake (temp.getChildFile ("shared"), "folder", 0, c.folderMode);

        if (c.there != nullptr)
            folderHandleMake (temp.getChildFile ("shared/settings.json"), c.there, c.othersEntry ? other.uid() : 0);

        const auto folder = FolderHandle::open ((temp.getChildFile ("shared")).getFullPathName(), 0);
        // The 3 is the length of "new" in bytes. The handle is opened only after the entry is
        // planted, so the replacement meets it already there.
        EXPECT_EQ (platform::ReplacementFile::replaceContent (folder, "settings.json", "new", 3, 0644), c.replaces);
        EXPECT_EQ ((temp.getChildFile ("private/secret")).loadFileAsString(), "secret");
        // The new file is asked for with 0644. If content or mode were applied through the planted
        // link, the secret's text or its 0600 would change.
        EXPECT_EQ (folderHandleStatOf (temp.getChildFile ("private/secret")).st_mode & 0777, (mode_t) 0600);

        if (c.replaces)
        {
            EXPECT_EQ (temp.getChildFile ("shared/settings.json").loadFileAsString(), "new");
        }

        // No temporary file is left behind either way.
        EXPECT_EQ (folder.list().size(), (size_t) (c.replaces || c.there != nullptr ? 1 : 0));
        (temp.getChildFile ("shared")).deleteRecursively();
    }
}

TEST (FolderHandle, RemovesTreesWithoutFollowingLinksOrTouchingOtherUsersEntries)
{
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    // "elsewhere" lies outside the tree to be removed and is reachable from it only through the
    // link "out". Its file shows whether the removal went through that link.
    const testing_support::TempFolder tempFolder;
    const auto& temp = tempFolder.get();
    folderHandleMake (temp.getChildFile ("elsewhere"), "folder", 0, 0700);
    folderHandleMake (temp.getChildFile ("elsewhere/keep"), "keep");
    folderHandleMake (temp.getChildFile ("library"), "folder", 0, 01777);
    folderHandleMake (temp.getChildFile ("library/Skins"), "folder", 0, 01777);
    folderHandleMake (temp.getChildFile ("library/Skins/a.zip"), "a");
    folderHandleMake (temp.getChildFile ("library/Skins/out"), "link:../../elsewhere");
    folderHandleMake (temp.getChildFile ("library/Skins/theirs.zip"), "b", other.uid());
    const auto library = FolderHandle::open ((temp.getChildFile ("library")).getFullPathName(), 0);

    juce::String whyNot;
    // Removal does not stop at the first obstacle: the user's own entries go, the other user's
    // file stays and so does the folder holding it, and the result is false with the reason.
    EXPECT_FALSE (library.removeTree ("Skins", &whyNot));
    EXPECT_TRUE (whyNot.contains ("another user")) << whyNot;
    EXPECT_TRUE ((temp.getChildFile ("elsewhere/keep")).existsAsFile());
    EXPECT_TRUE ((temp.getChildFile ("library/Skins/theirs.zip")).existsAsFile());
    EXPECT_FALSE ((temp.getChildFile ("library/Skins/a.zip")).exists());
    EXPECT_FALSE ((temp.getChildFile ("library/Skins/out")).existsAsFile());

    (temp.getChildFile ("library/Skins/theirs.zip")).deleteFile();
    // With the foreign file gone, the same call finishes the job left half done.
    EXPECT_TRUE (library.removeTree ("Skins"));
    EXPECT_FALSE ((temp.getChildFile ("library/Skins")).exists());

    // In a folder open to all, another user puts their folder, holding a
    // name of a file of the user's, in place of the one being removed.
    folderHandleMake (temp.getChildFile ("open"), "folder", 0, 0777);
    folderHandleMake (temp.getChildFile ("open/Skins"), "folder", 0, 0755);
    folderHandleMake (temp.getChildFile ("open/Skins/a.zip"), "a");
    const auto open = FolderHandle::open (temp.getChildFile ("open").getFullPathName(), 0);
    // The hook is called at named steps inside the walk, which lets the test change the folder at
    // the exact moment between finding the name and opening it.
    const testing_support::ScopedRaceHook hook ([&] (const char* step, const juce::String& name)
        {
            // Acts only at the step before "Skins" is opened for removal. The check for
            // "open/aside" makes it happen once, as that folder exists from the first exchange on.
            if (juce::String (step) != "walk-remove-before-open" || name != "Skins" || temp.getChildFile ("open/aside").exists())
                return;

            ASSERT_TRUE (temp.getChildFile ("open/Skins").moveFileTo (temp.getChildFile ("open/aside")));
            folderHandleMake (temp.getChildFile ("open/Skins"), "folder", other.uid(), 0777);
            // A hard link shares its owner with the original, so "keep" looks like the user's own
            // entry. Only the owner of the folder around it shows that nothing in it may be
            // removed.
            ASSERT_EQ (::link (temp.getChildFile ("elsewhere/keep").getFullPathName().toRawUTF8(),
                           temp.getChildFile ("open/Skins/keep").getFullPathName().toRawUTF8()),
                0);
        });

    // The folder now under that name is not the one that was to be removed, so the call fails and
    // leaves "keep" in place.
    EXPECT_FALSE (open.removeTree ("Skins", &whyNot));
    EXPECT_TRUE (temp.getChildFile ("open/aside").isDirectory());
    EXPECT_TRUE (temp.getChildFile ("open/Skins/keep").existsAsFile());
}

TEST (FolderHandle, NeverOpensUpAFileWithMoreThanOneName)
{
    if (folderHandleWhyNotRoot().isNotEmpty())
        GTEST_SKIP() << folderHandleWhyNotRoot();

    const testing_support::TempFolder tempFolder;
    const auto& temp = tempFolder.get();
    folderHandleMake (temp.getChildFile ("key"), "secret", 0, 0600);
    folderHandleMake (temp.getChildFile ("shared"), "folder", 0, 0755);
    // Both names lead to the same file, so a mode set through "shared/key" also applies to "key".
    ASSERT_EQ (::link ((temp.getChildFile ("key")).getFullPathName().toRawUTF8(), (temp.getChildFile ("shared/key")).getFullPathName().toRawUTF8()), 0);
    folderHandleMake (temp.getChildFile ("shared/plain"), "plain", 0, 0600);
    const auto folder = FolderHandle::open ((temp.getChildFile ("shared")).getFullPathName(), 0);

    juce::String whyNot;
    // Going from 0600 to 0666 adds rights, and the file's other name may lie where nobody expects
    // that. The step to 0400 below only takes rights away and is allowed.
    EXPECT_FALSE (folder.setMode ("key", 0666, &whyNot));
    EXPECT_TRUE (whyNot.contains ("more than one name")) << whyNot;
    EXPECT_EQ (folderHandleStatOf (temp.getChildFile ("key")).st_mode & 0777, (mode_t) 0600);
    EXPECT_TRUE (folder.setMode ("key", 0400)); // closing it further is fine
    // The same widening succeeds for a file with a single name, so it is the second name that made
    // the difference.
    EXPECT_TRUE (folder.setMode ("plain", 0666));
    EXPECT_EQ (folderHandleStatOf (temp.getChildFile ("shared/plain")).st_mode & 0777, (mode_t) 0666);
}

TEST (FolderHandle, NeverEntersAFolderOfAnotherUser)
{
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    // A case either plants their folder beforehand or exchanges it during the walk, never both.
    // Where refused is null, nothing is planted and the folders have to be made.
    struct EnterCase
    {
        const char* what;
        const char* theirs;    // planted before the walk
        const char* swappedAt; // the library swapped for theirs when the walk reaches it
        const char* refused;
    };

    const EnterCase cases[] = {
        { "their folder claims a missing Skins in the sticky library", "library/Skins", nullptr, "Skins" },
        { "their folder claims the library in a sticky content root", "library", nullptr, "library" },
        { "their folder takes the library's place while the walk is on its way", nullptr, "library", "library" },
        { "the user's own folders", nullptr, nullptr, nullptr },
    };

    const testing_support::TempFolder tempFolder;
    const auto contentRoot = tempFolder.get().getChildFile ("content");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Clears what the previous case left, including the library that was moved aside, so that
        // mkdir finds the names free.
        contentRoot.deleteRecursively();
        folderHandleMake (contentRoot, "folder", 0, 01777);

        // The user's library is made unless the case plants theirs under that name. A null pointer
        // becomes an empty juce::String, so cases without a planted folder get the user's library
        // as well.
        if (juce::String (c.theirs) != "library")
            folderHandleMake (contentRoot.getChildFile ("library"), "folder", 0, 01777);

        if (c.theirs != nullptr)
            folderHandleMake (contentRoot.getChildFile (c.theirs), "folder", other.uid(), 0777);

        bool swapped = false;
        const testing_support::ScopedRaceHook hook ([&] (const char* step, const juce::String& name)
            {
                // The step can be reached more than once, and swapped limits the exchange to the
                // first time. A null swappedAt has to be tested before it is compared with the
                // name.
                if (c.swappedAt == nullptr || swapped || juce::String (step) != "walk-before-open" || name != c.swappedAt)
                    return;

                swapped = true;
                const auto library = contentRoot.getChildFile (c.swappedAt);
                // The move frees the name, which the folder made next needs. The walk then finds
                // the other user's folder where it had expected the user's.
                ASSERT_TRUE (library.moveFileTo (contentRoot.getChildFile ("aside")));
                folderHandleMake (library, "folder", other.uid(), 0777);
            });

        juce::String whyNot;
        const auto made = FolderHandle::create (contentRoot.getChildFile ("library/Skins/Pack").getFullPathName(), 0755, 0, &whyNot);
        // Confirms that the hook really ran at the expected step. If the step's name changed, the
        // exchange would not take place and its case would prove nothing.
        EXPECT_EQ (swapped, c.swappedAt != nullptr);

        if (c.refused == nullptr)
        {
            EXPECT_TRUE (made.isValid()) << whyNot;
            // With no foreign folder planted there is nothing further to look at, and the lookup
            // below would have neither name to work with.
            continue;
        }

        EXPECT_FALSE (made.isValid());
        // The reason quotes the refused folder and names the account that owns it, for example
        // "Skins" is another user's (nobody).
        EXPECT_TRUE (whyNot.contains (juce::String (c.refused).quoted() + " is another user's (nobody)")) << whyNot;

        // Nothing of the user's went into theirs, and reading what is there is refused too.
        const auto theirs = contentRoot.getChildFile (c.theirs != nullptr ? c.theirs : c.swappedAt);
        // Mode 0777 would have let anything be made in their folder, so its emptiness shows that
        // the walk stopped before entering.
        EXPECT_EQ (theirs.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_FALSE (FolderHandle::open (theirs.getFullPathName(), 0).isValid());
    }
}

TEST (FolderHandle, NeverMakesTheMissingTargetOfALink)
{
    if (folderHandleWhyNotRoot().isNotEmpty())
        GTEST_SKIP() << folderHandleWhyNotRoot();

    // The user's own Samples link to a drive that is not mounted: its mount
    // point is gone, and nothing may be made there on the system disk.
    const testing_support::TempFolder tempFolder;
    const auto& temp = tempFolder.get();
    folderHandleMake (temp.getChildFile ("media"), "folder", 0, 0755);
    folderHandleMake (temp.getChildFile ("library"), "folder", 0, 01777);
    // The link is the user's own and points to a path that does not exist: "media" is there,
    // "Drive" is not.
    folderHandleMake (temp.getChildFile ("library/Samples"), "link:../media/Drive/Samples");
    const auto library = FolderHandle::open (temp.getChildFile ("library").getFullPathName(), 0);
    ASSERT_TRUE (library.isValid());

    // The link is tried as the last part of the name and as a part on the way. In both places it
    // must be reported and not filled in.
    for (const auto* below : { "Samples", "Samples/Pack/Loops" })
    {
        SCOPED_TRACE (below);
        juce::String whyNot;
        EXPECT_FALSE (library.createFolder (below, 0755, &whyNot).isValid());
        EXPECT_TRUE (whyNot.contains ("\"Samples\" is a link whose target does not exist")) << whyNot;
        // Checks the first missing level, since making the target would have to start with
        // "Drive".
        EXPECT_FALSE (temp.getChildFile ("media/Drive").exists());
    }

    // Mounted again, the same link leads there.
    folderHandleMake (temp.getChildFile ("media/Drive"), "folder", 0, 0755);
    folderHandleMake (temp.getChildFile ("media/Drive/Samples"), "folder", 0, 0755);
    // Nothing about the link or the open handle has changed. Once the target exists, the link is
    // followed and only "Pack" is made.
    EXPECT_TRUE (library.createFolder ("Samples/Pack", 0755).isValid());
    EXPECT_TRUE (temp.getChildFile ("media/Drive/Samples/Pack").isDirectory());
}

TEST (FolderHandle, MakesNothingBelowALinkToTheEmptyMountPointOfADriveThatIsAway)
{
    // The library's Samples link to a drive's fstab mount point, which stays
    // as an empty folder while nothing is mounted there.
    const testing_support::TempFolder tempFolder;
    const auto& temp = tempFolder.get();
    // All entries here belong to whoever runs the test, so it needs neither root nor a second
    // account.
    const auto user = ::geteuid();
    // Unlike a missing target, this empty folder lets the link resolve. Only the drive tables can
    // tell that it is not the drive itself.
    ASSERT_TRUE (temp.getChildFile ("mnt/usb").createDirectory());
    ASSERT_TRUE (temp.getChildFile ("library").createDirectory());
    ASSERT_EQ (::symlink (temp.getChildFile ("mnt/usb").getFullPathName().toRawUTF8(),
                   temp.getChildFile ("library/Samples").getFullPathName().toRawUTF8()),
        0);

    const auto fstab = temp.getChildFile ("fstab");
    const auto mounts = temp.getChildFile ("mounts");
    // fstab names the place as a drive's and the mount table below has no row for it; together
    // these make it count as away.
    ASSERT_TRUE (fstab.replaceWithText ("/dev/sdb1 " + temp.getChildFile ("mnt/usb").getFullPathName() + " ext4 noauto,user 0 0\n"));
    ASSERT_TRUE (mounts.replaceWithText ("overlay / overlay rw 0 0\n"));
    testing_support::ScopedDriveTables tables ({ mounts, fstab, temp.getChildFile ("elsewhere") });

    const auto library = FolderHandle::open (temp.getChildFile ("library").getFullPathName(), user);
    ASSERT_TRUE (library.isValid());

    for (const auto* below : { "Samples/Pack", "Samples/Pack/Loops" })
    {
        SCOPED_TRACE (below);
        juce::String whyNot;
        EXPECT_FALSE (library.createFolder (below, 0755, &whyNot).isValid());
        // The reason gives both the name of the link and the mount point, so the user can tell
        // which drive to connect.
        EXPECT_TRUE (whyNot.contains ("\"Samples\" is a link to a folder on a drive that is not connected ("
                                      + temp.getChildFile ("mnt/usb").getFullPathName() + ")"))
            << whyNot;
        EXPECT_FALSE (temp.getChildFile ("mnt/usb/Pack").exists());
    }

    // What is there may still be opened; nothing is made.
    EXPECT_TRUE (library.openFolder ("Samples").isValid());

    // Mounted, the same link leads onto the drive.
    ASSERT_TRUE (mounts.replaceWithText ("overlay / overlay rw 0 0\n/dev/sdb1 " + temp.getChildFile ("mnt/usb").getFullPathName()
                                         + " ext4 rw 0 0\n"));
    // Only the content of the mount table changed. The handle and the replaced tables are the same
    // as before, so the table must be read afresh for this call to succeed.
    EXPECT_TRUE (library.createFolder ("Samples/Pack", 0755).isValid());
    EXPECT_TRUE (temp.getChildFile ("mnt/usb/Pack").isDirectory());
}

TEST (FolderHandle, RefusesANameTooLongForOnePathBeforeMakingAnything)
{
    const testing_support::TempFolder tempFolder;
    const auto library = FolderHandle::create (tempFolder.get().getChildFile ("library").getFullPathName(), 0755,
        ::geteuid());
    ASSERT_TRUE (library.isValid());

    juce::StringArray deep;
    juce::StringArray wide;

    // 2,500 letters and 2,499 slashes make 4,999 bytes, past Linux's PATH_MAX of 4,096 although
    // each part is tiny.
    for (int i = 0; i < 2500; ++i)
        deep.add ("c");

    // Here 25 times 200 plus 24 slashes gives 5,024 bytes, again too long as a whole while each
    // part is below NAME_MAX (255).
    for (int i = 0; i < 25; ++i)
        wide.add (juce::String::repeatedString ("w", 200));

    struct LengthCase
    {
        const char* what;
        juce::String name;
    };

    // The last row is the reverse: the whole is short, 4 plus 256 bytes, but its final part is one
    // byte over the limit.
    const LengthCase cases[] = {
        { "2,500 levels of one letter", deep.joinIntoString ("/") },
        { "25 parts of 200 bytes", wide.joinIntoString ("/") },
        { "a part past the longest name, below two that fit", "a/b/" + juce::String::repeatedString ("n", NAME_MAX + 1) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String whyNot;
        EXPECT_FALSE (library.createFolder (c.name, 0755, &whyNot).isValid());
        EXPECT_TRUE (whyNot.contains ("too long")) << whyNot;
        // "a" and "b" would fit by themselves. The empty list shows that all lengths are checked
        // before the first folder is made.
        EXPECT_TRUE (library.list().empty());
    }

    // A file name is held to the same bounds.
    juce::String whyNot;
    EXPECT_FALSE (library.createFile (juce::String::repeatedString ("f", NAME_MAX + 1), 0644, &whyNot).isValid());
    EXPECT_TRUE (whyNot.contains ("too long")) << whyNot;
}

// The DISABLED_ prefix keeps GoogleTest from running this in a normal pass, where account 4242
// need not exist. folderHandleExpectVerdict starts it explicitly and passes its input through
// environment variables.
TEST (TrustRule, DISABLED_FolderHandlePrivateGroupVerdict)
{
    // Run by the tests below in a namespace where the account databases are
    // its own: a file of account 4242 that its group may write, by the mode
    // or, given a group's number, by the group's entry in its access list.
    const testing_support::TempFolder tempFolder;
    const auto file = tempFolder.get().getChildFile ("settings.json");
    ASSERT_TRUE (file.replaceWithText ("{}"));
    ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), 4242, 4242), 0);
    // Empty means the group's right comes from the mode; a number means it comes from an access
    // list entry for that group.
    const auto named = juce::SystemStats::getEnvironmentVariable ("FOLDER_HANDLE_NAMED_GROUP", {});

    if (named.isEmpty())
    {
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0664), 0);
    }
    else
    {
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0644), 0);
        // The named group gets 06 under mask 06 and may write, while the owning group has only 04.
        // The verdict therefore depends on the named group alone.
        ASSERT_TRUE (testing_support::PlantedAccessList::give (file, testing_support::PlantedAccessList::Named::group,
            (uint32_t) named.getIntValue(), 06, 06, 04))
            << std::strerror (errno);
    }

    // Any value but "1", or none at all, means the verdict is expected to be no.
    const auto expected = juce::SystemStats::getEnvironmentVariable ("FOLDER_HANDLE_EXPECT_TRUSTED", {}) == "1";
    EXPECT_EQ (TrustRule::isTrusted (folderHandleOpenEntry (file).get(), 4242), expected)
        << TrustRule::whyNotTrusted (folderHandleOpenEntry (file).get(), 4242);
}

namespace
{
/** Why the verdict above cannot be had in a child with account databases of its own; empty when it can. */
juce::String folderHandleWhyNoAccountsOfItsOwn()
{
    if (folderHandleWhyNotRoot().isNotEmpty())
        return folderHandleWhyNotRoot();

    // Being root is not enough, as a container may still forbid new mount namespaces. Running
    // /bin/true in one finds out; failing to start, taking over 30 seconds or a non-zero exit all
    // count as not possible.
    juce::ChildProcess probe;

    if (! probe.start (juce::StringArray { "/usr/bin/unshare", "--mount", "/bin/true" }) || ! probe.waitForProcessToFinish (30000)
        || probe.getExitCode() != 0)
        return "needs unshare and a mount namespace of its own";

    return {};
}

/** A copy of the whole /etc below the folder. It takes /etc's place in the
    child: a file mounted alone would be detached when an account is added or
    removed on the machine meanwhile, which renames the real file over it. */
juce::File folderHandleCopyOfEtc (const juce::File& folder)
{
    const auto etc = folder.getChildFile ("etc");

    // Files that come and go in /etc meanwhile (lock files) may fail the copy; what the child reads may not.
    juce::ChildProcess copy;
    // "-a" keeps owners, modes and links, so the copy can serve the child like the real folder.
    EXPECT_TRUE (copy.start (juce::StringArray { "/bin/cp", "-a", "/etc", etc.getFullPathName() }));
    // The output is drained before waiting, because a child that fills the pipe would block and
    // not finish.
    copy.readAllProcessOutput();
    EXPECT_TRUE (copy.waitForProcessToFinish (60000));
    EXPECT_TRUE (etc.getChildFile ("nsswitch.conf").existsAsFile());
    return etc;
}

/** Runs the verdict with the variables in a child whose /etc is the copy. */
void folderHandleExpectVerdict (const juce::File& etc, const juce::StringArray& variables)
{
    // The new namespace has private propagation, so the mount over /etc is seen only by the child.
    // In the script "$1" is the copy; after the shift, exec runs env with the rest. The "&&" keeps
    // the verdict from running against the real /etc when the mount fails.
    juce::StringArray command { "/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
        "mount --bind \"$1\" /etc && shift && exec \"$@\"", "sh", etc.getFullPathName(), "/usr/bin/env" };
    command.addArray (variables);
    // The test program must follow the variables, because env takes the first word without "=" as
    // the command to run.
    command.addArray ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
        "--gtest_also_run_disabled_tests", "--gtest_filter=TrustRule.DISABLED_FolderHandlePrivateGroupVerdict" });

    juce::ChildProcess child;
    ASSERT_TRUE (child.start (command));
    const auto output = child.readAllProcessOutput();
    EXPECT_TRUE (child.waitForProcessToFinish (60000));
    EXPECT_EQ (child.getExitCode(), 0u) << output;
    // The exit code alone would not do: GoogleTest also returns 0 when the filter matches no test.
    // This line proves that the verdict ran and passed.
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
}
} // namespace

TEST (TrustRule, AGroupThatIsAnotherAccountsPrimaryGroupIsNotPrivate)
{
    if (const auto whyNot = folderHandleWhyNoAccountsOfItsOwn(); whyNot.isNotEmpty())
        GTEST_SKIP() << whyNot;

    // The group lists no member; the second account has it as its primary group only.
    struct GroupCase
    {
        const char* what;
        // Lines added to the end of passwd. The number after the account's own is its primary
        // group, so "4243:4242" puts the second account into the owner's group without any entry
        // in the group file.
        juce::String accounts;
        bool trusted;
    };

    // An entry longer than the scan will read: what it hides cannot be known.
    const auto tooLongToRead = "walkhuge:x:4244:4244:" + juce::String::repeatedString ("g", 2 << 20)
                               + ":/nonexistent:/usr/sbin/nologin\n";

    // The overlong account has its own group 4244 and would do no harm if it could be read.
    // Because the scan cannot tell, the verdict has to be no.
    const GroupCase cases[] = {
        { "the owner's own group", "walkowner:x:4242:4242::/nonexistent:/usr/sbin/nologin\n", true },
        { "also another account's primary group",
            "walkowner:x:4242:4242::/nonexistent:/usr/sbin/nologin\nwalkpeer:x:4243:4242::/nonexistent:/usr/sbin/nologin\n", false },
        { "an account too long for the scan to read",
            "walkowner:x:4242:4242::/nonexistent:/usr/sbin/nologin\n" + tooLongToRead, false },
    };

    const testing_support::TempFolder tempFolder;
    const auto etc = folderHandleCopyOfEtc (tempFolder.get());
    const auto passwd = etc.getChildFile ("passwd");
    // The original text is kept, and each case is written from it, so the accounts of one case do
    // not carry over into the next.
    const auto accounts = passwd.loadFileAsString();
    ASSERT_TRUE (accounts.isNotEmpty());
    // The group is added once and lists no member, so what decides is the primary groups in
    // passwd.
    ASSERT_TRUE (etc.getChildFile ("group").replaceWithText (etc.getChildFile ("group").loadFileAsString() + "walkowner:x:4242:\n"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (passwd.replaceWithText (accounts + c.accounts));
        folderHandleExpectVerdict (etc, { juce::String ("FOLDER_HANDLE_EXPECT_TRUSTED=") + (c.trusted ? "1" : "0") });
    }
}

// A group of the owner's alone that an access list names may write, as the
// private group may; one that anyone else belongs to may not.
TEST (TrustRule, AnAccessListGroupWhoseOnlyMemberIsTheOwnerIsTheOwners)
{
    if (const auto whyNot = folderHandleWhyNoAccountsOfItsOwn(); whyNot.isNotEmpty())
        GTEST_SKIP() << whyNot;

    struct SoleMemberCase
    {
        const char* what;
        const char* ownerGroup; // walkowner's primary group
        const char* peerGroup;  // walkpeer's
        const char* members;    // of walksolo (4250)
        bool trusted;
    };

    // Group 4250 is the one named in the file's access list. Membership counts from both sides:
    // the member list in the group file and the primary group in passwd. In the fourth row the
    // list names only walkowner, but walkpeer has 4250 as its primary group, so the verdict is no.
    // In the last row nothing ties the group to the owner, so it is no as well.
    const SoleMemberCase cases[] = {
        { "the owner its only member", "4242", "4243", "walkowner", true },
        { "the owner's primary group, listing nobody", "4250", "4243", "", true },
        { "another member too", "4242", "4243", "walkowner,walkpeer", false },
        { "another account's primary group", "4242", "4250", "walkowner", false },
        { "no member at all", "4242", "4243", "", false },
    };

    const testing_support::TempFolder tempFolder;
    const auto etc = folderHandleCopyOfEtc (tempFolder.get());
    const auto passwd = etc.getChildFile ("passwd");
    const auto group = etc.getChildFile ("group");
    // Both files are read once, before the loop changes them, and each case starts again from
    // these texts.
    const auto accounts = passwd.loadFileAsString();
    const auto groups = group.loadFileAsString();
    ASSERT_TRUE (accounts.isNotEmpty());
    ASSERT_TRUE (groups.isNotEmpty());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Lines end as the databases' do: a member's name ends at the line's end.
        ASSERT_TRUE (passwd.replaceWithText (accounts + "walkowner:x:4242:" + c.ownerGroup + "::/nonexistent:/usr/sbin/nologin\n"
                                                 + "walkpeer:x:4243:" + c.peerGroup + "::/nonexistent:/usr/sbin/nologin\n",
            false, false, "\n"));
        ASSERT_TRUE (group.replaceWithText (groups + "walkowner:x:4242:\nwalkpeer:x:4243:\nwalksolo:x:4250:" + c.members + "\n",
            false, false, "\n"));
        // Passing the group's number makes the child grant writing through the access list and not
        // through the file's mode.
        folderHandleExpectVerdict (etc, { "FOLDER_HANDLE_NAMED_GROUP=4250",
                                            juce::String ("FOLDER_HANDLE_EXPECT_TRUSTED=") + (c.trusted ? "1" : "0") });
    }
}
