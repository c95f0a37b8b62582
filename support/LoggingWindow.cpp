/*
 * Shows the logger's lines in a list and keeps the window's place between runs. Each refresh
 * copies the entries that pass the level and clear filters into shownEntries, and the list inside
 * Content paints from that copy alone, so the rows change only when refresh() runs. The
 * constructor reads the saved JSON state, fits the bounds to a display and sets the logger's
 * window level before the first refresh. The destructor merges the position back into the same
 * file. Saving to the desktop bypasses the filters and asks the logger for its full text.
 */
#include "support/LoggingWindow.h"

#include "platform/Locations.h"
#include "platform/ReplacementFile.h"
#include "platform/UntrustedText.h"
#include "platform/UsersFolder.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace Quelm
{

namespace
{
    const juce::Colour listBackground (0xff13161b);

    // A transparent box means that paintLogRow draws the text straight on the list background.
    struct LevelColours
    {
        juce::Colour box, text;
    };

    LevelColours getLevelColours (LogLevel level)
    {
        switch (level)
        {
            case LogLevel::debug: return { juce::Colour (0xffebfd5a), juce::Colours::black };
            case LogLevel::log: return { juce::Colours::transparentBlack, juce::Colours::white };
            case LogLevel::info: return { juce::Colour (0xff43a047), juce::Colours::white };
            case LogLevel::warning: return { juce::Colour (0xffecbf54), juce::Colours::black };
            case LogLevel::error: return { juce::Colour (0xfffc5454), juce::Colours::black };
        }

        // Reached only by a value outside the enum, which then looks like a plain log line.
        return { juce::Colours::transparentBlack, juce::Colours::white };
    }

    // The same unit as Entry::time, so clear() and refresh() can compare the two directly.
    juce::int64 secondsNow()
    {
        return juce::Time::currentTimeMillis() / 1000;
    }

    /** Creates the file only when nothing of that name exists, never through a
        link, and writes all of the text; removes what it made on failure.
        Returns 0 or the errno of the failure. */
    int writeNewFile (const juce::File& file, const juce::String& text)
    {
        // O_EXCL makes an existing name fail with EEXIST, which saveToDesktop takes as the sign to
        // try the next name.
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

        if (fd < 0)
            return errno;

        const bool ok = platform::writeAll (fd, text.toRawUTF8(), text.getNumBytesAsUTF8());
        // Taken before close(), which may overwrite errno.
        const int error = ok ? 0 : errno;
        const bool closed = ::close (fd) == 0;

        if (ok && closed)
            return 0;

        // The open above created this file, so a failed write leaves no partial text behind. EIO
        // stands in when the write went well and only close() failed, because 0 would read as
        // success.
        file.deleteFile();
        return error != 0 ? error : EIO;
    }

    void setListBoxColours (juce::ListBox& list)
    {
        // An opaque component must cover its whole area, so listBackground has to keep its full
        // alpha.
        list.setOpaque (true);
        list.setOutlineThickness (4);
        list.setColour (juce::ListBox::backgroundColourId, listBackground);
        list.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    }

    /** The state file's folder below the home, made with the mode when one is given. */
    platform::FolderHandle openStateFolder (std::optional<mode_t> mode)
    {
        const auto folder = LoggingWindow::getStateFile().getParentDirectory();
        return platform::UsersFolder::openInHome (folder.getRelativePathFrom (platform::Locations::userHome()), mode);
    }

    /** The saved window state; a file that is not a plain file, not UTF-8 or
        not JSON gives none. */
    juce::var readState (const platform::FolderHandle& folder)
    {
        const auto text = UntrustedText::readFileIn (folder, LoggingWindow::getStateFile().getFileName(), nullptr, 1 << 20);
        return text.has_value() ? UntrustedText::parseJson (*text) : juce::var();
    }
} // namespace

juce::String formatLogRow (const Logging::Entry& entry)
{
    const auto seconds = (std::time_t) entry.time;
    std::tm local {};
    localtime_r (&seconds, &local);

    char time[100] = {};
    // "%T" gives hours, minutes and seconds without a date: an entry 3661 seconds into a day of
    // local time reads "01:01:01 - text".
    std::strftime (time, sizeof (time), "%T", &local);

    return juce::String (time) + " - " + entry.text;
}

void paintLogRow (juce::Graphics& g, const Logging::Entry& entry, const juce::Font& font, int width, int height)
{
    const auto text = formatLogRow (entry);
    const auto colours = getLevelColours (entry.level);

    g.setFont (font);

    if (! colours.box.isTransparent())
    {
        g.setColour (colours.box);
        // The 8 extra pixels leave 4 on each side of the text, matching the x of 4 in drawText
        // below. In a 22 pixel row the box runs from 1.5 to 20.5, so neighbouring boxes stay 3
        // pixels apart. The lower limits keep very small rows from giving negative sizes.
        g.fillRoundedRectangle (0.0f, 1.5f,
            juce::jmax (0.0f, font.getStringWidthFloat (text) + 8.0f),
            juce::jmax (0.0f, (float) height - 3.0f),
            3.0f);
    }

    g.setColour (colours.text);
    g.drawText (text, 4, 0, juce::jmax (0, width - 8), height, juce::Justification::centredLeft, true);
}

//==============================================================================
class LoggingWindow::Content : public juce::Component,
                               public juce::ListBoxModel
{
public:
    // Reads the window's options and rows through the reference, so the window must have both
    // members ready before it makes this object.
    explicit Content (LoggingWindow& w) : window (w)
    {
        list.setModel (this);
        list.setRowHeight (window.options.rowHeight);
        setListBoxColours (list);
        addAndMakeVisible (list);

        for (auto* b : { &clearButton, &saveButton })
        {
            b->setColour (juce::TextButton::textColourOnId, juce::Colour (0xffacbdd5));
            b->setColour (juce::TextButton::textColourOffId, juce::Colour (0xffacbdd5));
            addAndMakeVisible (b);
        }

        clearButton.onClick = [this]
        {
            window.clear();
        };
        saveButton.onClick = [this]
        {
            window.saveToDesktop();
        };
    }

    void update()
    {
        // The list has to learn the new row count before it can scroll to the last row. The
        // repaint covers rows whose text changed while the count stayed the same.
        list.updateContent();
        list.scrollToEnsureRowIsOnscreen (getNumRows() - 1);
        list.repaint();
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (listBackground.overlaidWith (juce::Colours::white.withAlpha (0.05f)));
    }

    void resized() override
    {
        auto area = getLocalBounds();
        // Takes the top 40 pixels, or the whole height when there is less. At full height the
        // strip is 30 pixels high after the inset, and the buttons 26.
        auto strip = area.removeFromTop (juce::jmin (40, area.getHeight())).reduced (5);

        clearButton.setBounds (strip.removeFromLeft (60).reduced (2));
        saveButton.setBounds (strip.removeFromRight (120).reduced (2));
        list.setBounds (area);
    }

    int getNumRows() override { return window.shownEntries.size(); }

    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool) override
    {
        // JUCE may ask for rows past the end of the list to fill the visible area.
        if (juce::isPositiveAndBelow (row, window.shownEntries.size()))
            paintLogRow (g, window.shownEntries.getReference (row), window.options.font, width, height);
    }

    juce::String getNameForRow (int row) override
    {
        if (juce::isPositiveAndBelow (row, window.shownEntries.size()))
            return formatLogRow (window.shownEntries.getReference (row));

        return {};
    }

private:
    LoggingWindow& window;
    juce::ListBox list;
    juce::TextButton clearButton { "Clear" }, saveButton { "Save to Desktop" };
};

