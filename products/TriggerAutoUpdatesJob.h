#pragma once

#include "products/CheckingPoolJob.h"

/** Starts the automatic updates on the message thread once every job queued
    on pool A before it (verifications, first-run passes) has run. */
class ProductManager::TriggerAutoUpdatesJob : public CheckingPoolJob
{
public:
    explicit TriggerAutoUpdatesJob (ProductManager& manager);

    JobStatus runJob() override;

private:
    juce::WeakReference<ProductManager> manager; // made on the message thread, with the job

    JUCE_DECLARE_NON_COPYABLE (TriggerAutoUpdatesJob)
};
