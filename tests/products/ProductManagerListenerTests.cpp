/*
 * Exercises how ProductManager reports events to its listeners and how its work comes to an end,
 * using a recorder that turns each callback into a line of text. Events raised on a second thread
 * have to wait for the message loop, so the tests join that thread first, pump messages afterwards
 * and then compare the whole recorded list, which checks content, order and count at once. Later
 * tests block or feed the manager's pool and wait for the event that tells of the end of the
 * checks. A listener is removed before it goes out of scope, except where the manager is destroyed
 * first.
 */
#include "tests/products/ProductTestSupport.h"
#include "tests/support/ScopedThread.h"

#include "products/CleanupPelorinContentJob.h"
#include "products/DeleteProductJob.h"
#include "products/MoveContentFolderJob.h"
#include "products/QuitJob.h"
#include "products/RenameFilesJob.h"
#include "products/VerifyContentFolderJob.h"

#include <thread>

namespace
{
using product_tests::makeData;
using testing_support::pumpUntil;

/** Records every callback and whether it came on the message thread. */
struct RecordingListener : ProductManager::Listener
{
    void stateUpdated (int id) override { record ("state " + juce::String (id)); }
    void fileListUpdated (int id) override { record ("files " + juce::String (id)); }
    void progressUpdated (int id) override { record ("progress " + juce::String (id)); }
    void queueSizeChanged (int size) override { record ("queue " + juce::String (size)); }
    void errorOccurred (const juce::String& m) override { record ("error " + m); }
    void productsChanged() override { record ("products"); }
    void checksFinished() override { record ("checks finished"); }

    void taskStateChanged (ProductManager::Task task, ProductManager::State state, float progress) override
    {
        // The enums are written as their numbers, so moveContentFolder at state progress with 0.5f
        // becomes "task 0 1 0.5".
        record ("task " + juce::String ((int) task) + " " + juce::String ((int) state) + " " + juce::String (progress));
    }

    void record (const juce::String& text)
    {
        calls.add (text);
        // Once one callback comes on another thread the flag stays false, so a single check at the
        // end of a test covers the whole run.
        allOnMessageThread = allOnMessageThread && juce::MessageManager::existsAndIsCurrentThread();
    }

    juce::StringArray calls;
    bool allOnMessageThread = true;
};

/** Runs the function on a thread of its own and waits for it. */
void onOtherThread (std::function<void()> function)
{
    // The caller blocks in join, and as the caller is the message thread here, nothing the
    // function posts can be delivered until this has returned.
    testing_support::ScopedThread thread (std::move (function));
    thread.join();
}

/** Lets everything already posted be delivered. */
void drainMessages()
{
    // The condition never holds, so the pump runs for its full limit of 100; that makes it fit for
    // showing that something does not arrive.
    pumpUntil ([]
        {
            return false;
        },
        100);
}
} // namespace

using ProductManagerListeners = product_tests::ManagerFixture;

TEST_F (ProductManagerListeners, SendersFromAJobThreadArriveOnTheMessageThreadInOrder)
{
    auto manager = makeManager();
    add (*manager, makeData (4, "F", "exp", "Four"));

    RecordingListener listener;
    manager->addListener (&listener);

    onOtherThread ([&]
        {
            manager->sendStateUpdate (4);
            manager->sendFileListUpdated (4);
            manager->sendQueueSizeChange (2);
            manager->sendError ("Disk full");
            manager->sendTaskState (ProductManager::Task::moveContentFolder, ProductManager::State::progress, 0.5f);
        });

    // Nothing is delivered before the message loop runs.
    EXPECT_TRUE (listener.calls.isEmpty());

    ASSERT_TRUE (pumpUntil ([&]
        {
            return listener.calls.size() == 5;
        }));
    EXPECT_EQ (listener.calls, juce::StringArray ({ "state 4", "files 4", "queue 2", "error Disk full", "task 0 1 0.5" }));
    EXPECT_TRUE (listener.allOnMessageThread);

    // The listener is declared after the manager and dies before it, and the manager's destructor
    // still reports an emptied queue, so a listener left registered would be called after its end.
    manager->removeListener (&listener);
}

