/*
 * Checks a waveform view, a resize constrainer, component-tree and scrolling helpers, a padding
 * printout and a blurred picture of a component against values worked out by hand. The waveform
 * test puts its renderer in a desktop window and calls pump() between a change and the pixel reads
 * that depend on it. The padding and snapshot tests need no window, as they read images directly.
 * Components are locals that their parents don't own, and the tests share no state, so they can
 * run in any order.
 */
#include "tests/widgets/WidgetTestSupport.h"
#include "widgets/controls/BlurredSnapshot.h"
#include "widgets/controls/BufferRenderer.h"
#include "widgets/controls/ComponentBoundsConstrainer.h"
#include "widgets/controls/ComponentHelpers.h"
#include "widgets/controls/Group.h"

using namespace widget_testing;

namespace
{

/** A quiet buzz (±0.2) with one full-scale spike every 100 samples. */
juce::AudioBuffer<float> spikes (int channels, int samples)
{
    // With 100 samples to a pixel, each column holds exactly one spike: its peak is 1.0 while its
    // RMS is sqrt((99 * 0.04 + 1) / 100), about 0.22. That gap lets the drawing test tell the peak
    // colour from the RMS colour.
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, i % 100 == 50 ? 1.0f : (i % 2 == 0 ? 0.2f : -0.2f));

    return buffer;
}

TEST (BufferRenderer, OneColumnPerPixelOfTheWidth)
{
    Quelm::BufferRenderer renderer;
    renderer.setSize (441, 100);
    // 44100 samples over 441 pixels give 100 samples per pixel. No sample rate is passed, so the
    // one visible second expected below rests on a rate of 44100.
    renderer.setBuffer (spikes (2, 44100));

    EXPECT_FLOAT_EQ (renderer.getSamplesPerPixel(), 100.0f);
    EXPECT_EQ (renderer.getNumColumns (0), 441);
    EXPECT_EQ (renderer.getNumColumns (1), 441);
    EXPECT_NEAR (renderer.getVisibleSeconds(), 1.0f, 1.0e-4f);

    // 0.001 s is 44.1 samples, or 0.1 per pixel, and the zoom stops at 1 sample per pixel. At the
    // other end, 100 s would need 10000 per pixel but stops at 100, where the whole buffer fits
    // the width.
    renderer.setVisibleSeconds (0.001f);
    EXPECT_FLOAT_EQ (renderer.getSamplesPerPixel(), 1.0f);
    renderer.setVisibleSeconds (100.0f);
    EXPECT_FLOAT_EQ (renderer.getSamplesPerPixel(), 100.0f);

    renderer.clear();
    EXPECT_EQ (renderer.getNumColumns (0), 0);
}

TEST (BufferRenderer, DrawsPeaksThePlayheadAndMarkers)
{
    DesktopWindow window (500, 200);
    Quelm::BufferRenderer renderer;
    window.addAndMakeVisible (renderer);
    renderer.setBounds (10, 10, 441, 100);
    const juce::Colour background (0xff23272a), peak (0xff0065ca), after (0xff008477), rms (0xff2365ca);

    // Silence: a band 2.5 px high around the centre line.
    juce::AudioBuffer<float> silence (1, 44100);
    silence.clear();
    // Pixels are read in the renderer's own coordinates: with a height of 100 the centre line is
    // at y = 50, and y = 45 already lies outside the thin band.
    renderer.setBuffer (silence);
    window.pump();
    EXPECT_TRUE (closeTo (pixelAt (renderer, 200, 50), peak, 40));
    EXPECT_TRUE (closeTo (pixelAt (renderer, 200, 45), background));

    // A play position of 0: everything in the after-playhead colours, the whole width shaded.
    renderer.setPlayPosition (0);
    window.pump();
    EXPECT_TRUE (closeTo (pixelAt (renderer, 200, 50), after, 40));
    // A 20% mix towards the shading colour, roughly (48, 61, 81), read at y = 20 where silence
    // draws no waveform.
    EXPECT_TRUE (closeTo (pixelAt (renderer, 300, 20), background.interpolatedWith (juce::Colour (0xff6495ed), 0.2f), 4));

    // Spikes reach the top; the RMS band (about ±0.2) lies inside the peaks.
    renderer.setPlayPosition (-1);
    // A play position of -1 brings the normal colours back. Full scale is 50 px from the centre,
    // so spikes reach the top at y = 3. The buzz goes down only to about y = 60, which leaves y =
    // 80 as background.
    renderer.setBuffer (spikes (1, 44100));
    window.pump();
    EXPECT_TRUE (closeTo (pixelAt (renderer, 200, 3), peak, 10));
    EXPECT_TRUE (closeTo (pixelAt (renderer, 200, 50), rms, 10));
    EXPECT_TRUE (closeTo (pixelAt (renderer, 200, 80), background));

    renderer.setPlayPosition (-1);
    // Sample 22050 at 100 samples per pixel falls at x = 220.5, hence the read at x = 221 with a
    // wide tolerance for a line shared by two pixels.
    renderer.setMarkers ({ 22050 });
    window.pump();
    EXPECT_TRUE (closeTo (pixelAt (renderer, 221, 30), juce::Colour (0xffffff00), 60));

    // Dots take the markers' place.
    const std::vector<Quelm::BufferRenderer::Dot> dots { { 1000.0f, 1.0f, 0.0f } };
    // 1000 / 100 puts the dot at x = 10, and its yellow is read just beside that, on the centre
    // line. The old marker column must have lost its yellow.
    renderer.setDots (dots);
    window.pump();
    EXPECT_FALSE (closeTo (pixelAt (renderer, 221, 30), juce::Colour (0xffffff00), 60));
    EXPECT_TRUE (closeTo (pixelAt (renderer, 9, 50), juce::Colour (0xffffff00), 110));

    window.removeChildComponent (&renderer);
}

