#include "widgets/controls/Spinner.h"

#include "widgets/controls/SpinnerPhase.h"

namespace Quelm
{

Spinner::Spinner()
{
    setColour (foregroundColourId, juce::Colour (0xffff8040));
    setColour (backgroundColourId, juce::Colour (0xdd000000));
}

Spinner::~Spinner() { stopTimer(); }

void Spinner::visibilityChanged()
{
    if (isVisible())
        startTimerHz (60);
    else
        stopTimer();
}

void Spinner::paint (juce::Graphics& g)
{
    const float t = thickness;
    const auto b = getLocalBounds().toFloat();
    const juce::Rectangle<float> area (b.getX() + t / 2,
        b.getY() + t / 2,
        juce::jmax (0.0f, b.getWidth() - t),
        juce::jmax (0.0f, b.getHeight() - t));
    const int d = SpinnerPhase::now();

    juce::Path track, moving;
    if (area.getHeight() > 0 && area.getWidth() / area.getHeight() >= 2.0f)
    {
        const float y = area.getCentreY();
        track.startNewSubPath (area.getX(), y);
        track.lineTo (area.getRight(), y);
        moving.startNewSubPath (area.getX(), y);
        moving.lineTo (area.getX() + (float) d / 360.0f * area.getWidth(), y);
    }
    else
    {
        track.addEllipse (area);
        moving = SpinnerPhase::arc (area, d);
    }

    const juce::PathStrokeType stroke (t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour (findColour (backgroundColourId));
    g.strokePath (track, stroke);
    g.setColour (findColour (foregroundColourId));
    g.strokePath (moving, stroke);
}

void Spinner::timerCallback() { repaint(); }

} // namespace Quelm
