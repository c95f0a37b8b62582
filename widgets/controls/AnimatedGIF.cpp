/*
 * Steps through GIF frames on a timer that is set again on every tick, since each frame has its
 * own delay. Both load overloads go through start, which takes ownership of the new frames and
 * resets the position; paint then only reads frameIndex.
 */
#include "widgets/controls/AnimatedGIF.h"

namespace Quelm
{

AnimatedGIF::AnimatedGIF (const juce::String& name) : juce::Component (name) { }

AnimatedGIF::~AnimatedGIF() { stopTimer(); }

void AnimatedGIF::load (const juce::File& file) { start (std::make_unique<GIFFrames> (file)); }

void AnimatedGIF::load (std::unique_ptr<juce::InputStream> stream) { start (std::make_unique<GIFFrames> (std::move (stream))); }

void AnimatedGIF::start (std::unique_ptr<GIFFrames> frames)
{
    stopTimer();
    gif = std::move (frames);
    frameIndex = 0;
    loopsPlayed = 0;
    if (! gif->delays.isEmpty())
        startTimer (gif->delays.getFirst());
}

void AnimatedGIF::paint (juce::Graphics& g)
{
    if (gif == nullptr || gif->frames.isEmpty())
        return;

    const auto image = gif->frames[frameIndex];
    if (image.isValid())
        g.drawImage (image, getLocalBounds().toFloat(), juce::RectanglePlacement::centred);
}

void AnimatedGIF::timerCallback()
{
    if (gif == nullptr)
        return stopTimer();

    if (++frameIndex >= gif->frames.size())
    {
        ++loopsPlayed;
        // A loopCount of 0 repeats without end. With 3 frames and a loopCount of 2, the first wrap
        // returns to frame 0, and the second stops with frameIndex left at 3.
        if (gif->loopCount != 0 && loopsPlayed >= gif->loopCount)
        {
            stopTimer();
            repaint(); // painting shows nothing past the last frame
            return;
        }
        frameIndex = 0;
    }

    startTimer (gif->delays[frameIndex]);
    repaint();
}

} // namespace Quelm
