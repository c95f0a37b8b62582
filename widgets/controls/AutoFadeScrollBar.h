#pragma once

#include "widgets/controls/ViewportEx.h"

namespace Quelm
{

/** A scroll bar of a ViewportEx that appears when the user scrolls and fades
    out once the mouse has left it; fully faded it lets every click through. */
class AutoFadeScrollBar : public juce::ScrollBar,
                          public ViewportEx::Listener
{
public:
    AutoFadeScrollBar (ViewportEx& viewport, bool isVertical);
    ~AutoFadeScrollBar() override;

    bool hitTest (int x, int y) override;
    void viewportUserScrolled (ViewportEx&) override;

    enum FadeState
    {
        hidden = 0,
        shown = 1,
        fading = 2
    };

    int getFadeState() const noexcept { return fadeState; }
    float getFadeAlpha() const noexcept { return alpha; }

    float maximumAlpha = 0.7f;

private:
    void fadeStep();

    ViewportEx& viewport;
    int fadeState = hidden;
    gin::LambdaTimer fadeTimer;
    float alpha = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoFadeScrollBar)
};

} // namespace Quelm
