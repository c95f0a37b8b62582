#include <gtest/gtest.h>

#include "net/NetworkStatus.h"
#include "tests/support/ScopedNamespace.h"
#include "tests/support/TestHelpers.h"

namespace
{

/** Moves the message thread into a network namespace of its own, in which
    only a loopback link exists and the test may change links and routes
    without touching the machine's. The watcher's thread, and the programs
    the test runs, are made later from this thread and live there too. */
class ScopedNetworkNamespace
{
public:
    bool isEntered() const noexcept { return ns.isEntered(); }
    int getError() const noexcept { return ns.getError(); }

    static bool ip (const juce::String& arguments)
    {
        juce::StringArray command { "/usr/sbin/ip" };
        command.addTokens (arguments, " ", {});
        juce::ChildProcess child;
        return child.start (command) && child.waitForProcessToFinish (10000) && child.getExitCode() == 0;
    }

private:
    testing_support::ScopedNamespace ns { CLONE_NEWNET, "net" };
};

TEST (NetworkStatus, FollowsARouteGoingAwayAndComingBack)
{
    ScopedNetworkNamespace ns;

    if (! ns.isEntered())
        GTEST_SKIP() << "Skipped: changing routes needs root and a network namespace of its own ("
                     << std::strerror (ns.getError()) << ")";

    // A test address, routed only through the loopback link.
    Quelm::NetworkStatus status ("198.51.100.7");
    juce::Array<bool> reports;
    status.onChange = [&] (bool reachable)
    {
        reports.add (reachable);
    };

    auto reportedNow = [&] (bool reachable)
    {
        return testing_support::pumpUntil ([&]
                   {
                       return ! reports.isEmpty() && reports.getLast() == reachable;
                   })
               && status.isReachable() == reachable;
    };

    // A new namespace has no route at all.
    ASSERT_TRUE (reportedNow (false));

    ASSERT_TRUE (ScopedNetworkNamespace::ip ("link set lo up"));
    ASSERT_TRUE (ScopedNetworkNamespace::ip ("route add 198.51.100.0/24 dev lo"));
    EXPECT_TRUE (reportedNow (true));

    // Taking the link down takes its routes with it.
    ASSERT_TRUE (ScopedNetworkNamespace::ip ("link set lo down"));
    EXPECT_TRUE (reportedNow (false));

    ASSERT_TRUE (ScopedNetworkNamespace::ip ("link set lo up"));
    ASSERT_TRUE (ScopedNetworkNamespace::ip ("route add 198.51.100.0/24 dev lo"));
    EXPECT_TRUE (reportedNow (true));

    ASSERT_TRUE (ScopedNetworkNamespace::ip ("route del 198.51.100.0/24 dev lo"));
    EXPECT_TRUE (reportedNow (false));
}

TEST (NetworkStatus, AHostThatCannotBeWatchedStaysSilentAndReachable)
{
    bool called = false;
    {
        Quelm::NetworkStatus status ("");
        status.onChange = [&] (bool)
        {
            called = true;
        };
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        EXPECT_TRUE (status.isReachable());
    }
    EXPECT_FALSE (called);
}

} // namespace
