/*
 * Changes JUCE images in place and draws vector pictures into new ones. Contrast, brightness and
 * blending are each reduced to a function of one channel value, tabulated once and then applied to
 * every pixel's unpremultiplied colour. Greyscale needs all three channels together, so it visits
 * the pixels directly. The blur works on single lines of one channel, first along the rows and
 * then down the columns. An invalid image is left alone by all of the in-place effects.
 */
#include "platform/gin/ImageEffects.h"

#include "platform/PictureLimits.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

namespace gin
{

namespace
{
    // One line of values (any channel of any row or column), blurred in place.
    void stackBlurLine (juce::uint8* first, int count, int step, int radius, std::vector<int>& stack, std::vector<int>& line)
    {
        if (count <= 0)
            return;

        // The line is gathered into consecutive ints, so the reads below need no step and see the
        // values as they were before any was overwritten.
        line.resize ((size_t) count);
        for (int i = 0; i < count; ++i)
            line[(size_t) i] = first[i * step];

        // The window's weights rise to the middle and fall again, and add up to (radius + 1)
        // squared: for radius 2 they are 1, 2, 3, 2, 1 over div = 5 values, with divisor 9.
        const int div = 2 * radius + 1;
        const int divisor = (radius + 1) * (radius + 1);
        stack.assign ((size_t) div, 0);

        int sum = 0, sumIn = 0, sumOut = 0;

        // Left half and centre of the window around the first value. What lies before the line's
        // start counts as a repeat of that value. sumOut holds this half unweighted.
        for (int i = 0; i <= radius; ++i)
        {
            const int p = line[0];
            stack[(size_t) i] = p;
            sum += p * (i + 1);
            sumOut += p;
        }

        // Right half, with weights falling from radius to 1 and the last value repeated when the
        // line is shorter than the radius. sumIn holds this half unweighted.
        for (int i = 1; i <= radius; ++i)
        {
            const int p = line[(size_t) juce::jmin (i, count - 1)];
            stack[(size_t) (i + radius)] = p;
            sum += p * (radius + 1 - i);
            sumIn += p;
        }

        int stackPointer = radius;

        for (int x = 0; x < count; ++x)
        {
            first[x * step] = (juce::uint8) (sum / divisor);

            // Moving one place on, each value up to the centre loses one weight; those right of
            // it, the newcomer included, gain one when sumIn is added below.
            sum -= sumOut;
            // The oldest value's slot in the ring. Adding div keeps the left side of % from going
            // negative: pointer 0 with radius 2 gives (0 + 5 - 2) % 5 = 3. The old value must
            // leave sumOut before the newcomer takes its slot.
            const int start = (stackPointer + div - radius) % div;
            sumOut -= stack[(size_t) start];

            const int p = line[(size_t) juce::jmin (x + radius + 1, count - 1)];
            stack[(size_t) start] = p;
            sumIn += p;
            sum += sumIn;

            // The next value becomes the centre, so it passes from the rising half to the falling
            // one.
            stackPointer = (stackPointer + 1) % div;
            const int leaving = stack[(size_t) stackPointer];
            sumOut += leaving;
            sumIn -= leaving;
        }
    }

    template <typename PixelFunction>
    void forEachPixel (juce::Image& image, PixelFunction&& function)
    {
        if (! image.isValid())
            return;

        juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
        for (int y = 0; y < data.height; ++y)
            for (int x = 0; x < data.width; ++x)
                function (data.getPixelPointer (x, y), data.pixelFormat);
    }

    // The unpremultiplied red, green and blue of every pixel, changed in place
    // by the function; alpha is kept, clear pixels are left alone and
    // single-channel images have no colour to change.
    template <typename ColourFunction>
    void forEachColour (juce::Image& image, ColourFunction&& function)
    {
        forEachPixel (image, [&] (juce::uint8* pixel, juce::Image::PixelFormat format)
            {
                if (format == juce::Image::ARGB)
                {
                    auto* p = reinterpret_cast<juce::PixelARGB*> (pixel);
                    const auto alpha = p->getAlpha();
                    if (alpha == 0)
                        return;
                    // The function must see the true colour: white at alpha 128 is stored as 128
                    // and would otherwise be treated as mid grey.
                    p->unpremultiply();
                    juce::uint8 rgb[] = { p->getRed(), p->getGreen(), p->getBlue() };
                    function (rgb);
                    // setARGB stores the channels as given, so premultiply has to follow to bring
                    // the pixel back to the form JUCE draws from.
                    p->setARGB (alpha, rgb[0], rgb[1], rgb[2]);
                    p->premultiply();
                }
                else if (format == juce::Image::RGB)
                {
                    auto* p = reinterpret_cast<juce::PixelRGB*> (pixel);
                    juce::uint8 rgb[] = { p->getRed(), p->getGreen(), p->getBlue() };
                    function (rgb);
                    p->setARGB (255, rgb[0], rgb[1], rgb[2]);
                }
            });
    }

    // A function of one channel's value for each of red, green and blue,
    // looked up rather than worked out for every pixel.
    template <typename ChannelFunction>
    void forEachColourChannel (juce::Image& image, ChannelFunction&& function)
    {
        // The function runs 768 times whatever the image's size, so its result may depend on
        // nothing but the channel and the value.
        std::array<std::array<juce::uint8, 256>, 3> tables {};
        for (int channel = 0; channel < 3; ++channel)
            for (int value = 0; value < 256; ++value)
                tables[(size_t) channel][(size_t) value] = function (channel, (juce::uint8) value);

        forEachColour (image, [&tables] (juce::uint8* rgb)
            {
                for (size_t i = 0; i < 3; ++i)
                    rgb[i] = tables[i][rgb[i]];
            });
    }

