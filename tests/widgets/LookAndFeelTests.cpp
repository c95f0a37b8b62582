/*
 * Checks the fonts, colours and drawing code of Quelm::LookAndFeel and its free drawing helpers.
 * Fonts and colours are compared as values, while the drawing tests paint into images or component
 * snapshots and look for ink at chosen pixels. Expected positions follow from the rectangles
 * passed in, and text is measured with the font itself where a line break depends on its width.
 */
#include "tests/widgets/WidgetTestSupport.h"
#include "widgets/look/DrawingHelpers.h"

using namespace widget_testing;

namespace
{

TEST (LookAndFeel, WeightFontsAreTheEmbeddedInterFaces)
{
    Quelm::LookAndFeel lf;

    const auto semiBold = lf.getFontForWeight (600, 10.0f);
    // Compares pointers, so the font must hold the very face that the look-and-feel hands out for
    // the weight and not an equal copy.
    EXPECT_EQ (semiBold.getTypefacePtr(), lf.getTypefaceForWeight (600));
    EXPECT_EQ (semiBold.getTypefaceName(), "Inter");
    // The requested 10 is scaled by 1.10315 to give JUCE's font height; the same factor applies to
    // the medium font below.
    EXPECT_FLOAT_EQ (semiBold.getHeight(), 11.0315f);
    EXPECT_FLOAT_EQ (semiBold.getHorizontalScale(), 1.0f);
    EXPECT_FLOAT_EQ (semiBold.getExtraKerningFactor(), -0.02f);

    const auto medium = lf.getFontForHeight (10.0f);
    EXPECT_EQ (medium.getTypefacePtr(), lf.getTypefaceForWeight (500));
    EXPECT_FLOAT_EQ (medium.getHeight(), 11.0315f);

    // Weights differ in their glyphs, not only in their names.
    EXPECT_LT (lf.getFontForWeight (300, 20.0f).getStringWidthFloat ("Ardeno"),
        lf.getFontForWeight (700, 20.0f).getStringWidthFloat ("Ardeno"));

    // A weight without a face falls back to Regular.
    EXPECT_EQ (lf.getTypefaceForWeight (450), lf.getTypefaceForWeight (400));
}

TEST (LookAndFeel, DefaultNamedFontsResolveToTheEmbeddedFaces)
{
    Quelm::LookAndFeel lf;

    // A font that carries JUCE's default sans-serif name is redirected by its style, so bold leads
    // to weight 700. Any other name, such as the monospaced one below, must not end up at the
    // Regular face.
    juce::Font bold (juce::Font::getDefaultSansSerifFontName(), 14.0f, juce::Font::bold);
    EXPECT_EQ (lf.getTypefaceForFont (bold), lf.getTypefaceForWeight (700));
    EXPECT_EQ (lf.getTypefaceForFont (juce::Font (14.0f)), lf.getTypefaceForWeight (400));

    juce::Font other (juce::Font::getDefaultMonospacedFontName(), 14.0f, juce::Font::plain);
    EXPECT_NE (lf.getTypefaceForFont (other), lf.getTypefaceForWeight (400));
}

TEST (LookAndFeel, ColourSchemeDefaults)
{
    Quelm::LookAndFeel lf;
    const juce::Colour panel (0xff212a30), aliceblue (0xfff0f8ff);

    EXPECT_EQ (lf.findColour (juce::ResizableWindow::backgroundColourId), panel);
    EXPECT_EQ (lf.findColour (juce::TextEditor::focusedOutlineColourId), juce::Colour (0xff94aac2).withMultipliedAlpha (0.5f));
    // A fifth of the way from the panel colour to the light one.
    EXPECT_EQ (lf.findColour (juce::PopupMenu::highlightedBackgroundColourId), panel.interpolatedWith (aliceblue, 0.2f));
    EXPECT_EQ (lf.findColour (Quelm::LookAndFeel::switchTrackOffColourId), juce::Colours::black.withAlpha (0.8f));
    EXPECT_EQ (lf.findColour (0x3000301), juce::Colour (0xfff5f5f5));
    EXPECT_EQ (lf.findColour (0x2130000), juce::Colour (0xff6495ed));
    EXPECT_FALSE (lf.useKeyboardFocus());
    // Without a hook the answer is false; once one is set, its result decides.
    lf.keyboardFocusHook = []
    {
        return true;
    };
    EXPECT_TRUE (lf.useKeyboardFocus());
}

TEST (LookAndFeelDrawing, ComboBoxArrowAndLabelAltText)
{
    DesktopWindow window (400, 200);

    auto* box = new juce::ComboBox();
    window.addAndMakeVisible (box);
    box->addItem ("First", 1);
    box->setBounds (10, 10, 200, 24);
    // JUCE's ComboBox adds its text label as the first child. The cast is checked because
    // everything below depends on it.
    auto* label = dynamic_cast<juce::Label*> (box->getChildComponent (0));
    ASSERT_NE (label, nullptr);
    const int withArrow = label->getWidth();
    EXPECT_LT (withArrow, 200);

    box->getProperties().set ("drawArrow", false);
    // Setting a property does not lay the box out again, so resized() is called to place the label
    // anew. Without the arrow it takes the full 200 px.
    box->resized();
    EXPECT_EQ (label->getWidth(), 200);

    auto* plain = new juce::Label ({}, "own");
    window.addAndMakeVisible (plain);
    plain->setBounds (10, 60, 120, 30);
    plain->setColour (juce::Label::textColourId, juce::Colours::white);
    // Taken before the property is set, as a baseline: the label's own text stays "own", so wider
    // ink can come only from "altText".
    const auto before = plain->createComponentSnapshot (plain->getLocalBounds());
    plain->getProperties().set ("altText", "something else entirely");
    const auto after = plain->createComponentSnapshot (plain->getLocalBounds());

    // Gives the rightmost column with bright, visible pixels, or 0 if there are none. The columns
    // are visited from left to right, so the last match is the largest. Brightness counts because
    // the text is white.
    auto inkWidth = [] (const juce::Image& image)
    {
        int right = 0;
        for (int x = 0; x < image.getWidth(); ++x)
            for (int y = 0; y < image.getHeight(); ++y)
                if (image.getPixelAt (x, y).getAlpha() > 0 && image.getPixelAt (x, y).getBrightness() > 0.5f)
                    right = x;
        return right;
    };
    EXPECT_GT (inkWidth (after), inkWidth (before));
}

TEST (LookAndFeelDrawing, RoundedRectangleHelpers)
{
    juce::Image image (juce::Image::ARGB, 40, 40, true);
    {
        juce::Graphics g (image);
        // A circle: its corner region stays clear; a square outline marks it.
        Quelm::strokeRoundedRectangle (g, juce::Colours::white, Quelm::allCorners, { 0, 0, 20, 20 }, 10.0f, 2.0f);
        // With no corner flags the radius of 10 is ignored, so ink reaches the very corner at (20,
        // 20). For the circle above, the corner at (1, 1) stays clear and the top of the arc
        // passes through (10, 0).
        Quelm::strokeRoundedRectangle (g, juce::Colours::white, 0, { 20, 20, 20, 20 }, 10.0f, 2.0f);
    }
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);
    EXPECT_GT (image.getPixelAt (10, 0).getAlpha(), 100);
    EXPECT_GT (image.getPixelAt (20, 20).getAlpha(), 200);

