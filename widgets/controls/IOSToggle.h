#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quelm
{

/** An on/off switch whose knob slides from one end to the other when its
    state changes. It paints through the look-and-feel's toggle-button
    drawing, which reads knobPosition. */
class IOSToggle : public juce::ToggleButton,
                  public juce::Timer
{
public:
    explicit IOSToggle (const juce::String& buttonText);
    IOSToggle (const juce::String& name, const juce::String& buttonText);
    ~IOSToggle() override;

    /** 0 at the "off" end, 1 at the "on" end. Read by the look-and-feel. */
    float knobPosition = 0.0f;

    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;
    void buttonStateChanged() override;
    void timerCallback() override;

private:
    void followToggleState();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IOSToggle)
};

} // namespace Quelm
