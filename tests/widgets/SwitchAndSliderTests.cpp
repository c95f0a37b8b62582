/*
 * Tests an animated switch and a slider in a test window: clicks, key presses and raw mouse events
 * go in, and knob position, value and drawn pixels are read back. The switch moves its knob on a
 * timer, so its tests run the message loop until a condition holds. RecordingToggle notes the knob
 * after each tick, and Dragger sends presses, moves and releases with rising times. The last test
 * calls the slider's methods directly, without a window.
 */
#include "tests/widgets/WidgetTestSupport.h"
#include "widgets/controls/IOSToggle.h"
#include "widgets/controls/SliderEx.h"

using namespace widget_testing;

namespace
{

/** A switch that remembers where each tick of its animation left the knob. */
struct RecordingToggle : public Quelm::IOSToggle
{
    using Quelm::IOSToggle::IOSToggle;

    void timerCallback() override
    {
        // The base moves the knob first, so the list ends with the position at which it comes to
        // rest.
        Quelm::IOSToggle::timerCallback();
        positions.push_back (knobPosition);
    }

    std::vector<float> positions;
};

// Steps of 0.2 add up with small float errors, and comparing vectors is exact. Rounding v * 10 and
// dividing by 10 gives the same float as a literal such as 0.6f.
std::vector<float> roundedToTenths (const std::vector<float>& values)
{
    std::vector<float> rounded;
    for (auto v : values)
        rounded.push_back (std::round (v * 10.0f) / 10.0f);
    return rounded;
}

TEST (IOSToggle, ASwitchTurnedOnBeforeItShowsStartsAtItsEnd)
{
    // Not on screen, so there is nothing to animate: the knob jumps to its end, with or without a
    // notification.
    Quelm::IOSToggle toggle ("Option");
    toggle.setToggleState (true, juce::dontSendNotification);
    EXPECT_FLOAT_EQ (toggle.knobPosition, 1.0f);
    EXPECT_FALSE (toggle.isTimerRunning());

    toggle.setToggleState (false, juce::sendNotification);
    EXPECT_FLOAT_EQ (toggle.knobPosition, 0.0f);
}

TEST (IOSToggle, AClickSlidesTheKnobInFiveTicksAndStops)
{
    DesktopWindow window (300, 100);
    auto* toggle = new RecordingToggle ("Automatically update products");
    toggle->setBounds (10, 10, 260, 20);
    window.addAndMakeVisible (toggle);

    window.click (*toggle);
    EXPECT_TRUE (toggle->getToggleState());
    ASSERT_TRUE (testing_support::pumpUntil ([toggle]
        {
            return ! toggle->isTimerRunning();
        }));
    EXPECT_EQ (roundedToTenths (toggle->positions), (std::vector<float> { 0.2f, 0.4f, 0.6f, 0.8f, 1.0f }));
    EXPECT_FLOAT_EQ (toggle->knobPosition, 1.0f);

    // The kit draws the knob at the track's right end now, the track showing at its left.
    EXPECT_NE (pixelAt (*toggle, 23, 10), pixelAt (*toggle, 8, 10));

    toggle->positions.clear();
    window.click (*toggle);
    EXPECT_FALSE (toggle->getToggleState());
    ASSERT_TRUE (testing_support::pumpUntil ([toggle]
        {
            return ! toggle->isTimerRunning();
        }));
    EXPECT_EQ (roundedToTenths (toggle->positions), (std::vector<float> { 0.8f, 0.6f, 0.4f, 0.2f, 0.0f }));
    EXPECT_EQ (toggle->knobPosition, 0.0f);
}

TEST (IOSToggle, TheKeyboardTogglesItWhenTheLookAndFeelWantsFocus)
{
    DesktopWindow window (300, 100);
    // Makes the look and feel ask for keyboard focus; installed before the switch joins the
    // window.
    window.lookAndFeel.keyboardFocusHook = []
    {
        return true;
    };

    auto* toggle = new Quelm::IOSToggle ("switch", "Show notifications on download completion");
    EXPECT_EQ (toggle->getName(), "switch");
    EXPECT_EQ (toggle->getButtonText(), "Show notifications on download completion");
    toggle->setBounds (10, 10, 260, 20);
    window.addAndMakeVisible (toggle);
    EXPECT_TRUE (toggle->getWantsKeyboardFocus());

    toggle->grabKeyboardFocus();
    ASSERT_TRUE (testing_support::pumpUntil ([toggle]
        {
            return toggle->hasKeyboardFocus (false);
        }));

    // Return clicks a focused button.
    window.press (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (testing_support::pumpUntil ([toggle]
        {
            return toggle->getToggleState();
        }));
    // The state flips with the click while the knob is still on its way, so position and timer are
    // waited for separately.
    EXPECT_TRUE (testing_support::pumpUntil ([toggle]
        {
            return toggle->knobPosition >= 1.0f && ! toggle->isTimerRunning();
        }));

    // Switching back mid-way turns the knob round where it is.
    window.press (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (testing_support::pumpUntil ([toggle]
        {
            return ! toggle->getToggleState();
        }));
    window.press (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (testing_support::pumpUntil ([toggle]
        {
            return toggle->getToggleState();
        }));
    EXPECT_TRUE (toggle->getToggleState());
    EXPECT_TRUE (testing_support::pumpUntil ([toggle]
        {
            return toggle->knobPosition >= 1.0f && ! toggle->isTimerRunning();
        }));
}

//==============================================================================
struct UnboundedLook : public Quelm::LookAndFeel
{
    bool useUnboundedSliderDrag (juce::Slider&) override { return true; }
};

/** Mouse events with the left button held, sent through the window's peer. */
struct Dragger
{
    // JUCE works out the kind of event from the change in buttons: down after up is a press, down
    // after down a drag, up after down a release. The 20 ms added each time keeps the events in
    // order.
    void send (juce::Point<float> at, bool buttonDown)
    {
        timeMs += 20;
        window.peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at,
            buttonDown ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, timeMs);
    }

    // First, so that Dragger drag { window } binds it and leaves timeMs its default.
    DesktopWindow& window;
    juce::int64 timeMs = juce::Time::currentTimeMillis();
};

TEST (SliderEx, TheUnboundedDragHidesThePointerAndIgnoresItsJumps)
{
    DesktopWindow window (400, 400);
    UnboundedLook look;
    auto* slider = new Quelm::SliderEx ("level");
    slider->setLookAndFeel (&look);
    slider->setBounds (150, 150, 60, 60);
    window.addAndMakeVisible (slider);
    slider->setValue (0.0);

    const auto start = slider->getBounds().getCentre().toFloat();
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    Dragger drag { window };

    drag.send (start, false);
    drag.send (start, true);
    EXPECT_TRUE (mouse.isUnboundedMouseMovementEnabled());

    // 250 pixels up cover the whole range: 50 pixels are a fifth of 127.
    drag.send (start.translated (0, -50), true);
    EXPECT_NEAR (slider->getValue(), 25.0, 1.0);

    // A jump of the pointer (the warp at a screen edge) moves nothing...
    drag.send (start.translated (0, 350), true);
    // These 400 pixels down would be worth 203 units, enough to drag the value to its minimum, yet
    // it stays.
    EXPECT_NEAR (slider->getValue(), 25.0, 1.0);

    // ...and the drag goes on from there, past the window.
    drag.send (start.translated (0, 300), true);
    // Counted from the jump's end: 350 to 300 is 50 pixels up, another 25.4 on top of 25.4.
    EXPECT_NEAR (slider->getValue(), 51.0, 1.0);

    drag.send (start.translated (0, 300), false);
    window.pump();
    EXPECT_FALSE (mouse.isUnboundedMouseMovementEnabled());

    // The look is destroyed before the window, which still holds the slider, so the slider must
    // let go of it first.
    slider->setLookAndFeel (nullptr);
}

TEST (SliderEx, ASnapValueHoldsTheDragInItsDeadZoneUnlessShiftIsHeld)
{
    DesktopWindow window (400, 400);
    auto* slider = new Quelm::SliderEx();
    slider->setSnapValue (64.0, 0.15);
    slider->setBounds (150, 150, 60, 60);
    window.addAndMakeVisible (slider);
    slider->setValue (64.0);

    const auto start = slider->getBounds().getCentre().toFloat();
    Dragger drag { window };
    drag.send (start, true);

    // The dead zone is 19.05 units, 37.5 pixels each way.
    drag.send (start.translated (0, -30), true);
    // 30 pixels are 15.24 units, inside the dead zone; the 60 further down are 30.48 and leave it.
    EXPECT_EQ (slider->getValue(), 64.0);
    drag.send (start.translated (0, 30), true);
    EXPECT_EQ (slider->getValue(), 64.0);
    drag.send (start.translated (0, 60), true);
    EXPECT_LT (slider->getValue(), 64.0);
    drag.send (start.translated (0, 60), false);
}

TEST (SliderEx, KeysStepAndTextsReadAndWriteValues)
{
    Quelm::SliderEx slider;
    slider.setValue (10.0);
    slider.keyPressed (juce::KeyPress (juce::KeyPress::upKey));
    EXPECT_EQ (slider.getValue(), 11.0);
    slider.keyPressed (juce::KeyPress (juce::KeyPress::pageDownKey));
    // 11 less a page of 10.
    EXPECT_EQ (slider.getValue(), 1.0);
    slider.keyPressed (juce::KeyPress (juce::KeyPress::endKey));
    EXPECT_EQ (slider.getValue(), 127.0);
    EXPECT_FALSE (slider.keyPressed (juce::KeyPress ('a')));

    slider.valueTexts = { "a", "b", "c", "d", "e" };
    // The fraction is dropped: 3.9 reads entry 3, where rounding would give "e". A value past the
    // five entries gives an empty text.
    EXPECT_EQ (slider.getTextFromValue (3.9), "d");
    EXPECT_EQ (slider.getTextFromValue (7.0), "");
    // The texts take the place of the number, so they are cleared before number formatting is
    // checked.
    slider.valueTexts.clear();

    slider.setRange (-1.0, 1.0, 0.01);
    EXPECT_EQ (slider.getTextFromValue (0.5), "+0.50");
    EXPECT_EQ (slider.getTextFromValue (-0.5), "-0.50");
    // A decimal comma is read like a point.
    EXPECT_DOUBLE_EQ (slider.getValueFromText ("0,5"), 0.5);
}

} // namespace
