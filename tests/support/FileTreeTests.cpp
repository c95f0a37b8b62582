/*
 * Tests FileTree, which copies and moves entries by folder handle, and counts them or tells how
 * two paths relate. Helpers plant files with fixed modes and times and read entries back with
 * lstat, so a link is judged as itself and not as its target. The FileTreeCopy fixture builds one
 * source tree with links leading out of it; its tests copy or count that tree under different
 * conditions. The remaining tests cover what happens to an entry already at the destination,
 * moving without replacing, and placement through links.
 */
#include <gtest/gtest.h>

#include "platform/FolderHandle.h"
#include "support/FileTree.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlantedPipe.h"
#include "tests/support/ScopedTmpfsMount.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/UnprivilegedUser.h"

#include <climits>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using Quelm::FileTree;
using testing_support::TempFolder;

namespace
{
// Months count from 0 in juce::Time, and the last argument picks UTC. The 678 milliseconds matter:
// a copy that kept only whole seconds would fail the comparison.
const juce::Time oldTime (2020, 0, 2, 3, 4, 5, 678, false);

// What lstat tells about one name. With the defaults left in place, nothing was found there.
struct Entry
{
    bool exists = false;
    mode_t type = 0;
    mode_t permissions = 0;
    juce::int64 modifiedMs = 0;
    juce::String linkTarget;
};

Entry entryAt (const juce::File& file)
{
    Entry entry;
    struct stat info;

    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return entry;

    entry.exists = true;
    entry.type = info.st_mode & S_IFMT;
    // Keeps the set-user, set-group and sticky bits along with the nine permission bits.
    entry.permissions = info.st_mode & 07777;
    // Joins seconds and nanoseconds: 5 s and 678000000 ns give 5678. Anything finer than a
    // millisecond is dropped.
    entry.modifiedMs = (juce::int64) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000;

    if (S_ISLNK (info.st_mode))
    {
        char target[PATH_MAX] {};
        // readlink adds no terminator and returns -1 on failure. The zeroed buffer with one byte
        // held back ends the text, and jmax turns -1 into an empty target.
        const auto length = ::readlink (file.getFullPathName().toRawUTF8(), target, sizeof (target) - 1);
        entry.linkTarget = juce::String::fromUTF8 (target, (int) juce::jmax ((ssize_t) 0, length));
    }

    return entry;
}

/** To the millisecond, which juce::File would round to seconds. */
void setOldTime (const juce::File& file)
{
    const auto ms = oldTime.toMilliseconds();
    // The two entries are the access and the modification time. A remainder of 678 ms becomes
    // 678000000 ns.
    const struct timespec times[2] = { { (time_t) (ms / 1000), (long) (ms % 1000) * 1000000 },
        { (time_t) (ms / 1000), (long) (ms % 1000) * 1000000 } };
    // Without AT_SYMLINK_NOFOLLOW, a link passed here would have its target's time changed instead
    // of its own.
    ASSERT_EQ (::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The order matters: writing the text renews the modification time, so the old time is set last. A
// failed assertion leaves only this helper, and the calling test goes on unless it checks for
// that.
void writeTreeFile (const juce::File& file, const juce::String& text, mode_t mode)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (text));
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), mode), 0);
    setOldTime (file);
}

// The target is stored as plain text and need not exist. A relative one is read from the folder
// that holds the link.
void symlinkAt (const juce::String& target, const juce::File& at)
{
    ASSERT_EQ (::symlink (target.toRawUTF8(), at.getFullPathName().toRawUTF8()), 0);
}

/** Every entry below the folder by its relative path, links not followed. */
juce::StringArray listing (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
             juce::File::FollowSymlinks::no))
        names.add (entry.getFile().getRelativePathFrom (folder));

    // Directory order differs between file systems, so only sorted lists can be compared.
    names.sort (false);
    return names;
}

