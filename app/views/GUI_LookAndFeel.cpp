#include "app/views/GUI_LookAndFeel.h"

#include "app/views/Palette.h"

GUI_LookAndFeel::GUI_LookAndFeel()
{
    setColour (juce::ResizableWindow::backgroundColourId, color::background);
}