//==============================================================================
LoggingWindow::LoggingWindow (Logging& owner, const Options& o)
    : juce::DocumentWindow ("Quelm logging window", juce::Colour (0xffff7f50), juce::DocumentWindow::closeButton, true),
      logger (owner),
      options (o)
{
    content = std::make_unique<Content> (*this);

    if (options.lookAndFeelFactory)
    {
        lookAndFeel = options.lookAndFeelFactory();
        // setLookAndFeel takes no ownership; the member keeps the object alive until the
        // destructor has detached it.
        setLookAndFeel (lookAndFeel.get());
    }

    setUsingNativeTitleBar (true);
    // The content stays owned by the unique_ptr, and false keeps the window from resizing itself
    // to fit it.
    setContentNonOwned (content.get(), false);
    setResizable (true, true);

    // Without a mode no folder is created just for reading; the destructor makes it if there is
    // something to save.
    stateFolder = openStateFolder (std::nullopt);
    const auto state = readState (stateFolder);

    juce::StringArray tokens;
    tokens.addTokens (state.getProperty ("/window_pos", {}).toString(), true);
    tokens.removeEmptyStrings();

    // Full screen is not restored: the window opens at its normal size.
    if (tokens[0] == "fs")
        tokens.remove (0);

    // Missing tokens read as empty strings and so as 0. "fs 50 60 700 900" has lost its "fs" by
    // now and gives x 50, y 60, width 700 and height 900; no saved state gives an empty rectangle,
    // which the size check below replaces.
    juce::Rectangle<int> bounds (tokens[0].getIntValue(), tokens[1].getIntValue(),
        tokens[2].getIntValue(), tokens[3].getIntValue());

    if (bounds.getWidth() < 200 || bounds.getHeight() < 200)
        bounds = { 100, 100, 600, 800 };

    const auto& displays = juce::Desktop::getInstance().getDisplays();
    bool onADisplay = false;

    // Window bounds are in units of options.scale, so display areas are divided by it first: at
    // scale 2 a 1920 by 1080 area counts as 960 by 540. The whole window must lie within one
    // display, so bounds that straddle two are replaced as well.
    for (auto& d : displays.displays)
        onADisplay = onADisplay || (d.userArea.toFloat() / options.scale).contains (bounds.toFloat());

    if (! onADisplay)
    {
        // With no display at all the bounds stay as they are.
        if (auto* main = displays.getPrimaryDisplay())
        {
            const auto corner = main->userArea.getPosition().toFloat() / options.scale;
            // Rounding down also holds for displays left of or above the main origin: a corner at
            // -960.5 becomes -961 before the 100 is added.
            bounds = { (int) std::floor (corner.x) + 100, (int) std::floor (corner.y) + 100, 600, 800 };
        }
    }

    setBounds (bounds);
    // Must come before refresh(), which filters by this level. Without a saved value 0 lets every
    // level through.
    logger.setWindowLevel ((int) state.getProperty ("/log_level", 0));
    refresh();
}

