#include "widgets/controls/ViewportEx.h"

#include "widgets/controls/AutoFadeScrollBar.h"
#include "widgets/controls/ComponentHelpers.h"

namespace Quelm
{

void ViewportEx::Listener::viewportVisibleAreaChanged (ViewportEx&, const juce::Rectangle<int>&) { }

/** The two bars laid over the content. JUCE 7's viewport always sets its own
    bars beside the content, so in this mode it shows none of its own and
    these stand over the content's edges instead. */
class ViewportEx::OverlayBars : private juce::ScrollBar::Listener
{
public:
    explicit OverlayBars (ViewportEx& ownerToUse) : owner (ownerToUse)
    {
        for (auto vertical : { true, false })
        {
            auto& bar = vertical ? verticalBar : horizontalBar;
            bar.reset (owner.createScrollBarComponent (vertical));
            bar->addListener (this);
            owner.addChildComponent (*bar);
        }
    }

    ~OverlayBars() override
    {
        for (auto* bar : { verticalBar.get(), horizontalBar.get() })
            owner.removeChildComponent (bar);
    }

    void update()
    {
        const auto thickness = owner.getScrollBarThickness();
        const auto area = owner.getViewArea();
        const auto content = owner.getViewedComponent() != nullptr ? owner.getViewedComponent()->getBounds() : juce::Rectangle<int>();
        const bool showVertical = content.getHeight() > owner.getHeight();
        const bool showHorizontal = content.getWidth() > owner.getWidth();

        verticalBar->setBounds (owner.getWidth() - thickness, 0, thickness, owner.getHeight() - (showHorizontal ? thickness : 0));
        verticalBar->setRangeLimits (0.0, content.getHeight());
        verticalBar->setCurrentRange (area.getY(), owner.getHeight());
        verticalBar->setSingleStepSize (owner.getVerticalScrollBar().getSingleStepSize());
        verticalBar->setVisible (showVertical);

        horizontalBar->setBounds (0, owner.getHeight() - thickness, owner.getWidth() - (showVertical ? thickness : 0), thickness);
        horizontalBar->setRangeLimits (0.0, content.getWidth());
        horizontalBar->setCurrentRange (area.getX(), owner.getWidth());
        horizontalBar->setSingleStepSize (owner.getHorizontalScrollBar().getSingleStepSize());
        horizontalBar->setVisible (showHorizontal);
    }

    std::unique_ptr<juce::ScrollBar> verticalBar, horizontalBar;

private:
    void scrollBarMoved (juce::ScrollBar* bar, double newRangeStart) override
    {
        const auto start = juce::roundToInt (newRangeStart);

        if (bar == verticalBar.get())
            owner.setViewPosition (owner.getViewPositionX(), start);
        else
            owner.setViewPosition (start, owner.getViewPositionY());
    }

    ViewportEx& owner;
};

ViewportEx::ViewportEx (const juce::String& name) : juce::Viewport (juce::String())
{
    setName (name);
    setWantsKeyboardFocus (false);
    juce::Desktop::getInstance().addFocusChangeListener (this);

    resumeTimer.setCallback ([this]
        {
            resumeControls();
        });
}

ViewportEx::~ViewportEx()
{
    beingDestroyed = true;
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    overlayBars.reset();

    // Fading bars that the base keeps must leave while they can still unregister.
    if (dynamic_cast<AutoFadeScrollBar*> (&getVerticalScrollBar()) != nullptr
        || dynamic_cast<AutoFadeScrollBar*> (&getHorizontalScrollBar()) != nullptr)
        recreateScrollbars();
}

void ViewportEx::addListener (Listener* listener) { listeners.add (listener); }

void ViewportEx::removeListener (Listener* listener) { listeners.remove (listener); }

void ViewportEx::smoothScrollTo (int x, int y, int durationMs)
{
    startX = getViewPositionX();
    startY = getViewPositionY();
    targetX = x;
    targetY = y;
    duration = durationMs / 1000.0;
    startTime = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    startTimer (5);
}

void ViewportEx::timerCallback()
{
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() / 1000.0 - startTime;

    if (duration < elapsed)
    {
        stopTimer();
        setViewPosition (targetX, targetY);
        return;
    }

    const auto t = elapsed / duration;
    const auto e = t < 0.5 ? 4.0 * t * t * t : 0.5 * std::pow (2.0 * t - 2.0, 3.0) + 1.0;

    setViewPosition (juce::roundToInt (startX + (targetX - startX) * e), juce::roundToInt (startY + (targetY - startY) * e));
}

void ViewportEx::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    auto details = wheel;

    if (ignoreHorizontalWheel)
        details.deltaX = 0.0f;

    if (ignoreVerticalWheel)
        details.deltaY = 0.0f;

