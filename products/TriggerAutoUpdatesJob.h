#pragma once

#include "products/ProductManager.h"

/** Starts the automatic updates on the message thread once every job queued
    on pool A before it (verifications, first-run passes) has run. */
class ProductManager::TriggerAutoUpdatesJob : public juce::ThreadPoolJob
{
public:
    explicit TriggerAutoUpdatesJob (ProductManager& manager);
    ~TriggerAutoUpdatesJob() override;

    JobStatus runJob() override;

private:
    juce::WeakReference<ProductManager> manager; // made on the message thread, with the job

    JUCE_DECLARE_NON_COPYABLE (TriggerAutoUpdatesJob)
};
