#include "tests/products/ProductTestSupport.h"
#include "tests/support/LogCapture.h"

#include "support/Crc32c.h"

#include <pwd.h>
#include <unistd.h>

using namespace testing_support;
using product_tests::makeData;

namespace
{
/** JUCE takes an application object only in a program that says it makes
    one; the test program says so while its object lives. */
struct StandaloneProgram
{
    StandaloneProgram()
    {
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
        {
            return nullptr;
        };
    }

    ~StandaloneProgram() { juce::JUCEApplicationBase::createInstance = nullptr; }
};

/** The application object's quit question, as the quit job asks it. */
struct QuitCountingApplication : StandaloneProgram,
                                 juce::JUCEApplicationBase
{
    const juce::String getApplicationName() override { return "test"; }
    const juce::String getApplicationVersion() override { return "0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String&) override { }
    void shutdown() override { }
    void anotherInstanceStarted (const juce::String&) override { }
    void suspended() override { }
    void resumed() override { }
    void unhandledException (const std::exception*, const juce::String&, int) override { }

    void systemRequestedQuit() override { quitAsked = juce::Time::getMillisecondCounterHiRes(); }

    double quitAsked = 0.0;
};

/** Holds pool A until released. */
struct BlockingJob : juce::ThreadPoolJob
{
    BlockingJob() : juce::ThreadPoolJob ("BlockingJob") { }

    JobStatus runJob() override
    {
        started.signal();

        while (! release.wait (5))
            if (shouldExit())
                break;

        return jobHasFinished;
    }

    juce::WaitableEvent started, release;
};

struct ActionRecorder : juce::ActionListener
{
    void actionListenerCallback (const juce::String& message) override { messages.add (message); }

    int indexOf (const juce::String& message) const { return messages.indexOf (message); }

    juce::StringArray messages;
};

class FirstRun : public product_tests::ManagerFixture
{
protected:
    FirstRun()
    {
        // Downloads that the automatic updates start find no server.
        platform::PortSettings::setContentServerUrl ("https://127.0.0.1:9");

        for (auto family : { "Pelorin", "Brenmar" })
        {
            Quelm::JsonFile familySettings (ProductManager::getFamilySettingsFile (family));
            familySettings.set ("/library_folder", library (family).getFullPathName());
            EXPECT_TRUE (familySettings.save());
            library (family).createDirectory();
        }

        manager->addActionListener (&actions);
    }

    ~FirstRun() override
    {
        manager->removeActionListener (&actions);
        manager.reset();
        platform::PortSettings::setContentServerUrl (previousServer);
    }

    juce::File library (const juce::String& family) const { return root.get().getChildFile (family + " library"); }

    /** A product in state updateAvailable with one listed preset, on disk
        with the listed size and time and, unless broken, the listed bytes. */
    void addProduct (int id, const juce::String& family, const juce::String& name, bool broken, bool inDevelopment = false)
    {
        auto data = makeData (id, family.toUpperCase(), "exp", name);
        data.inDevelopment = inDevelopment;
        add (*manager, std::move (data));

        const auto relative = "Presets/" + juce::String (id) + ".fxp";
        const juce::String listed ("preset " + juce::String (id));
        const auto time = juce::Time (2024, 4, 2, 9, 0, 0, 0, false);
        const auto file = library (family).getChildFile (relative);
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (file.replaceWithText (broken ? listed.toUpperCase() : listed));
        EXPECT_TRUE (file.setLastModificationTime (time));

        auto list = std::make_shared<product::FileList>();
        list->addFile ("$" + family.toLowerCase() + "$/" + relative, listed.length(),
            Quelm::crc32c (listed.toRawUTF8(), (int) listed.getNumBytesAsUTF8()), time);
        list->totalLength = listed.length();

        auto& product = manager->getProduct (id);
        product.replaceFileList (list);
        product.state = ProductState::updateAvailable;
    }

    void setVerified (const juce::String& family)
    {
        Quelm::JsonFile familySettings (ProductManager::getFamilySettingsFile (family));
        familySettings.set ("/deep_verified", true);
        ASSERT_TRUE (familySettings.save());
    }

    static bool isVerifiedInFile (const juce::String& family)
    {
        return Quelm::JsonFile (ProductManager::getFamilySettingsFile (family)).get<bool> ("/deep_verified", false);
    }

    const juce::String previousServer = platform::PortSettings::getContentServerUrl();
    std::unique_ptr<ProductManager> manager = makeManager();
    ActionRecorder actions;
};
} // namespace

//==============================================================================
TEST_F (FirstRun, UnverifiedFamiliesAreCheckedInDepthBeforeTheAutomaticUpdatesByName)
{
    manager->addFamily ("Pelorin", true);
    manager->addFamily ("Brenmar", true);
    setVerified ("Brenmar");

    addProduct (1, "Pelorin", "Pack 10", true);
    addProduct (2, "Pelorin", "pack 2", true);
    addProduct (5, "Pelorin", "Pack 5", false); // whole after all
    addProduct (3, "Brenmar", "Pack 1", false); // its family was checked before
    addProduct (4, "Brenmar", "Pack 0", false, true);

    LogCapture log;
    manager->setAutoUpdate (true);
    manager->startFirstRunOrAutoUpdates();

    ASSERT_TRUE (pumpUntil ([&]
        {
            return actions.messages.contains ("flash:download:2");
        },
        60000))
        << actions.messages.joinIntoString ("\n");

    // One pass, with progress, for the family that needed it.
    const auto start = actions.indexOf ("firstrun:start");
    const auto end = actions.indexOf ("firstrun:end");
    ASSERT_GE (start, 0);
    ASSERT_GT (end, start);
    EXPECT_EQ (actions.messages.indexOf ("firstrun:start", false, start + 1), -1);

    int statusMessages = 0;
    for (int i = start + 1; i < end; ++i)
    {
        const auto& message = actions.messages[i];
        if (! message.startsWith ("firstrun:status:"))
            continue;

        ++statusMessages;
        const auto fraction = message.fromLastOccurrenceOf (":", false, false).getDoubleValue();
        EXPECT_TRUE (fraction >= 0.0 && fraction <= 1.0) << message;
    }
    EXPECT_GT (statusMessages, 0);
    for (int i = end; i < actions.messages.size(); ++i)
        EXPECT_FALSE (actions.messages[i].startsWith ("firstrun:status:")) << "after the end";

    for (auto name : { "Pack 10", "pack 2", "Pack 5" })
        EXPECT_EQ (log.count ("First run verify of: " + juce::String (name), Quelm::LogLevel::info), 1) << name;
    EXPECT_FALSE (log.lines().contains ("First run verify of: Pack 1"));
    EXPECT_TRUE (isVerifiedInFile ("Pelorin"));
    EXPECT_EQ (manager->getProduct (5).state.load(), ProductState::installed);

    // Then the downloads, by name, without the product in development.
    ASSERT_TRUE (pumpUntil ([&]
        {
            return actions.messages.contains ("flash:download:1");
        },
        60000));
    EXPECT_LT (actions.indexOf ("flash:download:3"), actions.indexOf ("flash:download:2"));
    EXPECT_LT (actions.indexOf ("flash:download:2"), actions.indexOf ("flash:download:1"));
    EXPECT_GT (actions.indexOf ("flash:download:3"), end);
    EXPECT_EQ (log.count ("Auto updating: ", Quelm::LogLevel::warning), 3);
    EXPECT_FALSE (actions.messages.contains ("flash:download:4"));
    EXPECT_FALSE (actions.messages.contains ("flash:download:5"));
}

TEST_F (FirstRun, PendingWorkHoldsTheDecisionBackAndADroppedPassComesBack)
{
    manager->addFamily ("Pelorin", true);
    addProduct (1, "Pelorin", "Pack 1", true);
    manager->setAutoUpdate (true);

    // Product data on its way: nothing is decided until it has arrived.
    manager->beginPendingTask();
    manager->startFirstRunOrAutoUpdates();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_TRUE (actions.messages.isEmpty()) << actions.messages.joinIntoString ("\n");

    // The pass waits behind other work and is dropped by a stop.
    auto* blocker = new BlockingJob();
    ProductManagerTestAccess::addPoolAJob (*manager, blocker);
    manager->endPendingTask();
    manager->startFirstRunOrAutoUpdates();
    manager->stopAll();
    EXPECT_FALSE (isVerifiedInFile ("Pelorin"));
    EXPECT_TRUE (actions.messages.isEmpty());

    // It still ended its task, so the family's pass comes back by itself,
    // and the automatic update follows it.
    ASSERT_TRUE (pumpUntil ([&]
        {
            return actions.messages.contains ("flash:download:1");
        },
        30000))
        << actions.messages.joinIntoString ("\n");
    EXPECT_LT (actions.indexOf ("firstrun:end"), actions.indexOf ("flash:download:1"));
    EXPECT_TRUE (isVerifiedInFile ("Pelorin"));

    // With automatic updates off, a decision queues nothing.
    ASSERT_TRUE (pumpUntil ([&]
        {
            return actions.messages.contains ("flash:failed:1"); // no server for it
        }));
    manager->stopAll();
    manager->setAutoUpdate (false);
    actions.messages.clear();
    manager->startFirstRunOrAutoUpdates();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    for (auto& message : actions.messages)
        EXPECT_FALSE (message.startsWith ("firstrun:") || message.startsWith ("flash:download:")) << message;
}

TEST_F (FirstRun, TheQuitJobAsksAfterTheJobsQueuedBeforeIt)
{
    QuitCountingApplication application;

    auto* blocker = new BlockingJob();
    ProductManagerTestAccess::addPoolAJob (*manager, blocker);
    ASSERT_TRUE (blocker->started.wait (10000));

    manager->queueQuit();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (application.quitAsked, 0.0);

    const auto released = juce::Time::getMillisecondCounterHiRes();
    blocker->release.signal();
    ASSERT_TRUE (pumpUntil ([&]
        {
            return application.quitAsked > 0.0;
        }));
    // Only after the job before it ended (JUCE's timer may fire its short
    // delay a little early, so its length is not checked here).
    EXPECT_GT (application.quitAsked, released);
}

// Where a family's shared settings are another user's, the flag is this
// user's own, kept beside its library choice; own settings that cannot be
// saved are noted once, as information, and never as an error.
TEST_F (FirstRun, TheFlagOfAFamilyWhoseSettingsAreAnotherUsersIsKeptInTheUsersOwnSettings)
{
    const auto* other = ::getpwnam ("nobody");
    if (::geteuid() != 0 || other == nullptr)
        GTEST_SKIP() << "needs root and the user nobody, to give the shared settings to another user";

    for (auto family : { "Pelorin", "Brenmar" })
    {
        setVerified (family);
        ASSERT_EQ (::chown (ProductManager::getFamilySettingsFile (family).getFullPathName().toRawUTF8(), other->pw_uid, other->pw_gid), 0);
    }

    const auto shared = ProductManager::getFamilySettingsFile ("Pelorin").loadFileAsString();
    testing_support::LogCapture log;

    // The other user's flag tells nothing of this user's library.
    EXPECT_FALSE (manager->isDeepVerified ("Pelorin"));
    manager->setDeepVerified ("Pelorin");
    EXPECT_TRUE (manager->isDeepVerified ("Pelorin"));
    EXPECT_FALSE (manager->isDeepVerified ("Brenmar"));
    EXPECT_TRUE (Quelm::JsonFile (settings.getFile()).get<bool> ("/deep_verified/pelorin", false)) << settings.getFile().loadFileAsString();
    EXPECT_FALSE (Quelm::JsonFile (settings.getFile()).get<bool> ("/deep_verified/brenmar", false));
    EXPECT_EQ (ProductManager::getFamilySettingsFile ("Pelorin").loadFileAsString(), shared);

    // Own settings that cannot be saved: a file stands where their folder goes.
    const auto blocker = root.get().getChildFile ("not a folder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    settings.setFile (blocker.getChildFile ("settings.json"));

    for (auto family : { "Pelorin", "Brenmar", "Brenmar" })
        manager->setDeepVerified (family);

    EXPECT_TRUE (manager->isDeepVerified ("Brenmar"));
    EXPECT_EQ (log.count ("cannot be saved", Quelm::LogLevel::info), 1) << log.lines().joinIntoString ("\n");
    EXPECT_EQ (log.count ("", Quelm::LogLevel::error), 0) << log.lines().joinIntoString ("\n");
}
