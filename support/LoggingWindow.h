#pragma once

#include "platform/FolderHandle.h"
#include "support/Logging.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Quelm
{

/** How the log window looks; given once, to the first Logging::getWindow(). */
struct LoggingWindowOptions
{
    float scale = 1.0f;
    int rowHeight = 22;
    juce::Font font;

    /** When set, makes the window's own look-and-feel; JUCE's default otherwise. */
    std::function<std::unique_ptr<juce::LookAndFeel>()> lookAndFeelFactory;
};

/** One row of a log list: "%T" local time, " - ", the text. */
juce::String formatLogRow (const Logging::Entry& entry);

/** Paints one row of a log list: the level's coloured box behind the text. */
void paintLogRow (juce::Graphics& g, const Logging::Entry& entry, const juce::Font& font, int width, int height);

/** The window that shows the logger's lines while the program runs.

    The logger owns it and refreshes it after new lines. "Clear" hides what
    was logged so far, "Save to Desktop" writes the logger's whole support
    text to a new file on the desktop. The window's place on screen is kept
    between runs in a small JSON file in the user's Library folder.

    Message thread only.
*/
class LoggingWindow : public juce::DocumentWindow
{
public:
    using Options = LoggingWindowOptions;

    LoggingWindow (Logging& owner, const Options& options);
    ~LoggingWindow() override;

    /** Rebuilds the rows from the logger's entries. */
    void refresh();

    /** Hides every line logged before this second. */
    void clear();

    /** Writes the logger's support text to a new file on the desktop and
        returns it; never replaces an existing file. An empty File on failure. */
    juce::File saveToDesktop();

    /** The row texts on screen, oldest first. */
    juce::StringArray getShownLines() const;

    /** The JSON file that keeps the window's place between runs. */
    static juce::File getStateFile();

    void visibilityChanged() override;
    float getDesktopScaleFactor() const override;
    void closeButtonPressed() override;

    class Content;

private:
    Logging& logger;
    std::unique_ptr<juce::LookAndFeel> lookAndFeel;
    juce::Array<Logging::Entry> shownEntries;
    juce::int64 clearedBefore = 0;
    bool hasBeenShown = false;
    Options options;
    std::unique_ptr<Content> content;

    // The state file's folder, held from the read to the write.
    platform::FolderHandle stateFolder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoggingWindow)
};

} // namespace Quelm
