#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gin
{

/** A mouse listener with one function per mouse event, attached to a
    component and all of its nested children for its whole life. */
class LambdaMouseListener : public juce::MouseListener
{
public:
    explicit LambdaMouseListener (juce::Component& component);
    ~LambdaMouseListener() override;

    std::function<void (const juce::MouseEvent&)> onMouseMove, onMouseEnter, onMouseExit, onMouseDown, onMouseDrag,
        onMouseUp, onMouseDoubleClick;
    std::function<void (const juce::MouseEvent&, const juce::MouseWheelDetails&)> onMouseWheelMove;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

private:
    juce::Component::SafePointer<juce::Component> component;

    JUCE_DECLARE_NON_COPYABLE (LambdaMouseListener)
};

} // namespace gin
