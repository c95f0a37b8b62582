#pragma once

#include "net/AutoUpdater.h"
#include "products/ProductManager.h"

/** Checks for a newer version of the application before a run of downloads,
    on pool B ahead of the first download job. An update found outside an
    unattended install is announced, installed and ends the application; the
    downloads queued behind it are then cancelled. A failed update is
    reported, and the downloads go on. */
class ProductManager::UpdateArdenoJob : public juce::ThreadPoolJob
{
public:
    explicit UpdateArdenoJob (ProductManager& manager);

    JobStatus runJob() override;

    static constexpr int announcementPauseMs = 1000;

private:
    ProductManager& manager;
    AutoUpdater updater;

    JUCE_DECLARE_NON_COPYABLE (UpdateArdenoJob)
};
