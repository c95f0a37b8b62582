/*
 * Extends juce::Slider with sticky snap values, fixed wheel steps, keyboard steps and custom value
 * texts. For a drag, mouseDown anchors the pointer and builds dragMap, and mouseDrag bends the
 * pointer position through it before the base slider turns it into a value. For the wheel,
 * stepWheel sets inWheel and currentWheelStep around the base call, which comes back through
 * snapValue to snapInWheel. The snap values feed both routes, but a drag uses them as they were
 * when its map was built.
 */
#include "widgets/controls/SliderEx.h"

#include "widgets/controls/Disabler.h"
#include "widgets/controls/KeyboardFocus.h"
#include "widgets/look/LookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace Quelm
{

namespace
{
    constexpr double snapTolerance = 1.0e-5;
    constexpr double restTolerance = 1.0e-4;
    constexpr int holdMs = 150;
    constexpr int wheelPauseMs = 400;
    constexpr float wheelNotch = 0.25f;
    constexpr double pointerJump = 300.0;

    bool isVerticalStyle (juce::Slider::SliderStyle style)
    {
        using S = juce::Slider::SliderStyle;
        return style == S::LinearVertical || style == S::LinearBarVertical || style == S::TwoValueVertical
               || style == S::ThreeValueVertical;
    }
} // namespace

SliderEx::SliderEx() : juce::Slider (RotaryVerticalDrag, NoTextBox)
{
    initialise();
}

SliderEx::SliderEx (const juce::String& name) : juce::Slider (RotaryVerticalDrag, NoTextBox)
{
    setName (name);
    initialise();
}

void SliderEx::initialise()
{
    // The false keeps modifier keys from switching to velocity mode, so ctrl is free to mean a
    // fine drag in mouseDrag.
    setVelocityModeParameters (1.0, 1, 0.0, false,
        (juce::ModifierKeys::Flags) (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier
                                     | juce::ModifierKeys::commandModifier));
    setMouseDragSensitivity (normalSensitivity);
    setRange (0.0, 127.0, 1.0);
    setRotaryParameters (3.926991f, 8.639380f, true);
    setPopupDisplayEnabled (true, true, nullptr, -1);
}

//==============================================================================
void SliderEx::setSnapValue (double value, double newZoneFraction)
{
    snapValues = { value };
    zoneFraction = newZoneFraction;
    setDoubleClickReturnValue (true, value, juce::ModifierKeys::altModifier);
}

void SliderEx::setSnapValues (const juce::Array<double>& values, double newZoneFraction)
{
    snapValues = values;
    zoneFraction = newZoneFraction;
    // The reset value is the middle entry in the order given: index 1 of three, index 2 of four.
    // An empty array resets to 0.
    setDoubleClickReturnValue (true, values.isEmpty() ? 0.0 : values[values.size() / 2], juce::ModifierKeys::altModifier);
}

void SliderEx::clearSnapValues()
{
    snapValues.clear();
}

void SliderEx::setWheelStep (float step, float fineStep)
{
    if (step > 0.0f)
    {
        wheelStep = step;
        wheelStepOn = true;
        fineWheelStep = std::max (fineStep, 0.0f);
    }
    else
    {
        wheelStepOn = false;
        fineWheelStep = 0.0f;
    }
}

void SliderEx::setKeyStep (float step)
{
    keyStep = step;
    keyStepSet = true;
}

// The interval stands in until setKeyStep is called. A step of 0 set there is kept, and keyPressed
// then moves by a share of the range.
float SliderEx::getKeyStep() const
{
    return keyStepSet ? keyStep : (float) getInterval();
}

void SliderEx::setAuxiliaryValue (double value)
{
    auxiliaryValue = value;
    repaint();
}

//==============================================================================
double SliderEx::dragAxisPosition (juce::Point<float> p) const
{
    const auto style = getSliderStyle();

    // Moving right and moving up both raise this number: from (100, 100) to (110, 95) it goes from
    // 0 to 15.
    if (style == RotaryHorizontalVerticalDrag)
        return (double) p.x - (double) p.y;

    if (style == Rotary || style == RotaryVerticalDrag || isVerticalStyle (style))
        return p.y;

    return p.x;
}

juce::Point<float> SliderEx::withDragAxisPosition (juce::Point<float> p, double position) const
{
    const auto style = getSliderStyle();

    if (style == RotaryHorizontalVerticalDrag)
        return { (float) position, 0.0f };

    if (style == Rotary || style == RotaryVerticalDrag || isVerticalStyle (style))
        return { p.x, (float) position };

    return { (float) position, p.y };
}

juce::MouseEvent SliderEx::withPosition (const juce::MouseEvent& e, double position) const
{
    return e.withNewPosition (withDragAxisPosition (e.position, position));
}

bool SliderEx::usesUnboundedDrag (const juce::MouseEvent& e)
{
    auto* kitLook = dynamic_cast<LookAndFeel*> (&getLookAndFeel());
    return kitLook != nullptr && kitLook->useUnboundedSliderDrag (*this) && e.source.canDoUnboundedMovement();
}

void SliderEx::beginSnapDrag (const juce::MouseEvent& e)
{
    const auto range = getMaximum() - getMinimum();
    const auto style = getSliderStyle();
    const double direction = (style == RotaryVerticalDrag || isVerticalStyle (style)) ? -1.0 : 1.0;

    // Pixels of drag for one unit of value, negative for vertical drags because y grows downwards.
    // A range of 0 to 100 at sensitivity 250 gives -2.5.
    pixelsPerUnit = range > 0.0 ? direction * dragSensitivity / range : 1.0;
    anchorPosition = lastDragPosition = dragAxisPosition (e.position);
    jumpOffset = 0.0;
    updateDragMap();
}

// Builds a curve of pairs (pointer travel, value change), both in value units from the current
// value, with flat stretches at the snap values. For range 0 to 100, zoneFraction 0.15, current
// value 20 and a snap value of 50, the zone is 15 and the points are (-20, -20), (0, 0), (30, 30),
// (60, 30) and (110, 80): between 30 and 60 of travel the value stays at 50. Starting on a snap
// value adds a flat stretch of one zone on both sides of 0.
void SliderEx::updateDragMap()
{
    dragMap.clear();

    const auto minimum = getMinimum(), maximum = getMaximum();
    const auto length = maximum - minimum;

    // With an empty map mouseDrag passes the pointer through unbent, so a fine drag ignores the
    // snap values.
    if (snapValues.isEmpty() || dragSensitivity == fineSensitivity || length <= 0.0)
        return;

    const auto current = getValue();
    const auto zone = length * zoneFraction;

    auto sorted = snapValues;
    sorted.sort();

    const bool onSnap = std::any_of (sorted.begin(), sorted.end(), [current] (double v)
        {
            return std::abs (v - current) <= snapTolerance;
        });
    const double hold = onSnap ? zone : 0.0;

    std::vector<std::pair<double, double>> up, down;

    double x = hold, previous = 0.0;
    for (auto value : sorted)
    {
        const auto d = value - current;
        if (d <= snapTolerance)
            continue;

        // Snap values closer together than a zone still take a full zone of travel to get from one
        // to the next.
        const auto a = x + std::max (zone, d - previous);
        up.emplace_back (a, d);
        x = a + 2.0 * zone;
        up.emplace_back (x, d);
        previous = d;
    }
    up.emplace_back (x + std::max (zone, (maximum - current) - previous), maximum - current);

    x = -hold;
    previous = 0.0;
    for (int i = sorted.size(); --i >= 0;)
    {
        const auto d = sorted.getUnchecked (i) - current;
        if (d >= -snapTolerance)
            continue;

        const auto a = x - std::max (zone, previous - d);
        down.emplace_back (a, d);
        x = a - 2.0 * zone;
        down.emplace_back (x, d);
        previous = d;
    }
    down.emplace_back (x - std::max (zone, previous - (minimum - current)), minimum - current);

    // down was collected outwards from the current value; reversing it puts the points in rising
    // order, which the search in mouseDrag relies on.
    dragMap.assign (down.rbegin(), down.rend());

    if (hold > 0.0)
    {
        dragMap.emplace_back (-hold, 0.0);
        dragMap.emplace_back (hold, 0.0);
    }
    else
    {
        dragMap.emplace_back (0.0, 0.0);
    }

    dragMap.insert (dragMap.end(), up.begin(), up.end());
}

//==============================================================================
void SliderEx::mouseDown (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    if (usesUnboundedDrag (e))
    {
        savedPointerPosition = e.source.getScreenPosition();
        e.source.enableUnboundedMouseMovement (true);
    }

    if (! e.mods.isAltDown())
    {
        if (getSliderStyle() == RotaryVerticalDrag)
            setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
        else if (getSliderStyle() == RotaryHorizontalDrag)
            setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    }

    // beginSnapDrag runs first because it sets anchorPosition. The base gets the press in the same
    // converted coordinates as the later drags, so the differences it takes between them match.
    beginSnapDrag (e);
    juce::Slider::mouseDown (withPosition (e, anchorPosition));
}

void SliderEx::mouseDrag (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    const int sensitivity = (e.mods.isShiftDown() || e.mods.isCtrlDown() || e.mods.isRightButtonDown()) ? fineSensitivity
                                                                                                        : normalSensitivity;
    // dragSensitivity outlives a drag, so the first move of the next one may switch it back. The
    // map's scale depends on it, hence the restart.
    if (sensitivity != dragSensitivity)
    {
        dragSensitivity = sensitivity;
        setMouseDragSensitivity (sensitivity);

        if (hasSnapValues())
            beginSnapDrag (e);
    }

    // A pointer that was warped back (or jumped across the screen) must not move the value.
    const auto d = dragAxisPosition (e.position);
    // A move from 400 to -100 is over the limit, so jumpOffset changes by -500 and position stays
    // at 400.
    if (std::abs (d - lastDragPosition) > pointerJump)
        jumpOffset += d - lastDragPosition;

    lastDragPosition = d;
    auto position = d - jumpOffset;

    if (hasSnapValues() && dragMap.size() >= 2 && pixelsPerUnit != 0.0)
    {
        // At -2.5 pixels per unit, 100 pixels up is a travel of 40. On the example map at
        // updateDragMap that gives a change of 30, so the base sees 75 pixels up and the value
        // holds at 50.
        const auto l = (position - anchorPosition) / pixelsPerUnit;
        double y = 0.0;

        if (l >= dragMap.back().first)
        {
            y = dragMap.back().second;
        }
        else if (l <= dragMap.front().first)
        {
            y = dragMap.front().second;
        }
        else
        {
            for (size_t i = 1; i < dragMap.size(); ++i)
            {
                const auto& [x0, y0] = dragMap[i - 1];
                const auto& [x1, y1] = dragMap[i];

                if (l <= x1)
                {
                    // A zoneFraction of 0 gives neighbouring points with equal x; the test avoids
                    // dividing by zero there.
                    y = x1 > x0 ? y0 + (y1 - y0) * (l - x0) / (x1 - x0) : y1;
                    break;
                }
            }
        }

        position = y * pixelsPerUnit + anchorPosition;
    }

    juce::Slider::mouseDrag (withPosition (e, position));
}

void SliderEx::mouseUp (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    setMouseCursor (juce::MouseCursor::NormalCursor);
    juce::Slider::mouseUp (e);

    if (usesUnboundedDrag (e))
    {
        // JUCE ends the unbounded mode after this returns and then puts the
        // pointer on the slider's edge: ended here, the pointer stays where it is put back.
        e.source.enableUnboundedMouseMovement (false);

        if (auto* source = juce::Desktop::getInstance().getMouseSource (e.source.getIndex()))
        {
            source->setScreenPosition ({ -1.0f, -1.0f });
            source->setScreenPosition (savedPointerPosition);
        }
    }
}

//==============================================================================
void SliderEx::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! isEnabled())
    {
        juce::Slider::mouseWheelMove (e, wheel);
        return;
    }

    const auto restsOnSnapValue = std::any_of (snapValues.begin(), snapValues.end(), [this] (double v)
        {
            return std::abs (v - getValue()) <= restTolerance;
        });

    // Leftover momentum of a swipe must not carry the value off the snap value it has reached.
    if (isScrollWheelEnabled() && ! wheelStepOn && hasSnapValues() && wheel.isInertial && restsOnSnapValue)
        return;

    float step = 0.0f;
    if (wheelStepOn)
        step = (e.mods.isShiftDown() && fineWheelStep > 0.0f) ? fineWheelStep : wheelStep;

    if (step > 0.0f && ! wheel.isSmooth)
    {
        stepWheel (e, wheel, step);
        return;
    }

    // A smooth wheel sends many small deltas, so they are added up to 0.25 for one step: three of
    // 0.1 make 0.3, step once and leave 0.05. A pause of over 400 ms or a change of direction
    // starts from 0 again.
    if (step > 0.0f)
    {
        if (wheel.isInertial)
            return;

        auto delta = wheel.deltaY != 0.0f ? wheel.deltaY : -wheel.deltaX;
        if (wheel.isReversed)
            delta = -delta;

        const auto now = juce::Time::getCurrentTime();

        if ((now - lastWheelTime).inMilliseconds() > wheelPauseMs || (delta > 0.0f && wheelAccumulator < 0.0f)
            || (delta < 0.0f && wheelAccumulator > 0.0f))
            wheelAccumulator = 0.0f;

        lastWheelTime = now;
        wheelAccumulator += delta;

        if (std::abs (wheelAccumulator) < wheelNotch)
            return;

        wheelAccumulator += wheelAccumulator > 0.0f ? -wheelNotch : wheelNotch;
        stepWheel (e, wheel, step);
        return;
    }

    stepWheel (e, wheel, 0.0f);
}