TEST_F (ProductManagerListeners, OnTheMessageThreadTheListenersAreCalledAtOnce)
{
    auto manager = makeManager();
    RecordingListener listener;
    manager->addListener (&listener);
    manager->addListener (&listener); // registered once only
    // A null pointer must add nothing that the sends below would try to call.
    manager->addListener (nullptr);

    manager->sendStateUpdate (1);
    manager->sendProgress (1);
    // No messages are pumped in between, so both calls must have been made inside the senders; a
    // double registration would show here as four entries.
    EXPECT_EQ (listener.calls, juce::StringArray ({ "state 1", "progress 1" }));

    manager->removeListener (&listener);
    manager->sendStateUpdate (1);
    EXPECT_EQ (listener.calls.size(), 2);
}

TEST_F (ProductManagerListeners, NothingPostedReachesADestroyedManager)
{
    auto manager = makeManager();
    add (*manager, makeData (4, "F", "exp", "Four"));

    RecordingListener listener;
    manager->addListener (&listener);
    std::atomic<bool> changed { false };

    onOtherThread ([&]
        {
            manager->sendError ("too late");
            manager->sendStateUpdate (4);
            manager->updateProduct (4, [&] (product::Instance&)
                {
                    changed = true;
                });
        });

    // Destroys the manager with three deliveries still pending and the listener still registered,
    // so that a stray delivery would be recorded or would set the flag while the messages drain.
    manager.reset();
    drainMessages();

    // Only what the destructor itself says (the emptied queue) arrives.
    EXPECT_EQ (listener.calls, juce::StringArray ({ "queue 0" }));
    EXPECT_FALSE (changed.load());
}

TEST_F (ProductManagerListeners, ProgressFromOtherThreadsIsCoalescedInAscendingOrder)
{
    auto manager = makeManager();
    RecordingListener listener;
    manager->addListener (&listener);

    // Product 7 is posted three times and then 3 once, all before the loop runs; the repeats fold
    // into one call and the ids come out sorted, so four sends give 3, then 7.
    onOtherThread ([&]
        {
            manager->sendProgress (7);
            manager->sendProgress (7);
            manager->sendProgress (7);
            manager->sendProgress (3);
        });

    // Waits for at least two rather than exactly two, and then drains, so that an uncoalesced
    // extra call would still be caught by the comparison.
    ASSERT_TRUE (pumpUntil ([&]
        {
            return listener.calls.size() >= 2;
        }));
    drainMessages();

    EXPECT_EQ (listener.calls, juce::StringArray ({ "progress 3", "progress 7" }));
    EXPECT_TRUE (listener.allOnMessageThread);

    manager->removeListener (&listener);
}

TEST_F (ProductManagerListeners, UpdateProductChangesOnTheMessageThreadThenTellsTheListeners)
{
    auto manager = makeManager();
    add (*manager, makeData (4, "F", "exp", "Four"));

    RecordingListener listener;
    manager->addListener (&listener);
    std::atomic<bool> changedOnMessageThread { false };

    onOtherThread ([&]
        {
            manager->updateProduct (4, [&] (product::Instance& product)
                {
                    changedOnMessageThread = juce::MessageManager::existsAndIsCurrentThread();
                    product.verifiedAgainst = "stamp";
                    product.state = ProductState::installed;
                });
        });

    ASSERT_TRUE (pumpUntil ([&]
        {
            return listener.calls.size() == 1;
        }));
    EXPECT_TRUE (changedOnMessageThread.load());
    EXPECT_EQ (manager->getProduct (4).verifiedAgainst, "stamp");
    EXPECT_EQ (listener.calls, juce::StringArray ({ "state 4" }));

    manager->removeListener (&listener);
}

