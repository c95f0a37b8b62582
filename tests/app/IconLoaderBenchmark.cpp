#include <gtest/gtest.h>

#include "tests/app/IconLoaderRoad.h"
#include "tests/demo/DemoCatalogue.h"

#include <algorithm>
#include <cstdio>
#include <time.h>
#include <utility>
#include <vector>

// The message thread's longest stall while the icons of the bulk demo
// catalogue (500 products in five families) load, one loader per family page
// as the application has them, the icons fetched from the local server first.
// Run by bench/views_bench.sh; ordinary test runs skip it.

namespace
{

/** The longest gap between the ticks of a 1 ms timer on the message thread,
    and the most processor time the message thread spent between two ticks:
    on a busy machine the first also counts time the thread waited to be
    scheduled, the second only work it did. */
class IconLoadStallMeter : private juce::Timer
{
public:
    IconLoadStallMeter()
    {
        last = juce::Time::getMillisecondCounterHiRes();
        lastCpu = threadCpuMs();
        startTimer (1);
    }

    ~IconLoadStallMeter() override { stopTimer(); }

    double getLongestMs() const noexcept { return longest; }
    double getLongestBusyMs() const noexcept { return longestBusy; }

    /** When the longest gap ended, on the high-resolution millisecond counter. */
    double getLongestEnd() const noexcept { return longestEnd; }

private:
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (now - last > longest)
        {
            longest = now - last;
            longestEnd = now;
        }

        last = now;

        const auto cpu = threadCpuMs();
        longestBusy = juce::jmax (longestBusy, cpu - lastCpu);
        lastCpu = cpu;
    }

    static double threadCpuMs()
    {
        timespec t {};
        ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
    }

    double last = 0.0, longest = 0.0, longestEnd = 0.0, lastCpu = 0.0, longestBusy = 0.0;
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
        double idleMs = 0.0, idleBusyMs = 0.0;
        {
            IconLoadStallMeter idle;
            testing_support::pumpUntil ([]
                {
                    return false;
                },
                1000);
            idleMs = idle.getLongestMs();
            idleBusyMs = idle.getLongestBusyMs();
        }

        juce::OwnedArray<GUI_IconLoader> loaders;
        for (int i = 0; i < manager->getFamilies().size(); ++i)
            loaders.add (new GUI_IconLoader (*manager, *metadata))->addListener (&iconRecorder);

        // Each product on its family's page.
        std::vector<std::pair<GUI_IconLoader*, int>> products;
        for (auto id : ids)
        {
            const auto index = manager->getFamilies().indexOf (manager->getProduct (id).data.FAMILY, true);
            ASSERT_GE (index, 0);
            products.emplace_back (loaders[index], id);
        }

        const auto started = juce::Time::getMillisecondCounterHiRes();
        double askingMs = 0.0;
        IconLoadStallMeter loading;

        // The pages' cards ask for their icons as the pages are laid out.
        juce::MessageManager::callAsync ([&]
            {
                const auto before = juce::Time::getMillisecondCounterHiRes();
                for (auto [pageLoader, id] : products)
                    pageLoader->loadIconAsync (id);
                askingMs = juce::Time::getMillisecondCounterHiRes() - before;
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
            pageLoader->removeListener (&iconRecorder);
        loaders.clear();

        ASSERT_TRUE (all) << "not every icon arrived";
        std::printf ("Longest stall of the message thread while 500 icons load: %.1f ms of work, %.1f ms on the clock "
                     "ending %.2f s in (target: under 50 ms; the idle message loop in the same run: %.1f ms of work, "
                     "%.1f ms on the clock; the 500 requests for icons took %.1f ms; all icons fetched and prepared "
                     "in %.1f s)\n",
            loading.getLongestBusyMs(), loading.getLongestMs(), (loading.getLongestEnd() - started) / 1000.0,
            idleBusyMs, idleMs, askingMs, seconds);
    }

private:
    testing_support::TempFolder demo;
};

} // namespace

TEST (ViewsBenchmarkIcons, DISABLED_LongestStallWhile500IconsLoad)
{
    IconLoadStall bench;
    bench.run();
}
