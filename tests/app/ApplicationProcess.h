#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/BuildPaths.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestRunnerProcess.h"

namespace app_tests
{

/** The built application, run as a separate process the way a user or a
    script starts it: with the port's settings in its environment and, unless
    a test asks for one, without a display. */
class ApplicationProcess
{
public:
    struct Result
    {
        int exitCode = -1;    // -1: killed, or still running at the time-out
        juce::String output;  // standard output and error, in order
        double seconds = 0.0; // from start to end
    };

    /** environment: variables to set; an empty value removes the variable.
        commandPrefix: a program (absolute path) and its arguments that start
        the application, such as one that runs it as another user.
        whileRunning, called with the process id as long as it runs, ends it
        by returning true. program, with its first arguments: what stands in
        for the application, when not the built one. */
    static Result run (const juce::StringArray& arguments, const std::map<std::string, std::string>& environment,
        int timeoutMs = 120000, const juce::StringArray& commandPrefix = {},
        const std::function<bool (pid_t)>& whileRunning = nullptr, const juce::StringArray& program = {})
    {
        Result result;
        testing_support::TempFolder outputFolder;
        const auto outputFile = outputFolder / "output.txt";

        std::vector<std::string> argumentTexts;
        for (auto& p : commandPrefix)
            argumentTexts.push_back (p.toStdString());

        for (auto& p : program.isEmpty() ? juce::StringArray (executable().getFullPathName()) : program)
            argumentTexts.push_back (p.toStdString());

        for (auto& a : arguments)
            argumentTexts.push_back (a.toStdString());

        auto variables = testing_support::environmentWith (environment);

        std::vector<char*> argv, envp;
        for (auto& a : argumentTexts)
            argv.push_back (a.data());
        for (auto& v : variables)
            envp.push_back (v.data());
        argv.push_back (nullptr);
        envp.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, outputFile.getFullPathName().toRawUTF8(),
            O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);

        const auto started = juce::Time::getMillisecondCounterHiRes();
        pid_t pid = -1;
        const bool spawned = ::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy (&actions);

        if (! spawned)
            return result;

        // Killed and reaped however the run is left, also when whileRunning throws.
        struct ApplicationProcessReaper
        {
            pid_t pid;
            int status = 0;
            bool ended = false;

            ~ApplicationProcessReaper()
            {
                if (! ended)
                {
                    ::kill (pid, SIGKILL);
                    ::waitpid (pid, &status, 0);
                }
            }
        } child { pid };

        while (! child.ended && juce::Time::getMillisecondCounterHiRes() - started < timeoutMs)
        {
            if (::waitpid (pid, &child.status, WNOHANG) == pid)
                child.ended = true;
            else if (whileRunning != nullptr && whileRunning (pid))
                break;
            else
                juce::Thread::sleep (10);
        }

        result.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

        if (child.ended && WIFEXITED (child.status))
            result.exitCode = WEXITSTATUS (child.status);

        result.output = outputFile.loadFileAsString();
        return result;
    }

    static juce::File executable()
    {
        return build_paths::binary().getChildFile ("ardeno");
    }
};

} // namespace app_tests
