#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quelm
{

/** A translucent overlay with a spinning arc and a centred text over an area
    that must not be used while something runs. Its owner shows it and runs
    its timer; each tick repaints only the spinner. */
class Cover : public juce::Component,
              public juce::Timer
{
public:
    Cover();
    ~Cover() override;

    void resized() override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    float cornerSize = 3.0f;
    juce::Colour textColour { juce::Colour (0xfffc8152).withMultipliedAlpha (0.7f) };
    juce::Colour backgroundColour { juce::Colour (0xff202730).withMultipliedAlpha (0.5f) };
    juce::String text;

    class Spinner : public juce::Component
    {
    public:
        explicit Spinner (Cover& owner);
        void paint (juce::Graphics&) override;

    private:
        Cover& owner;
    };

    Spinner spinner { *this };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Cover)
};

} // namespace Quelm