// The base passes its new value to snapValue before it returns, so these two fields tell
// snapInWheel how to treat it. The earlier values are put back rather than cleared, in case calls
// nest.
void SliderEx::stepWheel (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel, float step)
{
    const auto previousStep = currentWheelStep;
    const auto previousInWheel = inWheel;
    currentWheelStep = step;
    inWheel = true;
    juce::Slider::mouseWheelMove (e, wheel);
    currentWheelStep = previousStep;
    inWheel = previousInWheel;
}

double SliderEx::snapInWheel (double attempted)
{
    const auto current = getValue();

    if (currentWheelStep > 0.0f)
    {
        // The attempted value gives just the direction: at 10 with a step of 5, an attempt of 10.3
        // returns 15.
        if (attempted > current + snapTolerance)
            return current + currentWheelStep;
        if (attempted < current - snapTolerance)
            return current - currentWheelStep;
        return attempted;
    }

    if (snapValues.isEmpty())
        return attempted;

    const auto now = juce::Time::getCurrentTime();

    // The wheel jumps to the next snap value or range end. In 0 to 100 with a snap value of 50,
    // going up from 20 gives 50, then 100 once the 150 ms hold is over.
    if (wheelSnapsToValues)
    {
        auto candidates = snapValues;
        candidates.add (getMinimum());
        candidates.add (getMaximum());
        candidates.sort();

        for (auto c : candidates)
            if (std::abs (c - current) <= snapTolerance && now < holdUntil)
                return current;

        if (attempted > current)
        {
            for (auto c : candidates)
            {
                if (c > current + snapTolerance)
                {
                    holdUntil = now + juce::RelativeTime::milliseconds (holdMs);
                    return c;
                }
            }
        }
        else
        {
            for (int i = candidates.size(); --i >= 0;)
            {
                if (candidates.getUnchecked (i) < current - snapTolerance)
                {
                    holdUntil = now + juce::RelativeTime::milliseconds (holdMs);
                    return candidates.getUnchecked (i);
                }
            }
        }

        return current;
    }

    // Here the wheel moves freely but stops on a snap value it would cross: from 48 towards 52
    // with a snap value of 50 it returns 50, and can leave after the hold.
    for (auto value : snapValues)
    {
        if (std::abs (value - current) <= restTolerance)
            return now < holdUntil ? current : attempted;

        const bool between = attempted >= current ? (value >= current && value <= attempted)
                                                  : (value <= current && value >= attempted);
        if (between)
        {
            holdUntil = now + juce::RelativeTime::milliseconds (holdMs);
            return value;
        }
    }

    return attempted;
}

