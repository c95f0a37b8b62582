#pragma once

#include <gtest/gtest.h>

#include "net/ServerLogin.h"
#include "products/ProductManager.h"
#include "support/AppGlobals.h"
#include "support/JsonFile.h"
#include "tests/support/TestHelpers.h"

#include <memory>

/** Reaches the manager's queue and batch, which only its jobs change. */
class ProductManagerTestAccess
{
public:
    static juce::StringArray& finishedNames (ProductManager& m) { return m.finishedDownloadNames; }
    static int batchNumber (const ProductManager& m) { return m.batchNumber.load(); }

    static void addQueueEntry (ProductManager& m, product::Instance& product, bool isVerify)
    {
        const juce::ScopedLock sl (m.queueLock);
        m.queue.add ({ &product, isVerify });
    }

    static int queueSize (const ProductManager& m)
    {
        const juce::ScopedLock sl (m.queueLock);
        return m.queue.size();
    }

    /** Adds a job to pool A (general work), which deletes it after it has run. */
    static void addToPoolA (ProductManager& m, juce::ThreadPoolJob* job) { m.poolA.addJob (job, true); }
};

namespace product_tests
{

/** Keeps its pool busy until released or asked to stop, so that the jobs
    queued behind it wait. */
class PoolBlocker : public juce::ThreadPoolJob
{
public:
    explicit PoolBlocker (std::shared_ptr<juce::WaitableEvent> releaseToUse)
        : juce::ThreadPoolJob ("PoolBlocker"), release (std::move (releaseToUse))
    {
    }

    JobStatus runJob() override
    {
        while (! shouldExit() && ! release->wait (5))
        {
        }

        return jobHasFinished;
    }

private:
    std::shared_ptr<juce::WaitableEvent> release;
};

} // namespace product_tests

namespace product_tests
{

/** A product record as the owned-product list would give it. */
inline ProductData makeData (int id, const juce::String& family, const juce::String& category,
    const juce::String& displayName)
{
    ProductData data;
    data.PRODUCT_ID = id;
    data.FAMILY = family;
    data.CATEGORY = category;
    data.familyName = family;
    data.DISPLAY_NAME = displayName;
    return data;
}

/** A manager with a real sign-in client and settings file below a private root. */
class ManagerFixture : public ::testing::Test
{
protected:
    ManagerFixture()
    {
        applicationDataFolder().createDirectory();
        settings.setFile (applicationDataFolder().getChildFile ("settings.json"));
    }

    std::unique_ptr<ProductManager> makeManager()
    {
        return std::make_unique<ProductManager> (signIn, settings);
    }

    static void add (ProductManager& manager, ProductData data)
    {
        product::Instance instance;
        instance.data = std::move (data);
        manager.addProduct (std::move (instance));
    }

    static juce::File stateFile() { return applicationDataFolder().getChildFile ("lastKnownState.json"); }

    testing_support::ScopedTestRoot root;
    Quelm::ServerLogin signIn { applicationDataFolder().getFullPathName(), "ardeno", "https://127.0.0.1:9" };
    Quelm::JsonFile settings;
};

} // namespace product_tests
