/*
 * Checks a semaphore that processes share by name and that recovers from crashed holders. Each
 * holder keeps a pid_lock file with its process id in the temporary folder; constructing a
 * NamedSemaphore clears the files of dead processes and replaces the semaphore if only dead
 * holders were found. The tests therefore plant semaphores and lock files first, construct second,
 * and read the outcome from tryWait: false means the taken semaphore was kept, true that it is a
 * fresh one. The DISABLED_ tests are bodies for helper processes, which take their orders from
 * environment variables and answer through a report file.
 */
#include <gtest/gtest.h>

#include "platform/Locations.h"
#include "support/NamedSemaphore.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestRunnerProcess.h"
#include "tests/support/UnprivilegedUser.h"

#include <fcntl.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/wait.h>

using testing_support::ScopedTestRoot;
using testing_support::TestRunnerProcess;

namespace
{
/** A semaphore name of this test alone, unlinked at the end. */
struct ScopedSemaphoreName
{
    // Kept without the leading slash, which is added for the sem_ calls; lock file names start
    // with the bare name.
    const juce::String name { "ardeno_test_" + juce::Uuid().toString().substring (0, 16) };
    // A POSIX named semaphore outlives its processes until it is unlinked. Declare this before the
    // NamedSemaphore, so that the unlinking comes after that has been destroyed.
    ~ScopedSemaphoreName() { ::sem_unlink (("/" + name).toRawUTF8()); }
};

/** Leaves the semaphore behind as a crashed holder would: taken. */
void createTakenSemaphore (const juce::String& name)
{
    // The initial value 0 is what makes it taken. O_CREAT ignores that value if the name already
    // exists, so the name must be unused. Closing the handle leaves the semaphore itself in place.
    auto* semaphore = ::sem_open (("/" + name).toRawUTF8(), O_CREAT, 0600, 0);
    ASSERT_NE (semaphore, SEM_FAILED);
    ::sem_close (semaphore);
}

/** The id of a process that has ended. */
pid_t deadProcessId()
{
    pid_t pid = 0;
    char program[] = "/bin/true";
    char* argv[] = { program, nullptr };
    if (::posix_spawn (&pid, program, nullptr, nullptr, argv, environ) != 0)
        return 0;
    ::waitpid (pid, nullptr, 0);
    // The child has been reaped by waitpid; as a zombie its id would still count as existing. A
    // failed spawn gives 0, which the callers reject with ASSERT_GT.
    return pid;
}

// Plants a file as a holder would have left it: name, random id, ".pid_lock", with the process id
// as decimal text. The random part lets several holders of one name have files side by side.
juce::File writeLockFile (const juce::String& name, juce::int64 pid)
{
    auto file = platform::Locations::temporaryFolder()
                    .getChildFile (name + "." + juce::Uuid().toString() + ".pid_lock");
    file.replaceWithText (juce::String (pid));
    return file;
}

// The dot after the name matters: the files of "x2" don't match "x.*.pid_lock".
juce::Array<juce::File> lockFilesOf (const juce::String& name)
{
    return platform::Locations::temporaryFolder()
        .findChildFiles (juce::File::findFiles, false, name + ".*.pid_lock");
}
} // namespace

TEST (NamedSemaphore, KeepsALockFileWhileAlive)
{
    ScopedTestRoot root;
    ScopedSemaphoreName sem;

    {
        Quelm::NamedSemaphore semaphore (sem.name);
        const auto files = lockFilesOf (sem.name);
        ASSERT_EQ (files.size(), 1);
        EXPECT_EQ (files[0].loadFileAsString(), juce::String ((int) ::getpid()));

        // The count starts at 1: the first try takes it to 0, the second fails, post restores 1.
        // The wait then returns at once, but would hang the test if the post had been lost.
        EXPECT_TRUE (semaphore.tryWait());
        EXPECT_FALSE (semaphore.tryWait());
        semaphore.post();
        semaphore.wait();
        semaphore.post();
    }

    EXPECT_TRUE (lockFilesOf (sem.name).isEmpty());
}

TEST (NamedSemaphore, DeadHoldersAreClearedAndTheSemaphoreStartsAfresh)
{
    ScopedTestRoot root;
    ScopedSemaphoreName sem;
    createTakenSemaphore (sem.name);

    const auto dead = deadProcessId();
    ASSERT_GT (dead, 0);
    const auto stale = writeLockFile (sem.name, dead);
    const auto garbage = platform::Locations::temporaryFolder()
                             .getChildFile (sem.name + "." + juce::Uuid().toString() + ".pid_lock");
    // Zero needs its own check: kill (0, 0) addresses the caller's own process group and succeeds,
    // so such an id would look alive.
    garbage.replaceWithText ("0"); // no process id at all

    Quelm::NamedSemaphore semaphore (sem.name);
    EXPECT_FALSE (stale.exists());
    EXPECT_FALSE (garbage.exists());
    EXPECT_TRUE (semaphore.tryWait()) << "the taken semaphore was replaced by a fresh one";
}

