/*
 * Passes the look-and-feel's keyboard-focus choice on to a component, recognising the kit's class
 * by a cast.
 */
#include "widgets/controls/KeyboardFocus.h"

#include "widgets/look/LookAndFeel.h"

namespace Quelm
{

void applyLookAndFeelKeyboardFocus (juce::Component& component)
{
    if (auto* lf = dynamic_cast<LookAndFeel*> (&component.getLookAndFeel()))
        component.setWantsKeyboardFocus (lf->useKeyboardFocus());
}

} // namespace Quelm
