/*
 * Draws a tinted panel with a line of text near its bottom and an arc in a child component of its
 * own. The arc's position is taken from SpinnerPhase::now() at each paint instead of being counted
 * in ticks, so a late or skipped tick does not slow it down.
 */
#include "widgets/controls/Cover.h"

#include "widgets/controls/SpinnerPhase.h"
#include "widgets/look/DrawingHelpers.h"
#include "widgets/look/LookAndFeel.h"

namespace Quelm
{

Cover::Spinner::Spinner (Cover& o) : owner (o) { setInterceptsMouseClicks (false, false); }

void Cover::Spinner::paint (juce::Graphics& g)
{
    auto area = getLocalBounds().toFloat().reduced (15.0f);
    if (area.isEmpty())
        return;

    g.setColour (owner.textColour);
    g.strokePath (SpinnerPhase::arc (area, SpinnerPhase::now()),
        juce::PathStrokeType (15.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

Cover::Cover() { addAndMakeVisible (spinner); }

Cover::~Cover() { stopTimer(); }

// Keeps the spinner square, centred across and 40 pixels above the middle, which leaves room for
// the text: 640 by 480 gives a side of 240 at (200, 80). If either dimension is 240 or less the
// side is 0 and the spinner paints nothing.
void Cover::resized()
{
    const auto b = getLocalBounds();
    const int a = juce::jmax (0, b.getWidth() - 240), c = juce::jmax (0, b.getHeight() - 240);
    const int s = juce::jmin (a, c);
    spinner.setBounds (b.getX() + a / 2 - s / 2 + 120, b.getY() + c / 2 - s / 2 + 80, s, s);
}

void Cover::paint (juce::Graphics& g)
{
    g.setColour (backgroundColour);
    g.fillPath (roundedRectanglePath (getLocalBounds().toFloat(), cornerSize, bottomLeftCorner | bottomRightCorner));

    g.setColour (textColour);
    if (auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        g.setFont (lf->getFontForHeight (24.0f));
    else
        g.setFont (24.0f);

    const int w = getWidth(), h = getHeight();
    g.drawMultiLineText (text, 80, h - 80, juce::jmax (0, w - 160), juce::Justification::centred);
}

void Cover::timerCallback() { spinner.repaint(); }

} // namespace Quelm
