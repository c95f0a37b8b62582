/*
 * Checks small header controls by sampling pixels of what they draw, by reading their bounds and
 * state, and by sending clicks and key presses through a window. Each test makes its own AppWindow
 * and widgets, so nothing carries over from one test to the next. The drawing tests set a widget's
 * fields, show it at a fixed size and then sample it. Sample coordinates count from the widget's
 * own top left corner, not the window's.
 */
#include "app/views/GUI_Button.h"
#include "app/views/GUI_DownloadButton.h"
#include "app/views/GUI_ProgressBar.h"
#include "app/views/GUI_SearchBox.h"
#include "app/views/GUI_ViewButton.h"
#include "tests/app/ViewTestSupport.h"

using namespace view_testing;
using widget_testing::closeTo;
using widget_testing::pixelAt;

namespace
{
const juce::Colour green { 0xff00e789 };

// Ten units square, a size neither button uses, so the expected 13 and 20 pixels can only come
// from the button's scaling.
juce::Path squareIcon()
{
    juce::Path square;
    square.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
    return square;
}

// Snapshots show the component alone: where it draws nothing they are transparent.
bool isBlank (juce::Colour pixel)
{
    // Alpha runs to 255; the small allowance lets a faint trace of edge smoothing still count as
    // blank.
    return pixel.getAlpha() < 8;
}

TEST (HeaderWidgetTests, AnIconButtonDrawsItsIconAtMostTwentyPixelsSquareAndNoText)
{
    // Declared before the widgets, so it is destroyed after them.
    AppWindow window;

    GUI_Button small ("small"), large ("large");

    for (auto* button : { &small, &large })
    {
        button->icon = squareIcon();
        // With a clear background, a white pixel can only be the icon and the pixels around it
        // stay blank.
        button->backgroundColour = juce::Colours::transparentBlack;
        button->foregroundColour = juce::Colours::white;
    }

    window.show (small, { 10, 10, 13, 13 });
    window.show (large, { 100, 10, 60, 40 });

    // 13 square: the icon fills it.
    EXPECT_TRUE (closeTo (pixelAt (small, 0, 0), juce::Colours::white));
    EXPECT_TRUE (closeTo (pixelAt (small, 12, 12), juce::Colours::white));

    // Larger: a 20-pixel square in the middle, (20, 10) to (40, 30); the text is not drawn.
    EXPECT_TRUE (closeTo (pixelAt (large, 21, 11), juce::Colours::white));
    EXPECT_TRUE (closeTo (pixelAt (large, 38, 28), juce::Colours::white));
    // Two pixels outside the square on the left, the right and the top.
    EXPECT_TRUE (isBlank (pixelAt (large, 18, 20)));
    EXPECT_TRUE (isBlank (pixelAt (large, 42, 20)));
    EXPECT_TRUE (isBlank (pixelAt (large, 30, 8)));
}

TEST (HeaderWidgetTests, TheProgressBarShowsTrackAndGreenInProportion)
{
    AppWindow window;
    GUI_ProgressBar empty, half, full;

    for (auto* bar : { &empty, &half, &full })
        bar->trackColour = juce::Colours::white;

    empty.progress = 0.0;
    half.progress = 0.5;
    full.progress = 1.0;
    window.show (empty, { 10, 10, 200, 8 });
    window.show (half, { 10, 30, 200, 8 });
    window.show (full, { 10, 50, 200, 8 });

    EXPECT_TRUE (closeTo (pixelAt (empty, 100, 4), juce::Colours::white));
    // Half of 200 pixels ends at x = 100, so 50 and 150 lie well inside the green and the track.
    EXPECT_TRUE (closeTo (pixelAt (half, 50, 4), green));
    EXPECT_TRUE (closeTo (pixelAt (half, 150, 4), juce::Colours::white));
    EXPECT_TRUE (closeTo (pixelAt (full, 100, 4), green));
    EXPECT_TRUE (closeTo (pixelAt (full, 199, 4), green) == false) << "the ends are rounded off";
}

TEST (HeaderWidgetTests, TheDownloadButtonFillsTheShareDoneAndTurnsItsTextGreen)
{
    AppWindow window;
    GUI_DownloadButton idle ("Install"), running ("Install");
    running.progress = 0.5;
    window.show (idle, { 10, 10, 153, 38 });
    window.show (running, { 10, 60, 153, 38 });

    // Left of the half: filled more strongly than right of it, and greener than when idle.
    const auto doneSide = pixelAt (running, 40, 34);
    // Half of 153 is 76.5, between the samples at 40 and 110. Row 34 is below the icon, which ends
    // at row 28.
    const auto restSide = pixelAt (running, 110, 34);
    EXPECT_GT (doneSide.getGreen(), restSide.getGreen() + 10);
    EXPECT_GT (restSide.getGreen(), pixelAt (idle, 110, 34).getGreen());

    // The icon at the right takes the text's colour: green while running, the header colour when idle.
    const auto iconColour = [] (juce::Component& button)
    {
        // Starts as transparent black, so the first lit pixel replaces it. Taking the brightest
        // pixel passes over the background and the icon's blended edges.
        juce::Colour brightest;
        for (int x = 123; x < 143; ++x)
            for (int y = 9; y < 29; ++y)
                if (auto c = pixelAt (button, x, y); c.getPerceivedBrightness() > brightest.getPerceivedBrightness())
                    brightest = c;
        return brightest;
    };
    EXPECT_TRUE (nearer (iconColour (running), juce::Colour (0xff01e789), color::headerText));
    EXPECT_TRUE (nearer (iconColour (idle), color::headerText, juce::Colour (0xff01e789)));
}

TEST (HeaderWidgetTests, TheClearButtonEmptiesTheSearchAndReportsItOnce)
{
    AppWindow window;
    GUI_SearchBox search;
    juce::StringArray reported;
    search.onTextChanged = [&] (const juce::String& text)
    {
        reported.add (text);
    };
    window.show (search, { 20, 20, 472, 47 });
    EXPECT_FALSE (search.clearButton.isVisible());
    // 432 + 20 leaves 20 pixels before the right edge at 472. The bounds are already set while the
    // button is hidden.
    EXPECT_EQ (search.clearButton.getBounds(), juce::Rectangle<int> (432, 15, 20, 20));

    // The key presses name no target, so the editor is clicked first to receive them.
    window.click (search.editor);
    window.press (juce::KeyPress ('p', {}, 'p'));
    window.press (juce::KeyPress ('e', {}, 'e'));
    EXPECT_EQ (search.getText(), "pe");
    // One report for each key, carrying the whole text so far.
    EXPECT_EQ (reported, juce::StringArray ({ "p", "pe" }));
    EXPECT_TRUE (search.clearButton.isVisible());

    window.click (search.clearButton);
    EXPECT_TRUE (search.getText().isEmpty());
    EXPECT_FALSE (search.clearButton.isVisible());
    // A second report of the cleared text would add a fourth entry and fail here.
    EXPECT_EQ (reported, juce::StringArray ({ "p", "pe", "" }));
}

TEST (HeaderWidgetTests, TheViewToggleSplitsItsInsideAndStartsInIconView)
{
    AppWindow window;
    GUI_ViewButton toggle;
    window.show (toggle, { 10, 10, 75, 26 });

    // Across: 3 + 33 + 3 + 33 + 3 = 75. Down: 3 + 20 + 3 = 26.
    EXPECT_EQ (toggle.iconViewButton.getBounds(), juce::Rectangle<int> (3, 3, 33, 20));
    EXPECT_EQ (toggle.listViewButton.getBounds(), juce::Rectangle<int> (39, 3, 33, 20));
    EXPECT_TRUE (toggle.iconViewButton.getToggleState());

    window.click (toggle.listViewButton);
    // One click must change both buttons, as exactly one view is chosen.
    EXPECT_FALSE (toggle.iconViewButton.getToggleState());
    EXPECT_TRUE (toggle.listViewButton.getToggleState());
}
} // namespace
