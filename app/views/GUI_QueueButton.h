#pragma once

#include "app/views/GUI_ProgressBar.h"

class ProgressFormatter;

/** The sidebar's way to the download queue: the amount downloaded, the
    percentage, a thin bar and a badge with the number of queue entries. */
class GUI_QueueButton : public juce::TextButton
{
public:
    GUI_QueueButton (ProgressFormatter& formatter, const juce::String& buttonText);
    ~GUI_QueueButton() override;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    ProgressFormatter& formatter;
    GUI_ProgressBar progressBar;

private:
    JUCE_DECLARE_NON_COPYABLE (GUI_QueueButton)
};
