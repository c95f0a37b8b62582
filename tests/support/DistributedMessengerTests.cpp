/*
 * Checks how messengers deliver named posts to observers, within one process and across two.
 * Observers only count calls or set flags, and the tests pump messages until these change. Where
 * something must not arrive, a marker posted later shows that its turn has passed. The last test
 * starts this test program again as a helper: the helper reports that it is ready, is asked a
 * question, answers and exits.
 */
#include <gtest/gtest.h>

#include "support/DistributedMessenger.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestRunnerProcess.h"

using testing_support::pumpUntil;
using testing_support::ScopedTestRoot;
using testing_support::TestRunnerProcess;

namespace
{
juce::String uniqueName (const juce::String& what)
{
    // Every call makes a new name, so a name needed twice has to be kept in a variable. The random
    // part keeps test runs from hearing each other.
    return "com.quelm.test." + juce::Uuid().toString().substring (0, 12) + "." + what;
}
} // namespace

TEST (DistributedMessenger, DeliversOwnPostsOnTheMessageThread)
{
    ScopedTestRoot root;
    Quelm::DistributedMessenger messenger;
    const auto name = uniqueName ("new_content");

    int calls = 0;
    bool onMessageThread = false;
    messenger.addObserver (name, [&]
        {
            ++calls;
            onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        });
    messenger.addObserver (uniqueName ("other"), []
        {
            ADD_FAILURE() << "only the posted name is delivered";
        });

    messenger.post (name);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return calls == 1;
        }));
    EXPECT_TRUE (onMessageThread);
}

TEST (DistributedMessenger, PostTellsWhetherAnyoneElseCouldAnswer)
{
    // A question nobody else hears needs no waiting for its answer.
    ScopedTestRoot root;
    Quelm::DistributedMessenger asker;
    asker.addObserver (uniqueName ("answer"), [] {});

    // The asker has an observer of its own and still gets 0, so a messenger does not count itself.
    EXPECT_EQ (asker.post (uniqueName ("ask_is_running")), 0);

    {
        Quelm::DistributedMessenger plugin;
        plugin.addObserver (uniqueName ("ask_is_running"), [] {});
        // The two names differ, as uniqueName makes a new one each time, and 1 is expected all the
        // same: the count does not depend on what the other messenger observes.
        EXPECT_EQ (asker.post (uniqueName ("ask_is_running")), 1);
    }

    EXPECT_EQ (asker.post (uniqueName ("ask_is_running")), 0) << "a receiver that has gone takes nothing";
}

TEST (DistributedMessenger, SecondObserverOfANameIsRemovedFirst)
{
    ScopedTestRoot root;
    Quelm::DistributedMessenger messenger;
    const auto name = uniqueName ("ask_is_running");
    const auto marker = uniqueName ("marker");

    messenger.removeObserver (name); // never observed: nothing happens

    int first = 0, second = 0, markers = 0;
    messenger.addObserver (name, [&]
        {
            ++first;
        });
    // A second observer does not replace the first; one post calls both.
    messenger.addObserver (name, [&]
        {
            ++second;
        });
    messenger.addObserver (marker, [&]
        {
            ++markers;
        });

    messenger.post (name);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return first == 1 && second == 1;
        }));

    // Takes away the second observer, so the next post brings first to 2 and leaves second at 1.
    messenger.removeObserver (name);
    messenger.removeObserver (name); // the earlier one is no longer stored by name

    // Notifications arrive in order, so once the marker is in, so is the name.
    messenger.post (name);
    messenger.post (marker);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return markers == 1;
        }));
    EXPECT_EQ (first, 2);
    EXPECT_EQ (second, 1);
}

TEST (DistributedMessenger, NothingIsDeliveredAfterDestruction)
{
    ScopedTestRoot root;
    const auto name = uniqueName ("late");
    bool lateCall = false;

    auto messenger = std::make_unique<Quelm::DistributedMessenger>();
    messenger->addObserver (name, [&]
        {
            lateCall = true;
        });
    messenger->post (name);
    // Destroyed before any messages are pumped, while the post may still be waiting for delivery.
    messenger.reset();

    // Whatever the first messenger had queued runs before the second one's delivery.
    Quelm::DistributedMessenger second;
    const auto marker = uniqueName ("marker");
    bool markerSeen = false;
    second.addObserver (marker, [&]
        {
            markerSeen = true;
        });
    second.post (marker);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return markerSeen;
        }));
    EXPECT_FALSE (lateCall);
}

// The plug-in side of a running check, in a second process.
TEST (DistributedMessengerHelper, DISABLED_AnswersRunningQuestion)
{
    // The DISABLED_ prefix keeps this out of ordinary runs; the test below starts it by name and
    // passes the prefix both sides share.
    const auto prefix = testing_support::helperArgument ("ARDENO_HELPER_PREFIX");
    ASSERT_TRUE (prefix.isNotEmpty());

    Quelm::DistributedMessenger messenger;
    bool asked = false;
    // Observes before it reports ready, or the question could come while nobody listens.
    messenger.addObserver (prefix + ".ask_is_running", [&]
        {
            asked = true;
            // Posted in the same callback that sets the flag, so the answer is out before the wait
            // below can end the process.
            messenger.post (prefix + ".is_running_yes");
        });

    messenger.post (prefix + ".ready");
    ASSERT_TRUE (pumpUntil ([&]
        {
            return asked;
        },
        20000));
}

TEST (DistributedMessenger, ReachesObserversInAnotherProcess)
{
    ScopedTestRoot root;
    Quelm::DistributedMessenger messenger;
    const auto prefix = "com.quelm.test." + juce::Uuid().toString().substring (0, 12);

    bool ready = false, answered = false;
    // Both observers are in place before the helper starts, so its first message cannot be missed.
    messenger.addObserver (prefix + ".ready", [&]
        {
            ready = true;
        });
    messenger.addObserver (prefix + ".is_running_yes", [&]
        {
            answered = true;
        });

    // The helper gets the same root folder as this process, along with the name prefix.
    TestRunnerProcess plugin ("DistributedMessengerHelper.DISABLED_AnswersRunningQuestion",
        { { "QUELM_ROOT", root.get().getFullPathName().toStdString() },
            { "ARDENO_HELPER_PREFIX", prefix.toStdString() } });
    ASSERT_TRUE (plugin.isStarted());
    ASSERT_TRUE (pumpUntil ([&]
        {
            return ready;
        },
        20000));

    messenger.post (prefix + ".ask_is_running");
    ASSERT_TRUE (pumpUntil ([&]
        {
            return answered;
        }));
    // A failed assertion in the helper gives a non-zero exit code, so its own checks count here
    // too.
    EXPECT_EQ (plugin.waitForExit(), 0);
}
