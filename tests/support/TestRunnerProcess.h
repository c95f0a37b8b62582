#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <csignal>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/TestHelpers.h"

extern char** environ;

namespace testing_support
{

/** This process's environment as "NAME=value" texts, with the given
    variables set; a variable given with an empty value is left out. */
inline std::vector<std::string> environmentWith (const std::map<std::string, std::string>& changes)
{
    std::vector<std::string> variables;

    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string variable (*entry);
        if (changes.count (variable.substr (0, variable.find ('='))) == 0)
            variables.push_back (variable);
    }

    for (const auto& [name, value] : changes)
        if (! value.empty())
            variables.push_back (name + "=" + value);

    return variables;
}

/** How a TestRunnerProcess starts: by default as ctest starts a test, by
    its full path; or as a shell starts a program that it found through PATH,
    with only its bare name for argv[0], and in another working folder. */
struct RunnerStart
{
    bool bareName = false;
    juce::File workingFolder; // none: this process's
};

/** This test runner started once more, as a second process that runs one
    test only. Helper tests are named DISABLED_..., so that an ordinary run
    skips them; they read what they need from environment variables.
    A process still running when the object goes is killed. Unless the test
    names one, the helper gets a temporary folder of its own (TMPDIR), removed
    with the object: a helper that is killed or crashes cannot remove its own. */
class TestRunnerProcess
{
public:
    TestRunnerProcess (const juce::String& testName, const std::map<std::string, std::string>& environment,
        const RunnerStart& startAs = {})
    {
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        const auto executable = self.getFullPathName().toStdString();
        std::vector<std::string> arguments { startAs.bareName ? self.getFileName().toStdString() : executable,
            "--gtest_also_run_disabled_tests",
            "--gtest_filter=" + testName.toStdString() };

        auto changes = environment;

        if (changes.count ("TMPDIR") == 0)
        {
            // Sticky and open to all, as /tmp is: a helper may play another user.
            auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                               .getChildFile ("ardeno-test-helper-XXXXXX")
                               .getFullPathName()
                               .toStdString();

            if (::mkdtemp (pattern.data()) != nullptr && ::chmod (pattern.c_str(), 01777) == 0)
            {
                helperTemporaryFolder = juce::File (juce::String::fromUTF8 (pattern.c_str()));
                changes["TMPDIR"] = pattern;
            }
        }

        auto variables = environmentWith (changes);

        std::vector<char*> argv, envp;
        for (auto& a : arguments)
            argv.push_back (a.data());
        for (auto& v : variables)
            envp.push_back (v.data());
        argv.push_back (nullptr);
        envp.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init (&actions);
        const auto folder = startAs.workingFolder.getFullPathName().toStdString();
        if (startAs.workingFolder != juce::File())
            ::posix_spawn_file_actions_addchdir_np (&actions, folder.c_str());

        if (::posix_spawn (&pid, executable.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;

        ::posix_spawn_file_actions_destroy (&actions);
    }

    ~TestRunnerProcess()
    {
        if (pid > 0 && ! exited)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }

        if (helperTemporaryFolder != juce::File())
            helperTemporaryFolder.deleteRecursively();
    }

    bool isStarted() const noexcept { return pid > 0; }

    bool hasExited()
    {
        if (pid > 0 && ! exited && ::waitpid (pid, &status, WNOHANG) == pid)
            exited = true;
        return exited;
    }

    /** The signal that ended the process; 0 while it runs or when it exited. */
    int endingSignal()
    {
        return hasExited() && WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    }

    /** Pumps the message loop until the process has ended; its exit code, or
        -1 when it did not end in time or was killed. */
    int waitForExit (int timeoutMs = 30000)
    {
        if (! pumpUntil ([this]
                {
                    return hasExited();
                },
                timeoutMs))
            return -1;
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

private:
    pid_t pid = -1;
    int status = 0;
    bool exited = false;
    juce::File helperTemporaryFolder;

    JUCE_DECLARE_NON_COPYABLE (TestRunnerProcess)
};

/** A variable that the parent test handed to its helper; empty when unset. */
inline juce::String helperArgument (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}

} // namespace testing_support
