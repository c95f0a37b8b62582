/*
 * Keeps one ring component wrapped around the focused component. Desktop focus changes and the
 * callbacks of the outlined component and its parents all end in handleFocus(), which places the
 * ring, decides whether it shows and, when the target has changed, moves the listeners. Placing
 * reparents the ring, so it travels between windows and viewports. paint() then draws three nested
 * bands, or nothing when the outer colour is not specified or the look-and-feel is another kind.
 */
#include "widgets/controls/FocusHighlighter.h"

#include "widgets/controls/ComponentHelpers.h"
#include "widgets/look/DrawingHelpers.h"
#include "widgets/look/LookAndFeel.h"

namespace Quelm
{

namespace
{
    int intProperty (juce::Component& c, const juce::Identifier& name, int fallback)
    {
        return static_cast<int> (c.getProperties().getWithDefault (name, fallback));
    }

    // isVisible() tells only of the component's own flag, so a hidden parent has to be looked for
    // up the chain.
    bool visibleUpwards (juce::Component& c)
    {
        for (auto* p = &c; p != nullptr; p = p->getParentComponent())
            if (! p->isVisible())
                return false;
        return true;
    }
} // namespace

FocusHighlighter::FocusHighlighter()
{
    setInterceptsMouseClicks (false, false);
    setAccessible (false);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

FocusHighlighter::~FocusHighlighter()
{
    stopWatching();
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void FocusHighlighter::setRootComponent (juce::Component* root) { rootComponent = root; }

void FocusHighlighter::globalFocusChanged (juce::Component* focusedComponent) { handleFocus (focusedComponent); }

void FocusHighlighter::componentMovedOrResized (juce::Component&, bool, bool) { handleFocus (outlined.get()); }

void FocusHighlighter::componentVisibilityChanged (juce::Component&) { handleFocus (outlined.get()); }

void FocusHighlighter::componentEnablementChanged (juce::Component&) { handleFocus (outlined.get()); }

// Focus changes are ignored while the highlighter is disabled, so it catches up with the current
// focus once enabled again.
void FocusHighlighter::enablementChanged()
{
    if (isEnabled())
        handleFocus (juce::Component::getCurrentlyFocusedComponent());
}

void FocusHighlighter::handleFocus (juce::Component* focused)
{
    if (! isEnabled())
        return;

    // Placing comes first: shouldShow() compares top-level components, which needs the ring in its
    // new parent, and place() makes the ring visible, which setVisible() below corrects.
    if (focused != nullptr)
        place (*focused);

    setVisible (shouldShow (focused));

    // A callback for a moved or hidden component passes the same target, so the listeners stay as
    // they are.
    if (focused != outlined.get())
        watch (focused);
}

void FocusHighlighter::place (juce::Component& focused)
{
    const bool insideRoot = rootComponent == nullptr || containsComponent (rootComponent, &focused);

    if (! insideRoot)
    {
        if (auto* parent = getParentComponent())
            parent->removeChildComponent (this);
        return;
    }

    auto* container = focused.getParentComponent();

    // A component without a parent leaves the ring nowhere to sit; once detached, it also fails
    // the top-level test in shouldShow().
    if (container == nullptr)
    {
        if (auto* parent = getParentComponent())
            parent->removeChildComponent (this);
        return;
    }

    while (dynamic_cast<juce::Viewport*> (container) == nullptr && container != rootComponent
           && container->getParentComponent() != nullptr)
        container = container->getParentComponent();

    container->addAndMakeVisible (this);
    toFront (false);

    const auto distance = intProperty (focused, "focus", 3) + 8;
    // A component at (20, 40), 100 by 30 in container coordinates, has the default distance 3 + 8
    // = 11, so the area is (9, 29), 122 by 52; a focusLeft of 5 then makes x 4 and the width 127.
    const auto area = container->getLocalArea (&focused, focused.getLocalBounds()).expanded (distance);
    const int left = intProperty (focused, "focusLeft", 0);
    const int top = intProperty (focused, "focusTop", 0);
    const int right = intProperty (focused, "focusRight", 0);
    const int bottom = intProperty (focused, "focusBottom", 0);

    setBounds (area.getX() - left,
        area.getY() - top,
        juce::jmax (0, area.getWidth() + left + right),
        juce::jmax (0, area.getHeight() + top + bottom));
}

bool FocusHighlighter::shouldShow (juce::Component* focused) const
{
    if (focused == nullptr)
        return false;

    if (auto* dragContainer = juce::DragAndDropContainer::findParentDragContainerFor (focused))
        if (dragContainer->isDragAndDropActive())
            return false;

    return visibleUpwards (*focused) && focused->isEnabled() && ! focused->isOnDesktop()
           && focused->getTopLevelComponent() == getTopLevelComponent() && focused->getName() != "Options"
           && static_cast<bool> (focused->getProperties().getWithDefault ("enableFocusHighlighter", true))
           && dynamic_cast<juce::TextEditor*> (focused) == nullptr;
}

void FocusHighlighter::watch (juce::Component* focused)
{
    stopWatching();
    outlined = focused;

    // Parents are watched too, since moving or hiding one changes where the ring belongs without a
    // callback from the child.
    for (auto* c = focused; c != nullptr; c = c->getParentComponent())
    {
        c->addComponentListener (this);
        watched.emplace_back (c);
    }
}

void FocusHighlighter::stopWatching()
{
    // Weak references, as a watched component may be deleted before the ring lets go of it.
    for (auto& c : watched)
        if (auto* component = c.get())
            component->removeComponentListener (this);

    watched.clear();
}

bool FocusHighlighter::resolves (int colourId) const
{
    for (auto* c = static_cast<const juce::Component*> (this); c != nullptr; c = c->getParentComponent())
        if (c->isColourSpecified (colourId))
            return true;

    return getLookAndFeel().isColourSpecified (colourId);
}

void FocusHighlighter::paint (juce::Graphics& g)
{
    if (dynamic_cast<LookAndFeel*> (&getLookAndFeel()) == nullptr || ! isEnabled() || ! resolves (outerColourId))
        return;

    const auto x = 0.0f, y = 0.0f;
    const auto w = static_cast<float> (getWidth()), h = static_cast<float> (getHeight());
    const auto box = [&] (float inset)
    {
        return juce::Rectangle<float> (x + inset, y + inset, juce::jmax (0.0f, w - 2.0f * inset), juce::jmax (0.0f, h - 2.0f * inset));
    };

    const auto outer = findColour (outerColourId, true);
    const auto inner = findColour (innerColourId, true);
    const auto middle = findColour (middleColourId, true);

    auto* target = outlined.get();

    if (target != nullptr && getComponentClassName (target).contains ("GUI_Dial"))
    {
        // An ellipse's line is centred on its box: the bands cover insets 4 to 8, 10 to 12 and 8
        // to 10, so they meet without gaps.
        g.setColour (outer);
        g.drawEllipse (box (6.0f), 4.0f);
        g.setColour (inner);
        g.drawEllipse (box (11.0f), 2.0f);
        g.setColour (middle);
        g.drawEllipse (box (9.0f), 2.0f);
        return;
    }

    strokeRoundedRectangle (g, outer, allCorners, box (4.0f), 8.5f, 4.0f);
    strokeRoundedRectangle (g, inner, allCorners, box (10.0f), 3.0f, 2.0f);
    strokeRoundedRectangle (g, middle, allCorners, box (8.0f), 5.0f, 2.0f);
}

} // namespace Quelm
