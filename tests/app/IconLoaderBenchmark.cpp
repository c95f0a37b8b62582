#include <gtest/gtest.h>

#include "tests/app/IconLoaderRoad.h"
#include "tests/demo/DemoCatalogue.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

// The message thread's longest stall while the icons of the bulk demo
// catalogue (500 products in five families) load, one loader per family page
// as the application has them, the icons fetched from the local server first.
// Run by bench/views_bench.sh; ordinary test runs skip it.

namespace
{

/** The longest gap between the ticks of a 1 ms timer on the message thread. */
class StallMeter : private juce::Timer
{
public:
    StallMeter()
    {
        last = juce::Time::getMillisecondCounterHiRes();
        startTimer (1);
    }

    ~StallMeter() override { stopTimer(); }

    double getLongestMs() const noexcept { return longest; }

private:
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        longest = juce::jmax (longest, now - last);
        last = now;
    }

    double last = 0.0, longest = 0.0;
};

class IconLoadStall : public app_tests::IconLoaderRoad
{
public:
    void TestBody() override { }

    void run()
    {
        demo_catalogue::Sizes sizes;
        sizes.bulk = 500;
        const auto bulk = demo_catalogue::make (demo.get(), sizes);
        ASSERT_TRUE (bulk.isObject());
        startWith (bulk, demo.get().getChildFile ("static"));

        const auto& ids = manager->getProductIds();
        ASSERT_EQ (ids.size(), 500);

        // The reference: the same loop with nothing to do, as long as the load takes at most.
        double idleMs = 0.0;
        {
            StallMeter idle;
            testing_support::pumpUntil ([]
                {
                    return false;
                },
                1000);
            idleMs = idle.getLongestMs();
        }

        juce::OwnedArray<GUI_IconLoader> loaders;
        for (int i = 0; i < manager->getFamilies().size(); ++i)
            loaders.add (new GUI_IconLoader (*manager, *metadata))->addListener (&recorder);

        // Each product on its family's page.
        std::vector<std::pair<GUI_IconLoader*, int>> products;
        for (auto id : ids)
        {
            const auto index = manager->getFamilies().indexOf (manager->getProduct (id).data.FAMILY, true);
            ASSERT_GE (index, 0);
            products.emplace_back (loaders[index], id);
        }

        const auto started = juce::Time::getMillisecondCounterHiRes();
        StallMeter loading;

        // The pages' cards ask for their icons as the pages are laid out.
        juce::MessageManager::callAsync ([&]
            {
                for (auto [pageLoader, id] : products)
                    pageLoader->loadIconAsync (id);
            });

        const bool all = testing_support::pumpUntil ([&]
            {
                return std::all_of (products.begin(), products.end(), [] (auto product)
                    {
                        return product.first->getIcon (product.second).colour.isValid();
                    });
            },
            180000);
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

        for (auto* pageLoader : loaders)
            pageLoader->removeListener (&recorder);
        loaders.clear();

        ASSERT_TRUE (all) << "not every icon arrived";
        std::printf ("Longest stall of the message thread while 500 icons load: %.1f ms (target: under 50 ms; "
                     "the idle message loop in the same run: %.1f ms; all icons fetched and prepared in %.1f s)\n",
            loading.getLongestMs(), idleMs, seconds);
    }

private:
    testing_support::TempFolder demo;
};

} // namespace

TEST (ViewsBenchmark, DISABLED_LongestStallWhile500IconsLoad)
{
    IconLoadStall bench;
    bench.run();
}