    if (suspendControlsWhileScrolling && ! resumeTimer.isTimerRunning())
    {
        // A gesture that starts on a control is the control's, not the page's.
        for (auto* c = e.originalComponent; c != nullptr; c = c->getParentComponent())
            if (dynamic_cast<juce::Slider*> (c) != nullptr || dynamic_cast<juce::ComboBox*> (c) != nullptr)
                return;

        for (auto* c : getAllDescendants (*this))
        {
            if (auto* slider = dynamic_cast<juce::Slider*> (c); slider != nullptr && slider->isScrollWheelEnabled())
            {
                slider->setScrollWheelEnabled (false);
                suspendedSliders.add (slider);
            }
            else if (auto* comboBox = dynamic_cast<juce::ComboBox*> (c))
            {
                // JUCE 7 cannot tell whether a combo box's wheel is on: every one counts as on.
                comboBox->setScrollWheelEnabled (false);
                suspendedComboBoxes.add (comboBox);
            }
        }
    }

    if (suspendControlsWhileScrolling)
        resumeTimer.startTimer (1000);

    juce::Viewport::mouseWheelMove (e, details);

    listeners.call ([this] (Listener& l)
        {
            l.viewportUserScrolled (*this);
        });
}

void ViewportEx::resumeControls()
{
    resumeTimer.stopTimer();

    for (auto& slider : suspendedSliders)
        if (auto* s = slider.getComponent())
            s->setScrollWheelEnabled (true);

    for (auto& comboBox : suspendedComboBoxes)
        if (auto* c = comboBox.getComponent())
            c->setScrollWheelEnabled (true);

    suspendedSliders.clear();
    suspendedComboBoxes.clear();
}

void ViewportEx::visibleAreaChanged (const juce::Rectangle<int>& newVisibleArea)
{
    updateOverlayBars();

    listeners.call ([this, newVisibleArea] (Listener& l)
        {
            l.viewportVisibleAreaChanged (*this, newVisibleArea);
        });

    if (isMouseOver (true))
        listeners.call ([this] (Listener& l)
            {
                l.viewportUserScrolled (*this);
            });
}

juce::ScrollBar* ViewportEx::createScrollBarComponent (bool isVertical)
{
    if (autoFadeScrollBars && ! beingDestroyed && overContent)
        return new AutoFadeScrollBar (*this, isVertical);

    return juce::Viewport::createScrollBarComponent (isVertical);
}

void ViewportEx::globalFocusChanged (juce::Component* focusedComponent)
{
    if (focusedComponent == nullptr || focusedComponent == this || ! isParentOf (focusedComponent))
        return;

    const auto area = getLocalArea (focusedComponent, focusedComponent->getLocalBounds());

    if (getLocalBounds().contains (area))
        return;

    const auto view = getViewPosition();

    if (area.getY() < 0)
        setViewPosition (view.x, view.y + area.getY() - 10);
    else if (area.getBottom() > getHeight())
        setViewPosition (view.x, view.y + area.getBottom() - getHeight() + 10);
}

void ViewportEx::setScrollBarsOverContent (bool shouldBeOverContent)
{
    if (overContent == shouldBeOverContent)
        return;

    overContent = shouldBeOverContent;
    overlayBars.reset();
    setScrollBarsShown (! overContent, ! overContent, overContent, overContent);

    if (overContent)
        overlayBars = std::make_unique<OverlayBars> (*this);

    updateOverlayBars();
}

juce::ScrollBar* ViewportEx::getOverlayScrollBar (bool vertical) const noexcept
{
    if (overlayBars == nullptr)
        return nullptr;

    return vertical ? overlayBars->verticalBar.get() : overlayBars->horizontalBar.get();
}

void ViewportEx::updateOverlayBars()
{
    if (overlayBars != nullptr)
        overlayBars->update();
}

void ViewportEx::resized()
{
    juce::Viewport::resized();
    updateOverlayBars();
}

void ViewportEx::componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized)
{
    juce::Viewport::componentMovedOrResized (component, wasMoved, wasResized);
    updateOverlayBars();
}

bool ViewportEx::keyPressed (const juce::KeyPress& key)
{
    if (overlayBars == nullptr)
        return juce::Viewport::keyPressed (key);

    const bool upDown = key == juce::KeyPress::upKey || key == juce::KeyPress::downKey || key == juce::KeyPress::pageUpKey
                        || key == juce::KeyPress::pageDownKey || key == juce::KeyPress::homeKey || key == juce::KeyPress::endKey;
    const bool leftRight = key == juce::KeyPress::leftKey || key == juce::KeyPress::rightKey;

    if (overlayBars->verticalBar->isVisible() && upDown)
        return overlayBars->verticalBar->keyPressed (key);

    if (overlayBars->horizontalBar->isVisible() && (upDown || leftRight))
        return overlayBars->horizontalBar->keyPressed (key);

    return false;
}

} // namespace Quelm
