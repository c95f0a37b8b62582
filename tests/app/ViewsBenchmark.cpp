#include "app/views/GUI_QueueHeader.h"
#include "platform/SvgDrawing.h"
#include "platform/gin/LambdaTimer.h"
#include "tests/app/FamilyPagesFixture.h"

#include <fstream>
#include <string>
#include <time.h>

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

//==============================================================================
/** Resident memory of this process in MiB (VmRSS), and its peak (VmHWM). */
struct ResidentMemory
{
    double nowMiB = 0.0, peakMiB = 0.0;
};

ResidentMemory readResidentMemory()
{
    ResidentMemory memory;
    std::ifstream status ("/proc/self/status");
    std::string key;

    while (status >> key)
    {
        double kiB = 0.0;
        if (key == "VmRSS:" && status >> kiB)
            memory.nowMiB = kiB / 1024.0;
        else if (key == "VmHWM:" && status >> kiB)
            memory.peakMiB = kiB / 1024.0;
    }

    return memory;
}

/** The drawing processes' resident memory in MiB, all of them, and what of
    it is shared memory (the pixel files' pages they still hold); nothing
    when none runs. */
struct ViewsBenchDrawingMemory
{
    int processes = 0;
    double residentMiB = 0.0, sharedMiB = 0.0;
};

ViewsBenchDrawingMemory viewsBenchDrawingProcessMemory()
{
    ViewsBenchDrawingMemory memory;
    for (const auto id : platform::SvgDrawing::drawingProcessIds())
    {
        std::ifstream status ("/proc/" + std::to_string (id) + "/status");
        std::string key;
        while (status >> key)
        {
            double kiB = 0.0;
            if (key == "VmRSS:" && status >> kiB)
                memory.residentMiB += kiB / 1024.0;
            else if (key == "RssShmem:" && status >> kiB)
                memory.sharedMiB += kiB / 1024.0;
        }
        ++memory.processes;
    }
    return memory;
}

/** Starts the peak of readResidentMemory() again from what is resident now. */
void resetPeakMemory()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

/** The message thread's processor time in milliseconds (call it there). */
double messageThreadCpuMs()
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

/** The cards of the page that lie in its viewport's visible area. */
juce::Array<GUI_ProductCard*> cardsOnScreen (GUI_ContentArea& area)
{
    juce::Array<GUI_ProductCard*> cards;
    auto& viewport = area.getGrid().getViewport();
    auto* content = viewport.getViewedComponent();
    const auto view = viewport.getViewArea();

    for (int i = 0; i < area.getGrid().getNumItems(); ++i)
        if (auto* card = dynamic_cast<GUI_ProductCard*> (area.getGrid().getComponentForItem (i)))
            if (card->getProductId() != 0 && content->getLocalArea (card, card->getLocalBounds()).intersects (view))
                cards.add (card);

    return cards;
}

/** How many of the cards on screen have no icon to draw yet. */
int blankCardsOnScreen (GUI_ContentArea& area)
{
    int blank = 0;
    for (auto* card : cardsOnScreen (area))
        if (! area.getIconLoader().getIcon (card->getProductId()).colour.isValid())
            ++blank;
    return blank;
}

bool waitForIconsOnScreen (GUI_ContentArea& area, int timeoutMs = 120000)
{
    return pumpUntil ([&]
        {
            return blankCardsOnScreen (area) == 0;
        },
        timeoutMs);
}

/** The window on the bulk catalogue, with the peak of the resident memory
    counted from before the window starts. */
template <int bulk>
class MemoryPages : public SizedPages<bulk, 12>
{
protected:
    void SetUp() override
    {
        resetPeakMemory();
        SizedPages<bulk, 12>::SetUp();
    }

    /** Shows every family page and scrolls it to its end a screen at a time,
        waiting at each stop for the icons on screen; then idles a minute. */
    void measureMemory()
    {
        const auto atFirstPage = readResidentMemory().nowMiB;
        const auto& buttons = this->main->getSidebar().getFamilyButtons();
        int scrolledPast = 0;

        for (int i = 0; i < buttons.size(); ++i)
        {
            auto& area = this->showFamily (buttons[i]->getButtonText());
            auto& viewport = area.getGrid().getViewport();
            const auto end = viewport.getViewedComponent()->getHeight() - viewport.getViewHeight();

            for (int y = 0;; y += viewport.getViewHeight())
            {
                viewport.setViewPosition (0, juce::jmin (y, juce::jmax (end, 0)));
                ASSERT_TRUE (waitForIconsOnScreen (area)) << "the icons on screen did not arrive";

                if (y >= end)
                    break;
            }

            scrolledPast += this->cardIds (area).size();
        }

        const auto peak = readResidentMemory().peakMiB;
        pumpUntil ([]
            {
                return false;
            },
            60000);
        const auto idle = readResidentMemory().nowMiB;

        // What of it the pages' icon images are.
        size_t iconBytes = 0;
        for (int i = 0; i < buttons.size(); ++i)
            for (auto id : this->cardIds (this->page (i)))
                iconBytes += GUI_IconLoader::getBytes (this->page (i).getIconLoader().getIcon (id));

        std::printf ("Resident memory with %d products, %d cards scrolled past on %d family pages: peak %.1f MiB "
                     "(target: at most 200 MiB with 500 products), %.1f MiB after a minute idle (target: not growing "
                     "with the products), of which the icons' images %.1f MiB; reference: %.1f MiB at the first family page\n",
            (int) this->products().getProductIds().size(), scrolledPast, buttons.size(), peak, idle,
            (double) iconBytes / (1024.0 * 1024.0), atFirstPage);
        const auto drawing = viewsBenchDrawingProcessMemory();
        std::printf ("Drawing processes (%d) with %d products, after a minute idle: resident %.1f MiB in all, of which shared memory %.1f MiB\n",
            drawing.processes, (int) this->products().getProductIds().size(), drawing.residentMiB, drawing.sharedMiB);
    }
};