// In a drag the snapping is already done by dragMap, so the value goes on to snapFunction as it
// is.
double SliderEx::snapValue (double attemptedValue, juce::Slider::DragMode dragMode)
{
    auto result = inWheel ? snapInWheel (attemptedValue) : attemptedValue;

    if (snapFunction)
        result = snapFunction (result, dragMode);

    return result;
}

//==============================================================================
void SliderEx::parentHierarchyChanged()
{
    juce::Slider::parentHierarchyChanged();
    applyLookAndFeelKeyboardFocus (*this);

    juce::Component* popupParent = nullptr;
    // The search starts at the slider itself and the nearest marked component wins; without one
    // the popup opens on the desktop.
    for (auto* c = static_cast<juce::Component*> (this); c != nullptr; c = c->getParentComponent())
    {
        if ((bool) c->getProperties().getWithDefault ("sliderPopupParent", false))
        {
            popupParent = c;
            break;
        }
    }

    setPopupDisplayEnabled (true, true, popupParent, -1);
}

void SliderEx::lookAndFeelChanged()
{
    juce::Slider::lookAndFeelChanged();
    applyLookAndFeelKeyboardFocus (*this);
}

void SliderEx::enablementChanged()
{
    juce::Slider::enablementChanged();
    Disabler::applyDisabledAlpha (*this);
}

