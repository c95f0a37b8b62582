#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quelm
{

/** When the component's look-and-feel is the kit's, its wants-keyboard-focus
    flag becomes that look-and-feel's useKeyboardFocus answer; with another
    look-and-feel the flag is left alone. Kit widgets that take input call it
    whenever their parent hierarchy or look-and-feel changes. */
void applyLookAndFeelKeyboardFocus (juce::Component& component);

} // namespace Quelm
