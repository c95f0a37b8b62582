#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace Quelm
{

/** Draws an audio buffer as a waveform: per channel a filled peak envelope
    with the RMS band inside it (over 50 ms at 44.1 kHz), an optional
    playhead that splits the view into a played and an unplayed part, and
    either marker lines or dots. The columns keep the zoom of the last
    setBuffer. */
class BufferRenderer : public juce::Component
{
public:
    struct Dot
    {
        float position = 0.0f; // sample position
        float strength = 0.0f; // 0 ... 1
        float vertical = 0.0f; // -1 (top) ... 1 (bottom)

        bool operator== (const Dot& other) const
        {
            return position == other.position && strength == other.strength && vertical == other.vertical;
        }
    };

    BufferRenderer();
    ~BufferRenderer() override;

    void setBuffer (const juce::AudioBuffer<float>& buffer);
    void clear();

    /** Negative hides the playhead. */
    void setPlayPosition (int sample);
    void setVisibleSeconds (float seconds);
    float getVisibleSeconds() const;

    void setMarkers (const std::vector<int>& markers);
    void setDots (const std::vector<Dot>& dots);

    void setColours (juce::Colour peak, juce::Colour peakAfterPlayhead, juce::Colour rms, juce::Colour rmsAfterPlayhead,
        juce::Colour background);
    void setBackgroundColour (juce::Colour);
    void setMarkerColour (juce::Colour);
    void setPlayheadColour (juce::Colour);

    float getSamplesPerPixel() const noexcept { return samplesPerPixel; }
    int getNumColumns (int channel) const;

    void paint (juce::Graphics&) override;

    std::function<void (juce::Graphics&)> onPaintBackground;
    bool normalise = false;
    int backgroundCorners = 0;

private:
    struct ChannelColumns
    {
        int numColumns = 0;
        std::vector<float> minimum, maximum, rms;
        juce::Path peakPath, rmsPath;
    };

    void buildColumns();
    void drawWaveform (juce::Graphics&, juce::Colour peak, juce::Colour rms);

    std::vector<ChannelColumns> channels;
    std::vector<int> markers;
    std::vector<Dot> dots;
    juce::AudioBuffer<float> buffer;
    int numSamples = 0;
    int playPosition = -1;
    float samplesPerPixel = 4.0f;
    juce::Colour markerColour { 0xffffff00 };
    juce::Colour playheadColour { 0xff6495ed };
    juce::Colour peakColour { 0xff0065ca };
    juce::Colour peakAfterPlayheadColour { 0xff008477 };
    juce::Colour rmsColour { 0xff2365ca };
    juce::Colour rmsAfterPlayheadColour { 0xff2365ca };
    juce::Colour backgroundColour { 0xff23272a };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BufferRenderer)
};

} // namespace Quelm
