/*
 * Checks which program names count as a host application, first on plain lists and then against a
 * real child process seen through the system's process list.
 */
#include <gtest/gtest.h>

#include "platform/RunningProcesses.h"
#include "support/HostApplications.h"
#include "tests/support/TestHelpers.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

TEST (HostApplications, ProgramsMatchTheirHostsExactly)
{
    EXPECT_EQ (Quelm::getHostApplicationIds().size(), 49);

    struct Case
    {
        juce::StringArray programs;
        bool host;
    };

    // One match in the list is enough. Case counts, and a version after a hyphen is accepted where
    // a bare digit is not.
    const Case cases[] = {
        { { "bash", "reaper" }, true },
        { { "REAPER" }, false },
        { { "reaper-helper" }, false },
        { { "ardour-6.9.0" }, true },
        { { "ardour7" }, false },
        { { "" }, false },
        { {}, false },
    };

    for (auto& c : cases)
        EXPECT_EQ (Quelm::isHostApplicationAmong (c.programs), c.host) << c.programs.joinIntoString (",");
}

TEST (HostApplications, ASecondProcessIsFound)
{
    // A copy of sleep under a host's program name stands in for the host.
    testing_support::TempFolder temp;
    const auto program = temp / "reaper";
    ASSERT_TRUE (juce::File ("/bin/sleep").copyFileTo (program));
    ASSERT_TRUE (program.setExecutePermission (true));

    // Built before the fork, so the child has nothing left to do but exec.
    const auto path = program.getFullPathName().toStdString();
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        ::execl (path.c_str(), "reaper", "30", (char*) nullptr);
        ::_exit (127);
    }

    // The name only shows once the child has reached its exec, hence the polling. The 30-second
    // sleep ends the child by itself if nothing kills it.
    EXPECT_TRUE (testing_support::pumpUntil ([]
        {
            return platform::RunningProcesses::getProgramNames().contains ("reaper");
        }));
    EXPECT_TRUE (Quelm::isHostApplicationRunning());

    ::kill (child, SIGKILL);
    ::waitpid (child, nullptr, 0);
}

} // namespace
