#include <gtest/gtest.h>

#include "app/views/GUI_LoadingScreen.h"
#include "app/views/Palette.h"
#include "tests/app/ViewTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestHelpers.h"

// The loading screen in a window: its line of text, its busy bar and the
// start-up time it logs as it goes.

namespace
{
using view_testing::AppWindow;

/** Left and right ends of the text-coloured pixels within the rows. */
juce::Range<int> inkIn (const juce::Image& image, juce::Range<int> rows)
{
    int left = image.getWidth(), right = -1;
    for (int y = juce::jmax (0, rows.getStart()); y < juce::jmin (image.getHeight(), rows.getEnd()); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (view_testing::nearer (image.getPixelAt (x, y), color::headerText, juce::Colour (0xff101820))
                && image.getPixelAt (x, y).getAlpha() > 0x80)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x + 1);
            }
    return right < 0 ? juce::Range<int>() : juce::Range<int> (left, right);
}

TEST (LoadingScreen, ShowsTheBusyBarUntilTheAccountTurnsOutEmpty)
{
    AppWindow window (800, 400);
    GUI_LoadingScreen screen;
    window.show (screen, { 100, 50, 600, 300 });

    // The bar sits centred, 20 pixels below the middle of the text.
    EXPECT_TRUE (screen.spinner.isVisible());
    EXPECT_EQ (screen.spinner.getBounds(), juce::Rectangle<int> (175, 166, 250, 8));
    EXPECT_EQ (screen.spinner.findColour (Quelm::Spinner::foregroundColourId), color::headerText);
    EXPECT_EQ (screen.spinner.thickness, 4.0f);

    const auto font = window.appLook.getFontForWeight (500, 14.0f);
    const juce::Range<int> textRows (150 - (int) font.getHeight(), 150 + (int) font.getHeight());

    for (const auto* text : { "Updating product catalog...", "There are no products in your account." })
    {
        SCOPED_TRACE (text);
        screen.noProducts = juce::String (text).startsWith ("There");
        screen.spinner.setVisible (! screen.noProducts);
        window.pump();

        // The text centred in its own font and colour, no wider than it measures.
        const auto snapshot = window.createComponentSnapshot (screen.getBounds());
        const auto ink = inkIn (snapshot, textRows);
        const auto width = font.getStringWidthFloat (text);
        EXPECT_NEAR (ink.getLength(), width, 6.0f);
        EXPECT_NEAR (ink.getStart() + ink.getLength() / 2.0, 300.0, 3.0);

        // The bar shows only while the catalogue loads. Its moving part
        // starts from nothing once a cycle, so it is awaited, not sampled once.
        if (screen.noProducts)
            EXPECT_TRUE (inkIn (snapshot, { 166, 174 }).isEmpty());
        else
            EXPECT_TRUE (testing_support::pumpUntil ([&]
                {
                    return ! inkIn (window.createComponentSnapshot (screen.getBounds()), { 166, 174 }).isEmpty();
                }));
    }
}

TEST (LoadingScreen, TheBarKeepsItsSizeAndStaysCentredInAnySpace)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> bar;
    };

    // Integer halves round towards zero, so a narrow screen clips the bar on both sides.
    for (const auto& c : { Case { 600, 300, { 175, 166, 250, 8 } }, Case { 250, 8, { 0, 20, 250, 8 } },
             Case { 101, 51, { -74, 41, 250, 8 } }, Case { 0, 0, { -125, 16, 250, 8 } } })
    {
        GUI_LoadingScreen screen;
        screen.setBounds (0, 0, 1, 1);
        screen.setBounds (0, 0, c.width, c.height);
        EXPECT_EQ (screen.spinner.getBounds(), c.bar) << c.width << " x " << c.height;
    }
}

TEST (LoadingScreen, EveryHidingLogsTheTimeSinceItWasMade)
{
    AppWindow window;
    GUI_LoadingScreen screen;
    window.show (screen, { 0, 0, 600, 300 });
    testing_support::LogCapture log;

    const auto loggedTimes = [&log]
    {
        juce::Array<double> times;
        for (auto& entry : log.entries())
            if (entry.text.startsWith ("Start up time: ") && entry.text.endsWith ("ms"))
            {
                EXPECT_EQ (entry.level, Quelm::LogLevel::info);
                times.add (entry.text.fromFirstOccurrenceOf (": ", false, false).dropLastCharacters (2).getDoubleValue());
            }
        return times;
    };

    screen.setVisible (false);
    ASSERT_EQ (loggedTimes().size(), 1);

    // Showing logs nothing; hiding again measures from construction, not from the last showing.
    juce::Thread::sleep (5);
    screen.setVisible (true);
    EXPECT_EQ (loggedTimes().size(), 1);
    screen.setVisible (false);

    const auto times = loggedTimes();
    ASSERT_EQ (times.size(), 2);
    EXPECT_GE (times[1], times[0] + 5.0);
}

} // namespace
