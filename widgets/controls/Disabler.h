#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quelm
{

/** A container that dims and locks its contents while disabled. A disabled
    Disabler inside another disabled one does not dim again. */
class Disabler : public juce::Component
{
public:
    Disabler();
    explicit Disabler (const juce::String& name);

    /** Alpha 1 when enabled or dimmed by a disabled Disabler above, else the
        dim factor (for a Disabler) × the look-and-feel's disabled alpha. */
    static void applyDisabledAlpha (juce::Component& component);

    /** True when an ancestor Disabler is disabled. */
    static bool isDisabledByAncestor (juce::Component& component);

    void enablementChanged() override;
    void lookAndFeelChanged() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    bool ignoredByAccessibility = false;
    float dimFactor = 1.0f;

private:
    void update();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Disabler)
};

} // namespace Quelm
