/*
 * Checks the application's look by measured values: font heights are asked of GUI_LookAndFeel
 * directly, while switches, progress bars and a dialog are shown in an AppWindow and sampled at
 * single pixels. The sample points are local to the component, so they hold only for the bounds
 * given to show(). After a change of state the window is pumped before the next sample.
 */
#include "app/views/Palette.h"
#include "tests/app/ViewTestSupport.h"
#include "widgets/look/DrawingHelpers.h"
#include "widgets/modal/ModalDialog.h"

using namespace view_testing;
using widget_testing::closeTo;
using widget_testing::pixelAt;

namespace
{
// The bare track of an enabled switch; the disabled one is compared with this colour dimmed.
const juce::Colour trackColour { 0xff0a0d10 };

TEST (AppLookAndFeelTests, EveryKitFontIsOneStepLargerAndTextButtonsAlwaysTakeTheSameFont)
{
    GUI_LookAndFeel look;
    Quelm::LookAndFeel kit;
    juce::TextButton button;

    // The factor applies twice here: 13 becomes 14.34 and then 15.82, the height the text buttons
    // below must have.
    EXPECT_NEAR (look.getFontForWeight (500, 13.0f).getHeight(), 13.0f * 1.10315f * 1.10315f, 0.01f);
    EXPECT_NEAR (look.getFontForWeight (400, 14.0f).getHeight(), kit.getFontForWeight (400, 14.0f).getHeight() * 1.10315f, 0.01f);

    for (auto height : { 10, 38, 200 })
        EXPECT_NEAR (look.getTextButtonFont (button, height).getHeight(), 15.82f, 0.01f) << height;

    EXPECT_TRUE (look.useKeyboardFocus());
}

TEST (AppLookAndFeelTests, SwitchesSitRightOrCentredAndDimWhenDisabled)
{
    AppWindow window;
    juce::ToggleButton wide ("A label"), narrow, disabled;
    window.show (wide, { 10, 10, 200, 30 });
    window.show (narrow, { 10, 60, 20, 30 });
    disabled.setEnabled (false);
    window.show (disabled, { 10, 110, 200, 30 });

    // Wide: the 34 × 17 track ends flush with the right edge; the knob is off at its left.
    EXPECT_TRUE (closeTo (pixelAt (wide, 195, 15), trackColour, 6));
    // The 34 pixel track of a 200 pixel wide switch starts at 166, so 160 lies just outside it.
    EXPECT_LT (pixelAt (wide, 160, 15).getAlpha(), 8);

    // Narrow: centred, so it reaches past both edges; the knob covers its left end.
    EXPECT_TRUE (closeTo (pixelAt (narrow, 12, 15), trackColour, 6));
    // 34 pixels centred on 20 run from -7 to 27: 12 and 19 show bare track, 1 lies under the knob.
    EXPECT_TRUE (closeTo (pixelAt (narrow, 19, 15), trackColour, 6));
    EXPECT_FALSE (closeTo (pixelAt (narrow, 1, 15), trackColour, 6));

    // An "on" knob is green; a disabled track is dimmed to 37.5 % brightness.
    wide.setToggleState (true, juce::dontSendNotification);
    window.pump();
    // Switched on, the knob sits at the right end, from about 183 to 200.
    EXPECT_TRUE (nearer (pixelAt (wide, 191, 15), GUI_LookAndFeel::accent, trackColour));
    EXPECT_TRUE (closeTo (pixelAt (disabled, 195, 15), trackColour.withMultipliedBrightness (0.375f), 6));
}

TEST (AppLookAndFeelTests, ProgressBarsAndDialogsTakeTheApplicationsColours)
{
    AppWindow window;

    // The bars keep references to these values, so they must outlive them; -1 lies outside 0 to 1
    // and means no known progress.
    double indeterminate = -1.0, half = 0.5;
    juce::ProgressBar endless (indeterminate), halfway (half);
    endless.setTextToDisplay ({});
    halfway.setTextToDisplay ({});
    window.show (endless, { 10, 10, 200, 20 });
    window.show (halfway, { 10, 40, 200, 20 });

    EXPECT_TRUE (closeTo (pixelAt (endless, 20, 10), color::background));
    // Half of 200 pixels is filled, so 20 is inside the bar and 180 beyond it.
    EXPECT_TRUE (closeTo (pixelAt (halfway, 20, 10), GUI_LookAndFeel::accent));
    EXPECT_TRUE (closeTo (pixelAt (halfway, 180, 10), color::background));

    // A dialog: the glowing panel, a green default button that turns grey when disabled.
    juce::Component parent;
    window.show (parent, window.getLocalBounds());
    Quelm::ModalDialog dialog ("Question", "Go on?", { "No", "Yes" });
    dialog.show (parent, [] (int) {});
    window.pump (100);

    auto& yes = dialog.getButton (1);
    ASSERT_TRUE ((bool) yes.getProperties()["defaultButton"]);
    EXPECT_TRUE (closeTo (pixelAt (yes, 4, 4), GUI_LookAndFeel::accent));
    EXPECT_TRUE (closeTo (pixelAt (dialog, 2, 10), color::contentGradient, 8));

    yes.setEnabled (false);
    window.pump();
    EXPECT_TRUE (closeTo (pixelAt (yes, 4, 4), Quelm::greyed (GUI_LookAndFeel::accent)));
    dialog.hide();
}
} // namespace
