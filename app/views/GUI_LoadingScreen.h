#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "widgets/controls/Spinner.h"

/** Fills the content area while the product list is on its way, and says so
    when the account owns nothing. Hiding it logs the start-up time. */
class GUI_LoadingScreen : public juce::Component
{
public:
    GUI_LoadingScreen();

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    Quelm::Spinner spinner;
    double startTime = 0.0;
    bool noProducts = false;

private:
    JUCE_DECLARE_NON_COPYABLE (GUI_LoadingScreen)
};