TEST (ComponentBoundsConstrainer, SnapsToTheLadderOfScales)
{
    Quelm::ComponentBoundsConstrainer constrainer;
    constrainer.setFixedAspectRatio (1.0);
    constrainer.setSnapping (true);
    // 37 widths from 20 to 200 fit even steps of 5: (200 - 20) / 5 + 1 = 37.
    ASSERT_EQ (constrainer.getAllowedWidths().size(), 37);
    EXPECT_EQ (constrainer.getAllowedWidths().getFirst(), 20);
    EXPECT_EQ (constrainer.getAllowedWidths().getLast(), 200);

    struct Case
    {
        const char* drag;
        juce::Rectangle<int> proposed, expected;
        bool top, left, bottom, right;
    };

    // An edge drag keeps the opposite edge and centres the other axis on these bounds. Right edge:
    // 143 snaps to 145, and y = 100 + (100 - 145) / 2 = 78 in integer division. Bottom edge: 77
    // snaps to 75, and x = 100 + 25 / 2 = 112. The corner drag keeps the bottom-right point at
    // (200, 200), so 131 becomes 130 from (70, 70).
    const juce::Rectangle<int> old (100, 100, 100, 100);

    for (const auto& c : { Case { "right edge", { 100, 100, 143, 143 }, { 100, 78, 145, 145 }, false, false, false, true },
             Case { "bottom edge", { 100, 100, 77, 77 }, { 112, 100, 75, 75 }, false, false, true, false },
             Case { "left edge", { 40, 100, 160, 160 }, { 40, 70, 160, 160 }, false, true, false, false },
             Case { "top-left corner", { 70, 70, 131, 131 }, { 70, 70, 130, 130 }, true, true, false, false } })
    {
        auto bounds = c.proposed;
        constrainer.checkBounds (bounds, old, { 0, 0, 4000, 4000 }, c.top, c.left, c.bottom, c.right);
        EXPECT_EQ (bounds, c.expected) << c.drag;
    }

    constrainer.setSnapping (false);
    auto free = juce::Rectangle<int> (100, 100, 143, 143);
    constrainer.checkBounds (free, old, { 0, 0, 4000, 4000 }, false, false, false, true);
    EXPECT_EQ (free.getWidth(), 143);
}

