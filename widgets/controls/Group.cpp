/*
 * A component that takes a name and reports itself to assistive technology as a group.
 */
#include "widgets/controls/Group.h"

namespace Quelm
{

Group::Group (const juce::String& name) : juce::Component (name) { }

std::unique_ptr<juce::AccessibilityHandler> Group::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group);
}

} // namespace Quelm
