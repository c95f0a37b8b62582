/*
 * Reduces an audio buffer to one minimum, maximum and RMS value per pixel column, turns these into
 * paths, and paints them with playhead, markers or dots on top. setBuffer copies the samples,
 * derives the zoom from the current width and rebuilds the columns; the other setters only store a
 * value and repaint. The paths hold x in pixels and y in sample amplitude, so drawWaveform can fit
 * them to any band height with a transform.
 */
#include "widgets/controls/BufferRenderer.h"

#include "widgets/look/DrawingHelpers.h"

namespace Quelm
{

namespace
{
    // 50 ms at 44.1 kHz.
    constexpr int rmsWindow = 2205;
} // namespace

BufferRenderer::BufferRenderer() { setOpaque (true); }

BufferRenderer::~BufferRenderer() = default;

void BufferRenderer::setBuffer (const juce::AudioBuffer<float>& newBuffer)
{
    buffer.makeCopyOf (newBuffer);
    numSamples = buffer.getNumSamples();

    if (static_cast<int> (channels.size()) != buffer.getNumChannels())
    {
        channels.clear();
        channels.resize (static_cast<size_t> (buffer.getNumChannels()));
    }

    samplesPerPixel = getWidth() > 0 ? static_cast<float> (numSamples) / static_cast<float> (getWidth()) : 4.0f;
    buildColumns();
    repaint();
}

void BufferRenderer::clear()
{
    numSamples = 0;
    channels.clear();
    resized();
    repaint();
}

void BufferRenderer::setPlayPosition (int sample)
{
    playPosition = sample;
    repaint();
}

void BufferRenderer::setVisibleSeconds (float seconds)
{
    const auto width = static_cast<float> (juce::jmax (1, getWidth()));
    samplesPerPixel = seconds * 44100.0f / width;
    // Zooming stops at one sample per pixel on one side and at the whole buffer across the width
    // on the other. For 88200 samples on 441 pixels the upper limit is 200, so asking for 5
    // seconds gives 2.
    samplesPerPixel = samplesPerPixel < 1.0f ? 1.0f : juce::jmin (samplesPerPixel, static_cast<float> (buffer.getNumSamples()) / width);
    repaint();
}

// The factor is 1 / 44100: 882 pixels at 100 samples each are 2 seconds.
float BufferRenderer::getVisibleSeconds() const { return static_cast<float> (getWidth()) * 2.2675737e-5f * samplesPerPixel; }

void BufferRenderer::setMarkers (const std::vector<int>& newMarkers)
{
    // Markers and dots replace each other. An empty list equals the empty markers while dots are
    // showing, so the second test is needed for that call to remove the dots.
    if (newMarkers == markers && dots.empty())
        return;

    markers = newMarkers;
    dots.clear();
    repaint();
}

void BufferRenderer::setDots (const std::vector<Dot>& newDots)
{
    if (newDots == dots && markers.empty())
        return;

    dots = newDots;
    markers.clear();
    repaint();
}

void BufferRenderer::setColours (juce::Colour peak, juce::Colour peakAfter, juce::Colour rms, juce::Colour rmsAfter, juce::Colour background)
{
    peakColour = peak;
    peakAfterPlayheadColour = peakAfter;
    rmsColour = rms;
    rmsAfterPlayheadColour = rmsAfter;
    backgroundColour = background;
    repaint();
}

void BufferRenderer::setBackgroundColour (juce::Colour colour)
{
    backgroundColour = colour;
    repaint();
}

void BufferRenderer::setMarkerColour (juce::Colour colour)
{
    markerColour = colour;
    repaint();
}

void BufferRenderer::setPlayheadColour (juce::Colour colour)
{
    playheadColour = colour;
    repaint();
}

int BufferRenderer::getNumColumns (int channel) const
{
    return juce::isPositiveAndBelow (channel, static_cast<int> (channels.size())) ? channels[static_cast<size_t> (channel)].numColumns : 0;
}

void BufferRenderer::buildColumns()
{
    float gain = 1.0f;

    if (normalise)
    {
        // One gain serves all channels, which keeps their balance: a highest peak of 0.25 gives a
        // gain of 4. Silence keeps a gain of 1 and avoids a division by zero.
        float peak = 0.0f;

        if (! buffer.hasBeenCleared())
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                peak = juce::jmax (peak, buffer.getMagnitude (ch, 0, numSamples));

        if (peak > 0.0f)
            gain = 1.0f / peak;
    }

    // The least height of a column in amplitude units. At a height of 100 it is 0.05, which is 2.5
    // pixels when a single channel fills the view at a gain of 1, so silence still shows as a
    // line.
    const auto margin = 5.0f / static_cast<float> (juce::jmax (1, getHeight()));
    const auto step = juce::jmax (samplesPerPixel, 1.0f);

    for (int ch = 0; ch < static_cast<int> (channels.size()); ++ch)
    {
        auto& columns = channels[static_cast<size_t> (ch)];
        const int count = samplesPerPixel > 0.0f ? static_cast<int> (static_cast<float> (numSamples) / samplesPerPixel) : 0;
        columns.numColumns = count;
        columns.minimum.assign (static_cast<size_t> (count), 0.0f);
        columns.maximum.assign (static_cast<size_t> (count), 0.0f);
        columns.rms.assign (static_cast<size_t> (count), 0.0f);

        std::vector<float> ring (rmsWindow, 0.0f);
        size_t oldest = 0;
        int filled = 0;
        double sum = 0.0;
        float lo = 0.0f, hi = 0.0f;
        float countdown = samplesPerPixel;
        int column = 0;
        const auto* data = buffer.getReadPointer (ch);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto sample = data[i];
            const auto square = static_cast<double> (sample) * sample;
            // Running sum of the last 2205 squares: the new one enters as the oldest leaves. The
            // ring holds floats and the sum is a double, so rounding could push it below zero; the
            // clamp keeps a negative value from reaching the square root.
            sum = square + juce::jmax (sum - ring[oldest], 0.0);
            ring[oldest] = static_cast<float> (square);
            oldest = (oldest + 1) % ring.size();
            // Until the ring is full, the mean is taken over the samples seen so far, so the start
            // of the buffer is not drawn too quiet.
            filled = juce::jmin (filled + 1, rmsWindow);

            lo = juce::jmin (lo, sample);
            hi = juce::jmax (hi, sample);
            countdown -= 1.0f;

            // The last sample closes its column even when that is only partly full. With 10
            // samples at 4 per pixel, columns close after 4, 8 and 10 samples; count is 2, so the
            // third is dropped by the test below.
            if (countdown > 0.0f && i != numSamples - 1)
                continue;

            if (column < count)
            {
                // Stretches a column that lies wholly on one side of zero back to the centre line,
                // so the envelope is filled from there.
                if (lo > 0.0f)
                    lo = 0.0f;
                else if (hi < 0.0f)
                    hi = 0.0f;

                if (hi - lo < margin)
                {
                    lo -= margin / 2.0f;
                    hi += margin / 2.0f;
                }

                const auto index = static_cast<size_t> (column);
                columns.minimum[index] = lo * gain;
                columns.maximum[index] = hi * gain;
                columns.rms[index] = filled > 0 ? static_cast<float> (std::sqrt (sum / filled)) * gain : 0.0f;
            }

            ++column;
            // Adding the step to the remainder, not resetting it, carries the fraction over. At
            // 2.5 samples per pixel the columns take 3, 2, 3, 2 samples and do not drift.
            countdown += step;
            // Starting values crossed over so that the next samples replace them; zeros would do
            // as well only because of the stretch to zero above.
            lo = 1.0f;
            hi = -1.0f;
        }

        const auto drawn = juce::jmin (count, getWidth());
        // Outlines the shape in one closed loop: along the top from left to right, then back along
        // the bottom. Without a bottom list the top is mirrored, as RMS has no sign.
        const auto makePath = [drawn] (juce::Path& path, const std::vector<float>& top, const std::vector<float>* bottom)
        {
            path.clear();
            path.startNewSubPath (-2.0f, 0.0f);

            for (int x = 0; x < drawn; ++x)
                path.lineTo (static_cast<float> (x), top[static_cast<size_t> (x)]);

            path.lineTo (static_cast<float> (drawn + 1), 0.0f);

            for (int x = drawn - 1; x >= 0; --x)
                path.lineTo (static_cast<float> (x), bottom != nullptr ? (*bottom)[static_cast<size_t> (x)] : -top[static_cast<size_t> (x)]);

            path.closeSubPath();
        };

        makePath (columns.peakPath, columns.maximum, &columns.minimum);
        makePath (columns.rmsPath, columns.rms, nullptr);
    }

