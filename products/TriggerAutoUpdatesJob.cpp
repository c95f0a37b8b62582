/*
 * Posts runAutoUpdates to the message thread and finishes without waiting for it.
 */
#include "products/TriggerAutoUpdatesJob.h"

ProductManager::TriggerAutoUpdatesJob::TriggerAutoUpdatesJob (ProductManager& managerToUse)
    : CheckingPoolJob ("TriggerAutoUpdatesJob", managerToUse),
      manager (&managerToUse)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::TriggerAutoUpdatesJob::runJob()
{
    // The lambda holds its own weak reference, as the job may be gone by then.
    juce::MessageManager::callAsync ([weak = manager]
        {
            if (auto* m = weak.get())
                m->runAutoUpdates();
        });

    return jobHasFinished;
}
