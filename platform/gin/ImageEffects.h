#pragma once

#include <juce_graphics/juce_graphics.h>

namespace juce
{
class Drawable;
}

/** Image functions of the gin module collection, written here over JUCE's
    bitmap access. All work in place on images whose pixels can be read and
    written (ARGB, RGB or single-channel); a null image is left alone. */
namespace gin
{

/** Stack Blur (Mario Klingemann's published algorithm): a horizontal and a
    vertical pass of a triangular kernel, edges clamped. The radius is taken
    into 2 ... 254. Premultiplied ARGB is blurred channel by channel, which
    keeps the premultiplication intact. */
void applyStackBlur (juce::Image& image, unsigned int radius);

/** Every pixel's red, green and blue set to its luminance (0.299, 0.587,
    0.114); alpha unchanged. */
void applyGreyScale (juce::Image& image);

/** Contrast from -100 (flat grey) through 0 (unchanged) to 100 (hard):
    each channel moves away from mid-grey by the usual contrast factor
    259 (c' + 255) / (255 (259 - c')) with c' = 2.55 contrast. */
void applyContrast (juce::Image& image, float contrast);

/** Brightness (-100 ... 100, added as 2.55 × brightness per channel) and
    then contrast as applyContrast. */
void applyBrightnessContrast (juce::Image& image, float brightness, float contrast);

enum class BlendMode
{
    Normal,
    Multiply,
    Screen
};

/** Blends a colour over every pixel with the mode; the pixel's alpha is kept,
    the colour's alpha sets how strongly it is applied. */
void applyBlend (juce::Image& image, BlendMode mode, juce::Colour colour);

/** Renders SVG text from outside into a new ARGB image of the size,
    proportions kept and centred, with librsvg; a null image when
    platform::PictureLimits::drawSvg refuses it. */
juce::Image svgToImage (const juce::String& svgText, int width, int height);

/** A new ARGB image of the size with the drawable drawn within it,
    proportions kept and centred. Needs no lock for a drawable on no screen. */
juce::Image drawOffScreen (const juce::Drawable& drawable, int width, int height);

} // namespace gin
