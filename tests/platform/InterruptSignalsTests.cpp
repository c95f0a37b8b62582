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

/** Started as the application's main() starts (the signals held back); its
    message thread answers each signal it is given by adding its name to
    ARDENO_SIGNALS_ANSWERED, or is held up in a long call and never reads
    what came. */
TEST (InterruptSignalsHelper, DISABLED_AnswersOrHoldsUpItsMessageThread)
{
    const juce::File ready (testing_support::helperArgument ("ARDENO_SIGNALS_READY"));
    const auto answered = juce::SystemStats::getEnvironmentVariable ("ARDENO_SIGNALS_ANSWERED", {});
    platform::InterruptSignals signals ([&] (int signal)
        {
            if (answered.isNotEmpty())
                juce::File (answered).appendText (platform::InterruptSignals::nameOf (signal));
        });

    ASSERT_TRUE (ready.replaceWithText (juce::String (::getpid())));

    for (;;)
    {
        if (answered.isNotEmpty())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
        else
            ::pause();
    }
}

TEST (InterruptSignals, ASecondSignalEndsTheProcessWhetherTheFirstIsAnsweredOrNot)
{
    struct InterruptSignalsCase
    {
        int first, second;
        bool answering; // the message thread runs and answers the first; else it is held up
        bool repeated;  // the first comes twice at once, as one kill of the process group brings it
    };

    const InterruptSignalsCase cases[] = { { SIGTERM, SIGTERM, false, false }, { SIGINT, SIGINT, false, false },
        { SIGINT, SIGTERM, false, false }, { SIGTERM, SIGTERM, true, false }, { SIGINT, SIGTERM, true, false },
        { SIGINT, SIGTERM, true, true }, { SIGINT, SIGINT, true, true }, { SIGTERM, SIGINT, false, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (platform::InterruptSignals::nameOf (c.first) + (c.repeated ? " twice at once" : "")
                                    + " then " + platform::InterruptSignals::nameOf (c.second)
                                    + (c.answering ? ", answered" : ", held up"))
                          .toStdString());

        testing_support::TempFolder work;
        const auto ready = work / "ready";
        const auto answered = work / "answered";
        testing_support::TestRunnerProcess helper ("InterruptSignalsHelper.DISABLED_AnswersOrHoldsUpItsMessageThread",
            { { "ARDENO_SIGNALS_READY", ready.getFullPathName().toStdString() },
                { "ARDENO_SIGNALS_ANSWERED", c.answering ? answered.getFullPathName().toStdString() : std::string() },
                { "ARDENO_HOLD_BACK_SIGNALS", "1" } });
        ASSERT_TRUE (helper.isStarted());

        ASSERT_TRUE (testing_support::pumpUntil ([&]
            {
                return ready.loadFileAsString().getIntValue() > 0 || helper.hasExited();
            },
            60000));
        ASSERT_FALSE (helper.hasExited());
        const auto pid = (pid_t) ready.loadFileAsString().getIntValue();

        // The first is taken (or answered) before the second is sent: two that wait together count as one.
        ASSERT_EQ (::kill (pid, c.first), 0);
        ASSERT_TRUE (testing_support::pumpUntil ([&]
            {
                if (c.answering)
                    return answered.existsAsFile() || helper.hasExited();
                return ! interruptSignalsIsPending (pid, c.first) || helper.hasExited();
            },
            30000));
        ASSERT_FALSE (helper.hasExited()) << "the first signal is the application's to answer";

        if (c.repeated)
        {
            ASSERT_EQ (::kill (pid, c.first), 0);
            ASSERT_TRUE (testing_support::pumpUntil ([&]
                {
                    return ! interruptSignalsIsPending (pid, c.first) || helper.hasExited();
                },
                30000));
        }

        if (c.answering)
        {
            EXPECT_EQ (answered.loadFileAsString(), platform::InterruptSignals::nameOf (c.first));
        }

        // A person's second press comes later than one kill's second arrival.
        if (c.repeated || c.second == c.first)
            juce::Thread::sleep (2 * platform::InterruptSignals::sameSignalMilliseconds);

        ASSERT_FALSE (helper.hasExited()) << "the same signal at once is the same one";
        ASSERT_EQ (::kill (pid, c.second), 0);
        EXPECT_TRUE (testing_support::pumpUntil ([&]
            {
                return helper.hasExited();
            },
            30000))
            << "still running after the second signal";
        // Not pending is not yet handled: when the first's handler is still
        // on its way as the second arrives, the first is the one that finds
        // the other taken and ends the process. Once answered, it is done.
        const auto ending = helper.endingSignal();
        if (c.answering)
        {
            EXPECT_EQ (ending, c.second);
        }
        else
        {
            EXPECT_TRUE (ending == c.second || ending == c.first) << "ended by " << ending;
        }
    }
}
