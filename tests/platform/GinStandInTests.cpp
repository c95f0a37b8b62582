/*
 * Drives image effects, SVG drawing, WebP coding and a callback timer with small inputs, then
 * checks the resulting pixels, image validity or timer state. The two drawing tests run a painter
 * thread beside the test thread, which blocks in one and keeps drawing in the other; the painter's
 * image is read only after the join. The timer test instead pumps until a condition holds or a
 * timeout passes. The WebP test changes the registry in platform::ImageFormats, and it needs WebP
 * to be unregistered when it starts.
 */
#include "platform/ImageFormats.h"
#include "platform/XmlReader.h"
#include "platform/gin/ImageEffects.h"
#include "platform/gin/LambdaTimer.h"
#include "platform/gin/WEBPImageFormat.h"
#include "tests/support/ScopedThread.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <thread>

namespace
{

TEST (GinStandIns, StackBlurSpreadsEvenlyAndKeepsFlatAreas)
{
    juce::Image image (juce::Image::SingleChannel, 41, 41, true);
    image.setPixelAt (20, 20, juce::Colours::white);
    gin::applyStackBlur (image, 5);

    const auto centre = image.getPixelAt (20, 20).getAlpha();
    EXPECT_GT (centre, 0);
    // Columns 15 and 25 both lie 5 from the centre at 20, so they sit at the edge of the blur.
    // Equal alpha there, and in rows 15 and 25 below, shows that no side is favoured.
    EXPECT_EQ (image.getPixelAt (15, 20).getAlpha(), image.getPixelAt (25, 20).getAlpha());
    EXPECT_EQ (image.getPixelAt (20, 15).getAlpha(), image.getPixelAt (20, 25).getAlpha());
    EXPECT_EQ (image.getPixelAt (20, 14).getAlpha(), 0); // the radius is the reach
    EXPECT_LT (image.getPixelAt (23, 20).getAlpha(), centre);

    // Created uncleared, so its pixels are undefined until the clear call fills them.
    juce::Image flat (juce::Image::ARGB, 30, 30, false);
    flat.clear (flat.getBounds(), juce::Colour (0xff336699));
    gin::applyStackBlur (flat, 300); // clamped, and a flat image stays flat
    EXPECT_EQ (flat.getPixelAt (0, 0), juce::Colour (0xff336699));
    EXPECT_EQ (flat.getPixelAt (29, 17), juce::Colour (0xff336699));
}

TEST (GinStandIns, ColourFunctionsKeepAlpha)
{
    juce::Image image (juce::Image::ARGB, 2, 1, true);
    image.setPixelAt (0, 0, juce::Colour (0x80ff0000));
    gin::applyGreyScale (image);
    const auto grey = image.getPixelAt (0, 0);
    EXPECT_EQ (grey.getAlpha(), 0x80);
    // ARGB pixels are stored premultiplied, so at alpha 0x80 a channel can shift slightly when
    // converted back; hence the tolerance of 2.
    EXPECT_NEAR (grey.getRed(), grey.getGreen(), 2);
    EXPECT_EQ (image.getPixelAt (1, 0).getAlpha(), 0);

    juce::Image colour (juce::Image::RGB, 1, 1, false);
    colour.setPixelAt (0, 0, juce::Colour (0xff808080));
    gin::applyBlend (colour, gin::BlendMode::Multiply, juce::Colour (0xff0000ff));
    // Multiply works per channel: blue gives 0x80 * 0xff / 0xff = 0x80, while red and green are
    // multiplied by 0 and vanish.
    EXPECT_EQ (colour.getPixelAt (0, 0), juce::Colour (0xff000080));

    juce::Image contrast (juce::Image::RGB, 1, 1, false);
    contrast.setPixelAt (0, 0, juce::Colour (0xff603010));
    gin::applyContrast (contrast, 20.0f);
    EXPECT_LT (contrast.getPixelAt (0, 0).getRed(), 0x60); // darker than mid-grey moves down
    // Runs on the pixel the contrast call has already changed. Blue began at 0x10, far below
    // mid-grey, so contrast pushes it towards 0 and the brightness step has to lift it.
    gin::applyBrightnessContrast (contrast, 10.0f, 0.0f);
    EXPECT_GT (contrast.getPixelAt (0, 0).getBlue(), 0);

    // The 4 by 4 view box is scaled to 8 by 8 and the rectangle fills it, so the middle pixel must
    // be covered.
    EXPECT_TRUE (gin::svgToImage ("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 4 4\"><rect width=\"4\" height=\"4\"/></svg>", 8, 8)
                     .getPixelAt (4, 4)
                     .isOpaque());
    EXPECT_FALSE (gin::svgToImage ("not svg", 8, 8).isValid());

    // Well-formed text that would exhaust the stack or never finish parsing.
    const auto deep = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 4 4\">"
                      + juce::String::repeatedString ("<g>", 100000) + "<rect width=\"4\" height=\"4\"/>"
                      + juce::String::repeatedString ("</g>", 100000) + "</svg>";
    EXPECT_FALSE (gin::svgToImage (deep, 8, 8).isValid());
    // The processing instruction and the loose text must not get the document refused: the
    // rectangle after them is still drawn.
    EXPECT_TRUE (gin::svgToImage ("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 4 4\"><?x?>b<rect width=\"4\" height=\"4\"/></svg>", 8, 8)
                     .getPixelAt (4, 4)
                     .isOpaque());
}

TEST (GinStandIns, AnSvgIsDrawnOnAnotherThreadWhileTheMessageThreadWaits)
{
    // Made where JUCE wants components made; drawn where the icon loader
    // draws, while the message thread is busy and can grant no lock.
    const auto xml = platform::XmlReader::parse (
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 4 4\"><rect width=\"4\" height=\"4\" fill=\"#c03020\"/></svg>", false);
    ASSERT_NE (xml, nullptr);
    const auto drawable = juce::Drawable::createFromSVG (*xml);
    ASSERT_NE (drawable, nullptr);

    juce::Image drawn;
    juce::WaitableEvent done;
    // Declared after the image and the event it captures, so it is destroyed before them.
    testing_support::ScopedThread painter ([&]
        {
            drawn = gin::drawOffScreen (*drawable, 16, 16);
            done.signal();
        });

    // This wait blocks without dispatching messages, so a painter needing the message thread would
    // time out. The result is kept and checked after the join, as a failed assert returns from the
    // test at once.
    const auto finished = done.wait (20000);
    painter.join();
    ASSERT_TRUE (finished);
    EXPECT_EQ (drawn.getBounds(), juce::Rectangle<int> (16, 16));
    EXPECT_EQ (drawn.getPixelAt (8, 8), juce::Colour (0xffc03020));
}

TEST (GinStandIns, AnSvgWithTextIsDrawnOnAnotherThreadWhileTheMessageThreadDrawsText)
{
    // JUCE shares its glyph tables between threads without a lock: the
    // other thread draws the text while the message thread waits between
    // its turns, here spent drawing text of its own.
    const juce::String svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 32\">"
                             "<text x=\"2\" y=\"26\" font-size=\"26\" fill=\"#000000\">Wqx</text></svg>";

    juce::Image drawn;
    // Polled by the message thread while the painter runs, so it is atomic; it is set only after
    // the image has been assigned.
    std::atomic<bool> done { false };
    testing_support::ScopedThread painter ([&]
        {
            drawn = gin::svgToImage (svg, 64, 32);
            done = true;
        });

    juce::Image scratch (juce::Image::ARGB, 200, 40, true, juce::SoftwareImageType());
    int turns = 0;
    const auto finished = testing_support::pumpUntil ([&]
        {
            juce::Graphics g (scratch);
            // Sizes cycle from 12 to 31, so successive turns ask for glyphs at different sizes
            // instead of repeating one.
            g.setFont (12.0f + (float) (turns++ % 20));
            g.drawText ("Message thread " + juce::String (turns), scratch.getBounds(), juce::Justification::centred);
            return done.load();
        },
        20000);
    painter.join();
    ASSERT_TRUE (finished);

    int inked = 0;
    for (int y = 0; y < drawn.getHeight(); ++y)
        for (int x = 0; x < drawn.getWidth(); ++x)
            inked += drawn.getPixelAt (x, y).getAlpha() > 0x80 ? 1 : 0;
    // A null image has no pixels to loop over and leaves the count at 0, so this also catches a
    // failed draw.
    EXPECT_GT (inked, 40);
}

TEST (GinStandIns, WebPImagesRoundTripThroughTheRegistry)
{
    juce::Image image (juce::Image::ARGB, 16, 8, true);
    // Only the left half is filled: (3, 3) is inside it and (12, 3) stays transparent, which tests
    // colour and alpha separately.
    image.clear ({ 0, 0, 8, 8 }, juce::Colour (0xff20c060));

    gin::WEBPImageFormat webp (100.0f);
    juce::MemoryOutputStream encoded;
    ASSERT_TRUE (webp.writeImageToStream (image, encoded));

    // Must come before the registration below, to show that decoding depends on it.
    EXPECT_FALSE (platform::ImageFormats::loadFrom (encoded.getData(), encoded.getDataSize()).isValid());
    platform::ImageFormats::registerFormat (std::make_unique<gin::WEBPImageFormat>());
    const auto decoded = platform::ImageFormats::loadFrom (encoded.getData(), encoded.getDataSize());
    ASSERT_TRUE (decoded.isValid());
    EXPECT_EQ (decoded.getWidth(), 16);
    // Green went in as 0xc0; the lower bound leaves room for loss in encoding.
    EXPECT_GT (decoded.getPixelAt (3, 3).getGreen(), 0xa0);
    EXPECT_EQ (decoded.getPixelAt (12, 3).getAlpha(), 0);

    // PNG loads without a registered format; broken data gives a null image.
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (image, png);
    EXPECT_TRUE (platform::ImageFormats::loadFrom (png.getData(), png.getDataSize()).isValid());
    // The size field agrees with the data: 16 bytes follow it, 4 + 4 + 7 characters and the
    // closing null. Only the content after the header is bad. The embedded nulls are why sizeof
    // gives the length.
    const char riff[] = "RIFF\x10\0\0\0WEBPVP8 garbage";
    EXPECT_FALSE (platform::ImageFormats::loadFrom (riff, sizeof (riff)).isValid());
}

TEST (GinStandIns, LambdaTimerCallsItsFunction)
{
    int ticks = 0;
    gin::LambdaTimer timer ([&]
        {
            ++ticks;
        });
    timer.startTimer (5);
    // Two ticks show that the timer repeats. JUCE timers call back on the message thread, so a
    // plain int is enough.
    EXPECT_TRUE (testing_support::pumpUntil ([&]
        {
            return ticks >= 2;
        },
        5000));
    // Swaps the callback while the timer is running, and the new one stops the timer from inside
    // its own call.
    timer.setCallback ([&]
        {
            timer.stopTimer();
        });
    EXPECT_TRUE (testing_support::pumpUntil ([&]
        {
            return ! timer.isTimerRunning();
        },
        5000));

    // A callback keeps its own state from one tick to the next: a back-stop
    // that counts its quiet ticks must be able to reach its count.
    gin::LambdaTimer counting;
    // The count lives in the lambda itself. If each tick ran a fresh copy, it would go from 0 to 1
    // every time, never reach 3, and the wait below would time out.
    counting.setCallback ([&counting, ownTicks = 0]() mutable
        {
            if (++ownTicks >= 3)
                counting.stopTimer();
        });
    counting.startTimer (5);
    EXPECT_TRUE (testing_support::pumpUntil ([&]
        {
            return ! counting.isTimerRunning();
        },
        5000));
}

} // namespace
