#include "products/FirstRunJob.h"

#include "products/VerifyJob.h"
#include "support/Logging.h"

#include <vector>

namespace
{
constexpr int statusIntervalMs = 250;
}

//==============================================================================
/** Sends the average check progress of the selected products every 250 ms.

    Started and stopped on the message thread, where its callbacks run, and
    kept alive by the calls posted there: no callback can reach a job that
    has already been deleted.
*/
class ProductManager::FirstRunJob::ProgressReporter : private juce::Timer
{
public:
    ProgressReporter (juce::WeakReference<ProductManager> managerToUse, std::vector<int> idsToWatch)
        : manager (std::move (managerToUse)),
          ids (std::move (idsToWatch))
    {
    }

    ~ProgressReporter() override { stopTimer(); }

    static void start (const std::shared_ptr<ProgressReporter>& reporter)
    {
        juce::MessageManager::callAsync ([reporter]
            {
                if (! reporter->stopped)
                    reporter->startTimer (statusIntervalMs);
            });
    }

    /** No status is sent once this has returned. */
    static void stop (const std::shared_ptr<ProgressReporter>& reporter)
    {
        {
            const juce::ScopedLock sl (reporter->sendLock);
            reporter->stopped = true;
        }

        juce::MessageManager::callAsync ([reporter]
            {
                reporter->stopTimer();
            });
    }

private:
    void timerCallback() override
    {
        // Held while sending, so that no status can follow the end message.
        const juce::ScopedLock sl (sendLock);
        auto* m = manager.get();

        if (m == nullptr || stopped)
            return;

        double sum = 0.0;

        for (auto id : ids)
            if (m->hasProduct (id))
                sum += m->getProduct (id).progress.actionProgress.load();

        m->sendActionMessage ("firstrun:status:" + juce::String (ids.empty() ? 0.0 : sum / (double) ids.size()));
    }

    juce::WeakReference<ProductManager> manager;
    const std::vector<int> ids;
    juce::CriticalSection sendLock;
    std::atomic<bool> stopped { false };
};

//==============================================================================
ProductManager::FirstRunJob::FirstRunJob (ProductManager* managerToUse, const juce::String& familyToCheck)
    : juce::ThreadPoolJob ("FirstRunJob"),
      manager (managerToUse),
      weakManager (managerToUse),
      family (familyToCheck)
{
}

ProductManager::FirstRunJob::~FirstRunJob()
{
    // Also for a job that the pool dropped before it ran: every first-run job
    // ends its task. Posted, because the pool may be deleting it inside
    // stopAll() or the manager's destructor, where no new decision belongs.
    juce::MessageManager::callAsync ([weak = weakManager]
        {
            if (auto* m = weak.get())
                m->endFirstRunJobTask();
        });
}

juce::ThreadPoolJob::JobStatus ProductManager::FirstRunJob::runJob()
{
    // The products' lists and states come with their data; checked before
    // it has arrived, a product would look unavailable. The decision queues
    // this family again once the data is in.
    if (manager->firstRun.isProductDataPending())
        return jobHasFinished;

    Quelm::Logging::logMessage ("First run of " + family + ": checking its installed products in depth",
        Quelm::LogLevel::info);

    std::vector<int> selected;

    // The family list holds display names ("Pelorin"), FAMILY the list's key ("PELORIN").
    for (auto& [id, product] : manager->products)
        if (product.state.load() == ProductState::updateAvailable && product.data.isOfFamily (family))
            selected.push_back (id);

    if (! selected.empty())
    {
        auto reporter = std::make_shared<ProgressReporter> (weakManager, selected);
        ProgressReporter::start (reporter);
        manager->sendActionMessage ("firstrun:start");

        for (auto id : selected)
        {
            if (shouldExit())
                break;

            Quelm::Logging::logMessage ("First run verify of: " + manager->getProduct (id).data.DISPLAY_NAME,
                Quelm::LogLevel::info);

            // Shows "verifying" and settles the state, without a queue entry or repairs.
            VerifyJob verification (manager, id, true, false, false);
            verification.runJob();
        }

        ProgressReporter::stop (reporter);
        manager->sendActionMessage ("firstrun:end");
    }

    // A stopped pass leaves the flag unset, so that it runs again.
    if (! shouldExit())
        manager->setDeepVerified (family);

    return jobHasFinished;
}
