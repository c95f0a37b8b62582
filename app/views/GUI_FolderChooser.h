#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The settings pages' way to ask for one folder: the system's own dialog,
    opened asynchronously; the answer is an empty file when the user cancels.
    Tests put a chooser of their own in its place. */
class GUI_FolderChooser
{
public:
    using Answer = std::function<void (const juce::File&)>;
    using Chooser = std::function<void (const juce::String& title, const juce::File& start, Answer)>;

    static void choose (const juce::String& title, const juce::File& start, Answer answer);

    /** Replaces the dialog while it is set (tests). */
    static Chooser replacement;

private:
    GUI_FolderChooser() = delete;
};