    juce::Image text (juce::Image::ARGB, 200, 100, true);
    {
        juce::Graphics g (text);
        g.setColour (juce::Colours::white);
        g.setFont (14.0f);
        // Short text stays on one line at the bottom.
        Quelm::drawTextLines (g, "short", juce::Justification::bottomLeft, { 0, 0, 200, 100 }, 1.0f);
    }
    // Searches for the highest row with ink. Text 14 px high at the bottom of 100 begins around
    // row 86, so a row above 80 means that it was neither centred nor split over the whole height.
    int topInk = 100;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            if (text.getPixelAt (x, y).getAlpha() > 0)
                topInk = juce::jmin (topInk, y);
    EXPECT_GT (topInk, 80);

    // A name whose words the catalogue joined breaks at a joining space, never inside a word.
    {
        const juce::Font font (14.0f);
        // The no-break space, which ordinary line breaking would treat as part of a word.
        const juce::String nbsp = juce::String::charToString ((juce::juce_wchar) 0xa0);
        const auto joined = "Pelorin" + nbsp + "Glass" + nbsp + "Horizons";
        // Wide enough for two words and the start of the third, so the break has to fall before
        // "Horizons".
        const auto fitsTwoWords = font.getStringWidthFloat ("Pelorin Glass H");

        // The joining space at the break is dropped, while the one inside the first line is kept.
        EXPECT_EQ (Quelm::splitTextLines (font, joined, fitsTwoWords), juce::StringArray ("Pelorin" + nbsp + "Glass", "Horizons"));
        // An ordinary space is the preferred break: "The" gets a line of its own, although "The
        // Pelorin Glass" would fit, and only then is the joined part split.
        EXPECT_EQ (Quelm::splitTextLines (font, "The " + joined, font.getStringWidthFloat ("The Pelorin Glass H")),
            juce::StringArray ("The", "Pelorin" + nbsp + "Glass", "Horizons"));
        EXPECT_EQ (Quelm::splitTextLines (font, "Pelorin Glass Horizons", fitsTwoWords),
            juce::StringArray ({ "Pelorin Glass", "Horizons" }));
        // One pixel more than the measured width keeps rounding from forcing a break.
        EXPECT_EQ (Quelm::splitTextLines (font, joined, font.getStringWidthFloat (joined) + 1.0f), juce::StringArray (joined));
    }

