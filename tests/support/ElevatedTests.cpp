/*
 * Checks how file operations and installer runs are handed to root, and that nothing beyond the
 * named work happens. A test fills an ElevatedOperations batch, which does what it can with the
 * user's own rights and leaves the rest in a second batch; that one becomes a script which the
 * root shell of the process-wide ElevatedSession runs, and the script starts this runner again
 * with the batch as its arguments. ScopedLauncher swaps the way that shell is started and closes
 * the session on both sides of a test, since session and launcher are shared by the whole process.
 * Several tests start a copy of this runner as a child, pass it its case in environment variables
 * and judge its output, because they need another user, another program path or a process that may
 * be replaced.
 */
#include <gtest/gtest.h>

#include "platform/AuthorizationLauncher.h"
#include "platform/Locations.h"
#include "platform/PortSettings.h"
#include "platform/ProgramForRoot.h"
#include "products/StartInstallerJob.h"
#include "support/AdminRights.h"
#include "support/ElevatedOperations.h"
#include "support/ElevatedSession.h"
#include "support/HomeFolders.h"
#include "support/Logging.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlantedAccessList.h"
#include "tests/support/ScopedNamespace.h"
#include "tests/support/ScopedRaceHook.h"
#include "tests/support/ScopedThread.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/UnprivilegedUser.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <seccomp.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The root shell in these tests is started by /bin/sh directly (CI runs as
// root), wrapped so that every start is counted: a start is what asks the user
// for the password on a desktop.
//
// The "own rights first" cases need a user who lacks rights: ElevatedAsUser.*
// runs in a second copy of this runner as "nobody", which may only become root
// through its injected launcher.

namespace
{
using testing_support::TempFolder;
using Launcher = platform::AuthorizationLauncher;

// Carries the path of the prepared folder to the child runner. AsUserFixture reads it, and without
// it the ElevatedAsUser tests skip themselves.
const char* const asUserVariable = "ARDENO_ELEVATED_AS_USER";

juce::String path (const juce::File& f) { return f.getFullPathName(); }
// The child may have several parts, as in temp / "a/b/c". A method call on the result needs
// parentheses around the whole expression, because the dot binds more tightly than the slash.
juce::File operator/ (const juce::File& folder, const char* child) { return folder.getChildFile (child); }

/** Launcher that counts its starts in a file, then runs 'then' (by default the program itself). */
Launcher countingLauncher (const juce::File& countFile, const juce::String& then = "exec \"$@\"")
{
    // With sh -c the first word after the command text becomes $0, here the count file, and the
    // words added for a start become "$@". The exec leaves no extra shell between the launcher and
    // the program. 126 is the exit status this launcher reports for a cancel; the authorisation
    // cases below show that without it the same status counts as not authorised.
    return Launcher ({ "/bin/sh", "-c", "echo launched >> \"$0\"; " + then, path (countFile) }, 126);
}

int launches (const juce::File& countFile)
{
    // A count file that does not exist yet reads as no lines, so the result is 0 before the first
    // start.
    juce::StringArray lines;
    countFile.readLines (lines);
    lines.removeEmptyStrings();
    return lines.size();
}

/** Injects a launcher for one test and leaves the process-wide session closed afterwards. */
class ScopedLauncher
{
public:
    // The current launcher is copied in the initialiser list, before the body replaces it. The
    // session is closed first because an open one would go on using the shell of the earlier
    // launcher, and the new launcher would never be started.
    explicit ScopedLauncher (const Launcher& launcher) : previous (Launcher::getCurrent())
    {
        ElevatedSession::getInstance().close();
        Launcher::setCurrent (launcher);
    }

    ~ScopedLauncher()
    {
        // Closing comes before the launcher is put back, so the next test cannot inherit a root
        // shell that was started through this one.
        ElevatedSession::getInstance().close();
        Launcher::setCurrent (previous);
    }

private:
    // Held by value, so that it outlives the replacement of the process-wide launcher.
    Launcher previous;
};

/** Root's script for the batch, with this runner as root's program when
    ProgramForRoot lets root run it; empty (and a failure) otherwise. */
juce::String rootsScriptFor (const ElevatedOperations& ops)
{
    // Filled when no program is found, and shown in the failure so that a refused runner is told
    // apart from a script that went wrong.
    juce::String why;
    const auto program = platform::ProgramForRoot::find (::geteuid(), &why);
    if (! program.has_value())
    {
        ADD_FAILURE() << "root may not run this runner: " << why;
        return {};
    }
    return ops.createScript (*program);
}

// Uses lstat, so a symbolic link reports its own bits and not those of its target. The mask keeps
// the sticky bit along with the permissions: a folder with st_mode 041777 gives 01777. A missing
// entry gives -1, which no expected mode equals.
int permissionBitsOf (const juce::File& f)
{
    struct stat info
    {
    };
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

// Reads the entry itself like permissionBitsOf, so a link shows who made the link. A missing entry
// gives -1 and so fails a comparison with root's 0 or a user's id.
int ownerOf (const juce::File& f)
{
    struct stat info
    {
    };
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) info.st_uid : -1;
}

// Looks only at entries from the given index on, and only at those of error level. The index is
// the value of logSize() taken before the action: with 5 entries logged earlier the search starts
// at index 5, the first new one, and older refusals cannot satisfy the check.
bool loggedSince (int firstEntry, const juce::String& fragment)
{
    const auto entries = Quelm::Logging::getInstance()->getEntries();
    for (int i = firstEntry; i < entries.size(); ++i)
        if (entries[i].text.contains (fragment) && entries[i].level == Quelm::LogLevel::error)
            return true;
    return false;
}

int logSize()
{
    return Quelm::Logging::getInstance()->getEntries().size();
}

/** Names that a shell would read as more than a name, in folder 'base'. */
struct HostileNames
{
    // Each name does visible harm if a shell reads it as code: a bare * would also match keep1 and
    // keep2, the chained name would remove keep2, and the touching name would create pwned. The
    // text names contain slashes, so as paths they stand for several nested folders, and the
    // copied file needs a parent folder that is not there yet.
    explicit HostileNames (const juce::File& base)
        : keep1 (base.getChildFile ("keep1")),
          keep2 (base.getChildFile ("keep2")),
          star (base.getChildFile ("*")),
          substitution (base.getChildFile ("$(echo keep1)")),
          chained (path (base) + "/x; rm -Rf " + path (base) + "/keep2"),
          created (base.getChildFile ("new  `echo keep1` dir & it's \"odd\" \\ $HOME *")),
          touching (path (base) + "/a$(touch " + path (base) + "/pwned)b"),
          source (base.getChildFile ("src it's.txt")),
          copied (base.getChildFile ("out dir/copy $(echo no) ; 'q'.txt")),
          moveSource (base.getChildFile ("mv `echo src`")),
          moved (base.getChildFile ("moved & done|true")),
          pwned (base.getChildFile ("pwned"))
    {
    }

    // Creates just the entries that must exist beforehand. The created folders and the copy and
    // move destinations are left for the batch to make, the chained name stays missing so that its
    // deletion has nothing to remove, and pwned must stay missing throughout.
    void prepare() const
    {
        keep1.replaceWithText ("1");
        keep2.replaceWithText ("2");
        star.replaceWithText ("*");
        substitution.replaceWithText ("$");
        source.replaceWithText ("payload");
        moveSource.replaceWithText ("moving");
    }

    // The batch deletes two files with shell characters in their names, while keep1 and keep2 are
    // never mentioned in a call of their own. Whatever happens to those two therefore comes from a
    // misread name.
    ElevatedOperations batch() const
    {
        ElevatedOperations ops;
        ops.deleteFile (path (star));
        ops.deleteFile (path (substitution));
        ops.deleteFile (chained);
        ops.createDirectory (path (created));
        ops.createDirectory (touching);
        ops.copyFile (path (source), path (copied));
        ops.moveFile (path (moveSource), path (moved));
        return ops;
    }

    /** Exactly what the batch names happened, and nothing else. */
    void expectDone() const
    {
        // Both keep files must survive with their content: a globbed * or an expanded $(echo
        // keep1) would have removed the first, and the chained rm the second.
        EXPECT_EQ (keep1.loadFileAsString(), "1");
        EXPECT_EQ (keep2.loadFileAsString(), "2");
        EXPECT_FALSE (star.exists());
        EXPECT_FALSE (substitution.exists());
        EXPECT_TRUE (created.isDirectory());
        EXPECT_TRUE (juce::File (touching).isDirectory());
        // This file appears if any shell on the way expanded the $(touch ...) inside the touching
        // name.
        EXPECT_FALSE (pwned.exists());
        EXPECT_EQ (copied.loadFileAsString(), "payload");
        EXPECT_FALSE (moveSource.exists());
        EXPECT_EQ (moved.loadFileAsString(), "moving");
    }

    // Members are initialised in the order of these declarations, whatever the order of the
    // constructor's list, so keep the two alike when adding a name.
    juce::File keep1, keep2, star, substitution;
    juce::String chained;
    juce::File created;
    juce::String touching;
    juce::File source, copied, moveSource, moved, pwned;
};

} // namespace

//==============================================================================
TEST (ElevatedScript, RootRunsThisProgramWithTheBatchAsItsArguments)
{
    TempFolder temp;
    const auto t = path (temp.get());
    const HostileNames names (temp.get());

    // The operations are added with the kinds mixed, so that the expected list below also proves
    // the order in which a batch is written out.
    ElevatedOperations ops;
    ops.deleteFile (t + "/old  file");
    ops.createDirectory (t + "/missing/made");
    ops.copyFile (t + "/a.txt", names.chained);
    ops.moveFile (t + "/f's.txt", path (names.moved));
    ops.createDirectory (names.touching);
    ops.createLibrary (path (names.created), { "NKS", "it's $(x)" });

    // Arguments are grouped by kind: deletions, directories, libraries, copies, then moves, each
    // kind in the order added. That is why the second directory stands before the copy that was
    // added ahead of it. A library also carries the number of its content folders, here 2, so the
    // reader knows where its names end and the next operation begins.
    const juce::StringArray expected { ElevatedOperations::startArgument, "delete", t + "/old  file", "directory",
        t + "/missing/made", "directory", names.touching, "library", path (names.created), "2", "NKS", "it's $(x)", "copy",
        t + "/a.txt", names.chained, "move", t + "/f's.txt", path (names.moved) };
    EXPECT_EQ (ops.toArguments(), expected);

    // One command: what the shell would run, word by word, is the program and those arguments.
    const auto script = rootsScriptFor (ops);
    // The rest of the test cuts the command out after "exec ", so a script of another shape must
    // stop it here.
    ASSERT_TRUE (script.startsWith ("#!/bin/sh\nexec ")) << script;
    // One line for the shebang and one for the command. The count holds because none of the names
    // used here contains a line break.
    EXPECT_EQ (juce::StringArray::fromLines (script.trimEnd()).size(), 2) << script;

    // The command behind exec is handed to printf instead of being run. The shell still splits and
    // unquotes it exactly as it would for a real start, and each resulting word comes out on a
    // line of its own.
    juce::ChildProcess shell;
    ASSERT_TRUE (shell.start (juce::StringArray { "/bin/sh", "-c",
                                  "printf '%s\\n' " + script.fromFirstOccurrenceOf ("exec ", false, false) },
        juce::ChildProcess::wantStdOut));
    auto words = juce::StringArray::fromLines (shell.readAllProcessOutput().trimCharactersAtEnd ("\n"));
    ASSERT_GT (words.size(), 0);
    // The kernel's own name for the runner, read here rather than through
    // the code under test.
    char self[4096] = {};
    // readlink does not terminate what it writes. One byte of the buffer is left unused, and the
    // returned length is what bounds the text below.
    const auto length = ::readlink ("/proc/self/exe", self, sizeof (self) - 1);
    ASSERT_GT (length, 0);
    EXPECT_EQ (words[0], juce::String::fromUTF8 (self, (int) length));
    // Without the program's path the remaining words must equal the batch's arguments, including
    // those with spaces, quotes and dollar signs.
    words.remove (0);
    EXPECT_EQ (words, expected);
    EXPECT_FALSE (names.pwned.exists());
}