/** Copies an entry by descriptor from its folder to another one's. */
juce::Result fileTreeCopy (const juce::File& from, const juce::File& to, const std::function<bool()>& shouldStop = nullptr,
    FileTree::Existing existing = FileTree::Existing::replace)
{
    // FileTree works on a name within an open folder, so each path is split: the parent is opened
    // as a handle and the last part is passed as the name.
    const auto fromFolder = platform::FolderHandle::open (from.getParentDirectory().getFullPathName(), ::geteuid());
    const auto toFolder = platform::FolderHandle::open (to.getParentDirectory().getFullPathName(), ::geteuid());
    return FileTree::copy (fromFolder, from.getFileName(), toFolder, to.getFileName(), shouldStop, existing);
}

/** Moves an entry by descriptor from its folder to another one's. */
FileTree::MoveResult fileTreeMove (const juce::File& from, const juce::File& to)
{
    const auto fromFolder = platform::FolderHandle::open (from.getParentDirectory().getFullPathName(), ::geteuid());
    const auto toFolder = platform::FolderHandle::open (to.getParentDirectory().getFullPathName(), ::geteuid());
    return FileTree::moveWithoutReplacing (fromFolder, from.getFileName(), toFolder, to.getFileName());
}

/** A library-like tree with files of several modes, an empty folder, links
    of every kind and a folder outside it that two links point into. */
class FileTreeCopy : public ::testing::Test
{
protected:
    FileTreeCopy()
    {
        writeTreeFile (source / "a.txt", "first", 0640);
        writeTreeFile (source / "bin/tool", "#!/bin/sh\n", 0755);
        // Ten characters 30000 times over make 300000 bytes, enough to show a copy that stops
        // early.
        writeTreeFile (source / "nested/deep/file.bin", juce::String::repeatedString ("0123456789", 30000), 0644);
        writeTreeFile (outside / "secret.txt", "not part of the tree", 0600);

        (source / "empty").createDirectory();
        ::chmod ((source / "empty").getFullPathName().toRawUTF8(), 0750);
        // Set once the folder is made and its mode changed. Nothing is added to it later, which
        // would renew its time.
        setOldTime (source / "empty");

        // The four links cover a target inside the tree, a file outside it, a folder outside it
        // and a target that does not exist.
        symlinkAt ("nested/deep/file.bin", source / "relative");
        symlinkAt ((outside / "secret.txt").getFullPathName(), source / "absolute");
        symlinkAt (outside.get().getFullPathName(), source / "folder-link");
        symlinkAt ("nowhere", source / "dangling");
    }

    /** The copy holds every entry of the source as it was, and nothing else. */
    void expectSameTree (const juce::File& copy) const
    {
        // Catches entries that are extra in the copy, which the loop below would miss as it goes
        // by the source's names.
        EXPECT_EQ (listing (copy), listing (source.get()));

        for (const auto& name : listing (source.get()))
        {
            SCOPED_TRACE (name.toStdString());
            const auto original = entryAt (source / name);
            const auto copied = entryAt (copy.getChildFile (name));

            EXPECT_EQ (copied.type, original.type);
            EXPECT_EQ (copied.linkTarget, original.linkTarget);

            // A link's own mode and time are not compared; its target text is what has to survive.
            if (original.type != S_IFLNK)
            {
                EXPECT_EQ (copied.permissions, original.permissions);
                // This holds for folders too. Adding an entry renews a folder's time, so a copy
                // has to set that time after filling the folder.
                EXPECT_EQ (copied.modifiedMs, original.modifiedMs);
            }

            if (original.type == S_IFREG)
            {
                EXPECT_EQ (copy.getChildFile (name).loadFileAsString(), (source / name).loadFileAsString());
            }
        }

        // Had the copy written through folder-link or absolute, the folder outside would be the
        // place to show it.
        EXPECT_EQ (listing (outside.get()), juce::StringArray ({ "secret.txt" }));
    }

    TempFolder source, outside, work;
};
} // namespace