TEST (ComponentHelpers, NamesFindsAndScrolls)
{
    juce::Component root, a, b, a1;
    Quelm::Group group;
    root.addChildComponent (a);
    root.addChildComponent (b);
    a.addChildComponent (a1);
    b.addChildComponent (group);

    EXPECT_EQ (Quelm::getComponentClassName (&group), "Quelm::Group");
    EXPECT_EQ (Quelm::getComponentClassName (&root), "juce::Component");
    // The order is depth first, each parent before its children, and the root itself is left out.
    // containsComponent, in contrast, counts a component as containing itself.
    EXPECT_EQ (Quelm::getAllDescendants (root), juce::Array<juce::Component*> ({ &a, &a1, &b, &group }));
    EXPECT_TRUE (Quelm::containsComponent (&root, &group));
    EXPECT_TRUE (Quelm::containsComponent (&a, &a));
    EXPECT_FALSE (Quelm::containsComponent (&a, &group));

    juce::Viewport viewport;
    juce::Component content;
    content.setSize (1000, 1000);
    // Hidden scroll bars leave the full 100 x 100 as visible area, which the expected positions
    // rely on. The last two flags still allow scrolling without bars.
    viewport.setScrollBarsShown (false, false, true, true);
    viewport.setViewedComponent (&content, false);
    viewport.setSize (100, 100);

    struct Case
    {
        juce::Point<int> from;
        juce::Rectangle<int> area;
        juce::Point<int> expected;
    };

    // With a margin of 10, scrolling forward ends at 350 + 10 - 100 = 260 and scrolling back at
    // 300 - 10 = 290. An area already in view with its margin moves nothing. One wider than the
    // view (150 against 100) leaves the position alone on both axes.
    for (const auto& c : { Case { { 0, 0 }, { 300, 300, 50, 50 }, { 260, 260 } },
             Case { { 500, 500 }, { 300, 300, 50, 50 }, { 290, 290 } },
             Case { { 0, 0 }, { 20, 20, 50, 50 }, { 0, 0 } },
             Case { { 0, 0 }, { 300, 300, 150, 50 }, { 0, 0 } } })
    {
        viewport.setViewPosition (c.from);
        Quelm::scrollToShow (c.area, viewport, 10, 10);
        EXPECT_EQ (viewport.getViewPosition(), c.expected) << c.area.toString();
    }

    // Detaches the content while both objects exist, since content, declared later, is destroyed
    // before the viewport.
    viewport.setViewedComponent (nullptr, false);
}

TEST (ComponentHelpers, DrawPaddingPrintsTheGaps)
{
    juce::Component parent, component, child;
    parent.setSize (200, 100);
    parent.addAndMakeVisible (component);
    component.setBounds (0, 0, 100, 40);
    component.addAndMakeVisible (child);
    child.setBounds (10, 5, 80, 20);

    juce::Image drawn (juce::Image::ARGB, 100, 40, true), expected (juce::Image::ARGB, 100, 40, true);
    {
        juce::Graphics g (drawn);
        Quelm::drawPadding (g, component);
    }
    {
        juce::Graphics g (expected);
        g.setColour (juce::Colour (0xffff0000));
        // The gaps read left 10, right 100 - 90 = 10, top 5, bottom 40 - 25 = 15. They are the
        // child's gaps inside the component, not the component's inside its parent.
        g.drawText ("10 10 5 15", juce::Rectangle<int> (100, 40), juce::Justification::topLeft, true);
    }

    // Two blank images would also match, so `any` demands at least one drawn pixel.
    bool same = true, any = false;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x)
        {
            same = same && drawn.getPixelAt (x, y) == expected.getPixelAt (x, y);
            any = any || drawn.getPixelAt (x, y).getAlpha() > 0;
        }

    EXPECT_TRUE (any);
    EXPECT_TRUE (same);
}

TEST (BlurredSnapshot, BlursAndTints)
{
    struct Halves : public juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colours::white);
            g.setColour (juce::Colours::black);
            g.fillRect (0, 0, 50, 40);
        }
    } halves;
    halves.setSize (100, 40);

    Quelm::BlurredSnapshot snapshot;
    snapshot.update (halves, 8);
    ASSERT_TRUE (snapshot.image.isValid());
    // x = 50 is the first white column beside the black half, so a blur must turn it grey. x = 99
    // is far beyond the radius of 8 and has to stay pure white, which also shows that nothing dark
    // bleeds in from the image border.
    const auto edge = snapshot.image.getPixelAt (50, 20);
    EXPECT_GT (edge.getRed(), 40);
    EXPECT_LT (edge.getRed(), 215);
    EXPECT_EQ (snapshot.image.getPixelAt (99, 20), juce::Colours::white);

    // Half-transparent red over white keeps red at 255 and halves green and blue to about 127
    // (0x7f). The tint is set before update(), which renders the picture again.
    snapshot.tint = juce::Colours::red.withAlpha (0.5f);
    snapshot.update (halves, 8);
    EXPECT_TRUE (closeTo (snapshot.image.getPixelAt (99, 20), juce::Colour (0xffff7f7f), 3));

    snapshot.clear();
    EXPECT_FALSE (snapshot.image.isValid());
}

} // namespace
