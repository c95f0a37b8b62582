#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quelm
{

/** A spinning ring, or a sweeping bar when it is at least twice as wide as
    high. It animates exactly while visible. */
class Spinner : public juce::Component,
                public juce::Timer
{
public:
    enum ColourIds
    {
        foregroundColourId = 0x3005400,
        backgroundColourId = 0x3005401
    };

    Spinner();
    ~Spinner() override;

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    float thickness = 10.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Spinner)
};

} // namespace Quelm