TEST (ElevatedScript, RootsRunRefusesArgumentsThatAreNoBatch)
{
    TempFolder temp;
    const auto made = path (temp / "made");
    const auto library = path (temp / "library");
    const auto start = juce::String (ElevatedOperations::startArgument);

    // Every list opens with a valid directory operation, so a reader that worked while it parsed
    // would leave "made" behind. What follows is broken in one way each: operands missing, an
    // unknown operation, a relative path, a line break, or a library whose count and names do not
    // fit. With "2" and just "Presets", for example, the count promises one name more than there
    // is.
    const std::vector<juce::StringArray> refused {
        { start, "directory", made, "delete" },
        { start, "directory", made, "copy", made },
        { start, "directory", made, "move", made },
        { start, "directory", made, "rename", made, made },
        { start, "directory", made, "delete", "relative/file" },
        { start, "directory", made, "copy", made, path (temp / "line\nbreak") },
        { start, "directory", made, "--directory", made },
        // A library's content folders: counted in plain digits, each one plain name.
        { start, "directory", made, "library", library },
        { start, "directory", made, "library", library, "2", "Presets" },
        { start, "directory", made, "library", library, "0" },
        { start, "directory", made, "library", library, "01", "Presets" },
        { start, "directory", made, "library", library, "+1", "Presets" },
        { start, "directory", made, "library", library, "1 ", "Presets" },
        { start, "directory", made, "library", library, "1", "../Presets" },
        { start, "directory", made, "library", library, "1", "Presets/Inner" },
        { start, "directory", made, "library", library, "1", ".." },
        { start, "directory", made, "library", library, "1", "." },
        { start, "directory", made, "library", library, "1", "" },
        { start, "directory", made, "library", library, "1", "Pre\nsets" },
        { start, "directory", made, "library", "relative/library", "1", "Presets" },
    };

    for (const auto& arguments : refused)
    {
        // Starts at a value that is no valid outcome, so the 2 below must have been written by the
        // call. A result of true means the arguments were taken as root's batch, even though they
        // were refused; status 2 marks the refusal, while other tests here see 1 for a batch that
        // could not be done and 0 for success.
        int exitCode = -1;
        EXPECT_TRUE (ElevatedOperations::handleStartupArguments (arguments, exitCode)) << arguments.joinIntoString (" ");
        EXPECT_EQ (exitCode, 2) << arguments.joinIntoString (" ");
        EXPECT_FALSE (juce::File (made).exists()) << "nothing of a refused batch is done";
        EXPECT_FALSE (juce::File (library).exists()) << arguments.joinIntoString (" ");
    }

    // Any other start is not root's batch.
    int untouched = -1;
    // The start argument counts only in first place. In the second call it follows another option,
    // so the program has to start normally and the exit code must not be written.
    EXPECT_FALSE (ElevatedOperations::handleStartupArguments ({}, untouched));
    EXPECT_FALSE (ElevatedOperations::handleStartupArguments ({ "--install_all", start, "directory", made }, untouched));
    EXPECT_EQ (untouched, -1);

    int exitCode = -1;
    EXPECT_TRUE (ElevatedOperations::handleStartupArguments ({ start }, exitCode));
    EXPECT_EQ (exitCode, 0) << "an empty batch is done";
}

TEST (ElevatedScript, QuotedTextReachesTheShellUnchanged)
{
    // Each sample meets a different rule of the shell: word splitting, quotes, substitution,
    // operators, globbing, escapes, history, the home folder, and a leading dash. The empty text
    // is there because without quotes it would vanish as a word instead of arriving empty.
    const juce::StringArray samples { "plain", "two  spaces", "it's", "''", "$(id -u)", "`id -u`", "${HOME}",
        "a;b&c|d>e<f", "*", "?[a]", "back\\slash", "\"quoted\"", "!x", "~",
        "-rf", "tab\tand\nnewline", juce::String::fromUTF8 ("gr\xc3\xbc\xc3\x9f"
                                                            "e"),
        "" };

    for (const auto& sample : samples)
    {
        // printf '%s' adds no line end, so the output can be compared with the sample exactly, and
        // a sample with its own tab and line break comes back whole.
        juce::ChildProcess shell;
        ASSERT_TRUE (shell.start (juce::StringArray { "/bin/sh", "-c",
                                      "printf '%s' " + ElevatedOperations::quoteForShell (sample) },
            juce::ChildProcess::wantStdOut));
        EXPECT_EQ (shell.readAllProcessOutput(), sample) << sample;
    }
}

TEST (ElevatedScript, UnsafePathsRefuseTheWholeBatch)
{
    TempFolder temp;
    const auto counter = temp / "launches";
    // Declared after the temporary folder and therefore destroyed before it: the session is closed
    // while the folder with the count file still exists. The other tests here keep the same order.
    const ScopedLauncher launcher (countingLauncher (counter));
    const auto valid = path (temp / "valid");

    // Names one position in a batch where a path can stand and adds an operation with the bad path
    // in that position.
    struct Case
    {
        const char* name;
        std::function<void (ElevatedOperations&, const juce::String&)> add;
    };
    // Where an operation takes two paths, the other one is a valid path, so a refusal can be due
    // to nothing but the bad one.
    const std::vector<Case> slots {
        { "delete", [] (auto& ops, auto& p)
            {
                ops.deleteFile (p);
            } },
        { "directory", [] (auto& ops, auto& p)
            {
                ops.createDirectory (p);
            } },
        { "copy source", [&] (auto& ops, auto& p)
            {
                ops.copyFile (p, valid + "/copy");
            } },
        { "copy destination", [&] (auto& ops, auto& p)
            {
                ops.copyFile (valid + "/src", p);
            } },
        { "move destination", [&] (auto& ops, auto& p)
            {
                ops.moveFile (valid + "/src", p);
            } },
    };
    // Five positions and eight paths make forty batches. The paths are empty, not absolute, or
    // contain a control character; 7f is the delete character, which lies above the printable
    // ASCII range and is easily missed by a test for values below a space.
    const juce::StringArray badPaths { "", "relative/folder", "./here", "~/home", path (temp / "line\nbreak"),
        path (temp / "tab\there"), path (temp / "bell\x07"), path (temp / "del\x7f") };

    for (const auto& slot : slots)
        for (const auto& bad : badPaths)
        {
            // The valid directory goes in ahead of the bad path. Had the batch been worked through
            // until it met the bad one, this folder would exist afterwards.
            ElevatedOperations ops;
            ops.createDirectory (valid);
            slot.add (ops, bad);

            // Taken anew for every batch, so that the refusal logged for one combination cannot
            // stand in for the next.
            const auto firstEntry = logSize();
            // The shared session and the one-time run are separate ways to root, so each has to
            // refuse by itself. The log check after them is satisfied by an entry from either.
            EXPECT_EQ (ops.execute (ElevatedSession::getInstance()), ElevatedSession::failed) << slot.name << " " << bad;
            EXPECT_EQ (ops.executeOnce(), ElevatedSession::failed) << slot.name << " " << bad;
            EXPECT_TRUE (loggedSince (firstEntry, "Refused")) << slot.name << " " << bad;
            EXPECT_FALSE (juce::File (valid).exists()) << "nothing of a refused batch is done";
        }

    // A relative path must not have been resolved against the working directory either, neither by
    // the batch nor by the user's own part of it.
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("relative").exists());
    EXPECT_EQ (runWithAdminRights ("relative.sh"), ElevatedSession::failed);
    // Every refusal came before the launcher was started, so a user would not have been asked for
    // a password for work that is then turned down.
    EXPECT_EQ (launches (counter), 0);
    EXPECT_FALSE (ElevatedSession::getInstance().isOpen());
}

//==============================================================================
TEST (ElevatedBatch, NothingLeftForRootAsksNobody)
{
    TempFolder temp;
    const auto counter = temp / "launches";
    const ScopedLauncher launcher (countingLauncher (counter));
    auto& session = ElevatedSession::getInstance();

    // An empty batch succeeds on both routes without opening anything; the launch count at the end
    // of the test covers these two calls as well.
    EXPECT_EQ (ElevatedOperations().execute (session), ElevatedSession::success);
    EXPECT_EQ (ElevatedOperations().executeOnce(), ElevatedSession::success);

    (temp / "old").replaceWithText ("x");
    (temp / "oldDir/inner").create();
    (temp / "src").replaceWithText ("data");
    (temp / "move me").replaceWithText ("moving");

    // All of this lies in a folder the caller owns. It covers a file, a filled folder, something
    // already missing, and a copy and a move whose destination folders do not exist yet.
    ElevatedOperations ops;
    ops.deleteFile (path (temp / "old"));
    ops.deleteFile (path (temp / "oldDir"));
    ops.deleteFile (path (temp / "never there"));
    ops.createDirectory (path (temp / "a/b/c"));
    ops.copyFile (path (temp / "src"), path (temp / "new/copy"));
    ops.moveFile (path (temp / "move me"), path (temp / "other/moved"));

    ElevatedOperations remaining;
    // The result says whether anything is left for root, and what is left is put into the batch
    // passed in. False and an empty remainder belong together here.
    EXPECT_FALSE (ops.performUnprivileged (remaining));
    EXPECT_TRUE (remaining.isEmpty());
    // The original must not shrink while its parts are done, since callers may still read it or
    // hand it on.
    EXPECT_EQ (ops.directories.size(), 1) << "the batch itself is left as it was";

    EXPECT_FALSE ((temp / "old").exists());
    EXPECT_FALSE ((temp / "oldDir").exists());
    EXPECT_TRUE ((temp / "a/b/c").isDirectory());
    EXPECT_EQ ((temp / "new/copy").loadFileAsString(), "data");
    EXPECT_EQ ((temp / "other/moved").loadFileAsString(), "moving");

    // Run again: all is in place already, a missing source is what is left.
    EXPECT_EQ (ElevatedOperations().execute (session), ElevatedSession::success);
    // Asks for what is already so: the folder exists and the file is gone. Both count as done,
    // which is why repeating a batch does not lead to a password prompt.
    ElevatedOperations again;
    again.createDirectory (path (temp / "a/b/c"));
    again.deleteFile (path (temp / "old"));
    EXPECT_EQ (again.execute (session), ElevatedSession::success);

    EXPECT_EQ (launches (counter), 0);
    EXPECT_FALSE (session.isOpen());
}

TEST (ElevatedBatch, UsersOwnFoldersGetTheirModeWhateverTheUmask)
{
    TempFolder temp;
    // With a mask of 0 nothing is taken away from the mode a folder is created with, so 0755 below
    // must come from the code itself and not from the environment.
    const testing_support::ScopedUmask noMask (0);

    ElevatedOperations ops;
    ops.createDirectory (path (temp / "made/by/user"));
    // The copy cannot succeed, yet its parent folder is made on the way and has to get the same
    // mode. For that reason the result of performUnprivileged is not checked.
    ops.copyFile (path (temp / "missing source"), path (temp / "copy parent/copy"));

    ElevatedOperations remaining;
    ops.performUnprivileged (remaining);

    for (const auto* made : { "made", "made/by", "made/by/user", "copy parent" })
        EXPECT_EQ (permissionBitsOf (temp / made), 0755) << made;
}

TEST (ElevatedBatch, UsersPartNeverGoesThroughAnotherUsersLink)
{
    const testing_support::AnotherUser other;
    // A non-empty reason means this machine or this user cannot play a second user, and without
    // one the test would prove nothing.
    if (const auto why = other.whyNot(); why.isNotEmpty())
        GTEST_SKIP() << why;

    TempFolder temp;
    // These files belong to the caller, whose own rights would be enough to remove them. What has
    // to stop the batch is that the link on the way belongs to somebody else.
    ASSERT_TRUE ((temp / "mine/sub").createDirectory());
    ASSERT_TRUE ((temp / "mine/keep.txt").replaceWithText ("kept"));
    ASSERT_TRUE ((temp / "mine/sub/inner.txt").replaceWithText ("kept"));
    (temp / "shared").createDirectory();
    ::chmod (path (temp / "shared").toRawUTF8(), 0777);
    // The link stands in a folder open to all and leads to the caller's own folder, so
    // "shared/theirs/keep.txt" would resolve to "mine/keep.txt".
    other.plantLink (temp / "shared/theirs", temp / "mine");

    ElevatedOperations ops;
    ops.deleteFile (path (temp / "shared/theirs/keep.txt"));
    ops.deleteFile (path (temp / "shared/theirs/sub"));
    ops.createDirectory (path (temp / "shared/theirs/new"));
    ops.moveFile (path (temp / "shared/theirs/keep.txt"), path (temp / "moved.txt"));

    ElevatedOperations remaining;
    // None of the four operations may be done with the user's rights, so all of them are left
    // over: two deletions, one directory and one move, as counted below.
    EXPECT_TRUE (ops.performUnprivileged (remaining));

    EXPECT_EQ ((temp / "mine/keep.txt").loadFileAsString(), "kept");
    EXPECT_EQ ((temp / "mine/sub/inner.txt").loadFileAsString(), "kept");
    EXPECT_FALSE ((temp / "mine/new").exists());
    // A missing destination shows that the move did not take the file through the link either.
    EXPECT_FALSE ((temp / "moved.txt").exists());
    EXPECT_EQ (remaining.deletes.size(), 2);
    EXPECT_EQ (remaining.directories.size(), 1);
    EXPECT_EQ (remaining.moves.size(), 1u);
}

