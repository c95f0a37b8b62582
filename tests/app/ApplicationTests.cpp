/*
 * Tests what the application does around its start: reading arguments, choosing a folder for a
 * file access repair, merging user content, opening settings and taking the instance lock. The
 * earlier tests call the functions directly, mostly below a ScopedTestRoot that gives each test
 * folders of its own. The larger lock tests run the built application as a child process and judge
 * it by exit code, output and what it left on disk. They build the folder tree first, hand it to
 * the account that will run the program, and only then plant what should stop it. Where the needed
 * accounts or rights are lacking, they skip.
 */
#include <gtest/gtest.h>

#include "app/ArdenoApplication.h"
#include "app/MainComponent.h"
#include "platform/InstanceLock.h"
#include "platform/Locations.h"
#include "support/AppGlobals.h"
#include "tests/app/ApplicationProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/UnprivilegedUser.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using testing_support::LogCapture;
using testing_support::ScopedTestRoot;

TEST (ApplicationTests, FindBytesFollowsItsEdgeCases)
{
    // The pair 2, 3 occurs at 1 and at 3, so the expected 1 also fixes that the first match wins.
    const juce::uint8 buffer[] = { 1, 2, 3, 2, 3, 4 };
    const juce::uint8 twoThree[] = { 2, 3 };
    const juce::uint8 threeFour[] = { 3, 4 };
    // Both bytes occur in the buffer, 4 as the last and 1 as the first, so only a search that ran
    // past the end and round to the start could find them as a pair.
    const juce::uint8 absent[] = { 4, 1 };

    EXPECT_EQ (ArdenoApplication::findBytes (buffer, 6, twoThree, 2), 1);
    EXPECT_EQ (ArdenoApplication::findBytes (buffer, 6, threeFour, 2), 4); // at the very end
    EXPECT_EQ (ArdenoApplication::findBytes (buffer, 6, absent, 2), -1);
    // An empty pattern matches at the start, while a negative length counts as not found.
    EXPECT_EQ (ArdenoApplication::findBytes (buffer, 6, buffer, 0), 0);
    EXPECT_EQ (ArdenoApplication::findBytes (buffer, 6, buffer, -1), -1);
    EXPECT_EQ (ArdenoApplication::findBytes (buffer, 1, twoThree, 2), -1); // pattern longer than buffer
}

TEST (ApplicationTests, CommandLineTakesValuesAndOnePairOfQuotes)
{
    // One command line and what must come out of it; an empty username or password stands for a
    // value that was not given.
    struct Case
    {
        juce::StringArray parameters;
        juce::String username, password;
        bool unattended;
        bool wrongUsage; // refused for an unattended install: half an account
    };

    // An unattended install takes either a whole account or none. With --install_all, a name
    // without a password or a password without a name is wrong usage, and so is a name flag
    // without its value; without --install_all the same gaps are accepted. Quotes come off before
    // that check, so a password of '' counts as missing. A flag that was taken as the value of the
    // one before it no longer acts as a flag, which is why "--password --install_all" is not
    // unattended. Flags are case-sensitive: --USERNAME sets nothing.
    const Case cases[] = {
        { { "--username", "a@b.cd", "--password", "secret 12", "--install_all" }, "a@b.cd", "secret 12", true, false },
        { { "--username", "\"a@b.cd\"", "--password", "'pw'" }, "a@b.cd", "pw", false, false },
        { { "--password", "\"'inner'\"" }, {}, "'inner'", false, false }, // one pair only
        { { "--password", "\"unbalanced'" }, {}, "\"unbalanced'", false, false },
        { { "--install_all", "--username" }, {}, {}, true, true },                // a flag in last place has no value
        { { "--password", "--install_all" }, {}, "--install_all", false, false }, // the value is taken as it is
        { { "stray", "--USERNAME", "x" }, {}, {}, false, false },
        { { "--install_all" }, {}, {}, true, false }, // the stored sign-in
        { { "--install_all", "--username", "a@b.cd" }, "a@b.cd", {}, true, true },
        { { "--password", "pw", "--install_all" }, {}, "pw", true, true },
        { { "--install_all", "--username", "a@b.cd", "--password", "''" }, "a@b.cd", {}, true, true },
        { { "--username", "a@b.cd" }, "a@b.cd", {}, false, false }, // the window asks for what is missing
    };

    for (const auto& c : cases)
    {
        const auto parsed = MainComponent::parseCommandLine (c.parameters);
        EXPECT_EQ (parsed.username, c.username) << c.parameters.joinIntoString (" ");
        EXPECT_EQ (parsed.password, c.password) << c.parameters.joinIntoString (" ");
        EXPECT_EQ (parsed.unattended, c.unattended) << c.parameters.joinIntoString (" ");
        // Only the presence of an error is compared, so its wording can change without touching
        // the table.
        EXPECT_EQ (parsed.usageError.isNotEmpty(), c.wrongUsage) << c.parameters.joinIntoString (" ");
    }
}

