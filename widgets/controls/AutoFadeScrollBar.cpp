/*
 * Shows the scroll bar at alpha 0.7 on a user scroll, then drives its fade from one timer at two
 * rates: 2 Hz while it waits for the mouse to leave, 30 Hz while it fades. The bar listens to the
 * viewport until its destructor runs, so the viewport must outlive it.
 */
#include "widgets/controls/AutoFadeScrollBar.h"

namespace Quelm
{

AutoFadeScrollBar::AutoFadeScrollBar (ViewportEx& viewportToUse, bool isVertical)
    : juce::ScrollBar (isVertical), viewport (viewportToUse)
{
    setAlpha (0.0f);
    fadeTimer.setCallback ([this]
        {
            fadeStep();
        });
    viewport.addListener (this);
}

AutoFadeScrollBar::~AutoFadeScrollBar() { viewport.removeListener (this); }

bool AutoFadeScrollBar::hitTest (int x, int y)
{
    return alpha > 0.0f && juce::ScrollBar::hitTest (x, y);
}

void AutoFadeScrollBar::viewportUserScrolled (ViewportEx&)
{
    // Already fully shown: the first fade check stays 500 ms after the bar appeared.
    if (maximumAlpha <= alpha)
        return;

    alpha = 0.7f;
    setAlpha (alpha);
    fadeState = shown;
    fadeTimer.startTimerHz (2);
}

void AutoFadeScrollBar::fadeStep()
{
    if (fadeState == shown)
    {
        if (isMouseOver (true))
        {
            fadeTimer.startTimerHz (2);
            return;
        }

        fadeState = fading;
        fadeTimer.startTimerHz (30);
    }
    else if (fadeState == fading)
    {
        if (isMouseOver (true))
        {
            alpha = 0.7f;
            setAlpha (alpha);
            fadeState = shown;
            fadeTimer.startTimerHz (2);
            return;
        }

        // From 0.7 the eleventh step reaches the floor of 0, so a full fade takes about 0.37 s.
        alpha = juce::jmax (0.0f, alpha - 0.06666667f);
        setAlpha (alpha);

        if (alpha <= 0.0f)
            fadeTimer.stopTimer();
    }
}

} // namespace Quelm