TEST (ElevatedBatch, ScriptDoesWhatTheBatchNamesAsRoot)
{
    TempFolder temp;
    const ScopedLauncher launcher (countingLauncher (temp / "launches"));
    auto& session = ElevatedSession::getInstance();

    (temp / "a.txt").replaceWithText ("A");
    (temp / "f.txt").replaceWithText ("F");
    (temp / "old dir/inner").create();

    // The script is handed to the session directly, without performUnprivileged before it. All
    // four operations are therefore root's, although the caller could do them too.
    ElevatedOperations ops;
    ops.deleteFile (path (temp / "old dir"));
    ops.createDirectory (path (temp / "made/deep"));
    ops.copyFile (path (temp / "a.txt"), path (temp / "new parent/a.txt"));
    ops.moveFile (path (temp / "f.txt"), path (temp / "moved/f's.txt"));

    ASSERT_EQ (session.runScript (rootsScriptFor (ops)), ElevatedSession::success);

    EXPECT_FALSE ((temp / "old dir").exists());
    // A folder the batch names is meant for every user: all may add to it, and the sticky bit
    // keeps them from removing each other's entries. The parent made for the copy gets no such
    // opening, as the next check shows.
    EXPECT_EQ (permissionBitsOf (temp / "made/deep"), 01777) << "opened to all, and sticky";
    EXPECT_EQ (permissionBitsOf (temp / "new parent") & 0002, 0) << "added parents are not opened to all";
    EXPECT_EQ ((temp / "new parent/a.txt").loadFileAsString(), "A");
    EXPECT_EQ ((temp / "moved/f's.txt").loadFileAsString(), "F");

    // A copy that fails stops the script with status 1; the session stays open.
    ElevatedOperations failing;
    // The source does not exist, so root's run ends with an error. The root shell that started it
    // goes on, and the session has to tell a failed script from a lost shell.
    failing.copyFile (path (temp / "no such file"), path (temp / "x"));
    failing.createDirectory (path (temp / "after"));
    EXPECT_EQ (session.runScript (rootsScriptFor (failing)), ElevatedSession::failed);
    EXPECT_TRUE (session.isOpen());
}

TEST (ElevatedBatch, HostileNamesDoNothingButWhatTheyName)
{
    TempFolder temp;
    const ScopedLauncher launcher (countingLauncher (temp / "launches"));

    // The files are created by the test itself, then the whole batch goes through the script.
    // Quoting is thus checked with a real root shell, from the script's text down to the file
    // system.
    const HostileNames names (temp.get());
    names.prepare();

    EXPECT_EQ (ElevatedSession::getInstance().runScript (rootsScriptFor (names.batch())), ElevatedSession::success);
    names.expectDone();
}

TEST (ElevatedBatch, OpeningFoldersNeverFollowsASymbolicLink)
{
    TempFolder temp;
    const ScopedLauncher launcher (countingLauncher (temp / "launches"));

    // Closed to everybody else, so that any mode set through the link would show as a change from
    // 0700.
    const auto target = temp / "private";
    target.createDirectory();
    ::chmod (path (target).toRawUTF8(), 0700);
    const auto link = temp / "link";
    // Called on the target, with the link to create as the argument; true lets it replace an entry
    // of that name.
    ASSERT_TRUE (target.createSymbolicLink (link, true));

    // A folder below a link: the link is above the last name.
    const auto below = target / "below";
    below.createDirectory();
    ::chmod (path (below).toRawUTF8(), 0700);

    // One path ends in the link and one passes through it. The plain folder beside them proves
    // that the batch ran and does open what it makes itself.
    ElevatedOperations ops;
    ops.createDirectory (path (link));
    ops.createDirectory (path (link / "below"));
    ops.createDirectory (path (temp / "real"));

    // The folders behind the link exist already, so the batch counts as done, but their modes must
    // stay as they were and the link must still be a link.
    EXPECT_EQ (ElevatedSession::getInstance().runScript (rootsScriptFor (ops)), ElevatedSession::success);
    EXPECT_EQ (permissionBitsOf (target), 0700);
    EXPECT_EQ (permissionBitsOf (below), 0700);
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (permissionBitsOf (temp / "real"), 01777);
}

//==============================================================================
// Root's part of the batch, through the root shell as the program runs it,
// for the user who asked; the suite runs as root, so that user is root.
namespace
{
int administratorsResult (const ElevatedOperations& ops)
{
    // The second pair of parentheses is needed: without it the line would declare a function named
    // "direct" instead of an object. The result is computed before the object is destroyed, so the
    // session closes after the script has finished.
    const ScopedLauncher direct ((Launcher()));
    return ElevatedSession::getInstance().runScript (rootsScriptFor (ops));
}

/** A folder of root's that no other user may enter, holding one file. */
juce::File rootsClosedFolder (const juce::File& in, const char* fileName, const char* text)
{
    const auto closed = in / "private";
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns one.
    EXPECT_TRUE (closed.createDirectory());
    EXPECT_TRUE ((closed / fileName).replaceWithText (text));
    ::chmod (path (closed).toRawUTF8(), 0700);
    // The mode is set after the file has been written, and callers compare it with 0700 later to
    // see whether anything opened the folder.
    return closed;
}
} // namespace

TEST (ElevatedAdministrator, NeverThroughNorUponAnotherUsersEntries)
{
    const testing_support::AnotherUser other;
    if (const auto why = other.whyNot(); why.isNotEmpty())
        GTEST_SKIP() << why;

    TempFolder temp;
    const auto closed = rootsClosedFolder (temp.get(), "keep.txt", "kept");
    // Gives the deletion of a folder through the link something to destroy.
    ASSERT_TRUE ((closed / "sub/inner.txt").create());

    // A library's top, open to all and sticky, where another user has a link and a folder.
    const auto open = temp / "open";
    ASSERT_TRUE (open.createDirectory());
    ::chmod (path (open).toRawUTF8(), 01777);
    // Two kinds of foreign entry follow: a link of the other user that leads into root's closed
    // folder, and a real folder with a file that belongs to that user. Root's rights would be
    // enough to pass through both.
    other.plantLink (open / "theirs", closed);
    ASSERT_TRUE ((open / "nobodys").createDirectory());
    ASSERT_TRUE ((open / "nobodys/theirs.txt").replaceWithText ("theirs"));
    // Root creates the folder and the file first and hands them over afterwards, so the setup
    // needs no rights of the other user.
    other.giveAway (open / "nobodys");
    other.giveAway (open / "nobodys/theirs.txt");

    // Each of these paths passes through, or ends at, an entry of the other user. They cover
    // removing, creating, reading for a copy and taking for a move.
    ElevatedOperations ops;
    ops.deleteFile (path (open / "theirs/keep.txt"));
    ops.deleteFile (path (open / "theirs/sub"));
    ops.deleteFile (path (open / "nobodys/theirs.txt"));
    ops.deleteFile (path (open / "nobodys"));
    ops.createDirectory (path (open / "theirs/new"));
    ops.createDirectory (path (open / "nobodys/made"));
    ops.copyFile (path (open / "theirs/keep.txt"), path (temp / "copied.txt"));
    ops.moveFile (path (open / "theirs/keep.txt"), path (temp / "moved.txt"));

    // Refused entries make the whole result a failure; the checks after it look at each operation
    // separately, as the status alone does not say which was left undone.
    EXPECT_EQ (administratorsResult (ops), ElevatedSession::failed);

    EXPECT_EQ ((closed / "keep.txt").loadFileAsString(), "kept");
    EXPECT_TRUE ((closed / "sub/inner.txt").existsAsFile());
    EXPECT_FALSE ((closed / "new").exists());
    EXPECT_EQ ((open / "nobodys/theirs.txt").loadFileAsString(), "theirs");
    EXPECT_FALSE ((open / "nobodys/made").exists());
    // A copy would have carried the content of root's closed folder to a place where others might
    // read it.
    EXPECT_FALSE ((temp / "copied.txt").exists());
    EXPECT_FALSE ((temp / "moved.txt").exists());
}

TEST (ElevatedAdministrator, OpensUpOnlyTheFoldersItMakesWhateverTheUmask)
{
    // A mask of 0 takes nothing away, 022 removes writing for group and others, and 077 removes
    // everything but the owner's rights. The modes expected below are the same for all three, so
    // they cannot depend on the mask.
    for (const mode_t mask : { (mode_t) 0, (mode_t) 022, (mode_t) 077 })
    {
        const testing_support::ScopedUmask umask (mask);
        TempFolder temp;
        // Named in the batch although it is there already. Being named is not enough to open a
        // folder; the batch must also have made it.
        const auto existing = temp / "existing";
        ASSERT_TRUE (existing.createDirectory());
        ::chmod (path (existing).toRawUTF8(), 0755);
        ASSERT_TRUE ((temp / "source.txt").replaceWithText ("copied"));

        ElevatedOperations ops;
        ops.createDirectory (path (existing));
        // Two levels are missing and just the last one is named. "added" is a mere step on the way
        // and gets 0755, while "named" gets 01777.
        ops.createDirectory (path (temp / "added/named"));
        ops.copyFile (path (temp / "source.txt"), path (temp / "copy parent/source.txt"));
        EXPECT_EQ (administratorsResult (ops), ElevatedSession::success) << mask;

        EXPECT_EQ (permissionBitsOf (existing), 0755) << "a folder that was there keeps its mode; umask " << mask;
        EXPECT_EQ (permissionBitsOf (temp / "added"), 0755) << mask;
        EXPECT_EQ (permissionBitsOf (temp / "added/named"), 01777) << mask;
        EXPECT_EQ (permissionBitsOf (temp / "copy parent"), 0755) << mask;
        EXPECT_EQ ((temp / "copy parent/source.txt").loadFileAsString(), "copied") << mask;
    }
}

TEST (ElevatedAdministrator, AFolderExchangedForALinkOnTheWayIsNotEntered)
{
    const testing_support::AnotherUser other;
    if (const auto why = other.whyNot(); why.isNotEmpty())
        GTEST_SKIP() << why;

    TempFolder temp;
    const auto closed = rootsClosedFolder (temp.get(), "old.txt", "root's");

    // Open to all without the sticky bit, as a user's own repair leaves a
    // library's subfolders: anyone may rename root's folder aside.
    const auto shared = temp / "shared";
    // The folder is root's own when the batch starts, so it would pass a look at its owner. It
    // changes while the batch is on its way through it.
    ASSERT_TRUE ((shared / "lib").createDirectory());
    ASSERT_TRUE ((shared / "lib/old.txt").replaceWithText ("mine"));
    ::chmod (path (shared).toRawUTF8(), 0777);

    // Lets the exchange happen once. It also shows at the end that the step was reached at all,
    // without which the test would pass with nothing tried.
    bool exchanged = false;
    const testing_support::ScopedRaceHook hook ([&] (const char* step, const juce::String& detail)
        {
            // The hook is called at many steps with a detail each; this is the moment before the
            // entry "lib" is opened. Everything else returns at once.
            if (juce::String (step) != "walk-before-open" || detail != "lib" || exchanged)
                return;

            exchanged = true;
            // Renaming the real folder aside frees its name for the link. The walk must then
            // notice that "lib" is no longer the folder it expected.
            ASSERT_TRUE ((shared / "lib").moveFileTo (shared / "lib aside"));
            other.plantLink (shared / "lib", closed);
        });

    ElevatedOperations ops;
    ops.createDirectory (path (shared / "lib/new"));
    ops.deleteFile (path (shared / "lib/old.txt"));

    // In this process, where the step can be reached.
    const testing_support::LogCapture log;
    int exitCode = -1;
    EXPECT_TRUE (ElevatedOperations::handleStartupArguments (ops.toArguments(), exitCode));
    // Status 1 says that the batch was understood but not all of it could be done, unlike the 2 of
    // a refused argument list.
    EXPECT_EQ (exitCode, 1);
    EXPECT_TRUE (log.contains ("Not done with administrator rights: create")) << log.lines().joinIntoString ("\n");

    EXPECT_TRUE (exchanged);
    EXPECT_FALSE ((closed / "new").exists());
    // A file of the same name was put behind the link on purpose: a walk that followed it would
    // have deleted root's file.
    EXPECT_EQ ((closed / "old.txt").loadFileAsString(), "root's");
    EXPECT_EQ (permissionBitsOf (closed), 0700);
}

