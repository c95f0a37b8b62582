#pragma once

#include "platform/gin/LambdaTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Quelm
{

/** A viewport that can ignore one wheel axis, keeps sliders and combo boxes
    inside it from catching the wheel while the page scrolls, follows the
    keyboard focus vertically, scrolls to a point with an eased animation and,
    with its scroll bars laid over the content, lets them fade out when not in
    use. Message thread only. */
class ViewportEx : public juce::Viewport,
                   public juce::FocusChangeListener,
                   private juce::Timer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void viewportVisibleAreaChanged (ViewportEx&, const juce::Rectangle<int>& newVisibleArea);
        virtual void viewportUserScrolled (ViewportEx&) = 0;
    };

    explicit ViewportEx (const juce::String& name = {});
    ~ViewportEx() override;

    void addListener (Listener*);
    void removeListener (Listener*);

    /** Starts an eased (cubic in-out) scroll to the view position; a new call
        replaces a running one. */
    void smoothScrollTo (int x, int y, int durationMs);

    /** Lays the scroll bars over the content, where they take no room from
        it, instead of beside it (off by default). Its bars are then made by
        createScrollBarComponent: fading ones while autoFadeScrollBars is on. */
    void setScrollBarsOverContent (bool overContent);
    bool areScrollBarsOverContent() const noexcept { return overContent; }

    /** The bar laid over the content on that side, or null. */
    juce::ScrollBar* getOverlayScrollBar (bool vertical) const noexcept;

    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void visibleAreaChanged (const juce::Rectangle<int>& newVisibleArea) override;
    juce::ScrollBar* createScrollBarComponent (bool isVertical) override;
    void globalFocusChanged (juce::Component* focusedComponent) override;

    void resized() override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    bool keyPressed (const juce::KeyPress&) override;

    bool ignoreHorizontalWheel = false;
    bool ignoreVerticalWheel = false;
    bool suspendControlsWhileScrolling = false;
    bool autoFadeScrollBars = true;

private:
    class OverlayBars;

    void timerCallback() override;
    void resumeControls();
    void updateOverlayBars();

    juce::ListenerList<Listener> listeners;
    int startX = 0, targetX = 0, startY = 0, targetY = 0;
    double duration = 0.0;
    double startTime = 0.0;
    bool beingDestroyed = false;
    bool overContent = false;
    juce::Array<juce::Component::SafePointer<juce::Slider>> suspendedSliders;
    juce::Array<juce::Component::SafePointer<juce::ComboBox>> suspendedComboBoxes;
    gin::LambdaTimer resumeTimer;
    std::unique_ptr<OverlayBars> overlayBars;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ViewportEx)
};

} // namespace Quelm
