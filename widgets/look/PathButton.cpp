/*
 * Draws a button whose icon comes from a spec string or a ready-made path, over a background that
 * can join up with its neighbours. The setters store what to draw; paintButton() reads it and
 * picks a background and an icon colour from the toggle state and the mouse-over flag.
 * stateColour() then dulls each choice while the button is disabled. A click runs onClickCallback
 * before the base class handles it.
 */
#include "widgets/look/PathButton.h"

#include "widgets/controls/Disabler.h"
#include "widgets/controls/KeyboardFocus.h"
#include "widgets/look/Icons.h"

namespace Quelm
{

PathButton::PathButton() : juce::Button ({}) { setWantsKeyboardFocus (false); }

// Each longer constructor delegates to a shorter one, so the focus setting made in the first
// reaches them all.
PathButton::PathButton (const juce::String& i, bool sq, float padding) : PathButton()
{
    icon = i;
    square = sq;
    paddingFactor = padding;
}

PathButton::PathButton (const juce::String& name, const juce::String& i, bool sq, float padding) : PathButton (i, sq, padding)
{
    setName (name);
    setTitle (name);
}

PathButton::PathButton (const juce::String& name, const juce::String& i, const juce::String& on, bool sq, float padding)
    : PathButton (name, i, sq, padding)
{
    onIcon = on;
}

void PathButton::setIcon (const juce::String& i, bool sq, float padding)
{
    setIcons (i, {}, sq, padding);
}

void PathButton::setIcons (const juce::String& i, const juce::String& on, bool sq, float padding)
{
    icon = i;
    onIcon = on;
    square = sq;
    paddingFactor = padding;
    // Clears a stroke mode left by an earlier setPath(), so that the icon is filled.
    strokeMode = 0;
    repaint();
}

// Expects the path in a unit square, because paintButton() scales 0..1 to the button's size. The
// path is drawn only while the chosen icon spec is empty. The thickness is not scaled with it,
// since the transform is applied to the points before they are stroked.
void PathButton::setPath (const juce::Path& path, int mode, bool sq, float thickness, float padding)
{
    customPath = path;
    strokeMode = mode;
    square = sq;
    strokeThickness = thickness;
    paddingFactor = padding;
}

void PathButton::setCornerFactor (float factor)
{
    cornerFactor = factor;
    if (isShowing())
        repaint();
}

void PathButton::setDisabledColourFactors (float saturationFactor, float brightnessFactor)
{
    disabledSaturation = saturationFactor;
    disabledBrightness = brightnessFactor;
}

void PathButton::setColours (juce::Colour base, juce::Colour accent)
{
    // The weight is the share of the second colour, so 0.1 keeps nine tenths of base. The on
    // states swap the roles: accent behind, base for the icon.
    setColour (backgroundColourId, base.interpolatedWith (accent, 0.1f));
    setColour (iconColourId, base.interpolatedWith (accent, 0.33f));
    setColour (backgroundOverColourId, base.interpolatedWith (accent, 0.2f));
    setColour (iconOverColourId, base.interpolatedWith (accent, 0.5f));
    setColour (backgroundOnColourId, accent);
    setColour (iconOnColourId, base);
    setColour (backgroundOnOverColourId, accent.interpolatedWith (base, 0.25f));
    setColour (iconOnOverColourId, base);
}

// Looks the ids up now and stores plain colours, so a later change of look-and-feel does not reach
// them.
void PathButton::setColours (int baseColourId, int accentColourId)
{
    setColours (findColour (baseColourId), findColour (accentColourId));
}

void PathButton::setIconColours (juce::Colour normal, juce::Colour highlighted, juce::Colour on)
{
    // With a transparent background paintButton() skips the shape and draws the icon alone.
    for (auto id : { backgroundColourId, backgroundOverColourId, backgroundOnColourId, backgroundOnOverColourId })
        setColour (id, juce::Colours::transparentBlack);
    setColour (iconColourId, normal);
    setColour (iconOverColourId, highlighted);
    setColour (iconOnColourId, on);
    setColour (iconOnOverColourId, on.interpolatedWith (highlighted, 0.5f));
}

void PathButton::setIconColours (int normalColourId, int highlightedColourId, int onColourId)
{
    setIconColours (findColour (normalColourId), findColour (highlightedColourId), findColour (onColourId));
}

// A new parent can bring another look-and-feel, so the focus rule is applied here as well as in
// lookAndFeelChanged().
void PathButton::parentHierarchyChanged()
{
    juce::Button::parentHierarchyChanged();
    applyLookAndFeelKeyboardFocus (*this);
}

void PathButton::lookAndFeelChanged()
{
    juce::Button::lookAndFeelChanged();
    applyLookAndFeelKeyboardFocus (*this);
}

void PathButton::enablementChanged()
{
    juce::Button::enablementChanged();
    Disabler::applyDisabledAlpha (*this);
}

void PathButton::clicked (const juce::ModifierKeys& modifiers)
{
    if (onClickCallback)
        onClickCallback();
    juce::Button::clicked (modifiers);
}

// Scales the colour instead of replacing it: with the default factors 0 and 0.375, a colour of
// brightness 0.8 becomes a grey of about 0.3.
juce::Colour PathButton::stateColour (int colourId) const
{
    auto colour = findColour (colourId);
    if (! isEnabled() && ! colour.isTransparent())
        colour = colour.withSaturation (colour.getSaturation() * disabledSaturation)
                     .withBrightness (colour.getBrightness() * disabledBrightness);
    return colour;
}

void PathButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    const float h = bounds.getHeight();
    // A square button takes its height as its width too and draws from the left edge, however wide
    // the component is.
    const float w = square ? h : bounds.getWidth();
    const bool on = getToggleState();

