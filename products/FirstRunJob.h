#pragma once

#include "products/ProductManager.h"

#include <memory>

/** The first deep verification of a family's existing content on this
    machine, on pool A: every product of the family that has an update
    available is checked in depth, with progress for a modal display
    ("firstrun:start", "firstrun:status:" + fraction, "firstrun:end"), and the
    family is then marked as verified.

    Counts as one pending task of the manager from the moment it is queued
    until it is destroyed, whether it ran or not.
*/
class ProductManager::FirstRunJob : public juce::ThreadPoolJob
{
public:
    /** The caller has begun the job's pending task (ProductManager::queueFirstRunJob); message thread. */
    FirstRunJob (ProductManager* manager, const juce::String& family);

    /** Ends the pending task. */
    ~FirstRunJob() override;

    JobStatus runJob() override;

private:
    class ProgressReporter;

    ProductManager* manager;
    juce::WeakReference<ProductManager> weakManager; // made on the message thread, with the job
    juce::String family;

    JUCE_DECLARE_NON_COPYABLE (FirstRunJob)
};
