#include "widgets/controls/IOSToggle.h"

#include "widgets/controls/KeyboardFocus.h"

#include <cmath>

namespace Quelm
{

namespace
{
    constexpr int tickMs = 16;
    constexpr float stepPerTick = 0.2f;
    constexpr float endTolerance = 1.0e-4f;
} // namespace

IOSToggle::IOSToggle (const juce::String& buttonText) : juce::ToggleButton (buttonText)
{
}

IOSToggle::IOSToggle (const juce::String& name, const juce::String& buttonText) : juce::ToggleButton (juce::String())
{
    setName (name);
    setButtonText (buttonText);
}

IOSToggle::~IOSToggle()
{
    stopTimer();
}

void IOSToggle::parentHierarchyChanged()
{
    juce::ToggleButton::parentHierarchyChanged();
    applyLookAndFeelKeyboardFocus (*this);
}

void IOSToggle::lookAndFeelChanged()
{
    juce::ToggleButton::lookAndFeelChanged();
    applyLookAndFeelKeyboardFocus (*this);
}

void IOSToggle::buttonStateChanged()
{
    juce::ToggleButton::buttonStateChanged();
    followToggleState();
}

void IOSToggle::followToggleState()
{
    const float target = getToggleState() ? 1.0f : 0.0f;

    if (std::abs (knobPosition - target) < endTolerance)
        return;

    if (isShowing())
    {
        if (! isTimerRunning())
            startTimer (tickMs);
        return;
    }

    // Nobody sees it travel, so it is at its end at once.
    knobPosition = target;
}

void IOSToggle::timerCallback()
{
    // The state is read on each tick, so switching back mid-way reverses the knob.
    auto next = knobPosition + (getToggleState() ? stepPerTick : -stepPerTick);

    // Five steps of 0.2 do not add up to exactly 1 in floats: snap at the ends.
    if (next < endTolerance)
        next = 0.0f;
    else if (next > 1.0f - endTolerance)
        next = 1.0f;

    knobPosition = next;

    if (next <= 0.0f || next >= 1.0f)
        stopTimer();

    repaint();
}

} // namespace Quelm