LoggingWindow::~LoggingWindow()
{
    // Detached first, because the look-and-feel is destroyed below while the window still exists.
    setLookAndFeel (nullptr);

    // A window that was never shown leaves the state file untouched.
    if (hasBeenShown)
    {
        if (! stateFolder.isValid())
            stateFolder = openStateFolder (0755);

        // Read again rather than kept from the constructor, so that other properties in the file,
        // such as "/log_level", survive when only the position is set.
        auto state = readState (stateFolder);

        if (! state.isObject())
            state = new juce::DynamicObject();

        state.getDynamicObject()->setProperty ("/window_pos", getWindowStateAsString());
        // Windows line ends, as the file has always had.
        const auto text = juce::JSON::toString (state, false, 15).replace ("\r\n", "\n").replace ("\n", "\r\n");
        platform::ReplacementFile::replaceContent (stateFolder, getStateFile().getFileName(), text.toRawUTF8(),
            text.getNumBytesAsUTF8(), 0600);
    }

    // The window holds a plain pointer to the content, so it lets go before the content is
    // destroyed.
    clearContentComponent();
    content.reset();
    lookAndFeel.reset();
}

juce::File LoggingWindow::getStateFile()
{
    // The executable's name is part of the file name, so differently named programs keep separate
    // places: "My App" uses "logging_window_My_App.json".
    const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                .getFileNameWithoutExtension()
                                .replace (" ", "_");

    return platform::Locations::userLibrary()
        .getChildFile ("Application Support/Quelm")
        .getChildFile ("logging_window_" + executable + ".json");
}

//==============================================================================
void LoggingWindow::refresh()
{
    shownEntries.clearQuick();
    const auto lowest = logger.getWindowLevel();

    // getEntries() returns an array by value, so the loop runs over a copy while other threads go
    // on logging.
    for (auto& e : logger.getEntries())
        if (e.time >= clearedBefore && (int) e.level >= lowest)
            shownEntries.add (e);

    content->update();
}

void LoggingWindow::clear()
{
    // Only the view is cut; the logger keeps its entries. Times are whole seconds, so a clear at
    // 1000.7 stores 1000 and a line logged at 1000.2 stays visible.
    clearedBefore = secondsNow();
    refresh();
}

juce::File LoggingWindow::saveToDesktop()
{
    const auto desktop = platform::Locations::userDesktop();
    // The title "Quelm logging window" becomes "Quelm Support Info", so this depends on the
    // wording given to the constructor.
    const auto baseName = getName().replace ("logging window", "Support Info");
    const auto text = logger.getLogText();

    desktop.createDirectory();

    // Another file of that name stays as it is: the support text goes to
    // "<name> (2).txt" and so on.
    for (int attempt = 1; attempt < 1000; ++attempt)
    {
        const auto name = attempt == 1 ? baseName : baseName + " (" + juce::String (attempt) + ")";
        const auto file = desktop.getChildFile (juce::File::createLegalFileName (name + ".txt"));

        const auto error = writeNewFile (file, text);

        if (error == 0)
            return file;

        // Only a taken name is worth another attempt; other errors end the loop and are logged
        // below, as is running out of names after 999 attempts.
        if (error != EEXIST)
            break;
    }

    Logging::logMessage ("Could not save the support information to " + desktop.getFullPathName(), LogLevel::error);
    return {};
}

juce::StringArray LoggingWindow::getShownLines() const
{
    juce::StringArray lines;

    for (auto& e : shownEntries)
        lines.add (formatLogRow (e));

    return lines;
}

//==============================================================================
void LoggingWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();
    // Never reset, so a window that was shown and then hidden still saves its place.
    hasBeenShown = true;
}

float LoggingWindow::getDesktopScaleFactor() const
{
    // The options.scale factor here is what the constructor divides display areas by; the two must
    // change together.
    return options.scale * juce::Desktop::getInstance().getGlobalScaleFactor();
}

void LoggingWindow::closeButtonPressed()
{
    // Closing only hides the window; the logger still owns it, and its rows and clear time remain.
    setVisible (false);
}

} // namespace Quelm