TEST (ApplicationTests, ReplacementsFillEveryPlaceholderAndLeaveUnknownOnes)
{
    // The same placeholder appears twice to show that replacing does not stop at the first, and
    // one without a replacement keeps its braces.
    EXPECT_EQ (MainComponent::applyReplacements ("{name} and {name}, not {other}", { { "name", "Pelorin" } }),
        "Pelorin and Pelorin, not {other}");
    EXPECT_EQ (MainComponent::applyReplacements ("{Name}", { { "name", "x" } }), "{Name}"); // case-sensitive
}

//==============================================================================
class FixFileAccessTarget : public ::testing::Test
{
protected:
    // Creates the shared folder along with "pelorin" in it, because a folder that does not exist
    // is refused as a target and the accepting test would fail for the wrong reason.
    void SetUp() override
    {
        shared = platform::Locations::commonDocuments().getChildFile ("Quelm");
        ASSERT_TRUE (shared.getChildFile ("pelorin").createDirectory());
    }

    // Passes the folder the way the command line does, as the value after the flag; an empty File
    // as the answer means refused.
    static juce::File target (const juce::File& folder)
    {
        return ArdenoApplication::findFixFileAccessTarget ({ "--fixFileAccess", folder.getFullPathName() });
    }

    // Constructed before SetUp() runs, so the shared folder is looked up while the test's own root
    // is in place.
    ScopedTestRoot root;
    juce::File shared;
};

TEST_F (FixFileAccessTarget, AcceptsFoldersInsideTheSharedAndContentFolders)
{
    EXPECT_EQ (target (shared), shared);
    EXPECT_EQ (target (shared.getChildFile ("pelorin")), shared.getChildFile ("pelorin"));

    // A library folder the user chose somewhere else, as its family's settings name it.
    const auto library = root.get().getChildFile ("Volumes/Samples/Pelorin library");
    // Creates the library and the folder in it that will be the target; the settings written next
    // name only the library, so acceptance has to reach down to its subfolders.
    ASSERT_TRUE (library.getChildFile ("Presets").createDirectory());
    // JSON::toString adds the quotes and escapes the path, which keeps the settings valid JSON
    // whatever characters the root's path contains.
    ASSERT_TRUE (shared.getChildFile ("pelorin/settings.json")
                     .replaceWithText ("{ \"library_folder\": " + juce::JSON::toString (library.getFullPathName()) + " }"));
    EXPECT_EQ (target (library.getChildFile ("Presets")), library.getChildFile ("Presets"));

    // The value after the flag counts, wherever the flag stands.
    EXPECT_EQ (ArdenoApplication::findFixFileAccessTarget ({ "-x", "--fixFileAccess", shared.getFullPathName(), "/" }),
        shared);
}

