/*
 * Listens to mouse presses on the whole desktop from construction to destruction, and acts only
 * while a text editor has the focus.
 */
#include "widgets/controls/FocusKiller.h"

namespace Quelm
{

FocusKiller::FocusKiller() { juce::Desktop::getInstance().addGlobalMouseListener (this); }

FocusKiller::~FocusKiller() { juce::Desktop::getInstance().removeGlobalMouseListener (this); }

void FocusKiller::mouseDown (const juce::MouseEvent& e)
{
    auto* editor = dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent());
    if (editor == nullptr)
        return;

    auto* clicked = e.originalComponent;
    // A disabled component counts as one that takes no focus.
    if (clicked != editor && (clicked == nullptr || ! clicked->getWantsKeyboardFocus() || ! clicked->isEnabled()))
        juce::Component::unfocusAllComponents();
}

} // namespace Quelm