TEST (NamedSemaphore, LiveHoldersKeepTheirLockAndTheSemaphore)
{
    ScopedTestRoot root;
    ScopedSemaphoreName sem;
    createTakenSemaphore (sem.name);

    const auto dead = deadProcessId();
    ASSERT_GT (dead, 0);
    // The parent serves as a live holder that is not this process.
    const auto live = writeLockFile (sem.name, ::getppid());
    const auto stale = writeLockFile (sem.name, dead);
    // Its holder is dead too, so only the name protects it; a match on the bare prefix would
    // delete it.
    const auto otherName = writeLockFile (sem.name + "2", dead);

    Quelm::NamedSemaphore semaphore (sem.name);
    EXPECT_TRUE (live.existsAsFile());
    EXPECT_FALSE (stale.exists());
    EXPECT_TRUE (otherName.existsAsFile()) << "another semaphore's lock is not ours to clear";
    EXPECT_FALSE (semaphore.tryWait()) << "a live holder's semaphore must not be replaced";
}

TEST (NamedSemaphore, ASemaphoreOfAnotherUsersLiveProcessIsKept)
{
    testing_support::UnprivilegedUser nobody;

    if (nobody.whyNot().isNotEmpty())
        GTEST_SKIP() << nobody.whyNot();

    // nobody's process takes the semaphore; its lock file lies in nobody's
    // own folders, out of our sight.
    ScopedSemaphoreName sem;
    const auto report = nobody.getHome().getChildFile ("holding.txt");
    juce::StringPairArray environment;
    // Puts the helper's folders below nobody's home, away from the root this test sets up later.
    environment.set ("QUELM_ROOT", nobody.getHome().getFullPathName());
    environment.set ("ARDENO_HELPER_SEMAPHORE", sem.name);
    environment.set ("ARDENO_HELPER_REPORT", report.getFullPathName());

    juce::ChildProcess holder;
    ASSERT_TRUE (holder.start (nobody.testCommand ("NamedSemaphoreHelper.DISABLED_HoldUntilKilled", environment)));

    // Ended however the test is left: it would hold on for a minute.
    const struct NamedSemaphoreHolderEnd
    {
        juce::ChildProcess& process;
        ~NamedSemaphoreHolderEnd() { process.kill(); }
    } holderEnd { holder };

    // Also stops when the holder has ended early, so a failed helper doesn't cost the full five
    // minutes; the assertion below tells the two outcomes apart and prints the helper's output.
    testing_support::pumpUntil ([&]
        {
            return report.loadFileAsString() == "holding" || ! holder.isRunning();
        },
        300000);
    ASSERT_EQ (report.loadFileAsString(), "holding") << holder.readAllProcessOutput();

    ScopedTestRoot root;
    // No lock file of this name lies in this root, neither live nor stale. Finding none must not
    // be taken as proof that the semaphore is abandoned.
    Quelm::NamedSemaphore semaphore (sem.name);
    EXPECT_FALSE (semaphore.tryWait()) << "another user's live holder lost its semaphore";
}

// The other user's process: takes the semaphore and keeps it.
TEST (NamedSemaphoreHelper, DISABLED_HoldUntilKilled)
{
    const auto name = testing_support::helperArgument ("ARDENO_HELPER_SEMAPHORE");
    const juce::File report (testing_support::helperArgument ("ARDENO_HELPER_REPORT"));

    Quelm::NamedSemaphore semaphore (name);
    ASSERT_TRUE (semaphore.tryWait());
    // Written only once the semaphore is held, because the waiting test goes on as soon as it
    // reads this word.
    ASSERT_TRUE (report.replaceWithText ("holding"));
    // Long enough for the other test to look, yet bounded, so the helper ends by itself if nobody
    // kills it.
    juce::Thread::sleep (60000);
}

// The second process: tries once and writes what it found.
TEST (NamedSemaphoreHelper, DISABLED_TryOnce)
{
    const auto name = testing_support::helperArgument ("ARDENO_HELPER_SEMAPHORE");
    const juce::File report (testing_support::helperArgument ("ARDENO_HELPER_REPORT"));
    ASSERT_TRUE (name.isNotEmpty());

    Quelm::NamedSemaphore semaphore (name);
    const bool taken = semaphore.tryWait();
    // Gives back what it took, so the count is the same for the process that started it.
    if (taken)
        semaphore.post();
    ASSERT_TRUE (report.replaceWithText (taken ? "taken" : "busy"));
}

TEST (NamedSemaphore, IsSharedBetweenProcesses)
{
    ScopedTestRoot root;
    ScopedSemaphoreName sem;
    Quelm::NamedSemaphore semaphore (sem.name);
    ASSERT_TRUE (semaphore.tryWait());

    const auto report = root.get().getChildFile ("report.txt");
    const auto tryInAnotherProcess = [&]
    {
        // Removes the previous answer; if the helper fails to write, the text comes back empty
        // instead of repeating the old result.
        report.deleteFile();
        // The shared root lets the helper see this process's lock file, find its holder alive and
        // leave the semaphore in place.
        TestRunnerProcess other ("NamedSemaphoreHelper.DISABLED_TryOnce",
            { { "QUELM_ROOT", root.get().getFullPathName().toStdString() },
                { "ARDENO_HELPER_SEMAPHORE", sem.name.toStdString() },
                { "ARDENO_HELPER_REPORT", report.getFullPathName().toStdString() } });
        EXPECT_EQ (other.waitForExit(), 0);
        return report.loadFileAsString();
    };

    EXPECT_EQ (tryInAnotherProcess(), "busy");
    semaphore.post();
    EXPECT_EQ (tryInAnotherProcess(), "taken");

    // The other process took its lock file away with it; ours stays.
    EXPECT_EQ (lockFilesOf (sem.name).size(), 1);
}
