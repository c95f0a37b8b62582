#include "products/TriggerAutoUpdatesJob.h"

ProductManager::TriggerAutoUpdatesJob::TriggerAutoUpdatesJob (ProductManager& managerToUse)
    : juce::ThreadPoolJob ("TriggerAutoUpdatesJob"),
      manager (&managerToUse)
{
}

ProductManager::TriggerAutoUpdatesJob::~TriggerAutoUpdatesJob()
{
    // The manager deletes its jobs before it goes.
    if (auto* m = manager.get())
        m->poolJobEnded();
}

juce::ThreadPoolJob::JobStatus ProductManager::TriggerAutoUpdatesJob::runJob()
{
    juce::MessageManager::callAsync ([weak = manager]
        {
            if (auto* m = weak.get())
                m->runAutoUpdates();
        });

    return jobHasFinished;
}
