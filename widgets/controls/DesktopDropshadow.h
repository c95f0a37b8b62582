#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quelm
{

/** A soft shadow behind another component (a pop-up menu window, say). It
    follows its owner's bounds, z-order and visibility and deletes itself
    when the owner is deleted; nobody else deletes it. */
class DesktopDropshadow : public juce::Component,
                          public juce::ComponentListener
{
public:
    explicit DesktopDropshadow (juce::Component& owner);
    ~DesktopDropshadow() override;

    void paint (juce::Graphics&) override;

    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentBroughtToFront (juce::Component&) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;

private:
    void followOwner();

    juce::Component* owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DesktopDropshadow)
};

} // namespace Quelm
