/*
 * Asks for a folder through the replacement if one is set, else through the system dialog, and
 * hands the result to the callback.
 */
#include "app/views/GUI_FolderChooser.h"

#include <memory>

GUI_FolderChooser::Chooser GUI_FolderChooser::replacement;

void GUI_FolderChooser::choose (const juce::String& title, const juce::File& start, Answer answer)
{
    if (replacement)
    {
        replacement (title, start, std::move (answer));
        return;
    }

    // Shared, so the chooser lives until its answer has run.
    auto chooser = std::make_shared<juce::FileChooser> (title, start, juce::String(), true);
    // Returns at once; the answer arrives later, so callers must not rely on it after choose().
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
        [chooser, answer = std::move (answer)] (const juce::FileChooser& finished)
        {
            answer (finished.getResult());
        });
}
