#include "app/views/GUI_QueueHeader.h"
#include "tests/app/FamilyPagesFixture.h"

// The views' speed, run by bench/views_bench.sh (ordinary test runs skip
// these): each figure is printed beside its target and a reference measured
// in the same run on the same display.

namespace
{
using namespace testing_support;

/** The longest time the message thread went without serving a 1 ms timer. */
class StallMeter : private juce::Timer
{
public:
    StallMeter() { startTimer (1); }
    ~StallMeter() override { stopTimer(); }

    void reset()
    {
        last = juce::Time::getMillisecondCounterHiRes();
        longest = 0.0;
    }

    double getLongestMs() const noexcept { return longest; }

    /** The longest stall while the message loop runs for the time, doing nothing else. */
    double idleFor (int ms)
    {
        reset();
        pumpUntil ([]
            {
                return false;
            },
            ms);
        return longest;
    }

private:
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        longest = juce::jmax (longest, now - last);
        last = now;
    }

    double last = juce::Time::getMillisecondCounterHiRes();
    double longest = 0.0;
};

/** The best of the rounds, in milliseconds. */
template <typename Work>
double bestOf (int rounds, Work work)
{
    auto best = std::numeric_limits<double>::max();

    for (int i = 0; i < rounds; ++i)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        work();
        best = juce::jmin (best, juce::Time::getMillisecondCounterHiRes() - start);
    }

    return best;
}

/** The window on a demo catalogue of the sizes. */
template <int bulk, int smallFiles>
class SizedPages : public app_tests::FamilyPagesFixture
{
protected:
    demo_catalogue::Sizes getSizes() const override
    {
        demo_catalogue::Sizes sizes;
        sizes.bulk = bulk;
        sizes.smallFiles = smallFiles;
        return sizes;
    }
};

// 500 products in five families; the demo's with a factory library of 3,000 presets.
using ViewsBenchmarkPages = SizedPages<500, 12>;
using ViewsBenchmarkDownload = SizedPages<0, 3000>;

TEST_F (ViewsBenchmarkPages, DISABLED_FullRepaintOfA200CardPage)
{
    auto& first = page (0);
    auto& content = *first.getGrid().getViewport().getViewedComponent();
    const auto cards = cardIds (first).size();
    ASSERT_GE (cards, 150);

    // The icons in place, as the user sees the page.
    ASSERT_TRUE (pumpUntil ([&]
        {
            for (auto id : cardIds (first))
                if (! first.getIconLoader().getIcon (id).loaded)
                    return false;
            return true;
        },
        120000));

    juce::Image whole (juce::Image::ARGB, content.getWidth(), content.getHeight(), true);
    const auto full = bestOf (10, [&]
        {
            juce::Graphics g (whole);
            content.paintEntireComponent (g, true);
        });

    const auto frame = bestOf (10, [&]
        {
            first.createComponentSnapshot (first.getLocalBounds(), true, 1.0f);
        });

    // The reference: the same number of icon tiles drawn as plain images into the same picture.
    juce::Image icon;
    for (auto id : cardIds (first))
        if (! icon.isValid())
            icon = first.getIconLoader().getIcon (id).colour;
    ASSERT_TRUE (icon.isValid());

    const auto reference = bestOf (10, [&]
        {
            juce::Graphics g (whole);
            for (int i = 0; i < cards; ++i)
                g.drawImage (icon, juce::Rectangle<float> ((float) (i % 6) * 172.0f, (float) (i / 6) * 212.0f, 109.0f, 109.0f));
        });

    std::printf ("Frame of the visible page of %d cards (%d x %d), repainted whole: %.2f ms (target: under 8 ms)\n", cards,
        first.getWidth(), first.getHeight(), frame);
    std::printf ("Full repaint of all %d cards at once, those off the screen too: %.2f ms; reference: the %d icons drawn "
                 "alone into the same picture %.2f ms\n",
        cards, full, cards, reference);
}

TEST_F (ViewsBenchmarkDownload, DISABLED_LongestStallWhileADownloadOf3000FilesReportsProgress)
{
    // The factory library: 3,000 presets and a few samples.
    const auto id = 1101;
    ASSERT_TRUE (pumpUntil ([&]
        {
            return products().getProduct (id).getFileList()->files.size() >= 3000;
        },
        60000));
    const auto files = (int) products().getProduct (id).getFileList()->files.size();

    StallMeter meter;
    const auto idle = meter.idleFor (2000);

    view_testing::click (main->getSidebar().getQueueButton());
    meter.reset();
    products().download (id, false);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return products().getProduct (id).isIdle() && ! products().hasDownloadsQueued();
        },
        300000));
    const auto longest = meter.getLongestMs();

    std::printf ("%d files downloaded with the queue page shown: longest message-thread stall %.1f ms (target: under 50 ms); "
                 "reference: %.1f ms idle\n",
        files, longest, idle);
}
} // namespace