TEST_F (ProductManagerListeners, UpdateProductIgnoresAnIdOutsideTheCatalogue)
{
    auto manager = makeManager();
    RecordingListener listener;
    manager->addListener (&listener);
    int changes = 0;

    // An unknown id is tried on both routes, 99 directly on the message thread and 98 from another
    // thread, and neither may run the change or notify a listener.
    manager->updateProduct (99, [&] (product::Instance&)
        {
            ++changes;
        });
    onOtherThread ([&]
        {
            manager->updateProduct (98, [&] (product::Instance&)
                {
                    ++changes;
                });
        });
    drainMessages();

    EXPECT_EQ (changes, 0);
    EXPECT_TRUE (listener.calls.isEmpty());

    manager->removeListener (&listener);
}

//==============================================================================
TEST (DownloadsCompleteText, NamesTheFirstTwoAndCountsTheRest)
{
    // Two names are spelled out at most and the rest become a number: five names give 5 - 2 = 3
    // others, and three names give the singular "1 other". No name gives an empty text.
    const std::pair<juce::StringArray, juce::String> cases[] = {
        { {}, "" },
        { { "A" }, "A has completed downloading." },
        { { "A", "B" }, "A and B have completed downloading." },
        { { "A", "B", "C" }, "A, B and 1 other have completed downloading." },
        { { "A", "B", "C", "D", "E" }, "A, B and 3 others have completed downloading." },
    };

    for (auto& [names, expected] : cases)
        EXPECT_EQ (ProductManager::getDownloadsCompleteText (names), expected);
}

TEST_F (ProductManagerListeners, AnEmptiedQueueStartsANewBatch)
{
    auto manager = makeManager();
    manager->setNotifications (false);
    add (*manager, makeData (1, "F", "exp", "One"));

    auto& names = ProductManagerTestAccess::finishedNames (*manager);

    // Without finished downloads the batch stays.
    manager->notifyDownloadsComplete();
    EXPECT_EQ (ProductManagerTestAccess::batchNumber (*manager), 1);

    // While downloads are queued, names accumulate.
    names.addArray ({ "A", "B" });
    ProductManagerTestAccess::addQueueEntry (*manager, manager->getProduct (1), false);
    manager->notifyDownloadsComplete();
    EXPECT_EQ (names.size(), 2);
    EXPECT_EQ (ProductManagerTestAccess::batchNumber (*manager), 1);

    // Once the queue is empty, the asynchronous notice clears them and counts a batch.
    manager->stopAll();
    // Added again because stopAll has cleared the finished names along with the queue; with an
    // empty list the notice would not count a batch.
    names.addArray ({ "A", "B" });
    // Only schedules the notice; the names are cleared when the message loop runs it, hence the
    // pump, and the batch number goes from 1 to 2.
    manager->triggerAsyncUpdate();
    ASSERT_TRUE (pumpUntil ([&]
        {
            return names.isEmpty();
        }));
    EXPECT_EQ (ProductManagerTestAccess::batchNumber (*manager), 2);
}