    repaint();
}

void BufferRenderer::paint (juce::Graphics& g)
{
    if (onPaintBackground)
        onPaintBackground (g);

    const auto bounds = getLocalBounds().toFloat();

    if (! backgroundColour.isTransparent())
        fillAndStrokeRoundedRectangle (g, backgroundColour, backgroundCorners, juce::Colours::transparentBlack, bounds, 3.0f, 1.0f);

    if (numSamples == 0)
        return;

    const auto width = bounds.getWidth();
    const auto height = bounds.getHeight();

    if (channels.size() == 2)
    {
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        g.fillRect (0.0f, height * 0.495f, width, height * 0.01f);
    }

    // Playhead position in pixels, which is also where the played and unplayed colours meet:
    // sample 44100 at 100 samples per pixel is x = 441.
    const auto w = playPosition >= 0 ? juce::jmax (static_cast<float> (playPosition) / samplesPerPixel, 0.0f) : 0.0f;

    if (playPosition >= 0)
    {
        g.setColour (playheadColour.withMultipliedAlpha (0.2f));
        g.fillRect (w, 0.0f, juce::jmax (0.0f, width - w), height);
    }

    if (playPosition < 0)
    {
        drawWaveform (g, peakColour, rmsColour);
    }
    else if (w > 0.1f)
    {
        {
            juce::Graphics::ScopedSaveState state (g);
            // Rounds outwards to whole pixels, so the two parts leave no gap. With w at 10.4 the
            // played part covers pixels 0 to 10 and the unplayed part starts at pixel 10, painting
            // over the shared one.
            g.reduceClipRegion (juce::Rectangle<float> (0.0f, 0.0f, w, height).getSmallestIntegerContainer());
            drawWaveform (g, peakColour, rmsColour);
        }
        {
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (juce::Rectangle<float> (w, 0.0f, juce::jmax (0.0f, width - w), height).getSmallestIntegerContainer());
            drawWaveform (g, peakAfterPlayheadColour, rmsAfterPlayheadColour);
        }
    }
    else
    {
        drawWaveform (g, peakAfterPlayheadColour, rmsAfterPlayheadColour);
    }

    if (playPosition >= 0)
    {
        // Draws a line at each end of the unplayed part and shrinks them when space runs out: with
        // 1.5 pixels left, the first is 1 wide and the second 0.5.
        const auto room = juce::jmax (0.0f, width - w);
        const auto first = juce::jmin (room, 1.0f);
        g.setColour (playheadColour.withMultipliedAlpha (0.7f));
        g.fillRect (w, 0.0f, first, height);
        g.fillRect (width - juce::jmin (room - first, 1.0f), 0.0f, juce::jmin (room - first, 1.0f), height);
    }

    g.setColour (markerColour);

    for (auto marker : markers)
        g.fillRect (static_cast<float> (marker) / samplesPerPixel, 0.0f, 1.5f, height);

    // Grows from 2 pixels at a height of 54 to 10 at a height of 108, and stays at those limits
    // outside that range.
    const auto dotSize = juce::jlimit (2.0f, 10.0f, height * 0.14814815f - 6.0f);

    for (const auto& dot : dots)
    {
        g.setColour (markerColour.withMultipliedAlpha (dot.strength * 0.5f + 0.1f));
        // The vertical value places the dot's centre: -1 puts it on the top edge, 0 in the middle
        // and 1 on the bottom edge, where half of the dot is cut off.
        g.fillRect (static_cast<float> (static_cast<int> (dot.position)) / samplesPerPixel - 1.0f,
            ((dot.vertical + 1.0f) * height - dotSize) / 2.0f,
            2.0f,
            dotSize);
    }
}