TEST_F (FileTreeCopy, KeepsContentModesTimesAndLinksOnEitherFileSystem)
{
    const testing_support::ScopedTmpfsMount mount (work / "tmpfs");

    // The disk goes first, so its copy has been checked even where tmpfs cannot be mounted and the
    // test is skipped.
    for (const juce::String folder : { "disk", "tmpfs" })
    {
        SCOPED_TRACE (folder);

        if (folder == "tmpfs" && ! mount.isMounted())
            GTEST_SKIP() << mount.getError().toStdString();

        ASSERT_TRUE ((work / folder).createDirectory());
        const auto result = fileTreeCopy (source.get(), (work / folder).getChildFile ("copy"));
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        expectSameTree ((work / folder).getChildFile ("copy"));
    }
}

TEST_F (FileTreeCopy, MergesIntoFoldersAndReplacesFilesWhole)
{
    const auto copy = work / "copy";
    // Three things to merge with: a file the source lacks, which must stay, an older file, which
    // must be replaced, and a link where the source has a regular file.
    writeTreeFile (copy.getChildFile ("nested/keep.txt"), "already there", 0644);
    writeTreeFile (copy.getChildFile ("nested/deep/file.bin"), "older", 0644);
    symlinkAt ("elsewhere", copy.getChildFile ("a.txt"));

    ASSERT_TRUE (fileTreeCopy (source.get(), copy).wasOk());

    EXPECT_EQ (copy.getChildFile ("nested/keep.txt").loadFileAsString(), "already there");
    EXPECT_EQ (copy.getChildFile ("nested/deep/file.bin").loadFileAsString(), (source / "nested/deep/file.bin").loadFileAsString());
    EXPECT_EQ (entryAt (copy.getChildFile ("a.txt")).type, (mode_t) S_IFREG); // the link was replaced, not written through
    // No working name with .moving- in it may remain once the copy has succeeded.
    EXPECT_FALSE (listing (copy).joinIntoString ("\n").contains (".moving-"));

    // A single file replaces one too, written beside it in its own folder.
    writeTreeFile (work / "single.txt", "older", 0644);
    ASSERT_TRUE (fileTreeCopy (source / "a.txt", work / "single.txt").wasOk());
    EXPECT_EQ ((work / "single.txt").loadFileAsString(), "first");
    EXPECT_EQ (entryAt (work / "single.txt").modifiedMs, oldTime.toMilliseconds());
}

TEST_F (FileTreeCopy, FailsNamingWhatStoppedIt)
{
    // The source has a folder called nested, so this file blocks the copy partway down the tree.
    writeTreeFile (work / "blocked/nested", "a file where a folder belongs", 0644);

    const struct
    {
        const char* what;
        juce::File destination;
        bool stop;
        juce::String error;
    } cases[] = {
        { "a file in a folder's place", work / "blocked", false, (work / "blocked/nested").getFullPathName() + ": a file is in the way" },
        { "a stop request", work / "stopped", true, "stopped before" },
        { "a copy into the source itself", source / "inner", false, "inside" },
        { "a copy below the source", source / "nested/deep/inner", false, "inside" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A refused copy must not create its destination. Only blocked exists beforehand and must
        // still be there; the other three must stay absent.
        const auto existed = c.destination.exists();
        const auto result = fileTreeCopy (source.get(), c.destination, [&c]
            {
                return c.stop;
            });

        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (c.error)) << result.getErrorMessage();
        EXPECT_EQ (c.destination.exists(), existed);
    }
}