TEST_F (FixFileAccessTarget, RefusesEverythingElse)
{
    LogCapture log;
    const auto outside = root.get().getChildFile ("Users/someone/Documents");
    ASSERT_TRUE (outside.createDirectory());

    // A link inside the shared folder that leads out of it.
    const auto link = shared.getChildFile ("escape");
    // The file the call is made on is what the link points to; the argument is the link that gets
    // created.
    ASSERT_TRUE (outside.createSymbolicLink (link, false));

    // The shared folder reached through a link.
    const auto linkedShared = root.get().getChildFile ("shared-link");
    ASSERT_TRUE (shared.createSymbolicLink (linkedShared, false));

    // Lies inside the shared folder, so the only ground for refusing it is that it is not a
    // folder.
    const auto file = shared.getChildFile ("file.txt");
    ASSERT_TRUE (file.replaceWithText ("x"));

    // Each entry fails for a reason of its own: a place outside, a link as the last part of the
    // path, the shared folder under a linked name, a link in the middle of the path, a plain file,
    // a folder that does not exist, and a parent of the shared folder, which would take in far
    // more than the shared folder itself.
    for (const auto& refused : { outside, link, linkedShared, linkedShared.getChildFile ("pelorin"), file,
             shared.getChildFile ("missing"), root.get() })
        EXPECT_EQ (target (refused), juce::File()) << refused.getFullPathName();

    // A relative path is refused even though it is spelled like the shared folder, since its
    // meaning would depend on the current directory.
    EXPECT_EQ (ArdenoApplication::findFixFileAccessTarget ({ "--fixFileAccess", "Users/Shared/Quelm" }), juce::File());
    // With the flag in last place there is no value to read, and the answer is a refusal, not a
    // read past the end.
    EXPECT_EQ (ArdenoApplication::findFixFileAccessTarget ({ "--fixFileAccess" }), juce::File());
    // Not the second parameter when the flag stands elsewhere.
    EXPECT_EQ (ArdenoApplication::findFixFileAccessTarget ({ shared.getFullPathName(), "--fixFileAccess", "/etc" }),
        juce::File());

    EXPECT_TRUE (log.contains ("Not fixing file access of"));
}

//==============================================================================
TEST (ApplicationTests, UserContentIsMergedFromFoldersOf32CharactersOnly)
{
    ScopedTestRoot root;
    LogCapture log;
    const auto data = applicationDataFolder();
    // Exactly 32 characters, the length that marks a folder as a user's; the folders of 31 and 33
    // below are the nearest misses on either side.
    const juce::String id32 (juce::String::repeatedString ("a", 32));

    // The time is set last because writing the text would change it again. A failed ASSERT in here
    // leaves only the lambda, not the whole test.
    const auto write = [] (const juce::File& file, const juce::String& text, juce::Time modified)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (text));
        ASSERT_TRUE (file.setLastModificationTime (modified));
    };

    // JUCE counts months from 0, so these are the first of January and the first of June.
    const juce::Time older (2024, 0, 1, 0, 0), newer (2024, 5, 1, 0, 0);
    write (data.getChildFile (id32 + "/presets/new.json"), "new", newer);
    // "same.json" exists in both places with the same time, so the user folder's copy is not newer
    // and the present one must stay. "new.json" has no counterpart and must arrive with its
    // subfolder.
    write (data.getChildFile (id32 + "/same.json"), "from user folder", older);
    write (data.getChildFile ("same.json"), "already here", older);
    // These two are new and have no counterpart, so nothing but the length of the folder's name
    // can keep them from being copied.
    write (data.getChildFile (juce::String::repeatedString ("b", 31) + "/short.json"), "x", newer);
    write (data.getChildFile (juce::String::repeatedString ("c", 33) + "/long.json"), "x", newer);

    ArdenoApplication::mergeUserContentFolders();

    // The 32 character folder itself drops out of the path, while the subfolder "presets" below it
    // is kept.
    EXPECT_EQ (data.getChildFile ("presets/new.json").loadFileAsString(), "new");
    EXPECT_EQ (data.getChildFile ("same.json").loadFileAsString(), "already here");
    EXPECT_TRUE (log.contains ("No need to copy " + data.getChildFile (id32 + "/same.json").getFullPathName()));
    EXPECT_TRUE (log.contains ("Copy " + data.getChildFile (id32 + "/presets/new.json").getFullPathName()));
    EXPECT_FALSE (data.getChildFile ("short.json").exists());
    EXPECT_FALSE (data.getChildFile ("long.json").exists());
}

