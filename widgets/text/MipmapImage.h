#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Quelm
{

/** An image with copies at half, quarter, ... size, drawn from the copy that
    best fits the destination's pixel size: large images draw sharply and
    quickly when small. */
class MipmapImage
{
public:
    MipmapImage (const juce::Image& source, int maxExtraLevels);
    MipmapImage (const juce::File& file, int maxExtraLevels);
    /** Nothing is decoded from null data or data of at most 4 bytes. */
    MipmapImage (const void* data, size_t size, int maxExtraLevels);

    void draw (juce::Graphics&, juce::Rectangle<float> area) const;

    /** Level 0's bounds at the origin, empty without levels. */
    juce::Rectangle<int> getBounds() const;

    int getNumLevels() const { return levels.size(); }
    juce::Image getLevel (int index) const { return levels[index]; }

    /** The level and quality with which an area of this size is drawn at a
        physical pixel scale. */
    struct Choice
    {
        int level = 0;
        juce::Graphics::ResamplingQuality quality = juce::Graphics::highResamplingQuality;
    };
    Choice choose (juce::Rectangle<float> area, float scale) const;

private:
    void build (const juce::Image& source, int maxExtraLevels);

    juce::Array<juce::Image> levels;
};

} // namespace Quelm