using ViewsBenchmarkMemory50 = MemoryPages<50>;
using ViewsBenchmarkMemory500 = MemoryPages<500>;

TEST_F (ViewsBenchmarkMemory50, DISABLED_ResidentMemoryAfterScrollingEveryPage)
{
    measureMemory();
}

TEST_F (ViewsBenchmarkMemory500, DISABLED_ResidentMemoryAfterScrollingEveryPage)
{
    measureMemory();
}

/** Scrolls the page at 60 frames a second, 40 pixels a frame, from the top
    to its end and back, counting the cards that were on screen in a frame
    without their icon. */
class PageScroller : private juce::Timer
{
public:
    explicit PageScroller (GUI_ContentArea& pageToScroll) : area (pageToScroll) { }
    ~PageScroller() override { stopTimer(); }

    void run()
    {
        startTimerHz (60);
        pumpUntil ([this]
            {
                return finished;
            },
            120000);
        stopTimer();
    }

    bool finished = false;
    int blankDown = 0, blankBack = 0, frames = 0;

private:
    void timerCallback() override
    {
        auto& viewport = area.getGrid().getViewport();
        const auto end = juce::jmax (0, viewport.getViewedComponent()->getHeight() - viewport.getViewHeight());

        // What the last frame showed, before moving on.
        (goingBack ? blankBack : blankDown) += blankCardsOnScreen (area);
        ++frames;

        auto y = viewport.getViewPositionY() + (goingBack ? -step : step);
        if (! goingBack && y >= end)
        {
            y = end;
            goingBack = true;
        }
        else if (goingBack && y <= 0)
        {
            y = 0;
            finished = true;
        }

        viewport.setViewPosition (0, y);
    }

    GUI_ContentArea& area;
    static constexpr int step = 40;
    bool goingBack = false;
};

TEST_F (ViewsBenchmarkPages, DISABLED_LongestStallWhileScrollingA200CardPage)
{
    auto& first = page (0);
    const auto cards = cardIds (first).size();
    ASSERT_GE (cards, 150);
    ASSERT_TRUE (waitForIconsOnScreen (first));

    StallMeter meter;
    const auto idle = meter.idleFor (1000);

    PageScroller scroller (first);
    meter.reset();
    scroller.run();
    const auto longest = meter.getLongestMs();
    ASSERT_TRUE (scroller.finished);

    std::printf ("Longest stall while scrolling the page of %d cards to its end and back, %d frames at 40 pixels: "
                 "%.1f ms (target: under 50 ms); reference: %.1f ms idle; card frames without their icon: %d on the "
                 "way down, %d on the way back (target: none on the way back)\n",
        cards, scroller.frames, longest, idle, scroller.blankDown, scroller.blankBack);
}

TEST_F (ViewsBenchmarkMemory50, DISABLED_MessageThreadShareWhileTheSignInSpinnerRuns)
{
    auto& login = main->getLoginDialog();

    // The share of the message thread's time over three seconds.
    const auto share = []
    {
        const auto cpu = messageThreadCpuMs();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        pumpUntil ([]
            {
                return false;
            },
            3000);
        return 100.0 * (messageThreadCpuMs() - cpu) / (juce::Time::getMillisecondCounterHiRes() - start);
    };

    login.show (*main);
    const auto still = share();

    // Measured "before" as the backdrop was until it kept its panel's shadow:
    // a change of the corner too small to see, between any two paints, has
    // the shadow made again at each one. The timer ticks in both rounds.
    auto& wrapper = login.getWrapper();
    const auto corner = wrapper.cornerSize;
    bool remake = false;
    int ticks = 0;
    gin::LambdaTimer tick ([&]
        {
            if (remake)
                wrapper.cornerSize = corner + ((++ticks & 1) != 0 ? 0.001f : 0.0f);
        });
    tick.startTimer (1);

    // Busy as while signing in: the cover's spinner repaints 60 times a second.
    login.setEnabled (false);
    const auto spinning = share();

    remake = true;
    const auto remadeAtEachPaint = share();
    tick.stopTimer();
    wrapper.cornerSize = corner;

    login.setEnabled (true);
    login.hide();

    std::printf ("Message thread's share of time while the sign-in dialog's spinner runs: %.1f %% with the panel's "
                 "shadow kept, %.1f %% with it made again at every paint as before (%d x %d dialog); reference: "
                 "%.1f %% with the dialog shown and still\n",
        spinning, remadeAtEachPaint, login.getWidth(), login.getHeight(), still);
}

TEST_F (ViewsBenchmarkPages, DISABLED_FullRepaintOfA200CardPage)
{
    auto& first = page (0);
    auto& content = *first.getGrid().getViewport().getViewedComponent();
    const auto cards = cardIds (first).size();
    ASSERT_GE (cards, 150);

    // The icons in place, as the user sees the page; cards far from the
    // screen hold no images and draw their placeholder.
    ASSERT_TRUE (waitForIconsOnScreen (first));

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
    std::printf ("Full repaint of all %d cards at once, those off the screen too (with their placeholder when far from it): "
                 "%.2f ms; reference: the %d icons drawn "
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