namespace
{
const juce::StringArray elContentFolders { "NKS", "Presets", "Samples", "Skins" };

/** Another user's mkdir of a name below a folder, with that user's file
    system rights on one thread: true when it made it. The thread starts as
    root, which it can only become while this process is root. */
bool elMakeAs (const testing_support::AnotherUser& other, const juce::File& folder, const juce::String& relative)
{
    // The effective ids are saved because callers may be running as another user at this moment,
    // in the part of the library test that is done with the user's own rights. Becoming root again
    // works as long as the real or saved id is still root's.
    const auto user = ::geteuid();
    const auto group = ::getegid();
    EXPECT_EQ (::seteuid (0), 0);
    EXPECT_EQ (::setegid (0), 0);

    // Opened while root, with O_PATH, as a mere handle to the folder. The thread resolves the
    // relative name from there, so whether the other user could pass the folders above does not
    // matter.
    const int opened = ::open (path (folder).toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool made = false;

    // The file system ids belong to one thread in Linux, so the rest of the process keeps its
    // rights. The thread ends right after the attempt, and nothing has to be set back in it.
    std::thread ([&]
        {
            ::setfsgid (other.gid());
            ::setfsuid (other.uid());
            made = ::mkdirat (opened, relative.toRawUTF8(), 0755) == 0;
        })
        .join();

    ::close (opened);
    // Group before user: once the effective user is no longer root, changing the group would not
    // be allowed.
    EXPECT_EQ (::setegid (group), 0);
    EXPECT_EQ (::seteuid (user), 0);
    return made;
}

/** PKEXEC_UID as pkexec sets it for root's run, for one scope. */
class ElScopedRequester
{
public:
    // An existing value is overwritten, and the destructor removes the variable instead of
    // restoring it, so these scopes must not be nested.
    explicit ElScopedRequester (uid_t user) { ::setenv ("PKEXEC_UID", juce::String ((int) user).toRawUTF8(), 1); }
    ~ElScopedRequester() { ::unsetenv ("PKEXEC_UID"); }

    ElScopedRequester (const ElScopedRequester&) = delete;
    ElScopedRequester& operator= (const ElScopedRequester&) = delete;
};

/** The login whose stand-in home the program uses, for one scope. */
class ElScopedLogin
{
public:
    // Like the requester above, the end of the scope clears the name and does not bring back an
    // earlier one.
    explicit ElScopedLogin (const juce::String& login) { platform::PortSettings::setUserName (login); }
    ~ElScopedLogin() { platform::PortSettings::setUserName ({}); }

    ElScopedLogin (const ElScopedLogin&) = delete;
    ElScopedLogin& operator= (const ElScopedLogin&) = delete;
};
} // namespace

// Another user tries to make "Presets" in a new library from the first
// moment it exists, while the batch makes it for a user (root's part, and
// the user's own): it is open to others only once the user's content
// folders are in it, so another user's never is.
TEST (ElevatedAdministrator, ALibraryMadeForAUserIsOpenedOnlyOnceItHoldsTheUsersContentFolders)
{
    const testing_support::AnotherUser user ("nobody");
    // Two different users are needed: the one the library is made for, and one who tries to get in
    // first. The reasons are joined below, so the test skips if either of them cannot be played.
    const testing_support::AnotherUser other ("daemon");
    if (const auto why = user.whyNot() + other.whyNot(); why.isNotEmpty())
        GTEST_SKIP() << why;

    for (const bool byRoot : { true, false })
    {
        SCOPED_TRACE (byRoot ? "root's part, for the user" : "the user's own part");
        TempFolder temp;
        ::chmod (path (temp.get()).toRawUTF8(), 0755);
        const auto parent = temp / "Libraries";
        ASSERT_TRUE (parent.createDirectory());
        ::chmod (path (parent).toRawUTF8(), 0755);
        // The parent belongs to the user, so the second pass can create the library there with
        // that user's own rights.
        user.giveAway (parent);

        const auto library = parent / "Brenmar library";
        ElevatedOperations ops;
        ops.createLibrary (path (library), elContentFolders);

        juce::StringArray tries;
        bool othersMade = false;
        // Tries just while the library exists and "Presets" does not, since that is the gap in
        // which another user could take the name. It records the step at which it tried.
        const auto otherTries = [&] (const juce::String& when)
        {
            struct stat info
            {
            };

            if (::lstat (path (library).toRawUTF8(), &info) == 0 && ::lstat (path (library / "Presets").toRawUTF8(), &info) != 0)
            {
                tries.add (when);
                // The attempt stands before the || on purpose. In the other order a first success
                // would skip all later attempts, and the list of steps would no longer tell what
                // was really tried.
                othersMade = elMakeAs (other, parent, "Brenmar library/Presets") || othersMade;
            }
        };

        {
            // The hook tries at every step the batch reports, whatever its name. The inner scope
            // removes it before the last attempt is made by hand.
            const testing_support::ScopedRaceHook hook ([&] (const char* step, const juce::String&)
                {
                    otherTries (step);
                });

            if (byRoot)
            {
                // Names the user that root's run works for, so that root knows whom the content
                // folders belong to.
                const ElScopedRequester requester (user.uid());
                int exitCode = -1;
                EXPECT_TRUE (ElevatedOperations::handleStartupArguments (ops.toArguments(), exitCode));
                EXPECT_EQ (exitCode, 0);
            }
            else
            {
                // Just the effective ids change, group first while there is still the right to do
                // so. The way back takes the opposite order. The hook switches to root and back
                // inside this stretch through elMakeAs.
                ASSERT_EQ (::setegid (user.gid()), 0);
                ASSERT_EQ (::seteuid (user.uid()), 0);
                ElevatedOperations remaining;
                EXPECT_FALSE (ops.performUnprivileged (remaining));
                ASSERT_EQ (::seteuid (0), 0);
                ASSERT_EQ (::setegid (0), 0);
            }
        }

        // And before the user's first download could make them.
        otherTries ("after the batch");

        EXPECT_FALSE (othersMade) << tries.joinIntoString (", ");
        // Guards against an empty proof: at least one attempt must have fallen into the time when
        // the library existed without its content folders.
        EXPECT_TRUE (tries.contains ("walk-before-open")) << "tried while the library was closed: " << tries.joinIntoString (", ");
        EXPECT_EQ (permissionBitsOf (library), 01777);
        // Who owns the library depends on who made it, but the mode is the same in both passes,
        // and the content folders belong to the user either way.
        EXPECT_EQ (ownerOf (library), byRoot ? 0 : (int) user.uid());

        for (const auto& name : elContentFolders)
        {
            EXPECT_EQ (ownerOf (library.getChildFile (name)), (int) user.uid()) << name;
            EXPECT_EQ (permissionBitsOf (library.getChildFile (name)), 0755) << name;
        }
    }
}

// Root's batch for a user's library ends whole or undone: one it cannot
// fill (a name the file system refuses stands in for a full disk) is
// removed again, one a batch left closed half way is finished by the next,
// and one the user cannot use is never reported made.
TEST (ElevatedAdministrator, ALibraryRootCannotFinishIsUndoneOrFinishedAndNeverLeftClosedToTheUser)
{
    const testing_support::AnotherUser user ("nobody");
    if (const auto why = user.whyNot(); why.isNotEmpty())
        GTEST_SKIP() << why;

    TempFolder temp;
    ::chmod (path (temp.get()).toRawUTF8(), 0755);
    const auto parent = temp / "Libraries";
    ASSERT_TRUE (parent.createDirectory());
    ::chmod (path (parent).toRawUTF8(), 0755);
    user.giveAway (parent);

    // Runs one library batch in this process on behalf of the user and returns its exit code. The
    // requester variable is set for the length of the call and cleared again on return.
    const auto runBatch = [&user] (const juce::File& library, const juce::StringArray& contentFolders)
    {
        const ElScopedRequester requester (user.uid());
        ElevatedOperations ops;
        ops.createLibrary (path (library), contentFolders);
        int exitCode = -1;
        EXPECT_TRUE (ElevatedOperations::handleStartupArguments (ops.toArguments(), exitCode));
        return exitCode;
    };

    const auto library = parent / "Brenmar library";
    {
        const testing_support::LogCapture log;
        // A name of 300 characters is over the 255 bytes that Linux file systems commonly allow.
        // "NKS" can be made and the second folder cannot, so the batch ends with 1 and the library
        // must go again together with what was already in it.
        EXPECT_EQ (runBatch (library, { "NKS", juce::String::repeatedString ("x", 300) }), 1);
        EXPECT_FALSE (library.exists());
        EXPECT_TRUE (log.contains ("Not done with administrator rights: create the library " + path (library).quoted()))
            << log.lines().joinIntoString ("\n");
    }

    // As a batch that was stopped half way leaves it: root's, closed, one
    // content folder made.
    ASSERT_TRUE ((library / "NKS").createDirectory());
    ::chmod (path (library).toRawUTF8(), 0700);
    ::chmod (path (library / "NKS").toRawUTF8(), 0755);

    // A closed folder of root's with part of its content is taken up and completed, and ends in
    // the same state as one made in a single run.
    EXPECT_EQ (runBatch (library, elContentFolders), 0);
    EXPECT_EQ (permissionBitsOf (library), 01777);

    for (const auto& name : elContentFolders)
    {
        EXPECT_EQ (ownerOf (library.getChildFile (name)), (int) user.uid()) << name;
        EXPECT_EQ (permissionBitsOf (library.getChildFile (name)), 0755) << name;
        // Modes and owners could look right and still not help the user, so a folder is really
        // made in each content folder with the user's rights.
        EXPECT_TRUE (user.tries ([&]
            {
                return ::mkdir (path (library.getChildFile (name).getChildFile ("mine")).toRawUTF8(), 0755) == 0;
            }))
            << name;
    }

    // Root's own folder there already, which the user cannot use: not done, and why.
    const auto closed = parent / "Corvane library";
    // Root's with 0755 and not the 0700 of the unfinished library above. The batch must not take
    // it over, open it or count it as made.
    ASSERT_TRUE (closed.createDirectory());
    ::chmod (path (closed).toRawUTF8(), 0755);
    {
        const testing_support::LogCapture log;
        EXPECT_EQ (runBatch (closed, elContentFolders), 1);
        EXPECT_TRUE (log.contains (path (closed).quoted() + " is there already, and " + user.login() + " cannot make anything in it"))
            << log.lines().joinIntoString ("\n");
        // Reporting the failure is not enough: the folder that was there must also keep its mode.
        EXPECT_EQ (permissionBitsOf (closed), 0755);
    }
}

// A folder the user's run needs below the home, which root's batch makes for
// the user: the user's, as the user's own run makes it, so that the user's
// next start takes it and nobody else can put anything in it.
TEST (ElevatedAdministrator, AFolderRootMakesBelowAUsersHomeIsTheUsersAsTheirOwnRunMakesIt)
{
    const testing_support::AnotherUser user ("nobody");
    const testing_support::AnotherUser other ("daemon");
    if (const auto why = user.whyNot() + other.whyNot(); why.isNotEmpty())
        GTEST_SKIP() << why;

    const testing_support::ScopedTestRoot root;
    ::chmod (path (root.get()).toRawUTF8(), 0755);
    // Open to all and sticky, so the user's own start can create a home in it and other users
    // cannot remove it.
    testing_support::makeFolderWithMode (root.get() / "Users", 01777);
    const ElScopedLogin login (user.login());

    // Two levels below the home will be missing when root's batch runs: the caches folder and the
    // program's folder in it.
    const auto caches = root.get().getChildFile ("Users/" + user.login() + "/Library/Caches");
    const auto temporary = caches / "Quelm Ardeno";
    // Does what the program's start does with the home folders, under the user's effective ids,
    // and returns whether they were accepted. The ids are set back when the scope ends.
    const auto usersStart = [&user]
    {
        const testing_support::ScopedEffectiveUser as (user.uid(), user.gid());
        juce::String why;
        const bool started = Quelm::HomeFolders::open (&why).isValid();
        EXPECT_TRUE (started) << why;
        return started;
    };

    // Beside it, the folder for all users, which stays root's and open to all.
    const auto forAll = root.get().getChildFile ("Library/Application Support/Quelm");

    // The first start makes the home and its folders as the user. Then the caches folder is
    // removed, so root has to make both missing levels inside a home that belongs to the user.
    ASSERT_TRUE (usersStart());
    ASSERT_TRUE (caches.deleteRecursively());
    {
        const ElScopedRequester requester (user.uid());
        ElevatedOperations ops;
        // Both are plain directory operations in one batch. The result must differ by place: below
        // the user's home the folder becomes the user's, outside it the folder stays root's and is
        // open to all.
        ops.createDirectory (path (temporary));
        ops.createDirectory (path (forAll));
        int exitCode = -1;
        EXPECT_TRUE (ElevatedOperations::handleStartupArguments (ops.toArguments(), exitCode));
        EXPECT_EQ (exitCode, 0);
    }

    // The level in between must be the user's as well; a caches folder owned by root would keep
    // the user from adding anything else there.
    for (const auto& folder : { caches, temporary })
    {
        EXPECT_EQ (ownerOf (folder), (int) user.uid()) << path (folder);
        EXPECT_EQ (permissionBitsOf (folder), 0755) << path (folder);
    }

    EXPECT_EQ (ownerOf (forAll), 0);
    EXPECT_EQ (permissionBitsOf (forAll), 01777);
    EXPECT_EQ (permissionBitsOf (forAll.getParentDirectory()), 0755);
    EXPECT_FALSE (elMakeAs (other, temporary, "theirs"));
    // The next start accepts what root made and narrows the program's folder from 0755 to 0700.
    EXPECT_TRUE (usersStart());
    EXPECT_EQ (permissionBitsOf (temporary), 0700);
}

//==============================================================================
TEST (ElevatedSession, RunsManyScriptsOverOneAuthorisedShell)
{
    TempFolder temp;
    const auto counter = temp / "launches";
    const ScopedLauncher launcher (countingLauncher (counter));
    auto& session = ElevatedSession::getInstance();
    const auto q = [] (const juce::File& f)
    {
        return ElevatedOperations::quoteForShell (path (f));
    };

    EXPECT_FALSE (session.isOpen());
    // The literal is split because a hex escape takes in every hex digit after it: \x9f followed
    // directly by "e" would be read as one longer escape.
    const auto word = juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f"
                                              "e \xe2\x99\xaa");
    EXPECT_EQ (session.runScript ("printf '%s' '" + word + "' > " + q (temp / "out")), ElevatedSession::success);
    EXPECT_EQ ((temp / "out").loadFileAsString(), word);
    EXPECT_TRUE (session.isOpen());

