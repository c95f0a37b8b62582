#pragma once

#include "products/CheckingPoolJob.h"

/** Asks the application to quit again, 50 ms after pool A has run every job
    queued before this one (the user chose to cancel the downloads and quit). */
class ProductManager::QuitJob : public CheckingPoolJob
{
public:
    explicit QuitJob (ProductManager& manager);

    JobStatus runJob() override;

    static constexpr int delayMs = 50;

private:
    JUCE_DECLARE_NON_COPYABLE (QuitJob)
};
