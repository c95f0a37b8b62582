/*
 * Passes a component's mouse events on to std::function slots that the owner may fill or leave
 * empty. The constructor registers the listener and the destructor takes it off again; in between,
 * JUCE calls the overrides, and an event whose slot is empty is dropped.
 */
#include "platform/gin/LambdaMouseListener.h"

namespace gin
{

LambdaMouseListener::LambdaMouseListener (juce::Component& c) : component (&c)
{
    c.addMouseListener (this, true);
}

LambdaMouseListener::~LambdaMouseListener()
{
    // The SafePointer turns null when the component is deleted first, and then there is nothing to
    // unregister from.
    if (component != nullptr)
        component->removeMouseListener (this);
}

void LambdaMouseListener::mouseMove (const juce::MouseEvent& e)
{
    // Calling an empty std::function would throw.
    if (onMouseMove)
        onMouseMove (e);
}

void LambdaMouseListener::mouseEnter (const juce::MouseEvent& e)
{
    if (onMouseEnter)
        onMouseEnter (e);
}

void LambdaMouseListener::mouseExit (const juce::MouseEvent& e)
{
    if (onMouseExit)
        onMouseExit (e);
}

void LambdaMouseListener::mouseDown (const juce::MouseEvent& e)
{
    if (onMouseDown)
        onMouseDown (e);
}

void LambdaMouseListener::mouseDrag (const juce::MouseEvent& e)
{
    if (onMouseDrag)
        onMouseDrag (e);
}

void LambdaMouseListener::mouseUp (const juce::MouseEvent& e)
{
    if (onMouseUp)
        onMouseUp (e);
}

void LambdaMouseListener::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (onMouseDoubleClick)
        onMouseDoubleClick (e);
}

void LambdaMouseListener::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (onMouseWheelMove)
        onMouseWheelMove (e, wheel);
}

} // namespace gin
