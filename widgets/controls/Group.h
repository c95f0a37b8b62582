#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quelm
{

/** A plain container that accessibility clients see as a group. */
class Group : public juce::Component
{
public:
    explicit Group (const juce::String& name = {});

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Group)
};

} // namespace Quelm
