#pragma once

#include "app/views/DownloadStatus.h"
#include "app/views/GUI_HeaderText.h"

/** The pinned header of the download-queue page: the title "Queue" and,
    while downloads run, their status line, progress and a stop-all cross. */
class GUI_QueueHeader : public juce::Component
{
public:
    GUI_QueueHeader (ProductManager& productManager, ProgressFormatter& formatter);

    void paint (juce::Graphics&) override;
    void resized() override;

    GUI_HeaderText title { "Queue" };
    DownloadStatus status;

private:
    JUCE_DECLARE_NON_COPYABLE (GUI_QueueHeader)
};