    // The script's exit ends the shell that runs the script, not the session's own. Every status
    // other than 0 is reported as failed.
    EXPECT_EQ (session.runScript ("exit 3"), ElevatedSession::failed);
    EXPECT_TRUE (session.isOpen());

    // A script can neither eat the next protocol line nor fake an answer.
    EXPECT_EQ (session.runScript ("readlink /proc/$$/fd/0 > " + q (temp / "stdin") + "; echo 'DONE 0'; exit 5"),
        ElevatedSession::failed);
    EXPECT_EQ ((temp / "stdin").loadFileAsString().trim(), "/dev/null");
    // Had the script before taken a line or left a false answer behind, this run would be out of
    // step with its result.
    EXPECT_EQ (session.runScript ("touch " + q (temp / "second")), ElevatedSession::success);
    EXPECT_TRUE ((temp / "second").exists());

    // Its temporary file lived in a folder of root's own and is gone.
    EXPECT_EQ (session.runScript ("d=$(dirname \"$0\"); stat -c %a \"$d\" > " + q (temp / "mode")
                                  + "; echo \"$d\" > " + q (temp / "where")),
        ElevatedSession::success);
    EXPECT_EQ ((temp / "mode").loadFileAsString().trim(), "700");
    EXPECT_FALSE (juce::File ((temp / "where").loadFileAsString().trim()).exists());

    // Five scripts ran, two of them with a failure, over a single start.
    EXPECT_EQ (launches (counter), 1);
}

TEST (ElevatedSession, ScriptsReachTheRootShellByteForByte)
{
    TempFolder temp;
    const ScopedLauncher launcher (countingLauncher (temp / "launches"));
    const auto out = temp / "out";

    // What the shell or printf could read as its own: escapes, formats,
    // quotes, expansions, every ASCII mark, a tab, text beyond ASCII, lines.
    juce::String text ("\\ \\n \\0101 \\c %s %b %% ' \" ` $HOME $(id -u) \t\r END\n\nlast\\");
    // Runs from 33 to 126, the printable ASCII marks without the space. It stops at 127, which a
    // signed char can still hold.
    for (char c = 33; c < 127; ++c)
        text << c;
    text << juce::String::fromUTF8 ("\xc3\xbc\xe2\x99\xaa\xf0\x9f\x8e\xb9");

    // The quoted 'MARK' keeps the shell from expanding anything in the text that follows. What cat
    // receives is the text and one line end, so any difference comes from the way the script was
    // transferred.
    const auto script = "cat > " + ElevatedOperations::quoteForShell (path (out)) + " <<'MARK'\n" + text + "\nMARK\n";
    ASSERT_EQ (ElevatedSession::getInstance().runScript (script), ElevatedSession::success);

    // Read as raw data, so the carriage return and the line ends are compared as they were
    // written.
    juce::MemoryBlock written;
    ASSERT_TRUE (out.loadFileAsData (written));
    EXPECT_EQ (written.toString(), text + "\n");
}

TEST (ElevatedSession, CloseAndOpenFollowTheStates)
{
    TempFolder temp;
    const auto counter = temp / "launches";
    const ScopedLauncher launcher (countingLauncher (counter));
    auto& session = ElevatedSession::getInstance();

    // Closing a session that is not open does nothing, and above all does not start a shell in
    // order to end it.
    session.close();
    EXPECT_FALSE (session.isOpen());
    EXPECT_EQ (launches (counter), 0);

    EXPECT_EQ (session.open(), ElevatedSession::success);
    // A second open finds the shell running and reports success without a new start.
    EXPECT_EQ (session.open(), ElevatedSession::success);
    EXPECT_TRUE (session.isOpen());
    EXPECT_EQ (launches (counter), 1);

    session.close();
    EXPECT_FALSE (session.isOpen());
    // runScript opens the session by itself when needed, so callers do not have to call open
    // first.
    EXPECT_EQ (session.runScript ("exit 0"), ElevatedSession::success);
    EXPECT_EQ (launches (counter), 2) << "a closed session asks again";
}

TEST (ElevatedSession, NoticesAShellThatDied)
{
    TempFolder temp;
    const auto counter = temp / "launches";
    const ScopedLauncher launcher (countingLauncher (counter));
    auto& session = ElevatedSession::getInstance();
    const auto pidFile = temp / "pid";

    // Killed between two runs.
    ASSERT_EQ (session.runScript ("echo $PPID > " + ElevatedOperations::quoteForShell (path (pidFile))), 0);
    const auto shellPid = pidFile.loadFileAsString().trim().getIntValue();
    // Text that is missing or no number reads as 0, and kill with 0 would signal the test's own
    // process group. 1 would be the system's first process.
    ASSERT_GT (shellPid, 1);
    ASSERT_EQ (::kill (shellPid, SIGKILL), 0);

    // The run that meets the dead shell fails and closes the session; it does not start a new
    // shell on its own. The run after it does, which makes the second launch.
    EXPECT_EQ (session.runScript ("exit 0"), ElevatedSession::failed);
    EXPECT_FALSE (session.isOpen());
    EXPECT_EQ (session.runScript ("exit 0"), ElevatedSession::success);
    EXPECT_EQ (launches (counter), 2);

    // Killed while it runs a script.
    // (The script clears its own folder first: the killed shell cannot.)
    EXPECT_EQ (session.runScript ("rm -rf \"$(dirname \"$0\")\"; kill -KILL $PPID"), ElevatedSession::failed);
    EXPECT_FALSE (session.isOpen());
    EXPECT_EQ (session.runScript ("exit 0"), ElevatedSession::success);
    EXPECT_EQ (launches (counter), 3);
}

TEST (ElevatedSession, LauncherThatDiesMidSessionIsStartedAfresh)
{
    TempFolder temp;
    const auto counter = temp / "launches";
    // Hands the shell its first line (one script), then goes.
    const ScopedLauncher launcher (countingLauncher (counter, "n=0; while [ $n -lt 1 ] && IFS= read -r l; do "
                                                              "printf '%s\\n' \"$l\"; n=$((n+1)); done | \"$@\""));
    auto& session = ElevatedSession::getInstance();
    const auto marker = temp / "marker";
    const auto touch = "touch " + ElevatedOperations::quoteForShell (path (marker));

    EXPECT_EQ (session.runScript ("exit 0"), ElevatedSession::success);
    // The second script never gets through. It has to be reported as failed and must not be
    // repeated silently over a new launcher, since the caller cannot know how far a lost script
    // came.
    EXPECT_EQ (session.runScript (touch), ElevatedSession::failed);
    EXPECT_FALSE (session.isOpen());
    EXPECT_FALSE (marker.exists());

    // A new call starts the launcher again, and its first line is passed on once more.
    EXPECT_EQ (session.runScript (touch), ElevatedSession::success);
    EXPECT_TRUE (marker.exists());
    EXPECT_EQ (launches (counter), 2);
}

TEST (ElevatedSession, AuthorisationFailuresLeaveItClosedAndRunNothing)
{
    TempFolder temp;
    const auto marker = temp / "ran";
    const auto script = "touch " + ElevatedOperations::quoteForShell (path (marker));
    // The same command as a file, for the functions that take a script's path or a program with
    // arguments.
    const auto scriptFile = temp / "script.sh";
    scriptFile.replaceWithText (script);

    struct Case
    {
        const char* name;
        Launcher launcher;
        int expected;
    };
    // Status 126 means a cancel when the launcher was given 126 as its cancel code; the same
    // status without that code is a refusal. The last two cannot be started at all: one program
    // does not exist, the other is given without an absolute path.
    const std::vector<Case> cases {
        { "user cancels", Launcher ({ "/bin/sh", "-c", "exit 126" }, 126), ElevatedSession::cancelled },
        { "rights refused", Launcher ({ "/bin/sh", "-c", "exit 127" }, 126), ElevatedSession::notAuthorised },
        { "launcher fails", Launcher ({ "/bin/sh", "-c", "exit 1" }, 126), ElevatedSession::notAuthorised },
        { "no cancel code known", Launcher ({ "/bin/sh", "-c", "exit 126" }), ElevatedSession::notAuthorised },
        { "launcher missing", Launcher ({ path (temp / "no-pkexec") }, 126), ElevatedSession::notAuthorised },
        { "launcher not absolute", Launcher ({ "pkexec" }, 126), ElevatedSession::notAuthorised },
    };

    auto& session = ElevatedSession::getInstance();

    for (const auto& c : cases)
    {
        // Made anew for every case, so each one begins with a closed session and its own launcher.
        const ScopedLauncher launcher (c.launcher);
        EXPECT_EQ (session.open(), c.expected) << c.name;
        // After the failed open the session is still closed, so this asks once more and has to
        // give the same result, without running the script.
        EXPECT_EQ (session.runScript (script), c.expected) << c.name;
        EXPECT_FALSE (session.isOpen()) << c.name;

        ElevatedOperations ops;
        ops.createDirectory (path (scriptFile) + "/sub"); // below a file: nobody can create it, so it goes to root
        EXPECT_EQ (ops.execute (session), c.expected) << c.name;
        // The one-time functions do not use the shared session but must report the same outcome.
        // The one after it can just say yes or no, so cancelled and refused both become false.
        EXPECT_EQ (runWithAdminRights (path (scriptFile)), c.expected) << c.name;
        EXPECT_FALSE (Quelm::executeWithAdminRights ("/bin/sh", { path (scriptFile) })) << c.name;
        // No route may run the script when authorisation failed; every one of them would have
        // created this file.
        EXPECT_FALSE (marker.exists()) << c.name;
    }

    // After a cancel the next run asks again, and then works.
    const auto counter = temp / "launches";
    const ScopedLauncher launcher (countingLauncher (counter));
    EXPECT_EQ (session.runScript (script), ElevatedSession::success);
    EXPECT_TRUE (marker.exists());
    EXPECT_EQ (launches (counter), 1);
}

TEST (ElevatedSession, OneTimeRunnersReportTheOutcome)
{
    TempFolder temp;
    const auto counter = temp / "launches";
    const ScopedLauncher launcher (countingLauncher (counter));

    // A space and a quote in the file's own name check that the path of the script is quoted too,
    // not just its content.
    const auto ok = temp / "ok it's.sh";
    // The output before the work must not be taken for part of the outcome.
    ok.replaceWithText ("echo lots of output; touch " + ElevatedOperations::quoteForShell (path (temp / "done")));
    const auto bad = temp / "bad.sh";
    bad.replaceWithText ("exit 4");

    EXPECT_EQ (runWithAdminRights (path (ok)), ElevatedSession::success);
    EXPECT_TRUE ((temp / "done").exists());
    EXPECT_EQ (runWithAdminRights (path (bad)), ElevatedSession::failed);

    EXPECT_TRUE (Quelm::executeWithAdminRights ("/bin/sh", { "-c", "exit 0" }));
    EXPECT_FALSE (Quelm::executeWithAdminRights ("/bin/sh", { "-c", "exit 3" }));
    // With sh -c the word after the command text becomes $0, so "sh" fills that place and the path
    // arrives as $1. The semicolon in it has to stay part of the file's name.
    EXPECT_TRUE (Quelm::executeWithAdminRights ("/bin/sh", { "-c", "touch \"$1\"", "sh", path (temp / "arg; rm x") }));
    EXPECT_TRUE ((temp / "arg; rm x").exists());
    // The launcher does start here and it is the program behind it that is missing, so this
    // attempt counts among the launches below.
    EXPECT_FALSE (Quelm::executeWithAdminRights (path (temp / "no such tool"), {}));

    // Two script files and four programs make six starts. None of them was shared, and none left
    // the session open.
    EXPECT_EQ (launches (counter), 6) << "every one-time run is authorised on its own";
    EXPECT_FALSE (ElevatedSession::getInstance().isOpen());
}