TEST (ApplicationTests, SettingsOfAnEarlierMergeAreLeftAlone)
{
    ScopedTestRoot root;
    const auto data = applicationDataFolder();
    // A folder that would qualify for a merge, so that only the flag in the settings can hold it
    // back.
    const auto userFile = data.getChildFile (juce::String::repeatedString ("d", 32) + "/presets.json");
    ASSERT_TRUE (userFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (userFile.replaceWithText ("x"));
    ASSERT_TRUE (data.getChildFile ("settings.json").replaceWithText ("{ \"movedUserContent\": true }"));

    Quelm::JsonFile settings;
    // With movedUserContent already true, opening the settings must not merge again; otherwise
    // files the user has since deleted could come back at a later start.
    ArdenoApplication::openSettings (settings);
    EXPECT_FALSE (data.getChildFile ("presets.json").exists());

    // A first run merges and remembers it.
    ASSERT_TRUE (data.getChildFile ("settings.json").deleteFile());
    // The same JsonFile is opened again on purpose: with the file gone, what it read before must
    // not count as a finished merge.
    ArdenoApplication::openSettings (settings);
    EXPECT_TRUE (data.getChildFile ("presets.json").existsAsFile());
    // Parsed from the disk and not asked of the settings object, which shows that the flag is
    // already saved when openSettings() returns.
    EXPECT_TRUE (juce::JSON::parse (data.getChildFile ("settings.json"))["movedUserContent"]);
}

TEST (ApplicationTests, OwnSettingsWithATypoAreKeptAsTheyAreAndNamedOnceAtTheStart)
{
    ScopedTestRoot root;
    const auto file = applicationDataFolder().getChildFile ("settings.json");
    const juce::String written ("{\n  \"library_folders\": { \"pelorin\": \"/Volumes/Mine/Pelorin\" }\n");
    // JUCE would write line breaks as CR LF by default; "\n" keeps the file equal to the string it
    // is compared with later.
    ASSERT_TRUE (file.getParentDirectory().createDirectory() && file.replaceWithText (written, false, false, "\n"));
    // Starts only now, so that the one line expected below can come from openSettings() alone.
    LogCapture log;

    Quelm::JsonFile settings;
    ArdenoApplication::openSettings (settings);

    // A first run saves its merge flag in this file. When the file cannot be parsed, nothing may
    // be saved over it, or the user's own entries would be lost to one missing brace.
    EXPECT_EQ (file.loadFileAsString(), written);
    const auto lines = log.lines();
    ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[0].contains (file.getFullPathName().quoted() + " (line 3, column 1: ")) << lines[0];
}

TEST (ApplicationTests, StartLinesNameTheBuildTheMachineAndItsUptime)
{
    const auto lines = ArdenoApplication::getStartLines();
    ASSERT_EQ (lines.size(), 4);
    EXPECT_TRUE (lines[0].startsWith ("Quelm Ardeno 3.1.11 (curl ")) << lines[0];
    // The second argument leaves out the time of day, so the two readings of the clock need to
    // agree on the date only.
    EXPECT_EQ (lines[1], juce::Time::getCurrentTime().toString (true, false, true, false));
    EXPECT_EQ (lines[2], "Computer Name: " + juce::SystemStats::getComputerName());
    EXPECT_TRUE (lines[3].startsWith ("Uptime: ")) << lines[3];
}