    juce::Path path;
    juce::AffineTransform transform;
    const auto& spec = on && onIcon.isNotEmpty() ? onIcon : icon;
    if (spec.isNotEmpty())
    {
        // A share of the height on all four sides: at 40 by 40 with 0.1, d is 4 and the icon gets
        // 32 by 32. Padding above one half gives an empty area, not a negative one.
        const float d = paddingFactor * h;
        path = getIconPath (spec, placement, { d, d, juce::jmax (0.0f, w - 2 * d), juce::jmax (0.0f, h - 2 * d) }, 0.0f);
    }
    else
    {
        path = customPath;
        const float p = paddingFactor;
        // With w and h 40 and p 0.25, the unit square is scaled to 20 and moved by 10, so it spans
        // 10 to 30.
        transform = juce::AffineTransform::scale ((1 - 2 * p) * w, (1 - 2 * p) * h).translated (p * w, p * h);
    }

    const auto background = stateColour (on ? (highlighted ? backgroundOnOverColourId : backgroundOnColourId)
                                            : (highlighted ? backgroundOverColourId : backgroundColourId));
    if (! background.isTransparent())
    {
        const float corner = cornerFactor >= 0 ? cornerFactor * h / 2 : -cornerFactor;
        const bool left = isConnectedOnLeft(), right = isConnectedOnRight();
        const bool top = isConnectedOnTop(), bottom = isConnectedOnBottom();
        juce::Path shape;
        // A corner is rounded only if neither of the edges meeting there is connected, so a row of
        // joined buttons reads as one shape.
        shape.addRoundedRectangle (bounds.getX(),
            bounds.getY(),
            w,
            h,
            corner,
            corner,
            ! (left || top),
            ! (right || top),
            ! (left || bottom),
            ! (right || bottom));
        g.setColour (background);
        g.fillPath (shape);
    }

    g.setColour (stateColour (on ? (highlighted ? iconOnOverColourId : iconOnColourId)
                                 : (highlighted ? iconOverColourId : iconColourId)));
    if (strokeMode == 0)
        g.fillPath (path, transform);
    else
        g.strokePath (path, juce::PathStrokeType (strokeThickness), transform);
}

} // namespace Quelm
