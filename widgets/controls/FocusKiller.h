#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quelm
{

/** While it exists, a press anywhere in the application that lands neither on
    the focused text editor nor on something that takes the focus drops the
    keyboard focus. */
class FocusKiller : public juce::MouseListener
{
public:
    FocusKiller();
    ~FocusKiller() override;

    void mouseDown (const juce::MouseEvent&) override;

private:
    JUCE_DECLARE_NON_COPYABLE (FocusKiller)
};

} // namespace Quelm