//==============================================================================
TEST (InstanceLockTests, OneHolderPerRootAndUser)
{
    ScopedTestRoot root;
    // Two locks share a name to act as two runs of the program; the third shows that a different
    // name does not get in their way.
    platform::InstanceLock first ("Quelm_Ardeno"), second ("Quelm_Ardeno"), other ("Something_Else");

    ASSERT_TRUE (first.enter());
    EXPECT_TRUE (first.enter()); // again: still held, not refused
    juce::String whyHome, whyFailed;
    // The two reasons separate the outcomes of a refusal: both empty means that another holder has
    // the lock, while text in either would mean that the lock could not be taken at all.
    EXPECT_FALSE (second.enter (&whyHome, &whyFailed));
    EXPECT_TRUE (whyHome.isEmpty() && whyFailed.isEmpty()) << whyHome << whyFailed; // held: no failure
    EXPECT_TRUE (other.enter());

    // The lock must be free again as soon as its holder lets go, without waiting for the object to
    // be destroyed.
    first.exit();
    EXPECT_TRUE (second.enter());

    // The lock file lives below the root, in the user's caches.
    EXPECT_TRUE (platform::InstanceLock::getLockFile ("Quelm_Ardeno").isAChildOf (root.get()));

    // The lock "second" still holds this name below the first root, so entering here shows that
    // each root has a lock of its own.
    ScopedTestRoot otherRoot;
    platform::InstanceLock elsewhere ("Quelm_Ardeno");
    EXPECT_TRUE (elsewhere.enter());
}

