/*
 * Offers free functions for inspecting and navigating a component tree: naming a component's
 * class, searching and listing descendants, scrolling an area into view and drawing the gaps
 * around overlapping components. The tree walks are recursive and go depth first, and drawPadding
 * builds on the same list that getAllDescendants returns.
 */
#include "widgets/controls/ComponentHelpers.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace Quelm
{

juce::String getComponentClassName (juce::Component* component)
{
    jassert (component != nullptr);

    int status = 0;
    // typeid looks at the object itself, so this names the most derived class, not
    // juce::Component; on a null pointer it throws std::bad_typeid. The demangled text is
    // allocated with malloc, hence the free deleter.
    std::unique_ptr<char, decltype (&std::free)> name (abi::__cxa_demangle (typeid (*component).name(), nullptr, nullptr, &status),
        &std::free);

    if (status != 0 || name == nullptr)
        return {};

    return juce::String (name.get());
}

bool containsComponent (juce::Component* root, juce::Component* target)
{
    if (root == nullptr || target == nullptr)
        return false;

    if (root == target)
        return true;

    for (auto* child : root->getChildren())
        if (containsComponent (child, target))
            return true;

    return false;
}

namespace
{
    void addDescendants (juce::Component& component, juce::Array<juce::Component*>& found)
    {
        for (auto* child : component.getChildren())
        {
            // A parent is added before its own children, so the list runs from the outside in
            // along each branch.
            found.add (child);
            addDescendants (*child, found);
        }
    }

    struct Limits
    {
        int low, high;
    };

    // The stretch of the view that an area may occupy without scrolling. A view from 100 with size
    // 200 and margin 10 gives 110 to 290; when the margins leave no room, both limits fall on the
    // low one.
    Limits limitsOf (int start, int size, int margin)
    {
        const int low = start + margin;
        return { low, size - 2 * margin < 1 ? low : start + size - margin };
    }

    // Gives the new view start on one axis. In a view from 100 to 300 with margin 10, an area from
    // 280 to 320 passes the high limit of 290 by 30, so the view moves to 130 and the area ends 10
    // before its edge.
    int moveTo (int areaStart, int areaEnd, int viewStart, Limits limits, int margin)
    {
        return (areaStart < limits.low ? areaStart - margin : viewStart) + juce::jmax (areaEnd - limits.high, 0);
    }
} // namespace

juce::Array<juce::Component*> getAllDescendants (juce::Component& component)
{
    juce::Array<juce::Component*> found;
    addDescendants (component, found);
    return found;
}

void scrollToShow (juce::Rectangle<int> area, juce::Viewport& viewport, int marginX, int marginY)
{
    const auto visible = viewport.getViewArea();

    // An area larger than the view in either direction could not be shown whole, so the view stays
    // put.
    if (area.getWidth() > visible.getWidth() || area.getHeight() > visible.getHeight())
        return;

    const auto horizontal = limitsOf (visible.getX(), visible.getWidth(), marginX);
    const auto vertical = limitsOf (visible.getY(), visible.getHeight(), marginY);

    const bool crosses = area.getX() < horizontal.low || area.getRight() > horizontal.high
                         || area.getY() < vertical.low || area.getBottom() > vertical.high;

    if (! crosses)
        return;

    viewport.setViewPosition (moveTo (area.getX(), area.getRight(), visible.getX(), horizontal, marginX),
        moveTo (area.getY(), area.getBottom(), visible.getY(), vertical, marginY));
}

void drawPadding (juce::Graphics& g, juce::Component& component)
{
    auto* parent = component.getParentComponent();

    if (parent == nullptr || component.getLocalBounds().isEmpty())
        return;

    const auto bounds = component.getLocalBounds();
    bool found = false;
    int left = 0, right = 0, top = 0, bottom = 0;

    for (auto* other : getAllDescendants (*parent))
    {
        if (other == &component)
            continue;

        // Converted to this component's coordinates, because the descendants sit at different
        // depths, its own children among them.
        const auto area = component.getLocalArea (other, other->getLocalBounds());

        if (area.getWidth() <= 0 || area.getHeight() <= 0 || ! area.intersects (bounds))
            continue;

        const int l = area.getX() - bounds.getX();
        const int r = bounds.getRight() - area.getRight();
        const int t = area.getY() - bounds.getY();
        const int b = bounds.getBottom() - area.getBottom();

        // The first overlap sets the values, since the initial zeros would otherwise win the
        // minimum. Each side keeps its smallest gap, which is negative where a component sticks
        // out.
        left = found ? juce::jmin (left, l) : l;
        right = found ? juce::jmin (right, r) : r;
        top = found ? juce::jmin (top, t) : t;
        bottom = found ? juce::jmin (bottom, b) : b;
        found = true;
    }

    if (! found)
        return;

    g.setColour (juce::Colour (0xffff0000));
    g.drawText (juce::String::formatted ("%d %d %d %d", left, right, top, bottom), bounds, juce::Justification::topLeft, true);
}

} // namespace Quelm