bool SliderEx::keyPressed (const juce::KeyPress& key)
{
    if (! isEnabled())
        return false;

    const ScopedDragNotification drag (*this);
    const auto code = key.getKeyCode();

    int count = 0;
    if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        count = -1;
    else if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        count = 1;
    else if (code == juce::KeyPress::pageDownKey)
        count = -10;
    else if (code == juce::KeyPress::pageUpKey)
        count = 10;

    if (count != 0)
    {
        const auto step = (double) getKeyStep();
        // With a step of 1, page up adds 10. With a step of 0, a range of 0 to 100 moves by 5 per
        // arrow and 50 per page, or 1 and 10 with shift.
        const auto change = step > 0.0 ? step * count
                                       : count * (getMaximum() - getMinimum()) * (key.getModifiers().isShiftDown() ? 0.01 : 0.05);
        setValue (getValue() + change, juce::sendNotificationSync);
        return true;
    }

    if (code == juce::KeyPress::homeKey)
        setValue (getMinimum(), juce::sendNotificationSync);
    else if (code == juce::KeyPress::endKey)
        setValue (getMaximum(), juce::sendNotificationSync);
    else if (code == juce::KeyPress::returnKey)
        setValue (getDoubleClickReturnValue(), juce::sendNotificationSync);
    else
        return false;

    return true;
}

