#include <gtest/gtest.h>

#include "platform/InterruptSignals.h"
#include "tests/support/TestRunnerProcess.h"

#include <csignal>
#include <fstream>
#include <string>

namespace
{
/** Whether the signal waits, not yet taken by any thread of the process. */
bool interruptSignalsIsPending (pid_t pid, int signal)
{
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    const auto bit = 1ull << (signal - 1);

    for (std::string line; std::getline (status, line);)
        if (line.rfind ("SigPnd:", 0) == 0 || line.rfind ("ShdPnd:", 0) == 0)
            if ((std::stoull (line.substr (7), nullptr, 16) & bit) != 0)
                return true;

    return false;
}
} // namespace

TEST (InterruptSignalsHelper, DISABLED_HoldsUpItsMessageThread)
{
    const juce::File ready (testing_support::helperArgument ("ARDENO_SIGNALS_READY"));
    platform::InterruptSignals signals ([] (int) {});

    ASSERT_TRUE (ready.replaceWithText (juce::String (::getpid())));

    // A message thread held up in a long call: the pipe is never read.
    for (;;)
        ::pause();
}

TEST (InterruptSignals, ASecondSignalEndsTheProcessWhileItsMessageThreadIsHeldUp)
{
    struct InterruptSignalsCase
    {
        int first, second;
    };

    const InterruptSignalsCase cases[] = { { SIGTERM, SIGTERM }, { SIGINT, SIGINT }, { SIGINT, SIGTERM } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (platform::InterruptSignals::nameOf (c.first) + " then "
                                    + platform::InterruptSignals::nameOf (c.second))
                          .toStdString());

        testing_support::TempFolder work;
        const auto ready = work / "ready";
        testing_support::TestRunnerProcess helper ("InterruptSignalsHelper.DISABLED_HoldsUpItsMessageThread",
            { { "ARDENO_SIGNALS_READY", ready.getFullPathName().toStdString() } });
        ASSERT_TRUE (helper.isStarted());

        ASSERT_TRUE (testing_support::pumpUntil ([&]
            {
                return ready.loadFileAsString().getIntValue() > 0 || helper.hasExited();
            },
            60000));
        ASSERT_FALSE (helper.hasExited());
        const auto pid = (pid_t) ready.loadFileAsString().getIntValue();

        // The first is taken before the second is sent: two that wait together count as one.
        ASSERT_EQ (::kill (pid, c.first), 0);
        ASSERT_TRUE (testing_support::pumpUntil ([&]
            {
                return ! interruptSignalsIsPending (pid, c.first) || helper.hasExited();
            },
            30000));
        ASSERT_FALSE (helper.hasExited()) << "the first signal is the application's to answer";

        ASSERT_EQ (::kill (pid, c.second), 0);
        EXPECT_TRUE (testing_support::pumpUntil ([&]
            {
                return helper.hasExited();
            },
            30000))
            << "still running after the second signal";
        // Not pending is not yet handled: when the first's handler is still
        // on its way on one thread as the second arrives on another, the
        // first is the one that finds the other taken and ends the process.
        const auto ending = helper.endingSignal();
        EXPECT_TRUE (ending == c.second || ending == c.first) << "ended by " << ending;
    }
}
