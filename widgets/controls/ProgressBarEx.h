#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quelm
{

/** The value of a ProgressBarEx; a base of its own so that it exists before
    juce::ProgressBar, which reads it while being built. */
struct ProgressBarValue
{
    double progress = 0.0;
};

/** A progress bar that owns the value it shows; callers set progress directly
    and the bar picks it up on its own timer. */
class ProgressBarEx : public ProgressBarValue,
                      public juce::ProgressBar
{
public:
    ProgressBarEx();

    using ProgressBarValue::progress;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressBarEx)
};

} // namespace Quelm
