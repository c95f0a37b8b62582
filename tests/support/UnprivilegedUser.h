#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "tests/support/TestHelpers.h"

namespace testing_support
{

/** Runs programs, or tests of this runner, as the user "nobody": what root may
    do anyway (read a folder closed to others, write a read-only one) can only
    be refused to an ordinary user. Usable only when this process is root. */
class UnprivilegedUser
{
public:
    UnprivilegedUser()
    {
        const auto* user = ::getpwnam ("nobody");

        if (::geteuid() == 0 && user != nullptr && setpriv.existsAsFile())
        {
            uid = user->pw_uid;
            gid = user->pw_gid;
            ::chmod (home.get().getFullPathName().toRawUTF8(), 0755);
            available = ::chown (home.get().getFullPathName().toRawUTF8(), uid, gid) == 0;
        }
    }

    /** Why it cannot be used here; empty when it can. */
    juce::String whyNot() const
    {
        if (::geteuid() != 0)
            return "needs root to play an unprivileged user";
        return available ? juce::String() : juce::String ("needs the user nobody and setpriv");
    }

    /** A folder owned by nobody, its home. */
    const juce::File& getHome() const { return home.get(); }

    /** The command that runs the rest of the arguments as nobody, with the
        given environment variables added. */
    juce::StringArray command (const juce::StringPairArray& environment = {}) const
    {
        juce::StringArray args { setpriv.getFullPathName(), "--reuid=" + juce::String ((int) uid),
            "--regid=" + juce::String ((int) gid), "--clear-groups", "--",
            "/usr/bin/env", "HOME=" + home.get().getFullPathName() };

        for (auto& key : environment.getAllKeys())
            args.add (key + "=" + environment[key]);

        return args;
    }

    /** Runs the program with its arguments as nobody; whether it ran and
        ended with 0. */
    bool succeeds (const juce::StringArray& programAndArguments) const
    {
        auto args = command();
        args.addArray (programAndArguments);
        juce::ChildProcess child;

        if (! child.start (args))
            return false;

        child.readAllProcessOutput();
        return child.waitForProcessToFinish (60000) && child.getExitCode() == 0;
    }

    /** The command that runs this runner's tests that match the filter, the
        disabled helpers among them, as nobody. */
    juce::StringArray testCommand (const juce::String& filter, const juce::StringPairArray& environment = {}) const
    {
        auto args = command (environment);
        args.addArray ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
            "--gtest_also_run_disabled_tests", "--gtest_filter=" + filter });
        return args;
    }

    /** The tests of this runner that match the filter, run as nobody; their
        output, and whether all passed with none skipped. */
    bool runTests (const juce::String& filter, juce::String& output, const juce::StringPairArray& environment = {}) const
    {
        juce::ChildProcess child;

        if (! child.start (testCommand (filter, environment)))
            return false;

        output = child.readAllProcessOutput();
        return child.waitForProcessToFinish (120000) && child.getExitCode() == 0
               && output.contains ("[  PASSED  ]") && ! output.contains ("[  SKIPPED ]") && ! output.contains ("[  FAILED  ]");
    }

private:
    uid_t uid = 0;
    gid_t gid = 0;
    const juce::File setpriv { "/usr/bin/setpriv" };
    TempFolder home;
    bool available = false;
};

/** The user "nobody" as the owner of what another user of the machine made:
    root makes it and hands it over. Nothing runs as nobody, so unlike
    UnprivilegedUser this needs no setpriv. */
class AnotherUser
{
public:
    /** The account of that login name; "daemon" stands in for a third user
        where nobody runs the program. */
    explicit AnotherUser (const char* login = "nobody") : name (login)
    {
        if (const auto* account = ::getpwnam (login))
        {
            found = true;
            userId = account->pw_uid;
            groupId = account->pw_gid;
        }
    }

    /** Why it cannot be used here; empty when it can. */
    juce::String whyNot() const
    {
        if (::geteuid() != 0)
            return "needs root to make what another user owns";
        return found ? juce::String() : "needs the user " + name;
    }

    uid_t uid() const { return userId; }
    const juce::String& login() const { return name; }
    gid_t gid() const { return groupId; }