TEST (ElevatedSession, RunsFromManyThreadsOneAtATime)
{
    TempFolder temp;
    const auto counter = temp / "launches";
    const ScopedLauncher launcher (countingLauncher (counter));
    auto& session = ElevatedSession::getInstance();
    const auto log = ElevatedOperations::quoteForShell (path (temp / "log"));

    // Three threads with four scripts each give twelve runs, and with two lines per run the log
    // must have 24 lines.
    constexpr int threads = 3, runsPerThread = 4;
    std::atomic<int> wrongResults { 0 };
    // The threads use the session, the launcher and the temporary folder, so they are declared
    // after these and end before them.
    std::vector<testing_support::ScopedThread> workers;

    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&, t]
            {
                for (int r = 0; r < runsPerThread; ++r)
                {
                    const auto id = juce::String (t) + "." + juce::String (r);
                    // Spreads successes and failures over the threads, so an answer delivered to
                    // the wrong caller is likely to be noticed. For thread 1 and run 1 the status
                    // is 2, and the expected result is 1, failed.
                    const auto status = (t + r) % 3;
                    // Begin and end are written by two separate commands. If two scripts ran at
                    // the same time, their lines could mix in the log.
                    const auto result = session.runScript ("echo 'begin " + id + "' >> " + log
                                                           + "; echo 'end " + id + "' >> " + log
                                                           + "; exit " + juce::String (status));
                    if (result != (status == 0 ? 0 : 1))
                        ++wrongResults;
                }
            });

    // The lock is recursive: a holder may open, ask and run on its own.
    {
        // Taken while the workers are still running. Between these calls no other thread can close
        // the session or slip a script in, so the state seen by one call still holds for the next.
        const juce::ScopedLock sl (session.getLock());
        EXPECT_EQ (session.open(), ElevatedSession::success);
        EXPECT_TRUE (session.isOpen());
        EXPECT_EQ (session.run ("exit 0"), ElevatedSession::success);
        EXPECT_EQ (session.runScript ("exit 2"), ElevatedSession::failed);
    }

    // Joined before the counter and the log are read, so that both are complete.
    for (auto& w : workers)
        w.join();

    EXPECT_EQ (wrongResults.load(), 0);

    juce::StringArray lines;
    (temp / "log").readLines (lines);
    lines.removeEmptyStrings();
    // Must hold before the loop below, which reads the lines in pairs and uses i + 1.
    ASSERT_EQ (lines.size(), threads * runsPerThread * 2);
    for (int i = 0; i < lines.size(); i += 2)
    {
        ASSERT_TRUE (lines[i].startsWith ("begin ")) << lines[i];
        // Every begin is followed directly by the end with the same id, which shows that the
        // scripts did not overlap, whatever order the threads came in.
        EXPECT_EQ (lines[i + 1], "end " + lines[i].fromFirstOccurrenceOf ("begin ", false, false));
    }

    // All threads found the session closed at first, yet just one of them started the launcher.
    EXPECT_EQ (launches (counter), 1);
}

//==============================================================================
// Runs ElevatedAsUser.* in a copy of this runner as "nobody", which keeps only
// the right to become root, so that only what fails with a user's own rights
// reaches the root shell.
TEST (ElevatedBatch, OwnRightsComeFirstForAnUnprivilegedUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to play an unprivileged user";

    const auto* nobody = ::getpwnam ("nobody");
    const juce::File setpriv ("/usr/bin/setpriv");
    if (nobody == nullptr || ! setpriv.existsAsFile())
        GTEST_SKIP() << "needs the user nobody and setpriv";

    // The inheritable and ambient sets carry the rights to change user and group across exec,
    // although the process is no longer root. The final "--" ends setpriv's own options, so a
    // command can simply be added to the list.
    const juce::StringArray asNobody { path (setpriv), "--reuid=" + juce::String ((int) nobody->pw_uid),
        "--regid=" + juce::String ((int) nobody->pw_gid), "--clear-groups",
        "--inh-caps=+setuid,+setgid", "--ambient-caps=+setuid,+setgid", "--" };
    {
        // Goes through both changes once, from root to nobody and back to root, with a command
        // that does nothing. If the machine forbids it the test is skipped instead of failing
        // later for an unclear reason.
        auto probe = asNobody;
        probe.addArray ({ path (setpriv), "--reuid=0", "--regid=0", "--clear-groups", "--", "/bin/true" });
        juce::ChildProcess child;
        if (! child.start (probe) || ! child.waitForProcessToFinish (20000) || child.getExitCode() != 0)
            GTEST_SKIP() << "this machine does not let nobody keep the right to become root";
    }

    TempFolder temp;
    ::chmod (path (temp.get()).toRawUTF8(), 0755);
    // One folder will belong to nobody and the other stays root's. With these two, every operation
    // is either within the user's rights or beyond them.
    const auto user = temp / "user";
    const auto system = temp / "system";
    user.createDirectory();
    system.createDirectory();
    ASSERT_EQ (::chown (path (user).toRawUTF8(), nobody->pw_uid, nobody->pw_gid), 0);
    ::chmod (path (system).toRawUTF8(), 0755);

    (system / "old.txt").replaceWithText ("old");
    (system / "oldDir/inner.txt").create();
    (system / "src2.txt").replaceWithText ("from system");
    // Prepared as root, so the names lie where the user cannot change them, and their batch has to
    // go to root as a whole.
    HostileNames (system).prepare();

    auto command = asNobody;
    // env sets the two variables and then starts this same runner with a filter, so the child runs
    // the ElevatedAsUser tests and nothing else. HOME points to the one folder the user may write.
    command.addArray ({ "/usr/bin/env", juce::String (asUserVariable) + "=" + path (temp.get()), "HOME=" + path (user),
        path (juce::File::getSpecialLocation (juce::File::currentExecutableFile)),
        "--gtest_filter=ElevatedAsUser.*" });

    juce::ChildProcess child;
    ASSERT_TRUE (child.start (command));
    // The output is read to its end before the wait. A child whose pipe is full would block and
    // never finish.
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (120000));
    EXPECT_EQ (child.getExitCode(), 0u) << output;
    // A skipped test leaves the exit code at 0, so a child that did not find its folders would
    // look like a success. The text of the output rules that out.
    EXPECT_TRUE (output.contains ("[  PASSED  ]") && ! output.contains ("[  SKIPPED ]") && ! output.contains ("[  FAILED  ]"))
        << output;
}

namespace
{
/** The folders prepared by the root side of the test above; skips when run on its own. */
struct AsUserFixture
{
    // Without the variable the base stays an empty file, which is no directory, so ready() is
    // false.
    AsUserFixture()
    {
        if (const char* dir = std::getenv (asUserVariable))
            base = juce::File (juce::String::fromUTF8 (dir));
    }

    // Root is turned away too: with root's rights nothing would be left over, and the tests would
    // pass without showing anything.
    bool ready() const { return base.isDirectory() && ::geteuid() != 0; }

    /** Counts its starts in the named file of the user's folder and runs the
        program as root, naming the user who asked as pkexec does. */
    Launcher toRoot (const juce::String& counterName) const
    {
        // $(id -u) is worked out by this shell while it is still the user's, before setpriv
        // changes to root, so PKEXEC_UID holds the id of the user who asked. The count file is in
        // the user's folder because the line is written with the user's rights as well.
        return Launcher ({ "/bin/sh", "-c",
                             "echo launched >> \"$0\"; exec /usr/bin/setpriv --reuid=0 --regid=0 --clear-groups -- "
                             "/usr/bin/env PKEXEC_UID=\"$(id -u)\" \"$@\"",
                             path (user().getChildFile (counterName)) },
            126);
    }

    juce::File user() const { return base.getChildFile ("user"); }
    juce::File system() const { return base.getChildFile ("system"); }

    juce::File base;
};
} // namespace

// GTEST_SKIP returns from the function it stands in, so this has to be used in the body of the
// test itself and not in a helper.
#define SKIP_UNLESS_AS_USER(fixture) \
    if (! fixture.ready())           \
    GTEST_SKIP() << "runs only inside ElevatedBatch.OwnRightsComeFirstForAnUnprivilegedUser"

TEST (ElevatedAsUser, BatchWithinOwnRightsNeverAsks)
{
    const AsUserFixture fixture;
    SKIP_UNLESS_AS_USER (fixture);
    const ScopedLauncher launcher (fixture.toRoot ("own rights"));
    const auto u = fixture.user();
    const auto counter = u / "own rights";

    (u / "mine.txt").replaceWithText ("mine");
    (u / "gone.txt").replaceWithText ("gone");

    ElevatedOperations ops;
    ops.deleteFile (path (u / "gone.txt"));
    ops.createDirectory (path (u / "made/deep"));
    // The same file is copied here and moved in the next line. This works because copies are done
    // before moves; the other way round the copy would find its source gone and be left for root.
    ops.copyFile (path (u / "mine.txt"), path (u / "copies/mine.txt"));
    ops.moveFile (path (u / "mine.txt"), path (u / "moved/mine.txt"));

    EXPECT_EQ (ops.execute (ElevatedSession::getInstance()), ElevatedSession::success);
    EXPECT_FALSE ((u / "gone.txt").exists());
    EXPECT_TRUE ((u / "made/deep").isDirectory());
    EXPECT_EQ ((u / "moved/mine.txt").loadFileAsString(), "mine");
    // The launcher would have noted any start, so the whole batch was done without asking.
    EXPECT_EQ (launches (counter), 0);
    EXPECT_FALSE (ElevatedSession::getInstance().isOpen());
}

TEST (ElevatedAsUser, OnlyWhatFailsGoesToTheRootShell)
{
    const AsUserFixture fixture;
    SKIP_UNLESS_AS_USER (fixture);
    const ScopedLauncher launcher (fixture.toRoot ("mixed"));
    const auto u = fixture.user(), s = fixture.system();
    const auto counter = u / "mixed";
    // The owner's id tells afterwards who did the work: this id for the user's own part, 0 for
    // root's.
    const int me = (int) ::getuid();

    (u / "a.txt").replaceWithText ("A");
    (u / "b.txt").replaceWithText ("B");
    (u / "old.txt").replaceWithText ("old");

    // Own and foreign work is mixed within each kind, so the split must be made for each operation
    // and not for a kind or a batch as a whole.
    ElevatedOperations ops;
    ops.deleteFile (path (u / "old.txt"));                              // own rights
    ops.deleteFile (path (s / "old.txt"));                              // root
    ops.deleteFile (path (s / "oldDir"));                               // root
    ops.deleteFile (path (s / "never there"));                          // dropped
    ops.createDirectory (path (u / "own/dir"));                         // own rights
    ops.createDirectory (path (s / "shared content"));                  // root, opened to all
    ops.createLibrary (path (s / "library"), { "Presets", "Samples" }); // root, its content folders the user's
    ops.copyFile (path (u / "a.txt"), path (u / "copies/a.txt"));       // own rights
    ops.copyFile (path (u / "a.txt"), path (s / "new parent/a.txt"));   // root, parent made by root
    ops.moveFile (path (u / "b.txt"), path (u / "moved/b.txt"));        // own rights
    ops.moveFile (path (s / "src2.txt"), path (u / "from system.txt")); // root: the source folder is not ours

    ElevatedOperations remaining;
    ASSERT_TRUE (ops.performUnprivileged (remaining));
    // What remains keeps its order. The deletion of the entry that never existed is in neither
    // part, as there is nothing left to do for it.
    EXPECT_EQ (remaining.deletes, juce::StringArray (path (s / "old.txt"), path (s / "oldDir")));
    EXPECT_EQ (remaining.directories, juce::StringArray (path (s / "shared content")));
    ASSERT_EQ (remaining.libraries.size(), 1u);
    ASSERT_EQ (remaining.copies.size(), 1u);
    EXPECT_EQ (remaining.copies[0].second, path (s / "new parent/a.txt"));
    ASSERT_EQ (remaining.moves.size(), 1u);
    // Reading the source would be allowed, but a move also removes its entry from a folder that
    // just root may change.
    EXPECT_EQ (remaining.moves[0].first, path (s / "src2.txt"));
    // Dividing the batch must not ask for a password; that happens when the remainder is executed.
    EXPECT_EQ (launches (counter), 0);

    EXPECT_EQ (remaining.execute (ElevatedSession::getInstance()), ElevatedSession::success);
    EXPECT_EQ (launches (counter), 1);

    EXPECT_FALSE ((u / "old.txt").exists());
    EXPECT_FALSE ((s / "old.txt").exists());
    EXPECT_FALSE ((s / "oldDir").exists());
    EXPECT_EQ (ownerOf (u / "own/dir"), me);
    EXPECT_EQ (ownerOf (u / "copies/a.txt"), me);
    EXPECT_EQ (ownerOf (u / "moved/b.txt"), me);
    // The folder is root's and nevertheless open to the user, through the same mode as in the
    // tests run by root.
    EXPECT_EQ (ownerOf (s / "shared content"), 0);
    EXPECT_EQ (permissionBitsOf (s / "shared content"), 01777);
    EXPECT_EQ (ownerOf (s / "library"), 0);
    EXPECT_EQ (permissionBitsOf (s / "library"), 01777);
    // Root made these folders but knew from PKEXEC_UID whom they are for, so they belong to the
    // user and are closed to writing by others.
    for (const auto* name : { "Presets", "Samples" })
    {
        EXPECT_EQ (ownerOf (s / "library" / name), me) << name;
        EXPECT_EQ (permissionBitsOf (s / "library" / name), 0755) << name;
    }
    EXPECT_EQ (ownerOf (s / "new parent"), 0);
    EXPECT_EQ (permissionBitsOf (s / "new parent") & 0002, 0);
    EXPECT_EQ ((s / "new parent/a.txt").loadFileAsString(), "A");
    EXPECT_EQ ((u / "from system.txt").loadFileAsString(), "from system");

    // One-time rights do the same through a script file.
    ElevatedOperations once;
    once.createDirectory (path (s / "once"));
    EXPECT_EQ (once.executeOnce(), ElevatedSession::success);
    EXPECT_EQ (ownerOf (s / "once"), 0);
    EXPECT_EQ (permissionBitsOf (s / "once"), 01777);
    // The session from before is still open, and executeOnce starts the launcher again all the
    // same: one-time rights do not borrow the shared shell.
    EXPECT_EQ (launches (counter), 2);
}