void BufferRenderer::drawWaveform (juce::Graphics& g, juce::Colour peak, juce::Colour rms)
{
    const auto count = static_cast<int> (channels.size());
    const auto bandHeight = static_cast<float> (getHeight()) / static_cast<float> (count);

    for (int ch = 0; ch < count; ++ch)
    {
        const auto& columns = channels[static_cast<size_t> (ch)];
        const auto band = juce::Rectangle<float> (0.0f, bandHeight * static_cast<float> (ch), static_cast<float> (getWidth()), bandHeight);
        // The negative scale turns the amplitude upwards: +1 lands on the top of the channel's
        // band and -1 on its bottom.
        const auto transform = juce::AffineTransform::scale (1.0f, -bandHeight / 2.0f).translated (0.0f, band.getCentreY());

        juce::Graphics::ScopedSaveState state (g);

        if (count > 1)
            g.reduceClipRegion (band.getSmallestIntegerContainer());

        g.setColour (peak);
        g.fillPath (columns.peakPath, transform);

        // The RMS window reaches back over earlier columns, so after a loud passage it can exceed
        // the peaks of a quiet column; the clip keeps it inside the envelope.
        g.reduceClipRegion (columns.peakPath, transform);
        g.setColour (rms);
        g.fillPath (columns.rmsPath, transform);
    }
}

} // namespace Quelm
