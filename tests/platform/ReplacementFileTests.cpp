/*
 * Checks ReplacementFile against real files in a temporary folder, looking at both the target's
 * content and the names left beside it. The first test follows create, write, sync and commit, and
 * also drops a replacement before its commit. The second covers the one-call form on a symbolic
 * link, and the third the removal of files left by earlier writers. The two helpers read the
 * folder and the file mode directly, so the results don't rest on what the class reports.
 */
#include <gtest/gtest.h>

#include "platform/ReplacementFile.h"
#include "tests/support/TestHelpers.h"

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::ReplacementFile;

namespace
{
/** Every name in the folder, hidden ones included. */
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    // Directory iteration has no fixed order, so the names are sorted before they are compared
    // with a list.
    names.sort (false);
    return names;
}

// Describes a link itself, not what it points to. A failed lstat gives 0, which is neither a
// regular file nor mode 0600, so a missing file fails the checks.
mode_t lstatModeOf (const juce::File& file)
{
    struct stat info
    {
    };
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_mode : 0;
}
} // namespace

TEST (ReplacementFile, TheTargetIsTheOldFileUntilTheCommitAndNothingIsLeftBehind)
{
    testing_support::TempFolder temp;
    const auto target = temp / "settings.json";
    ASSERT_TRUE (target.replaceWithText ("old"));

    {
        // The inner scope destroys the object uncommitted, before the folder is looked at.
        ReplacementFile abandoned (target);
        ASSERT_TRUE (abandoned.create (0644));
        ASSERT_TRUE (abandoned.write ("half", 4));
    }

    EXPECT_EQ (target.loadFileAsString(), "old");
    EXPECT_EQ (namesIn (temp.get()), juce::StringArray ("settings.json"));

    ReplacementFile replacement (target);
    ASSERT_TRUE (replacement.create (0644));
    ASSERT_TRUE (replacement.write ("new ", 4));
    ASSERT_TRUE (replacement.write ("content", 7));
    EXPECT_EQ (target.loadFileAsString(), "old");
    ASSERT_TRUE (replacement.sync());
    ASSERT_TRUE (replacement.commit());

    EXPECT_EQ (target.loadFileAsString(), "new content");
    EXPECT_EQ (namesIn (temp.get()), juce::StringArray ("settings.json"));

    // No folder: the caller learns why.
    ReplacementFile nowhere (temp / "missing/file");
    EXPECT_FALSE (nowhere.create (0644));
    EXPECT_EQ (nowhere.getError(), ENOENT);
}

TEST (ReplacementFile, ReplacedContentHasExactlyItsModeAndALinkIsReplacedNotFollowed)
{
    testing_support::TempFolder temp;
    const auto elsewhere = temp / "elsewhere";
    ASSERT_TRUE (elsewhere.replaceWithText ("not yours"));
    const auto target = temp / "account.json";
    ASSERT_TRUE (elsewhere.createSymbolicLink (target, true));

    bool replaced = false;
    {
        // With a umask of 0 nothing is masked out, so a file created with wider permissions than
        // 0600 would show them here.
        const testing_support::ScopedUmask openMask (0);
        replaced = ReplacementFile::replaceContent (target, "secret", 6, 0600);
    }

    ASSERT_TRUE (replaced);
    EXPECT_TRUE (S_ISREG (lstatModeOf (target)));
    EXPECT_EQ (lstatModeOf (target) & 07777, 0600u);
    EXPECT_EQ (target.loadFileAsString(), "secret");
    EXPECT_EQ (elsewhere.loadFileAsString(), "not yours");
}

TEST (ReplacementFile, LeftoversInAnOpenFolderGoOnlyWhenTheUsersAndNoLongerWritten)
{
    testing_support::TempFolder temp;
    const auto folder = temp.get();

    for (auto* name : { ".ardeno-0a.part", ".ardeno-0b.part", "plain.part" })
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("left"));

    // Still being written: its lock is held.
    ReplacementFile arriving (folder.getChildFile ("arriving.bin"), ".part");
    ASSERT_TRUE (arriving.create (0644));

    const auto* nobody = ::getpwnam ("nobody");
    // Only root can give a file away. Otherwise both dotted files stay the user's own and the
    // expected count below is 2, not 1.
    const bool withOtherUser = ::geteuid() == 0 && nobody != nullptr
                               && ::chown (folder.getChildFile (".ardeno-0b.part").getFullPathName().toRawUTF8(),
                                      nobody->pw_uid, nobody->pw_gid)
                                      == 0;

    const auto opened = platform::FolderHandle::open (folder.getFullPathName(), ::geteuid());
    ASSERT_TRUE (opened.isValid());
    EXPECT_EQ (ReplacementFile::removeLeftovers (opened, ".part"), withOtherUser ? 1 : 2);

    EXPECT_FALSE (folder.getChildFile (".ardeno-0a.part").exists());
    EXPECT_EQ (folder.getChildFile (".ardeno-0b.part").exists(), withOtherUser);
    EXPECT_TRUE (folder.getChildFile ("plain.part").existsAsFile());
    // Left are plain.part and the temporary file of the open replacement, plus .ardeno-0b.part
    // when it belongs to the other user.
    EXPECT_EQ (namesIn (folder).size(), withOtherUser ? 3 : 2); // the file being written stays
}