TEST_F (FileTreeCopy, LeavesOutALinkWithMoreThanOneNameWithALine)
{
    // A second name of a link, as anyone may make of root's where hard links
    // are not protected; the walk refuses such a link, so a copy must not
    // turn it into one with a single name.
    const auto hardLinked = source / "hard-linked";
    symlinkAt ((outside / "secret.txt").getFullPathName(), hardLinked);
    // With flags 0, linkat gives the link itself a second name instead of the file it points to.
    // The next assertion makes sure of that.
    ASSERT_EQ (::linkat (AT_FDCWD, hardLinked.getFullPathName().toRawUTF8(), AT_FDCWD,
                   (work / "second-name").getFullPathName().toRawUTF8(), 0),
        0);
    ASSERT_TRUE ((work / "second-name").isSymbolicLink());

    const testing_support::LogCapture log;
    const auto copy = work / "copy";
    const auto result = fileTreeCopy (source.get(), copy);

    // Leaving out the link does not make the copy fail; only the log tells of it.
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_FALSE (entryAt (copy.getChildFile ("hard-linked")).exists);
    EXPECT_TRUE (log.contains ("hard-linked\" where it is: it is a link with more than one name")) << log.lines().joinIntoString ("\n");

    // Everything else came, the links with one name among them.
    auto expected = listing (source.get());
    expected.removeString ("hard-linked");
    EXPECT_EQ (listing (copy), expected);
    EXPECT_EQ (entryAt (copy.getChildFile ("relative")).linkTarget, "nested/deep/file.bin");
    EXPECT_TRUE (hardLinked.isSymbolicLink());
}

TEST_F (FileTreeCopy, ByDescriptorNeverWritesThroughOrOverAnotherUsersEntry)
{
    // The cases need entries owned by someone else, so the test is skipped with the reason where
    // that cannot be arranged.
    const testing_support::AnotherUser nobody;
    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    enum class FileTreePlanted
    {
        linkAtFileName,
        linkAtFolderName,
        fileAtFileName,
        folderAtFolderName,
        ownLinkAtFileName
    };

    const struct
    {
        const char* what;
        FileTreePlanted planted;
        const char* error; // null: copied
    } cases[] = {
        { "another user's link to a file of the user's", FileTreePlanted::linkAtFileName, "an entry of another user is in the way" },
        { "another user's link to a folder of the user's", FileTreePlanted::linkAtFolderName, "a link is in the way" },
        { "another user's file", FileTreePlanted::fileAtFileName, "an entry of another user is in the way" },
        { "another user's folder", FileTreePlanted::folderAtFolderName, "an entry of another user is in the way" },
        { "the user's own link, replaced itself", FileTreePlanted::ownLinkAtFileName, nullptr },
    };

    int index = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // Open to all and sticky, as the shared folder is.
        const auto shared = work / ("shared" + juce::String (index++));
        const auto copy = shared.getChildFile ("copy");
        ASSERT_TRUE (copy.createDirectory());
        ASSERT_EQ (::chmod (shared.getFullPathName().toRawUTF8(), 01777), 0);
        ASSERT_EQ (::chmod (copy.getFullPathName().toRawUTF8(), 01777), 0);

        // The planted name has to collide with the source: nested is a folder there and a.txt a
        // regular file.
        const auto planted = copy.getChildFile (c.planted == FileTreePlanted::linkAtFolderName
                                                        || c.planted == FileTreePlanted::folderAtFolderName
                                                    ? "nested"
                                                    : "a.txt");

        if (c.planted == FileTreePlanted::linkAtFileName || c.planted == FileTreePlanted::ownLinkAtFileName)
            symlinkAt ((outside / "secret.txt").getFullPathName(), planted);
        else if (c.planted == FileTreePlanted::linkAtFolderName)
            symlinkAt (outside.get().getFullPathName(), planted);
        else if (c.planted == FileTreePlanted::fileAtFileName)
            writeTreeFile (planted, "theirs", 0644);
        else
            ASSERT_TRUE (planted.createDirectory());

        // Ownership changes only after the entry is complete. The user's own link is the one case
        // that keeps its owner.
        if (c.planted != FileTreePlanted::ownLinkAtFileName)
        {
            ASSERT_NO_FATAL_FAILURE (nobody.giveAway (planted));
        }

        const auto before = entryAt (planted);
        // Passes 0 where fileTreeCopy passes ::geteuid(), which is the same value when the tests
        // run as root.
        const auto from = platform::FolderHandle::open (source.get().getParentDirectory().getFullPathName(), 0);
        const auto to = platform::FolderHandle::open (shared.getFullPathName(), 0);
        const auto result = FileTree::copy (from, source.get().getFileName(), to, "copy");

        // Checked in every case, even the one that succeeds: replacing a link must leave the file
        // it points to as it was.
        EXPECT_EQ (listing (outside.get()), juce::StringArray ({ "secret.txt" }));
        EXPECT_EQ ((outside / "secret.txt").loadFileAsString(), "not part of the tree");

        if (c.error == nullptr)
        {
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_EQ (planted.loadFileAsString(), "first");
            EXPECT_EQ (entryAt (planted).type, (mode_t) S_IFREG);
            continue;
        }

        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (c.error)) << result.getErrorMessage();
        EXPECT_EQ (entryAt (planted).type, before.type);
        EXPECT_EQ (entryAt (planted).modifiedMs, before.modifiedMs);
        // When a folder or a folder link was planted at nested, this shows that the copy did not
        // go on below it.
        EXPECT_FALSE (planted.getChildFile ("deep").exists());

        if (c.planted == FileTreePlanted::fileAtFileName)
        {
            EXPECT_EQ (planted.loadFileAsString(), "theirs");
        }
    }
}