TEST_F (ProductManagerListeners, TheEndOfTheChecksIsHeardOnceTheLastCheckHasLeftThePool)
{
    auto manager = makeManager();
    add (*manager, makeData (1, "F", "exp", "One"));
    add (*manager, makeData (2, "F", "exp", "Two"));
    manager->addFamily ("F", false); // no content folder to look for first

    // A check's job sends its last state while it still counts as checking:
    // the end must come as an event of its own, not be found by looking again.
    struct CheckingListener : RecordingListener
    {
        void checksFinished() override
        {
            record ("checks finished");
            stillChecking = stillChecking || manager->isCheckingProducts();
        }

        ProductManager* manager = nullptr;
        bool stillChecking = false;
    } listener;

    listener.manager = manager.get();
    manager->addListener (&listener);

    auto release = std::make_shared<juce::WaitableEvent>();
    // Goes into the pool ahead of the two checks and holds them back until the event is signalled;
    // the event is shared because test and blocker both use it.
    ProductManagerTestAccess::addToPoolA (*manager, new product_tests::PoolBlocker (release));
    manager->verifyProduct (1, false, false);
    manager->verifyProduct (2, false, false);
    ASSERT_TRUE (manager->isCheckingProducts());

    drainMessages();
    EXPECT_FALSE (listener.calls.contains ("checks finished")) << "heard while the checks wait in the pool";

    release->signal();
    ASSERT_TRUE (pumpUntil ([&]
        {
            return listener.calls.contains ("checks finished");
        }));
    // Gives a state sent after the end the chance to arrive, which would then stand last in the
    // list and fail the check below.
    drainMessages();

    EXPECT_FALSE (listener.stillChecking);
    EXPECT_FALSE (manager->isCheckingProducts());
    // The last word is the end, after every state the checks sent.
    EXPECT_EQ (listener.calls[listener.calls.size() - 1], "checks finished") << listener.calls.joinIntoString (", ");
    EXPECT_TRUE (listener.calls.contains ("state 1") && listener.calls.contains ("state 2"));
    EXPECT_TRUE (listener.allOnMessageThread);

    manager->removeListener (&listener);
}

TEST_F (ProductManagerListeners, TheEndOfTheChecksIsHeardWhateverKindTheLastJobOfThePoolIs)
{
    auto manager = makeManager();
    manager->unattended = true; // as the unattended install waits for the end: nothing asks for rights

    // The move is refused (the library is already there) and ends at once.
    const auto library = root.get().getChildFile ("F Library");
    ASSERT_TRUE (library.createDirectory());
    Quelm::JsonFile familySettings (ProductManager::getFamilySettingsFile ("F"));
    familySettings.set ("/library_folder", library.getFullPathName());
    ASSERT_TRUE (familySettings.save());

    // Counts only an end heard with nothing left in the pool.
    struct ChecksOverListener : ProductManager::Listener
    {
        void checksFinished() override
        {
            if (! manager->isCheckingProducts())
                ++heard;
        }

        ProductManager* manager = nullptr;
        int heard = 0;
    } listener;

    listener.manager = manager.get();
    manager->addListener (&listener);

    struct ChecksOverJobCase
    {
        const char* what;
        // A factory rather than a finished job, so that each job is built only when its turn in
        // the loop comes, after the earlier ones have left the pool.
        std::function<juce::ThreadPoolJob*()> make;
    };

    auto& m = *manager;
    const ChecksOverJobCase cases[] = {
        { "rename", [&]
            {
                return new ProductManager::RenameFilesJob (m, {});
            } },
        { "clean-up", [&]
            {
                return new ProductManager::CleanupPelorinContentJob (m, library.getFullPathName() + "/Presets/");
            } },
        { "delete", [&]
            {
                // No product has been added to this manager, so 404 names none in its catalogue.
                return new ProductManager::DeleteProductJob (&m, 404);
            } },
        { "move", [&]
            {
                return new ProductManager::MoveContentFolderJob (m, "F", library, root.get());
            } },
        { "folder check", [&]
            {
                return new ProductManager::VerifyContentFolderJob (m, {}, {});
            } },
        { "quit", [&]
            {
                return new ProductManager::QuitJob (m);
            } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The order matters: a late end event of the job before must be delivered before the count
        // goes back to zero, or it would pass for the end of this job.
        drainMessages();
        ASSERT_FALSE (manager->isCheckingProducts());
        listener.heard = 0;

        ProductManagerTestAccess::addToPoolA (*manager, c.make());

        // What the unattended install waits for instead of its back-stop.
        EXPECT_TRUE (pumpUntil ([&]
            {
                return listener.heard > 0;
            }));
    }

    drainMessages();
    manager->removeListener (&listener);
}