    EXPECT_EQ (Quelm::greyed (juce::Colour (0xff01e789)).getSaturation(), 0.0f);
    // A known style name gives its number, and an unknown one gives 0.
    EXPECT_EQ (Quelm::styleFromName ("footer"), 2);
    EXPECT_EQ (Quelm::styleFromName ("unknown"), 0);
}

TEST (LookAndFeelDrawing, TooltipDimsLinesMarkedWithAHash)
{
    Quelm::LookAndFeel lf;
    const auto layout = lf.layoutTooltipText ("#dim line\nplain line");
    ASSERT_GE (layout.getNumLines(), 2);

    const auto text = lf.findColour (juce::TooltipWindow::textColourId);
    const auto background = lf.findColour (juce::TooltipWindow::backgroundColourId);
    auto& first = layout.getLine (0);
    auto& second = layout.getLine (1);
    // Fatal, since the next check reads the first run by index.
    ASSERT_FALSE (first.runs.isEmpty());
    // A marked line is drawn halfway between the text and background colours; the line after it
    // has the plain text colour, so the mark ends with its line.
    EXPECT_EQ (first.runs[0]->colour, text.interpolatedWith (background, 0.5f));
    EXPECT_EQ (second.runs[0]->colour, text);
    // Equal widths with and without the mark show that the hash is removed and not merely dimmed.
    EXPECT_FLOAT_EQ (first.getLineBoundsX().getLength(), lf.layoutTooltipText ("dim line").getLine (0).getLineBoundsX().getLength());
}

TEST (LookAndFeelDrawing, ScrollBarWithAFullThumbDrawsNoThumb)
{
    Quelm::LookAndFeel lf;
    juce::ScrollBar bar (true);
    bar.setBounds (0, 0, 12, 100);
    juce::Image image (juce::Image::ARGB, 12, 100, true);
    juce::Graphics g (image);
    // The thumb starts at 0 and is 100 long, the whole track, so there is nothing to scroll and
    // the middle stays clear.
    lf.drawScrollbar (g, bar, 0, 0, 12, 100, true, 0, 100, false, false);
    EXPECT_EQ (image.getPixelAt (6, 50).getAlpha(), 0);

    // A thumb from 10 to 50 on the same image, which was still clear at its centre; row 30 is the
    // thumb's middle.
    lf.drawScrollbar (g, bar, 0, 0, 12, 100, true, 10, 40, false, false);
    EXPECT_GT (image.getPixelAt (6, 30).getAlpha(), 0);
}

} // namespace