TEST (FileTreeCopyOntoAnEntry, ReplacesOrKeepsItAsAskedWithoutWaitingOnAPipe)
{
    // What is already at a merged entry's name: replaced, it is gone; kept,
    // it counts as copied only when it is the same, which a pipe never is.
    enum class FileTreeThere
    {
        pipe,
        sameFile,
        otherFile,
        sameLink,
        otherLink
    };

    // The last column is also the expected success of the whole copy: one entry kept that differs
    // from the source makes the result a failure.
    const struct
    {
        const char* what;
        FileTreeThere there;
        FileTree::Existing existing;
        bool copied;
    } cases[] = {
        { "a pipe, replaced", FileTreeThere::pipe, FileTree::Existing::replace, true },
        { "a pipe, kept", FileTreeThere::pipe, FileTree::Existing::keep, false },
        { "the same file, kept", FileTreeThere::sameFile, FileTree::Existing::keep, true },
        { "another file, kept", FileTreeThere::otherFile, FileTree::Existing::keep, false },
        { "the same link, kept", FileTreeThere::sameLink, FileTree::Existing::keep, true },
        { "another link, kept", FileTreeThere::otherLink, FileTree::Existing::keep, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder work;
        writeTreeFile (work / "from/preset.fxp", "first", 0644);
        symlinkAt ("preset.fxp", work / "from/shortcut");

        // The link cases collide at shortcut and the others at preset.fxp; the source holds both
        // names.
        const bool link = c.there == FileTreeThere::sameLink || c.there == FileTreeThere::otherLink;
        const auto at = work / (link ? "to/shortcut" : "to/preset.fxp");
        std::unique_ptr<testing_support::PlantedPipe> pipe;

        if (c.there == FileTreeThere::pipe)
        {
            pipe = std::make_unique<testing_support::PlantedPipe> (at);
            ASSERT_TRUE (pipe->isMade());
        }
        else if (link)
        {
            ASSERT_TRUE ((work / "to").createDirectory());
            symlinkAt (c.there == FileTreeThere::sameLink ? "preset.fxp" : "elsewhere", at);
        }
        else
        {
            // Both texts have five characters, and writeTreeFile gives both files the same mode
            // and time. Only comparing the content can tell "older" from "first".
            writeTreeFile (at, c.there == FileTreeThere::sameFile ? "first" : "older", 0644);
        }

        const auto before = entryAt (at);
        auto result = juce::Result::ok();
        const auto copyAll = [&]
        {
            result = fileTreeCopy (work / "from", work / "to", nullptr, c.existing);
        };

        // Opening a pipe normally blocks until its other end is opened, so a copy that tried to
        // read this one could hang. The helper reports whether it had to wait.
        if (pipe != nullptr)
            EXPECT_TRUE (pipe->runsWithoutWaiting (copyAll));
        else
            copyAll();

        EXPECT_EQ (result.wasOk(), c.copied) << result.getErrorMessage();
        // A failure has to name the entry that was kept, by its full path followed by a colon.
        EXPECT_EQ (result.getErrorMessage().contains (at.getFullPathName() + ": "), ! c.copied);
        // A replaced pipe becomes a regular file, while a kept one must still have the type
        // recorded before the copy.
        EXPECT_EQ (entryAt (at).type, c.copied ? (link ? (mode_t) S_IFLNK : (mode_t) S_IFREG) : before.type);
        EXPECT_EQ (entryAt (at).linkTarget, c.copied && link ? "preset.fxp" : before.linkTarget);

        // A pipe that was kept is not read here, as loading it could block.
        if (entryAt (at).type == S_IFREG)
        {
            EXPECT_EQ (at.loadFileAsString(), c.copied ? "first" : "older");
        }
    }
}

TEST_F (FileTreeCopy, CountingNeverFollowsALink)
{
    // Three files and four links; the folder links' targets are not entered.
    EXPECT_EQ (FileTree::countFiles (source.get()), 7);
    // A missing folder counts as 0, which stays distinct from the -1 of a stopped count.
    EXPECT_EQ (FileTree::countFiles (work / "missing"), 0);

    // A stop request is asked before each entry, at every depth, and ends the count.
    for (int allowed : { 0, 1, 5 })
    {
        int asked = 0;
        // With 5 allowed, the sixth question is the first answered with true. The count ends there
        // with -1, and asked must be exactly 6, so nothing is asked after a stop.
        EXPECT_EQ (FileTree::countFiles (source.get(), [&]
                       {
                           return ++asked > allowed;
                       }),
            -1);
        EXPECT_EQ (asked, allowed + 1);
    }
    int entries = 0;
    EXPECT_EQ (FileTree::countFiles (source.get(), [&]
                   {
                       ++entries;
                       return false;
                   }),
        7);
    // The folders bin, nested, nested/deep and empty are asked about too, though they add nothing
    // to the count.
    EXPECT_GT (entries, 7) << "folders are entries too";
}

TEST (FileTreeMove, NeverReplacesWhatHasTheNewName)
{
    TempFolder work;

    struct Case
    {
        const char* what;
        // Puts something at the destination, or nothing in the first case, after the source has
        // been written.
        std::function<void (const juce::File&, const juce::File&)> prepare; // (source, destination)
        FileTree::MoveResult result;
    };

    const Case cases[] = {
        { "a free name", [] (const juce::File&, const juce::File&) {}, FileTree::MoveResult::moved },
        { "a file", [] (const juce::File&, const juce::File& to)
            {
                writeTreeFile (to, "the user's", 0644);
            },
            FileTree::MoveResult::taken },
        { "an empty folder", [] (const juce::File&, const juce::File& to)
            {
                ASSERT_TRUE (to.createDirectory());
            },
            FileTree::MoveResult::taken },
        { "a dangling link", [] (const juce::File&, const juce::File& to)
            {
                // The link's target does not exist, so a check that followed the link would take
                // the name for free.
                symlinkAt ("nowhere", to);
            },
            FileTree::MoveResult::taken },
        { "a second hard link of the source", [] (const juce::File& from, const juce::File& to)
            {
                // A plain rename between two names of the same file does nothing and reports
                // success, so this case must be recognised as taken and not as moved.
                ASSERT_EQ (::link (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()), 0);
            },
            FileTree::MoveResult::taken },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto folder = work / juce::String (c.what);
        const auto from = folder.getChildFile ("from.txt");
        const auto to = folder.getChildFile ("to.txt");
        // Also creates the case's folder, which prepare needs for planting its entry.
        writeTreeFile (from, "moving", 0644);
        c.prepare (from, to);
        const auto before = entryAt (to);

        EXPECT_EQ (fileTreeMove (from, to), c.result);

        if (c.result == FileTree::MoveResult::moved)
        {
            EXPECT_FALSE (from.exists());
            EXPECT_EQ (to.loadFileAsString(), "moving");
        }
        else
        {
            // A refused move must leave both sides alone: the source keeps its content and the
            // destination its type and link target.
            EXPECT_EQ (from.loadFileAsString(), "moving");
            EXPECT_EQ (entryAt (to).type, before.type);
            EXPECT_EQ (entryAt (to).linkTarget, before.linkTarget);
        }
    }

    // A folder is renamed whole, and a missing source moves nothing.
    writeTreeFile (work / "tree/inner/file.txt", "inside", 0644);
    EXPECT_EQ (fileTreeMove (work / "tree", work / "renamed"), FileTree::MoveResult::moved);
    EXPECT_EQ ((work / "renamed/inner/file.txt").loadFileAsString(), "inside");
    // The move above has already taken tree away, so there is no source left. That gives failed,
    // not taken.
    EXPECT_EQ (fileTreeMove (work / "tree", work / "again"), FileTree::MoveResult::failed);

    // Onto another file system it is copied, and still never replaces.
    const testing_support::ScopedTmpfsMount mount (work / "tmpfs");

    // Skipping only here keeps the checks on a single file system running where no tmpfs can be
    // mounted.
    if (! mount.isMounted())
        GTEST_SKIP() << mount.getError().toStdString();

    writeTreeFile (work / "across.txt", "across", 0644);
    writeTreeFile (work / "tmpfs/taken.txt", "the user's", 0644);
    // A rename cannot cross file systems, so the refusal to replace has to hold for the copying
    // way as well.
    EXPECT_EQ (fileTreeMove (work / "across.txt", work / "tmpfs/taken.txt"), FileTree::MoveResult::taken);
    EXPECT_EQ ((work / "tmpfs/taken.txt").loadFileAsString(), "the user's");
    // Uses the same source again, which works only if the refused move left it in place.
    EXPECT_EQ (fileTreeMove (work / "across.txt", work / "tmpfs/across.txt"), FileTree::MoveResult::moved);
    EXPECT_EQ ((work / "tmpfs/across.txt").loadFileAsString(), "across");
    // A move by copying is complete only when the source has been removed.
    EXPECT_FALSE ((work / "across.txt").exists());
}

TEST (FileTreePlacement, TellsSameInsideAroundAndApartThroughLinks)
{
    TempFolder work;
    writeTreeFile (work / "library/Skins/a.zip", "a", 0644);
    ASSERT_TRUE ((work / "elsewhere").createDirectory());
    // Gives the library a second path, so the cases below can reach the same entry through a link.
    symlinkAt ((work / "library").getFullPathName(), work / "shortcut");
    // Two names for one file. They share the same data but must still count as separate entries.
    ASSERT_EQ (::link ((work / "library/Skins/a.zip").getFullPathName().toRawUTF8(),
                   (work / "library/Skins/hard.zip").getFullPathName().toRawUTF8()),
        0);

    using P = FileTree::Placement;

    // The placement is that of entry seen from other: inside means entry lies below other, around
    // means entry contains it. Paths need not exist: library/Skins/x/y is still inside library,
    // while library/Skins2 is apart from library/Skins although the text of one begins with the
    // other.
    const struct
    {
        const char* entry;
        const char* other;
        P placement;
    } cases[] = {
        { "library", "library", P::same },
        { "shortcut", "library", P::same },
        { "shortcut/Skins/a.zip", "library/Skins/a.zip", P::same },
        { "library/Skins/x/y", "library", P::inside },
        { "shortcut/Skins", "library", P::inside },
        { "library", "shortcut/Skins", P::around },
        { "elsewhere", "library", P::apart },
        { "library/Skins/hard.zip", "library/Skins/a.zip", P::apart }, // a name of its own
        { "library/Skins", "library/Skins2", P::apart },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (FileTree::placementOf (work / c.entry, work / c.other), c.placement) << c.entry << " / " << c.other;
    }
}
