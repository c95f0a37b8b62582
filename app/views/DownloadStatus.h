#pragma once

#include "app/views/GUI_Button.h"
#include "app/views/GUI_ProgressBar.h"

class ProductManager;
class ProgressFormatter;

/** The download part that the queue page's header and the expansions header
    share: a status line, a thin progress bar and a small red cross that stops
    every download. The owner adds the two children, places them and paints
    the line; this keeps them in step with the queue. */
class DownloadStatus
{
public:
    /** Registers with the formatter under the owner and adds the hidden children to it. */
    DownloadStatus (juce::Component& owner, ProductManager& productManager, ProgressFormatter& formatter);

    /** Leaves the formatter. */
    ~DownloadStatus();

    /** The bar at the rectangle, and the cross's top-right corner 4 pixels
        left of the bar's end and 4 above it. */
    void setBarBounds (juce::Rectangle<int> bar);

    /** Whether the status line is to be drawn: while downloads are queued. */
    bool isShowing() const;

    /** "Downloading  1.2 GB - 3.4 GB // 5 minutes // 12 MB/s": the first word
        large, the amounts in the header colour, the rest in the dim colour. */
    juce::AttributedString makeText (juce::Colour dimColour) const;

    GUI_ProgressBar progressBar;
    GUI_Button cancelButton { "Cancel" };

private:
    void update();
    void stopAll();

    juce::Component& owner;
    ProductManager& productManager;
    ProgressFormatter& formatter;

    JUCE_DECLARE_NON_COPYABLE (DownloadStatus)
};
