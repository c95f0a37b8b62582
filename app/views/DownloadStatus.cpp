/*
 * Keeps a progress bar, a cancel button and a status text in step with the download queue on
 * behalf of an owner component. The formatter calls update() through a callback stored under the
 * owner's address; update() shows or hides the two children, copies the progress and repaints the
 * owner, which draws the text from makeText(). The cancel button goes the other way, through
 * stopAll() to the product manager.
 */
#include "app/views/DownloadStatus.h"

#include "app/MainComponent.h"
#include "app/views/AppIcons.h"
#include "app/views/GUI_LookAndFeel.h"
#include "app/views/ProgressFormatter.h"

DownloadStatus::DownloadStatus (juce::Component& ownerToUse, ProductManager& productManagerToUse,
    ProgressFormatter& formatterToUse)
    : owner (ownerToUse),
      productManager (productManagerToUse),
      formatter (formatterToUse)
{
    progressBar.trackColour = juce::Colours::black.withAlpha (0.7f);
    owner.addChildComponent (progressBar);

    cancelButton.backgroundColour = juce::Colours::transparentBlack;
    cancelButton.foregroundColour = juce::Colour (0xffff662a);
    cancelButton.icon = AppIcons::clear();
    // The size is set here because setBarBounds() only moves the button and reads its height.
    cancelButton.setSize (13, 13);
    cancelButton.onClick = [this]
    {
        stopAll();
    };
    owner.addChildComponent (cancelButton);

    // The owner's address is the key, so a second status for the same owner would replace this
    // callback.
    formatter.callbacks[&owner] = [this]
    {
        update();
    };
}

DownloadStatus::~DownloadStatus()
{
    // The callback holds this object's address, so it must not outlive it.
    formatter.callbacks.erase (&owner);
}

void DownloadStatus::setBarBounds (juce::Rectangle<int> bar)
{
    progressBar.setBounds (bar);
    // With a bar ending at x 600 and starting at y 100, the button's top right corner is at (596,
    // 83), as 100 - 13 - 4 is 83.
    cancelButton.setTopRightPosition (bar.getRight() - 4, bar.getY() - cancelButton.getHeight() - 4);
}

bool DownloadStatus::isShowing() const
{
    return productManager.hasDownloadsQueued();
}

void DownloadStatus::update()
{
    const auto showing = isShowing();
    cancelButton.setVisible (showing);
    progressBar.setVisible (showing);
    progressBar.progress = formatter.progress;
    progressBar.repaint();
    owner.repaint();
}

void DownloadStatus::stopAll()
{
    // Shift only marks the stop as asked (the speed then reads "-"), and unmarks it.
    if (juce::ModifierKeys::currentModifiers.isShiftDown())
    {
        if (productManager.isStopRequested())
            productManager.clearStopRequested();
        else
            productManager.setStopRequested();

        return;
    }

    // The stop is marked as requested while the question is open, and unmarked by whichever answer
    // comes. Only answer 1 then cancels the downloads.
    productManager.setStopRequested();
    // The answer may come after this object has gone, so the lambda captures the product manager
    // and not this.
    MainComponent::showConfirmation (
        &owner, "Cancel", "Stop all downloads?", " Continue | Stop ",
        [&manager = productManager] (int choice)
        {
            manager.clearStopRequested();

            if (choice == 1)
                manager.cancelAllDownloads (true);
        },
        "/confirmDestructive");
}

juce::AttributedString DownloadStatus::makeText (juce::Colour dimColour) const
{
    const auto large = GUI_LookAndFeel::fontFor (owner, 500, 14.0f);
    const auto small = GUI_LookAndFeel::fontFor (owner, 400, 10.0f);

    juce::AttributedString text;
    text.append ("Downloading  ", large, color::headerText);
    text.append (formatter.doneText, small, color::headerText);
    text.append (" - " + formatter.totalText + " // ", small, dimColour);
    text.append (formatter.timeText, small, dimColour);
    text.append (" // " + formatter.speedText, small, dimColour);
    return text;
}