    juce::uint8 clampChannel (float value)
    {
        // Rounded and limited before the cast, which alone would wrap: 257.5 must end as 255, not
        // as a small number.
        return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (value));
    }

    float contrastFactor (float contrast)
    {
        // The limit keeps c within about -255 to 255, so the divisor below stays clear of zero.
        // Contrast 0 gives factor 1 (no change), -100 gives 0 and 100 gives 259 * 510 / (255 * 4)
        // = 129.5.
        const auto c = juce::jlimit (-100.0f, 100.0f, contrast) * 2.55f;
        return (259.0f * (c + 255.0f)) / (255.0f * (259.0f - c));
    }
} // namespace

void applyStackBlur (juce::Image& image, unsigned int radius)
{
    if (! image.isValid())
        return;

    // Limited while still unsigned, so a huge radius cannot turn negative in the cast. A radius of
    // 0 or 1 blurs as 2 does.
    const int r = (int) juce::jlimit (2u, 254u, radius);
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    // Every byte of a pixel is blurred, alpha too. As ARGB colour is premultiplied, clear pixels
    // lend no colour to their neighbours.
    const int channels = data.pixelStride;
    std::vector<int> stack, line;

    // Rows first; the columns then work on the rows' results, which together blur in both
    // directions. Only the step differs: pixelStride along a row, lineStride down a column. Both
    // buffers are reused from line to line.
    for (int y = 0; y < data.height; ++y)
        for (int c = 0; c < channels; ++c)
            stackBlurLine (data.getLinePointer (y) + c, data.width, data.pixelStride, r, stack, line);

    for (int x = 0; x < data.width; ++x)
        for (int c = 0; c < channels; ++c)
            stackBlurLine (data.getPixelPointer (x, 0) + c, data.height, data.lineStride, r, stack, line);
}

void applyGreyScale (juce::Image& image)
{
    forEachPixel (image, [] (juce::uint8* pixel, juce::Image::PixelFormat format)
        {
            auto grey = [] (auto& p)
            {
                // The weights add up to 1, so the grey is never above the largest channel and, in
                // a premultiplied pixel, never above alpha. Pure red 255 gives 76.
                return clampChannel (0.299f * p.getRed() + 0.587f * p.getGreen() + 0.114f * p.getBlue());
            };

            if (format == juce::Image::ARGB)
            {
                // Premultiplied channels stay premultiplied: luminance is linear.
                auto* p = reinterpret_cast<juce::PixelARGB*> (pixel);
                const auto v = grey (*p);
                p->setARGB (p->getAlpha(), v, v, v);
            }
            else if (format == juce::Image::RGB)
            {
                auto* p = reinterpret_cast<juce::PixelRGB*> (pixel);
                const auto v = grey (*p);
                p->setARGB (255, v, v, v);
            }
        });
}

void applyContrast (juce::Image& image, float contrast)
{
    const auto factor = contrastFactor (contrast);
    forEachColourChannel (image, [factor] (int, juce::uint8 v)
        {
            // Values spread out from or draw in to 128, which stays put: at factor 0 everything
            // becomes 128, at 129.5 a 127 falls to 0 and a 129 rises to 255.
            return clampChannel (factor * ((float) v - 128.0f) + 128.0f);
        });
}

void applyBrightnessContrast (juce::Image& image, float brightness, float contrast)
{
    const auto offset = juce::jlimit (-100.0f, 100.0f, brightness) * 2.55f;
    const auto factor = contrastFactor (contrast);
    forEachColourChannel (image, [offset, factor] (int, juce::uint8 v)
        {
            // The offset is added before the factor applies, so contrast scales the brightness
            // change too. Brightness 20 is an offset of 51: at contrast 0, 100 becomes 151.
            return clampChannel (factor * ((float) v + offset - 128.0f) + 128.0f);
        });
}

void applyBlend (juce::Image& image, BlendMode mode, juce::Colour colour)
{
    const float amount = colour.getFloatAlpha();
    const float rgb[] = { colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue() };

    auto blendChannel = [mode, amount] (juce::uint8 value, float c)
    {
        const float v = value / 255.0f;
        // Any mode other than Multiply and Screen keeps the plain colour as the target.
        float blended = c;
        if (mode == BlendMode::Multiply)
            blended = v * c;
        else if (mode == BlendMode::Screen)
            blended = 1.0f - (1.0f - v) * (1.0f - c);
        // The colour's alpha sets how far the value moves to the target. Multiply with value 200,
        // c 0.5 and amount 0.5 aims at 100 and stops halfway, at 150.
        return clampChannel (255.0f * (v + (blended - v) * amount));
    };

    forEachColourChannel (image, [&] (int channel, juce::uint8 v)
        {
            return blendChannel (v, rgb[channel]);
        });
}

juce::Image svgToImage (const juce::String& svgText, int width, int height)
{
    juce::String refusal;
    // The length is in UTF-8 bytes, not characters. Any reason put in refusal is dropped here; the
    // caller gets the image alone.
    return platform::PictureLimits::drawSvg (svgText.toRawUTF8(), svgText.getNumBytesAsUTF8(), width, height, refusal);
}

juce::Image drawOffScreen (const juce::Drawable& drawable, int width, int height)
{
    // A drawable that is on no screen touches nothing the message thread uses.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    // Scaled to fit with its proportions kept: a 100 x 50 drawable in a 200 x 200 image is drawn
    // 200 x 100, and the 50 rows above and below stay transparent because the image starts
    // cleared.
    drawable.drawWithin (g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    return image;
}

} // namespace gin
