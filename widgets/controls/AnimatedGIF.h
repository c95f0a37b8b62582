#pragma once

#include "widgets/controls/GIFFrames.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quelm
{

/** Plays an animated GIF, one frame at a time on a timer, each scaled to fit
    and centred. After the last permitted loop it stops and shows nothing. */
class AnimatedGIF : public juce::Component,
                    public juce::Timer
{
public:
    explicit AnimatedGIF (const juce::String& name = {});
    ~AnimatedGIF() override;

    /** Replace the frames and start from the first; neither repaints. */
    void load (const juce::File& file);
    void load (std::unique_ptr<juce::InputStream> stream);

    const GIFFrames* getFrames() const noexcept { return gif.get(); }
    int getFrameIndex() const noexcept { return frameIndex; }
    int getLoopsPlayed() const noexcept { return loopsPlayed; }

    void paint (juce::Graphics&) override;
    void timerCallback() override;

private:
    void start (std::unique_ptr<GIFFrames> frames);

    std::unique_ptr<GIFFrames> gif;
    int frameIndex = 0;
    int loopsPlayed = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnimatedGIF)
};

} // namespace Quelm