    /** A link of the other user's at the name, to the target. */
    void plantLink (const juce::File& link, const juce::File& target) const
    {
        ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0) << link.getFullPathName();
        giveAway (link);
    }

    /** Hands the entry, a link itself rather than its target, to the other user; its group stays. */
    void giveAway (const juce::File& entry) const
    {
        ASSERT_EQ (::lchown (entry.getFullPathName().toRawUTF8(), userId, (gid_t) -1), 0) << entry.getFullPathName();
    }

    /** Whether the step succeeds with this user's rights on files: done on a
        thread of its own, while the rest of the test keeps its ids, root's
        or the ordinary user's it plays by its effective id alone. */
    bool tries (const std::function<bool()>& step) const
    {
        bool succeeded = false;

        std::thread ([&]
            {
                // Raw calls: the C library's would change the ids of every thread.
                if (::geteuid() != 0 && ::syscall (SYS_setresuid, -1, 0, -1) != 0)
                    return;

                ::setfsgid (groupId);
                ::setfsuid (userId);

                if ((uid_t)::setfsuid ((uid_t) -1) == userId && (gid_t)::setfsgid ((gid_t) -1) == groupId)
                    succeeded = step();
            })
            .join();

        return succeeded;
    }

private:
    juce::String name;
    bool found = false;
    uid_t userId = 0;
    gid_t groupId = 0;
};

/** This process as an ordinary user by its effective ids alone, as root
    again once out of scope; root stays its saved id, so a step of the test
    may act as root meanwhile. */
class ScopedEffectiveUser
{
public:
    ScopedEffectiveUser (uid_t uid, gid_t gid)
    {
        EXPECT_EQ (::setegid (gid), 0);
        EXPECT_EQ (::seteuid (uid), 0);
    }

    ~ScopedEffectiveUser()
    {
        EXPECT_EQ (::seteuid (0), 0);
        EXPECT_EQ (::setegid (0), 0);
    }

    ScopedEffectiveUser (const ScopedEffectiveUser&) = delete;
    ScopedEffectiveUser& operator= (const ScopedEffectiveUser&) = delete;
};

/** Hands a tree made by root to a user: the entries themselves, links not followed. */
inline void handOverTree (const juce::File& top, uid_t uid, gid_t gid)
{
    ASSERT_EQ (::lchown (top.getFullPathName().toRawUTF8(), uid, gid), 0) << top.getFullPathName();

    for (const auto& entry : top.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        ASSERT_EQ (::lchown (entry.getFullPathName().toRawUTF8(), uid, gid), 0) << entry.getFullPathName();
}

/** Who runs a case of a table and who else put an entry in its way: root,
    with nobody as the other user, or nobody, with daemon as the other. */
class RootOrUserRun
{
public:
    explicit RootOrUserRun (bool asUser)
        : other (asUser ? "daemon" : "nobody"),
          runner (asUser ? std::make_unique<UnprivilegedUser>() : nullptr)
    {
        if (const auto* account = ::getpwnam (asUser ? "nobody" : "root"))
        {
            found = true;
            login = account->pw_name;
            uid = account->pw_uid;
            gid = account->pw_gid;
        }
    }

    /** Why it cannot be used here; empty when it can. */
    juce::String whyNot() const
    {
        if (other.whyNot().isNotEmpty())
            return other.whyNot();
        if (runner != nullptr && runner->whyNot().isNotEmpty())
            return runner->whyNot();
        return found ? juce::String() : juce::String ("needs the account that runs it");
    }

    /** The program's root for one case: the test's root for root's run, a
        new folder in nobody's home for the user's. */
    juce::File rootFolder (const juce::File& testRoot) const
    {
        return runner != nullptr ? runner->getHome().getChildFile ("root-" + juce::Uuid().toDashedString()) : testRoot;
    }

    /** The home the program keeps in that root for the one who runs it. */
    juce::File homeIn (const juce::File& root) const { return root.getChildFile ("Users").getChildFile (login); }

    /** Hands what root made below the root to the one who runs it. */
    void handOver (const juce::File& root) const { handOverTree (root, uid, gid); }

    const AnotherUser other;
    const std::unique_ptr<UnprivilegedUser> runner;

private:
    bool found = false;
    juce::String login;
    uid_t uid = 0;
    gid_t gid = 0;
};

/** Makes the family settings file one that no save may replace: handed to
    another user, or, for one of the user's own, a folder in its place. */
inline void makeSettingsFileUnsaveable (const juce::File& settingsFile, bool byAnotherUser)
{
    if (byAnotherUser)
    {
        const AnotherUser other;
        ASSERT_TRUE (other.whyNot().isEmpty()) << other.whyNot();
        other.giveAway (settingsFile);
    }
    else
    {
        ASSERT_TRUE (settingsFile.deleteFile());
        ASSERT_TRUE (settingsFile.createDirectory());
    }
}

} // namespace testing_support
