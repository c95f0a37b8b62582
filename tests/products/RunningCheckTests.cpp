#include "tests/products/ProductTestSupport.h"

#include "support/DistributedMessenger.h"
#include "support/SystemQueries.h"
#include "tests/support/ScopedThread.h"
#include "tests/support/TestRunnerProcess.h"

#include <atomic>
#include <thread>

// The plug-in side of the running question is played in this process by a
// messenger of its own on the same bus: it answers "yes" whenever its family
// is asked, as a plug-in loaded in a host does.

namespace
{
using testing_support::pumpUntil;

const char* const answerName = "com.quelm.ardeno.is_running_yes";

// Where an answer is expected, each of the three waits is long enough for any
// machine: the wait ends with the answer. Questions nobody answers keep 50 ms.
constexpr int runningCheckAnswerWaitMs = 1000;

/** A running plug-in of one family. Lives on the message thread. */
class RunningPlugin
{
public:
    explicit RunningPlugin (const juce::String& familyInLowerCase)
    {
        messenger.addObserver ("com.quelm." + familyInLowerCase + ".ask_is_running", [this]
            {
                ++questions;
                messenger.post (answerName);
            });
    }

    Quelm::DistributedMessenger messenger;
    int questions = 0;
};

/** Asks on a thread of its own, as the installer job does, while the test pumps the message loop. */
bool askFromAnotherThread (ProductManager& manager, const juce::String& family)
{
    std::atomic<bool> done { false }, running { false };
    testing_support::ScopedThread asker ([&]
        {
            running = manager.isPluginRunning (family);
            done = true;
        });

    const bool finished = pumpUntil ([&]
        {
            return done.load();
        });
    asker.join();
    EXPECT_TRUE (finished);
    return running;
}
} // namespace

using PluginRunningCheck = product_tests::ManagerFixture;

TEST_F (PluginRunningCheck, NoAnswerMeansNotRunning)
{
    auto manager = makeManager();
    EXPECT_FALSE (askFromAnotherThread (*manager, "PELORIN"));
}

TEST_F (PluginRunningCheck, OnlyTheAskedFamilyAnswers)
{
    auto manager = makeManager();
    RunningPlugin pelorin ("pelorin");

    manager->setRunningAnswerWait (runningCheckAnswerWaitMs);
    EXPECT_TRUE (askFromAnotherThread (*manager, "PELORIN"));
    manager->setRunningAnswerWait (50);
    EXPECT_FALSE (askFromAnotherThread (*manager, "BRENMAR"));
    EXPECT_EQ (pelorin.questions, 1);

    // The first question's observer is gone and the next one hears its own answer.
    manager->setRunningAnswerWait (runningCheckAnswerWaitMs);
    EXPECT_TRUE (askFromAnotherThread (*manager, "Pelorin"));
}

// A running plug-in in a second process: answers its family's question once, then ends.
TEST (PluginRunningCheckHelper, DISABLED_AnswersAsARunningPlugin)
{
    const auto family = testing_support::helperArgument ("ARDENO_HELPER_FAMILY");
    const auto ready = testing_support::helperArgument ("ARDENO_HELPER_READY");
    ASSERT_TRUE (family.isNotEmpty() && ready.isNotEmpty());

    RunningPlugin plugin (family);
    plugin.messenger.post (ready);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return plugin.questions > 0;
        },
        20000));
}

TEST_F (PluginRunningCheck, APluginInAnotherProcessAnswers)
{
    auto manager = makeManager();

    Quelm::DistributedMessenger self;
    const auto ready = "com.quelm.test." + juce::Uuid().toString().substring (0, 12) + ".ready";
    bool pluginReady = false;
    self.addObserver (ready, [&]
        {
            pluginReady = true;
        });

    testing_support::TestRunnerProcess plugin ("PluginRunningCheckHelper.DISABLED_AnswersAsARunningPlugin",
        { { "QUELM_ROOT", root.get().getFullPathName().toStdString() },
            { "ARDENO_HELPER_FAMILY", "pelorin" },
            { "ARDENO_HELPER_READY", ready.toStdString() } });
    ASSERT_TRUE (plugin.isStarted());
    ASSERT_TRUE (pumpUntil ([&]
        {
            return pluginReady;
        },
        20000));

    manager->setRunningAnswerWait (runningCheckAnswerWaitMs);
    EXPECT_TRUE (askFromAnotherThread (*manager, "PELORIN"));
    EXPECT_EQ (plugin.waitForExit(), 0);
}

