#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace Quelm
{

/** Outlines whichever component has the keyboard focus, anywhere in the
    application. It moves itself into the focused component's nearest
    viewport (or its window's top component), so the ring is clipped and
    scrolled as the component is, and follows the component and its parents
    as they move, hide or become disabled.

    Components tune the ring through properties: "focus" (distance, default
    3, added to 8), "focusLeft", "focusRight", "focusTop", "focusBottom"
    (extra distance on a side) and "enableFocusHighlighter" (false: no ring).
    Text editors, components named "Options" and windows of their own get no
    ring. Message thread only.
*/
class FocusHighlighter : public juce::Component,
                         public juce::FocusChangeListener,
                         public juce::ComponentListener
{
public:
    enum ColourIds
    {
        middleColourId = 0x2130000,
        innerColourId = 0x2130001,
        outerColourId = 0x2130002
    };

    FocusHighlighter();
    ~FocusHighlighter() override;

    /** Limits the highlighter to focus inside this component (null: anywhere). */
    void setRootComponent (juce::Component* root);

    /** The component the ring is placed around, whether or not it shows. */
    juce::Component* getOutlinedComponent() const { return outlined.get(); }

    void globalFocusChanged (juce::Component* focusedComponent) override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentEnablementChanged (juce::Component&) override;

    void paint (juce::Graphics&) override;
    void enablementChanged() override;

    juce::Component* rootComponent = nullptr;

private:
    void handleFocus (juce::Component* focused);
    void place (juce::Component& focused);
    bool shouldShow (juce::Component* focused) const;
    void watch (juce::Component* focused);
    void stopWatching();
    bool resolves (int colourId) const;

    juce::WeakReference<juce::Component> outlined;
    std::vector<juce::WeakReference<juce::Component>> watched;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FocusHighlighter)
};

} // namespace Quelm