TEST (ElevatedAsUser, HostileNamesInAFolderOnlyRootMayWrite)
{
    const AsUserFixture fixture;
    SKIP_UNLESS_AS_USER (fixture);
    const ScopedLauncher launcher (fixture.toRoot ("hostile"));

    const HostileNames names (fixture.system()); // prepared by root: the user can change none of them
    // The split is part of the path here, unlike in the test that hands the script over directly.
    // The names thus pass through the user's own attempts first and then through root's shell.
    EXPECT_EQ (names.batch().execute (ElevatedSession::getInstance()), ElevatedSession::success);
    names.expectDone();
    EXPECT_EQ (launches (fixture.user().getChildFile ("hostile")), 1);
}

//==============================================================================
// Root runs this program again for the batch: a copy of the runner that
// another user could change (or whose installer beside it they could) is
// refused before anything is handed to root.
namespace
{
const char* const rrCounterVariable = "ARDENO_RR_LAUNCH_COUNTER";
// Tells the helper which entry the refusal has to name. An empty value means that the batch should
// reach the launcher.
const char* const rrNamedVariable = "ARDENO_RR_NAMED_ENTRY";

/** A folder beside this runner, whose folders above are as trusted as the
    runner's own: a temporary folder below a sticky one would be refused for
    that alone. */
class RrFolderBesideRunner
{
public:
    RrFolderBesideRunner()
    {
        // mkdtemp replaces the X characters in the text it is given, so it needs a buffer that can
        // be changed, and the final name is read back from there.
        auto pattern = runner().getSiblingFile ("rootrun-XXXXXX").getFullPathName().toStdString();
        if (::mkdtemp (pattern.data()) != nullptr)
            folder = juce::File (juce::String::fromUTF8 (pattern.c_str()));
    }

    ~RrFolderBesideRunner()
    {
        // When no folder could be made the member is an empty file, and nothing must be deleted.
        // The argument false keeps the removal from following symbolic links.
        if (folder != juce::File())
            folder.deleteRecursively (false);
    }

    static juce::File runner()
    {
        // Asks the kernel for the path of the running program. An empty file is returned if the
        // link cannot be read.
        char self[4096] = {};
        const auto length = ::readlink ("/proc/self/exe", self, sizeof (self) - 1);
        return length > 0 ? juce::File (juce::String::fromUTF8 (self, (int) length)) : juce::File();
    }

    /** The runner, under its own name, in a new subfolder of the given mode. */
    juce::File placeCopy (const juce::String& subfolder, mode_t mode) const
    {
        // The subfolder may have several parts, as in "sticky/inner"; the mode is then given to
        // the last one. It is set at the end, once the program has been put in.
        const auto into = folder.getChildFile (subfolder);
        into.createDirectory();
        // A hard link shares its mode with the runner itself, so the mode is set just for a real
        // copy. Changing it on a link would change the running program's file too.
        const auto copy = into.getChildFile (runner().getFileName());

        // A second name of the runner where the file system allows it: a
        // copy of the whole runner is large.
        if (::link (runner().getFullPathName().toRawUTF8(), copy.getFullPathName().toRawUTF8()) != 0
            && runner().copyFileTo (copy))
            ::chmod (copy.getFullPathName().toRawUTF8(), 0755);

        ::chmod (into.getFullPathName().toRawUTF8(), mode);
        return copy;
    }

    juce::File folder;
};
} // namespace

TEST (ElevatedBatch, RootRunsNoProgramThatAnotherUserCouldChange)
{
    const RrFolderBesideRunner beside;
    ASSERT_TRUE (beside.folder.isDirectory());

    // The cases differ from this runner in one property each. If the place of the runner is
    // refused already, all of them would be refused and none would show its own reason.
    if (const auto why = platform::ProgramForRoot::whyNot (RrFolderBesideRunner::runner(), ::geteuid()); why.isNotEmpty())
        GTEST_SKIP() << "the runner itself lies where others could change it: " << why;

    const testing_support::AnotherUser other;

    // One placement of the program, with the entry the refusal has to blame.
    struct Case
    {
        const char* name;
        juce::File program;
        juce::String named; // the entry the refusal names; empty: handed to root
    };
    std::vector<Case> cases;

    // The counterpart to all the refusals below: it shows that a placed program as such is
    // accepted.
    const auto trusted = beside.placeCopy ("trusted", 0755);
    cases.push_back ({ "a folder only root can change", trusted, {} });

    // The program's own mode is fine; the folder around it lets anybody replace the file or add
    // another.
    const auto open = beside.placeCopy ("open", 0777);
    cases.push_back ({ "a folder others can write", open, path (open.getParentDirectory()) });

    // A sticky folder on the way, as /tmp, keeps the next entry its owner's;
    // as the program's own folder it would let others add an installer.
    const auto belowSticky = beside.placeCopy ("sticky/inner", 0755);
    ::chmod (path (belowSticky.getParentDirectory().getParentDirectory()).toRawUTF8(), 01777);
    cases.push_back ({ "a sticky folder on the way", belowSticky, {} });

    const auto inSticky = beside.placeCopy ("stickyown", 01777);
    cases.push_back ({ "a sticky folder holding it", inSticky, path (inSticky.getParentDirectory()) });

    // The folder is closed to others and just the installer in it is writable for them, so the
    // refusal has to name the installer and not the folder.
    const auto withInstaller = beside.placeCopy ("installer", 0755);
    const auto installer = withInstaller.getSiblingFile ("quelm-installer");
    ASSERT_TRUE (installer.replaceWithText ("#!/bin/sh\n"));
    ::chmod (path (installer).toRawUTF8(), 0757);
    cases.push_back ({ "an installer beside it that others can write", withInstaller, path (installer) });

    if (other.whyNot().isEmpty())
    {
        const auto theirs = beside.placeCopy ("theirs", 0755);
        // The mode stays 0755, but the owner of a folder can change its entries, so ownership
        // alone must lead to the refusal.
        ASSERT_EQ (::chown (path (theirs.getParentDirectory()).toRawUTF8(), other.uid(), other.gid()), 0);
        cases.push_back ({ "a folder of another user", theirs, path (theirs.getParentDirectory()) });

        // Root's and 0755, yet its access list lets the other user write.
        using Acl = testing_support::PlantedAccessList;
        const auto listed = beside.placeCopy ("listed", 0755);
        ASSERT_TRUE (Acl::give (listed.getParentDirectory(), Acl::Named::user, other.uid(), 07, 07, 05));
        cases.push_back ({ "a folder an access list opens to another user", listed, path (listed.getParentDirectory()) });

        const auto withListedInstaller = beside.placeCopy ("listedinstaller", 0755);
        const auto listedInstaller = withListedInstaller.getSiblingFile ("quelm-installer");
        ASSERT_TRUE (listedInstaller.replaceWithText ("#!/bin/sh\n"));
        ::chmod (path (listedInstaller).toRawUTF8(), 0755);
        // The folder and the mode bits look as in an accepted case. The access list on the
        // installer is the one thing that differs.
        ASSERT_TRUE (Acl::give (listedInstaller, Acl::Named::user, other.uid(), 07, 07, 05));
        cases.push_back ({ "an installer an access list opens to another user", withListedInstaller, path (listedInstaller) });
    }

    for (const auto& c : cases)
    {
        TempFolder temp;
        const auto counter = temp / "launches";

        juce::ChildProcess helper;
        // The placed program is started by its own path, because the check concerns the program
        // that is running. The disabled helper test must be asked for explicitly, and its case
        // reaches it through the environment.
        ASSERT_TRUE (helper.start (juce::StringArray { "/usr/bin/env", juce::String (rrCounterVariable) + "=" + path (counter),
            juce::String (rrNamedVariable) + "=" + c.named, path (c.program), "--gtest_also_run_disabled_tests",
            "--gtest_filter=ElevatedBatchHelper.DISABLED_HandsWhatIsLeftToRoot" }))
            << c.name;
        const auto output = helper.readAllProcessOutput();
        ASSERT_TRUE (helper.waitForProcessToFinish (120000)) << c.name;
        EXPECT_EQ (helper.getExitCode(), 0u) << c.name << "\n"
                                             << output;
        // A filter that matches no test also ends with exit code 0, so the output must say that
        // one test ran and passed.
        EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << c.name << "\n"
                                                              << output;
        // A refusal has to come before the launcher is started, so the count is 0 for every case
        // with a named entry and 1 for those handed on.
        EXPECT_EQ (launches (counter), c.named.isEmpty() ? 1 : 0) << c.name;
    }
}

TEST (ElevatedBatchHelper, DISABLED_HandsWhatIsLeftToRoot)
{
    const auto counter = juce::SystemStats::getEnvironmentVariable (rrCounterVariable, {});
    // Stops a run by hand with disabled tests enabled, which would have no count file to write to.
    ASSERT_TRUE (counter.isNotEmpty()) << "runs only inside ElevatedBatch.RootRunsNoProgramThatAnotherUserCouldChange";
    const auto named = juce::SystemStats::getEnvironmentVariable (rrNamedVariable, {});

    // Counts the start and answers as a launcher that could not authorise.
    const ScopedLauncher launcher (countingLauncher (juce::File (counter), "exit 126"));
    // Collects the log from here on, so that the refusal can be compared with the entry named by
    // the parent test.
    const testing_support::LogCapture log;

    // Nobody can make a folder in /proc, so this is left for root.
    ElevatedOperations ops;
    ops.createDirectory ("/proc/quelm-rootrun/made");
    const auto result = ops.execute (ElevatedSession::getInstance());

    if (named.isNotEmpty())
    {
        EXPECT_EQ (result, ElevatedSession::failed);
        EXPECT_TRUE (log.contains ("Refused to hand file operations to administrator rights: " + named.quoted()))
            << log.lines().joinIntoString ("\n");
    }
    else
    {
        // The launcher ends before any shell is there, so success is impossible here as well. That
        // the launcher was reached is checked by the parent through the count.
        EXPECT_NE (result, ElevatedSession::success);
    }
}

//==============================================================================
// Root's run of the installer: this runner stands in for the program, started
// as root's script starts it, and the installer beside it is exchanged for
// another user's script at a named step of that run.
namespace
{
// The name of the step at which the helper makes the exchange, the path of the script it puts in
// place, and whether it goes in as a link. The last one counts as set by any text that is not
// empty.
const char* const rxStepVariable = "ARDENO_RX_STEP";
const char* const rxSubstituteVariable = "ARDENO_RX_SUBSTITUTE";
const char* const rxAsLinkVariable = "ARDENO_RX_AS_LINK";
// The helper becomes the installer and never returns to remove a folder of
// its own, so the folder it names as the target is the caller's.
const char* const installerTargetVariable = "ARDENO_INSTALLER_TARGET";

juce::File installerTarget()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable (installerTargetVariable, {}));
}
} // namespace