TEST_F (PluginRunningCheck, OverlappingQuestionsKeepTheirOwnAnswers)
{
    auto manager = makeManager();
    RunningPlugin pelorin ("pelorin");
    manager->setRunningAnswerWait (runningCheckAnswerWaitMs);

    std::atomic<int> done { 0 };
    std::atomic<bool> pelorinRunning { false }, brenmarRunning { true }, pelorinAgain { false };

    testing_support::ScopedThread first ([&]
        {
            pelorinRunning = manager->isPluginRunning ("PELORIN");
            ++done;
        });
    testing_support::ScopedThread second ([&]
        {
            brenmarRunning = manager->isPluginRunning ("BRENMAR");
            ++done;
        });
    testing_support::ScopedThread third ([&]
        {
            pelorinAgain = manager->isPluginRunning ("PELORIN");
            ++done;
        });

    const bool finished = pumpUntil ([&]
        {
            return done == 3;
        },
        30000);
    first.join();
    second.join();
    third.join();

    ASSERT_TRUE (finished);
    EXPECT_TRUE (pelorinRunning);
    EXPECT_FALSE (brenmarRunning);
    EXPECT_TRUE (pelorinAgain);
}

TEST_F (PluginRunningCheck, AsynchronousFormsAnswerOnTheMessageThread)
{
    auto manager = makeManager();
    RunningPlugin brenmar ("brenmar");
    manager->setRunningAnswerWait (runningCheckAnswerWaitMs);

    int answers = 0;
    bool running = false, onMessageThread = false;
    manager->isPluginRunning ("BRENMAR", [&] (bool isRunning)
        {
            ++answers;
            running = isRunning;
            onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        });

    ASSERT_TRUE (pumpUntil ([&]
        {
            return answers == 1;
        }));
    EXPECT_TRUE (running);
    EXPECT_TRUE (onMessageThread);

    // No family at all: one answer, empty and false.
    juce::StringArray anyAnswers;
    manager->isAnyPluginRunning ([&] (const juce::String& family, bool isRunning)
        {
            anyAnswers.add (family + ":" + (isRunning ? "yes" : "no"));
        });
    ASSERT_TRUE (pumpUntil ([&]
        {
            return anyAnswers.size() == 1;
        }));
    EXPECT_EQ (anyAnswers[0], ":no");

    // In list order, the first running family is named.
    manager->addFamily ("PELORIN", true);
    manager->addFamily ("BRENMAR", true);
    manager->addFamily ("ARCA", true);
    anyAnswers.clear();
    manager->isAnyPluginRunning ([&] (const juce::String& family, bool isRunning)
        {
            anyAnswers.add (family + ":" + (isRunning ? "yes" : "no"));
        });
    ASSERT_TRUE (pumpUntil ([&]
        {
            return anyAnswers.size() == 1;
        },
        30000));
    EXPECT_EQ (anyAnswers[0], "BRENMAR:yes");

    // Nothing more arrives for either question.
    pumpUntil ([]
        {
            return false;
        },
        300);
    EXPECT_EQ (anyAnswers.size(), 1);
    EXPECT_EQ (answers, 1);
}

TEST_F (PluginRunningCheck, AnswerForADestroyedManagerIsDropped)
{
    auto manager = makeManager();
    int answers = 0;
    manager->isPluginRunning ("PELORIN", [&] (bool)
        {
            ++answers;
        });
    manager.reset();

    pumpUntil ([]
        {
            return false;
        },
        400);
    EXPECT_EQ (answers, 0);
}

TEST (OSVersion, RunningVersionCountsAsAtLeastItself)
{
    const auto running = Quelm::getMacOSVersion();
    EXPECT_TRUE (isOSVersionAtLeast (running));
    EXPECT_TRUE (isOSVersionAtLeast ("1"));

    if (running.isNotEmpty())
    {
        EXPECT_FALSE (isOSVersionAtLeast (running + ".1"));
    }
}