TEST (InstanceLockTests, AHomeOfAnotherUsersEndsTheStartWithItsReasonNotAsASecondInstance)
{
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    // Describes how the home is spoiled. "link" plants another user's link in its place; otherwise
    // a folder is opened to everyone, and given away unless "own" is set.
    struct HmStartCase
    {
        const char* what;
        bool link;
        bool own = false;                // the user's own home, open to all
        const char* openBelow = nullptr; // or, instead, its folder of this name
    };

    const HmStartCase cases[] = { { "another user's folder as the home", false }, { "another user's link as the home", true },
        { "the user's own home that others can write", false, true },
        { "the user's own folder in the home that others can write", false, true, "Library" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScopedTestRoot root;
        const auto home = platform::Locations::userHome();
        const auto victim = root.get().getChildFile ("victim");
        ASSERT_TRUE (victim.createDirectory());
        // Only the parent is created, because a link can be planted only where nothing exists yet.
        ASSERT_TRUE (home.getParentDirectory().createDirectory());

        if (c.link)
        {
            other.plantLink (home, victim);
        }
        else
        {
            // Creating a folder below the home creates the home as well, but only the folder named
            // here is opened to others.
            const auto openToAll = c.openBelow != nullptr ? home.getChildFile (c.openBelow) : home;
            ASSERT_TRUE (openToAll.createDirectory());
            // The mode is set separately because the umask may take bits away when a folder is
            // created.
            ASSERT_EQ (::chmod (openToAll.getFullPathName().toRawUTF8(), 0777), 0);

            if (! c.own)
                other.giveAway (home);
        }

        // Nothing but the root's path connects the child to this test's folders; the two empty
        // values remove those variables from its environment.
        const auto run = app_tests::ApplicationProcess::run ({ "--install_all" },
            { { "QUELM_ROOT", root.get().getFullPathName().toStdString() }, { "QUELM_SERVER_URL", "" },
                { "QUELM_EXTRA_CA", "" } },
            60000);

        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains ("The home folder " + home.getFullPathName().quoted() + " cannot be used"))
            << run.output;
        // Equal first and last positions mean that the text occurs exactly once; that it occurs at
        // all was checked just before.
        EXPECT_EQ (run.output.indexOf ("cannot be used"), run.output.lastIndexOf ("cannot be used"))
            << "said once: " << run.output;
        EXPECT_FALSE (run.output.contains ("another instance")) << run.output;

        if (c.own)
        {
            EXPECT_TRUE (run.output.contains ("it can be changed by other users")) << run.output;
            EXPECT_TRUE (c.openBelow == nullptr
                         || run.output.contains (home.getChildFile (c.openBelow).getFullPathName().quoted()))
                << run.output;
            // The remaining checks are about a foreign owner and an untouched folder, and neither
            // fits a home that belongs to the user.
            continue;
        }

        EXPECT_TRUE (run.output.contains ("(nobody)")) << run.output;
        EXPECT_TRUE (run.output.contains ("an administrator must remove " + home.getFullPathName().quoted())) << run.output;
        EXPECT_FALSE (run.output.contains ("another instance")) << run.output;

        // Nothing of the user's went there: no lock, no settings, no caches.
        EXPECT_EQ ((c.link ? victim : home).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

TEST (InstanceLockTests, AnotherUsersEntryAnywhereInTheHomeEndsTheStartNamingItAndItsOwner)
{
    // What another user leaves at a place the program uses. A pipe matters because opening one to
    // read can block until somebody writes to it, so a program that opened it without looking
    // first could hang.
    enum class HmWholePlant
    {
        link,
        pipe,
        file,
        folder
    };

    struct HmWholeCase
    {
        const char* entry;
        HmWholePlant plant;
    };

    // The paths are relative to the home and range from folders high up to single files, so a
    // check of the home folder alone would not be enough to pass.
    const HmWholeCase cases[] = {
        { "Library/Application Support/Quelm/ardeno", HmWholePlant::link },
        { "Library/Application Support/Quelm/ardeno/cache", HmWholePlant::link },
        { "Library/Caches", HmWholePlant::link },
        { "Library/Logs", HmWholePlant::link },
        { "Library/Application Support/Quelm/ardeno/log", HmWholePlant::link },
        { "Library/Caches/Quelm Ardeno", HmWholePlant::folder },
        { "Library/Application Support/Quelm/ardeno/lastKnownState.json", HmWholePlant::pipe },
        { "Library/Application Support/Quelm/ardeno/credentials_ardeno.json", HmWholePlant::pipe },
        { "Library/Application Support/Quelm/ardeno/settings.json", HmWholePlant::pipe },
        { "Library/Caches/com.juce.locks/Quelm_Ardeno", HmWholePlant::file },
    };

    // Root runs it with nobody as the other user; nobody runs it with daemon as the other.
    for (const bool asUser : { false, true })
    {
        SCOPED_TRACE (asUser ? "run by an ordinary user" : "run by root");
        // The one who plants must differ from the one who runs, or the entry would belong to the
        // user and be no ground for refusal.
        const testing_support::AnotherUser other (asUser ? "daemon" : "nobody");
        std::unique_ptr<testing_support::UnprivilegedUser> runner;

        if (asUser)
            runner = std::make_unique<testing_support::UnprivilegedUser>();

        if (other.whyNot().isNotEmpty() || (runner != nullptr && runner->whyNot().isNotEmpty()))
            GTEST_SKIP() << other.whyNot() << (runner != nullptr ? runner->whyNot() : juce::String());

        // The login names the home folder below the root, and the ids decide who owns the tree, so
        // both come from the account the program will run as.
        const auto* account = ::getpwnam (asUser ? "nobody" : "root");
        ASSERT_NE (account, nullptr);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.entry);
            ScopedTestRoot scoped;
            // An ordinary user works in a tree below its own home. The random part of the name
            // keeps each case apart from what the one before it left behind.
            const auto rootFolder = asUser ? runner->getHome().getChildFile ("root-" + juce::Uuid().toDashedString())
                                           : scoped.get();
            const auto home = rootFolder.getChildFile ("Users").getChildFile (account->pw_name);
            const auto entry = home.getChildFile (c.entry);
            // Creates everything above the entry but not the entry itself, whose place must be
            // free for planting.
            ASSERT_TRUE (entry.getParentDirectory().createDirectory());
            // This has to come before the planting: handing the tree over afterwards would give
            // the planted entry to the user too, and there would be nothing foreign left to find.
            testing_support::handOverTree (rootFolder, account->pw_uid, account->pw_gid);

            // Open to all, so that only following the entry could put anything there.
            const auto victim = rootFolder.getChildFile ("victim");
            ASSERT_TRUE (victim.createDirectory());
            ASSERT_EQ (::chmod (victim.getFullPathName().toRawUTF8(), 0777), 0);
            other.giveAway (victim);

            if (c.plant == HmWholePlant::link)
            {
                other.plantLink (entry, victim);
            }
            else if (c.plant == HmWholePlant::folder)
            {
                ASSERT_TRUE (entry.createDirectory());
                ASSERT_EQ (::chmod (entry.getFullPathName().toRawUTF8(), 0777), 0);
                other.giveAway (entry);
            }
            else
            {
                // Both branches give 0 on success: mkfifo() returns it, and for a plain file the
                // comparison "open() < 0" is false. O_EXCL makes the call fail if something is
                // already there.
                ASSERT_EQ (c.plant == HmWholePlant::pipe ? ::mkfifo (entry.getFullPathName().toRawUTF8(), 0666)
                                                         : ::open (entry.getFullPathName().toRawUTF8(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666) < 0,
                    0);
                // Everyone may read and write the entry, so a refusal cannot be put down to
                // missing permissions and has to come from its owner.
                ASSERT_EQ (::chmod (entry.getFullPathName().toRawUTF8(), 0666), 0);
                other.giveAway (entry);
            }

            // The bound only ends a run that hangs; a start refused at once ends on its own.
            const auto run = app_tests::ApplicationProcess::run ({ "--install_all" },
                { { "QUELM_ROOT", rootFolder.getFullPathName().toStdString() }, { "QUELM_SERVER_URL", "" },
                    { "QUELM_EXTRA_CA", "" } },
                60000, runner != nullptr ? runner->command() : juce::StringArray());

            // A run that hung until the time-out or was killed gives -1, so 1 shows that the
            // program ended by itself.
            EXPECT_EQ (run.exitCode, 1) << run.output;
            EXPECT_TRUE (run.output.contains ("The home folder " + home.getFullPathName().quoted() + " cannot be used"))
                << run.output;
            // The message may name the entry by its full path, or by its name together with the
            // folder it is in; either is enough to find it.
            EXPECT_TRUE (run.output.contains (entry.getFullPathName().quoted())
                         || (run.output.contains (entry.getFileName().quoted())
                             && run.output.contains ("(in " + entry.getParentDirectory().getFullPathName().quoted() + ")")))
                << run.output;
            EXPECT_TRUE (run.output.contains ("(" + other.login() + ")")) << run.output;
            EXPECT_FALSE (run.output.contains ("another instance")) << run.output;
            EXPECT_TRUE (run.output.contains ("an administrator")) << run.output;
            // That advice would not help here: the user cannot change an entry that belongs to
            // somebody else.
            EXPECT_FALSE (run.output.contains ("make it writable")) << run.output;

            // Nothing of the user's went where the entry leads.
            EXPECT_EQ (victim.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        }
    }
}

TEST (InstanceLockTests, ALockThatCannotBeMadeEndsTheStartWithItsCauseNotAsASecondInstance)
{
    const juce::File unshare ("/usr/bin/unshare");

    // Skipped before any folder is created, since both kinds of case depend on root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the program as an ordinary user and to mount file systems";

    // The lock's folder is made by the test; only the lock file is left to the run.
    struct HmCauseCase
    {
        const char* what;
        bool asUser;        // else as root, in a mount namespace of its own that the script prepares
        const char* script; // $1: the lock's folder
        const char* cause;
    };

    // Root is not held back by permission bits, so the first case needs an ordinary user. For the
    // second, the folder is mounted onto itself, which makes it a mount of its own that can turn
    // read-only without touching the rest. The third mounts a tiny file system and creates empty
    // files until touch fails; with only 16 inodes it soon has none left, so not even an empty
    // lock file fits.
    const HmCauseCase cases[] = {
        { "a folder the user cannot write", true, nullptr, "Permission denied" },
        { "a read-only file system", false, "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\"",
            "Read-only file system" },
        { "a full file system",
            false,
            "mount -t tmpfs -o size=64k,nr_inodes=16,mode=0700 tmpfs \"$1\" && i=0 && "
            "while touch \"$1/filler$i\" 2>/dev/null; do i=$((i+1)); done",
            "No space left on device" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::unique_ptr<testing_support::UnprivilegedUser> runner;

        if (c.asUser)
        {
            runner = std::make_unique<testing_support::UnprivilegedUser>();

            if (runner->whyNot().isNotEmpty())
                GTEST_SKIP() << runner->whyNot();
        }
        else if (! unshare.existsAsFile())
        {
            GTEST_SKIP() << "needs unshare for a mount namespace of its own";
        }

        const auto* account = ::getpwnam (c.asUser ? "nobody" : "root");
        ASSERT_NE (account, nullptr);

        ScopedTestRoot scoped;
        const auto rootFolder = c.asUser ? runner->getHome().getChildFile ("root-" + juce::Uuid().toDashedString())
                                         : scoped.get();
        const auto home = rootFolder.getChildFile ("Users").getChildFile (account->pw_name);
        const auto lockFolder = home.getChildFile ("Library/Caches/com.juce.locks");
        ASSERT_TRUE (lockFolder.createDirectory());
        // 0555 takes the right to write away from the owner as well, and the owner is who runs the
        // first case.
        ASSERT_EQ (::chmod (lockFolder.getFullPathName().toRawUTF8(), c.asUser ? 0555 : 0700), 0);
        testing_support::handOverTree (rootFolder, account->pw_uid, account->pw_gid);

        juce::StringArray prefix;

        // "sh" becomes $0 and the lock's folder $1, followed by the application and its arguments.
        // The script prepares the folder, shift drops it from the list, and exec replaces the
        // shell with the application, so a kill at the time-out reaches the application itself.
        // Private propagation keeps the mounts out of the rest of the system.
        if (c.asUser)
            prefix = runner->command();
        else
            prefix = { unshare.getFullPathName(), "--mount", "--propagation", "private", "/bin/sh", "-c",
                juce::String (c.script) + " && shift && exec \"$@\"", "sh", lockFolder.getFullPathName() };

        // The unattended run and the window's start: the lock is taken before either goes its way.
        for (const auto& arguments : { juce::StringArray { "--install_all" }, juce::StringArray() })
        {
            SCOPED_TRACE (arguments.joinIntoString (" "));
            // Each run goes through the prefix again, so the mounts are prepared anew in a
            // namespace of their own and the second run does not depend on the first.
            const auto run = app_tests::ApplicationProcess::run (arguments,
                { { "QUELM_ROOT", rootFolder.getFullPathName().toStdString() }, { "QUELM_SERVER_URL", "" },
                    { "QUELM_EXTRA_CA", "" } },
                60000, prefix);

            EXPECT_EQ (run.exitCode, 1) << run.output;
            EXPECT_TRUE (run.output.contains (lockFolder.getChildFile ("Quelm_Ardeno").getFullPathName().quoted()))
                << run.output;
            // The system's own reason must reach the user, since "cannot lock" alone would not
            // tell a full disk from a missing permission.
            EXPECT_TRUE (run.output.contains (c.cause)) << run.output;
            EXPECT_FALSE (run.output.contains ("another instance")) << run.output;
            EXPECT_FALSE (lockFolder.getChildFile ("Quelm_Ardeno").exists());
        }
    }
}

TEST (InstanceLockTests, ALinkInPlaceOfTheLockFileIsNotFollowed)
{
    ScopedTestRoot root;
    const auto victim = root.get().getChildFile ("victim.txt");
    ASSERT_TRUE (victim.replaceWithText ("keep"));

    const auto lockFile = platform::InstanceLock::getLockFile ("Quelm_Ardeno");
    ASSERT_TRUE (lockFile.getParentDirectory().createDirectory());
    // The link belongs to the same user as the lock, so it has to be refused for being a link and
    // not for its owner.
    ASSERT_TRUE (victim.createSymbolicLink (lockFile, false));

    platform::InstanceLock lock ("Quelm_Ardeno");
    EXPECT_FALSE (lock.enter());
    // Unchanged text shows that the attempt neither emptied the link's target nor wrote to it.
    EXPECT_EQ (victim.loadFileAsString(), "keep");
}
} // namespace