TEST (ElevatedInstaller, RootRunsTheInstallerItJudgedOrNothing)
{
    const RrFolderBesideRunner beside;
    ASSERT_TRUE (beside.folder.isDirectory());

    if (const auto why = platform::ProgramForRoot::whyNot (RrFolderBesideRunner::runner(), ::geteuid()); why.isNotEmpty())
        GTEST_SKIP() << "the runner itself lies where others could change it: " << why;

    const testing_support::AnotherUser other;

    // An exchange at one step of the installer's run, with the outcome it must have.
    struct Case
    {
        const char* name;
        const char* step;
        bool asLink;
        bool judgedRuns; // else nothing runs
    };
    // After the judgement the installer is already held, so a new entry under its name changes
    // nothing and the judged one runs. Before the opening, the name leads to the substitute, which
    // is then what gets judged, and refused.
    const Case cases[] = {
        { "exchanged after the judgement", "root-installer-before-run", false, true },
        { "exchanged before the installer is opened", "root-installer-before-open", false, false },
        { "a link put in its place before it is opened", "root-installer-before-open", true, false },
    };

    for (const auto& c : cases)
    {
        // The position in the array gives each case a folder of its own, rx0 to rx2. The exchange
        // in one case therefore cannot affect the installer of the next. The subtraction needs the
        // loop variable to be a reference.
        const auto program = beside.placeCopy (juce::String ("rx") + juce::String (&c - cases), 0755);
        const auto installer = program.getSiblingFile (platform::ProgramForRoot::installerName);
        const auto built = build_paths::binary().getChildFile (platform::ProgramForRoot::installerName);
        // A second name for the built installer is tried first, and the copy is made if that is
        // not possible.
        ASSERT_TRUE (::link (path (built).toRawUTF8(), path (installer).toRawUTF8()) == 0 || built.copyFileTo (installer));
        ::chmod (path (installer).toRawUTF8(), 0755);

        // Another user's script, or one that others can write: root must never run it.
        TempFolder temp;
        const auto ran = temp / "substitute ran";
        // Placed beside the installer because rename works within one file system, and the
        // temporary folder may be on another.
        const auto substitute = program.getSiblingFile ("substitute");
        // The last argument keeps plain line feeds. A carriage return at the end of the first line
        // would become part of the interpreter's name, and the script could not run even if it
        // were started.
        ASSERT_TRUE (substitute.replaceWithText ("#!/bin/sh\necho substitute ran\n: > " + ElevatedOperations::quoteForShell (path (ran)) + "\n",
            false, false, "\n"));
        ::chmod (path (substitute).toRawUTF8(), 0777);
        if (other.whyNot().isEmpty())
        {
            ASSERT_EQ (::chown (path (substitute).toRawUTF8(), other.uid(), other.gid()), 0);
        }

        juce::ChildProcess helper;
        // The folder named as target belongs to this process, which is still there to remove it
        // when the helper has been replaced.
        ASSERT_TRUE (helper.start (juce::StringArray { "/usr/bin/env", juce::String (rxStepVariable) + "=" + c.step,
            juce::String (rxSubstituteVariable) + "=" + path (substitute), juce::String (rxAsLinkVariable) + "=" + (c.asLink ? "1" : ""),
            juce::String (installerTargetVariable) + "=" + path (temp.get()), path (program), "--gtest_also_run_disabled_tests",
            "--gtest_filter=ElevatedInstallerHelper.DISABLED_RunsTheInstallerAsRootsRunDoes" }))
            << c.name;
        const auto output = helper.readAllProcessOutput();
        ASSERT_TRUE (helper.waitForProcessToFinish (120000)) << c.name;

        // The substitute leaves two traces, a file and a line of output, so a run is noticed even
        // if one of them gets lost.
        EXPECT_FALSE (ran.exists()) << c.name << "\n"
                                    << output;
        EXPECT_FALSE (output.contains ("substitute ran")) << c.name << "\n"
                                                          << output;

        if (c.judgedRuns)
        {
            // The installer complains because the package named by the helper does not exist. Its
            // own message proves that it ran, and nothing gets installed. The helper's test result
            // is not looked for, as the process became the installer before it could print one.
            EXPECT_TRUE (output.contains ("installer: Error - the package")) << c.name << "\n"
                                                                             << output;
        }
        else
        {
            EXPECT_TRUE (output.contains ("Refused to run the installer with administrator rights: " + path (installer).quoted()))
                << c.name << "\n"
                << output;
            EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << c.name << "\n"
                                                                  << output;
        }
    }
}

TEST (ElevatedInstallerHelper, DISABLED_RunsTheInstallerAsRootsRunDoes)
{
    const auto step = juce::SystemStats::getEnvironmentVariable (rxStepVariable, {});
    const auto substitute = juce::SystemStats::getEnvironmentVariable (rxSubstituteVariable, {});
    const auto asLink = juce::SystemStats::getEnvironmentVariable (rxAsLinkVariable, {}).isNotEmpty();
    // Without a step and a substitute there would be no exchange, and the real path to the
    // installer would be taken.
    ASSERT_TRUE (step.isNotEmpty() && substitute.isNotEmpty())
        << "runs only inside ElevatedInstaller.RootRunsTheInstallerItJudgedOrNothing";

    // As another user would between two calls: the name now holds their script.
    const testing_support::ScopedRaceHook exchange ([&] (const char* reached, const juce::String& installer)
        {
            // Compares the text of the two names, and returns at every step but the chosen one.
            if (step != reached)
                return;
            // A symbolic link cannot be created over an existing name. It is made beside the
            // installer and then renamed onto it, like the script itself in the other case.
            const auto from = asLink ? installer + ".link" : substitute;
            if (asLink)
            {
                ASSERT_EQ (::symlink (substitute.toRawUTF8(), from.toRawUTF8()), 0);
            }
            // rename replaces the entry in one step, so the name is never missing. A program that
            // holds the old file open still has that file.
            ASSERT_EQ (::rename (from.toRawUTF8(), installer.toRawUTF8()), 0);
        });

    const auto target = installerTarget();
    ASSERT_TRUE (target.isDirectory());
    int exitCode = -1;
    // The first argument marks the start as root's run of the installer; the others are what the
    // installer is to be given. The package is missing on purpose.
    EXPECT_TRUE (ProductManager::StartInstallerJob::handleStartupArguments (
        { ProductManager::StartInstallerJob::installerStartArgument, "-pkg", path (target.getChildFile ("no.pkg")), "-target", path (target) },
        exitCode));
    // Reached when the installer was refused. If it is started, it takes the place of this process
    // and these lines do not run.
    EXPECT_EQ (exitCode, 1);
}

//==============================================================================
// Root's run of the installer where close_range is missing, as on kernels
// before 5.11: the installer stand-in is the runner again, which lists the
// descriptors that reached it (see the runner's main).
namespace
{
const char* const cfListsVariable = "ARDENO_INSTALLER_LISTS_DESCRIPTORS";
const char* const cfNoCloseRangeVariable = "ARDENO_CF_NO_CLOSE_RANGE";
const char* const cfHideProcVariable = "ARDENO_CF_HIDE_PROC";
} // namespace

TEST (ElevatedInstaller, RootsInstallerGetsOnlyTheStandardDescriptorsOnEveryKernelOrDoesNotRun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to hide /proc in a mount namespace of its own";

    const RrFolderBesideRunner beside;
    ASSERT_TRUE (beside.folder.isDirectory());

    if (const auto why = platform::ProgramForRoot::whyNot (RrFolderBesideRunner::runner(), ::geteuid()); why.isNotEmpty())
        GTEST_SKIP() << "the runner itself lies where others could change it: " << why;

    // Which of the two ways to find and close descriptors is taken away, and whether the installer
    // may still run.
    struct CfCase
    {
        const char* name;
        bool noCloseRange;
        bool hideProc;
        bool runs; // else root refuses to run it
    };
    // Either way is enough by itself: without close_range the list in /proc/self/fd still shows
    // what to close. With both gone, open descriptors could not be found, so the start has to be
    // refused.
    const CfCase cases[] = {
        { "close_range at work", false, false, true },
        { "a kernel without close_range", true, false, true },
        { "neither close_range nor /proc/self/fd", true, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto program = beside.placeCopy (juce::String ("cf") + juce::String (&c - cases), 0755);
        // The installer's name leads to the runner here, not to the real installer. Started under
        // that name with the variable below set, it reports its descriptors.
        const auto installer = program.getSiblingFile (platform::ProgramForRoot::installerName);
        ASSERT_TRUE (::link (path (program).toRawUTF8(), path (installer).toRawUTF8()) == 0 || program.copyFileTo (installer));
        ::chmod (path (installer).toRawUTF8(), 0755);

        TempFolder target;
        juce::ChildProcess helper;
        // The two switches are passed as "1" or as an empty value, and the helper treats empty as
        // off.
        ASSERT_TRUE (helper.start (juce::StringArray { "/usr/bin/env", juce::String (cfListsVariable) + "=1",
            juce::String (installerTargetVariable) + "=" + path (target.get()),
            juce::String (cfNoCloseRangeVariable) + "=" + (c.noCloseRange ? "1" : ""),
            juce::String (cfHideProcVariable) + "=" + (c.hideProc ? "1" : ""), path (program),
            "--gtest_also_run_disabled_tests", "--gtest_filter=ElevatedInstallerHelper.DISABLED_RunsTheInstallerWithTheKernelGiven" }));
        const auto output = helper.readAllProcessOutput();
        ASSERT_TRUE (helper.waitForProcessToFinish (120000));

        if (c.runs)
        {
            // The line end is part of the comparison: with the helper's extra descriptor still
            // open the list would go on after the 2.
            EXPECT_TRUE (output.contains ("installer descriptors: 0 1 2\n")) << output;
        }
        else
        {
            EXPECT_FALSE (output.contains ("installer descriptors")) << output;
            EXPECT_TRUE (output.contains ("Refused to run the installer with administrator rights: it could not be started: "))
                << output;
            // The reason must be the missing list, so that a refusal for something else does not
            // pass for this case.
            EXPECT_TRUE (output.contains ("/proc/self/fd cannot be read")) << output;
            EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
        }
    }
}

TEST (ElevatedInstallerHelper, DISABLED_RunsTheInstallerWithTheKernelGiven)
{
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable (cfListsVariable, {}).isNotEmpty())
        << "runs only inside ElevatedInstaller.RootsInstallerGetsOnlyTheStandardDescriptorsOnEveryKernelOrDoesNotRun";
    const auto noCloseRange = juce::SystemStats::getEnvironmentVariable (cfNoCloseRangeVariable, {}).isNotEmpty();
    const auto hideProc = juce::SystemStats::getEnvironmentVariable (cfHideProcVariable, {}).isNotEmpty();

    // Held without close-on-exec, as JUCE's message queue holds its pair.
    const int held = ::open ("/dev/null", O_RDONLY);
    // The first three numbers belong to the standard streams, which the installer is meant to get.
    // The extra one must lie above them, or closing it would prove nothing.
    ASSERT_GE (held, 3);

    // The answer of a kernel that has no close_range, for this thread and the installer it becomes.
    if (noCloseRange)
    {
        // Every other system call stays allowed, and close_range alone answers ENOSYS. A loaded
        // filter cannot be taken off again and survives exec, one more reason for doing this in a
        // process of its own.
        const auto filter = ::seccomp_init (SCMP_ACT_ALLOW);
        ASSERT_NE (filter, nullptr);
        EXPECT_EQ (::seccomp_rule_add (filter, SCMP_ACT_ERRNO (ENOSYS), SCMP_SYS (close_range), 0), 0);
        EXPECT_EQ (::seccomp_load (filter), 0);
        ::seccomp_release (filter);
    }

    // /proc is hidden just before the run, once the program has been judged
    // through it, in a mount namespace of this thread's own.
    std::optional<testing_support::ScopedNamespace> mounts;

    if (hideProc)
    {
        mounts.emplace (CLONE_NEWNS, "mnt");
        ASSERT_TRUE (mounts->isEntered()) << std::strerror (mounts->getError());
        // A new mount namespace begins with mounts that may still be shared with the old one.
        // Making them all private first keeps the mount over /proc from showing up in the rest of
        // the system.
        ASSERT_EQ (::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    }

    const testing_support::ScopedRaceHook hide ([&] (const char* reached, const juce::String&)
        {
            if (hideProc && std::strcmp (reached, "root-installer-before-run") == 0)
            {
                // An empty file system laid over /proc covers /proc/self/fd along with everything
                // else. At an earlier step it would also have covered what the judgement of the
                // program needs.
                ASSERT_EQ (::mount ("none", "/proc", "tmpfs", 0, "size=16k"), 0);
            }
        });

    const auto target = installerTarget();
    ASSERT_TRUE (target.isDirectory());
    int exitCode = -1;
    EXPECT_TRUE (ProductManager::StartInstallerJob::handleStartupArguments (
        { ProductManager::StartInstallerJob::installerStartArgument, "-pkg", path (target.getChildFile ("no.pkg")), "-target", path (target) },
        exitCode));
    // Just the refused case gets here; in the others the installer has replaced this process.
    EXPECT_EQ (exitCode, 1);

    // Uncovers the real /proc again before the test goes on to its end. MNT_DETACH takes the mount
    // away even if something still uses it.
    if (hideProc)
        ::umount2 ("/proc", MNT_DETACH);

    ::close (held);
}