double SliderEx::getValueFromText (const juce::String& text)
{
    // Reads "0,5" as 0.5; a text that has a point as well goes to the base unchanged.
    if (text.containsChar (',') && ! text.containsChar ('.'))
        return juce::Slider::getValueFromText (text.replaceCharacter (',', '.'));

    return juce::Slider::getValueFromText (text);
}

juce::String SliderEx::getTextFromValue (double value)
{
    if (! valueTexts.isEmpty())
    {
        // The cast drops the fraction, so 2.7 shows entry 2. A value outside the list gives an
        // empty text, and these texts get no suffix.
        const auto index = (int) value;
        return juce::isPositiveAndBelow (index, valueTexts.size()) ? valueTexts[index] : juce::String();
    }

    juce::String text;

    if (textFromValueFunction)
    {
        text = textFromValueFunction (value);
    }
    else
    {
        const auto decimals = getNumDecimalPlacesToDisplay();
        text = decimals < 1 ? juce::String (juce::roundToInt (value)) : juce::String (value, decimals);

        // In ranges that go below 0 a plus marks positive values: 3 shows as +3 for -12 to 12, but
        // as 3 for 0 to 12.
        if (value > 0.0 && getMinimum() < 0.0)
            text = "+" + text;
    }

    return text + getTextValueSuffix();
}

} // namespace Quelm
