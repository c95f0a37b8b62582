#pragma once

#include "widgets/look/LookAndFeel.h"

/** The application's look-and-feel, made the default of the whole program:
    the application's colours over the kit's, every kit font one step larger,
    flat buttons, switches for toggle buttons, green progress bars, and the
    glowing panel and flat buttons of its dialogs.
*/
class GUI_LookAndFeel : public Quelm::LookAndFeel
{
public:
    GUI_LookAndFeel();

    juce::Font getFontForWeight (int weight, float height) override;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
        bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
        const juce::String& text) override;
    bool useKeyboardFocus() override;
    void drawModalBackground (juce::Graphics&, juce::Component& modal, float cornerSize) override;
    void drawModalButton (juce::Graphics&, juce::Button&, bool highlighted, bool down, const juce::String& icon) override;

    /** The font of the weight and requested height from the component's
        look-and-feel when it is the kit's, else a plain font of that height. */
    static juce::Font fontFor (juce::Component& component, int weight, float height);

    /** The accent: progress, the switch's "on" end, the default dialog button. */
    static const juce::Colour accent;

private:
    JUCE_DECLARE_NON_COPYABLE (GUI_LookAndFeel)
};
