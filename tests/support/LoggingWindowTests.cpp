/*
 * Drives the logger's window through its desktop peer and checks what it lists, hides, saves and
 * remembers. The tests get the window from the Logging singleton, post lines with logMessage and
 * pump the message loop until a line shows, because rows may appear later than the call that
 * logged them. The fixture's tag marks the lines of one test, so entries left in the shared logger
 * by another test cannot satisfy a check. The window's place and level travel through the state
 * file, which is read for a new window and written when a shown one is closed.
 */
#include <gtest/gtest.h>

#include "platform/Locations.h"
#include "support/LoggingWindow.h"
#include "tests/support/TestHelpers.h"
#include "tests/widgets/WidgetTestSupport.h"

#include <thread>

using Quelm::Logging;
using Quelm::LoggingWindow;
using Quelm::LogLevel;
using testing_support::pumpUntil;

namespace
{

/** A fresh root for the window's state file and the desktop; the logger's
    one window is closed again after each test. */
class LoggingWindowTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so a shown window that saves
        // its place on closing still finds the test's root.
        logger().closeWindow();
        // The level belongs to the singleton, and the state file test raises it to 3; left there,
        // it would hide info lines in the next test.
        logger().setWindowLevel (0);
    }

    static Logging& logger() { return *Logging::getInstance(); }

    // The logger keeps the window and the caller only borrows it: after closeWindow, ask again
    // rather than use the old reference.
    LoggingWindow& openWindow (LoggingWindow::Options options = {})
    {
        auto* window = logger().getWindow (options);
        EXPECT_NE (window, nullptr);
        return *window;
    }

    static bool shows (const LoggingWindow& window, const juce::String& text)
    {
        for (auto& line : window.getShownLines())
            if (line.contains (text))
                return true;
        return false;
    }

    // Searches direct children only. The recorded failure would let the test run on, and there is
    // no reference to return, so the exception ends it.
    static juce::Button& findButton (LoggingWindow& window, const juce::String& text)
    {
        for (auto* child : window.getContentComponent()->getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == text)
                return *b;

        ADD_FAILURE() << "no button " << text;
        throw std::runtime_error ("no button");
    }

    /** A left click through the window's peer, as the window system delivers it. */
    static void click (juce::Component& c)
    {
        auto* peer = c.getPeer();
        ASSERT_NE (peer, nullptr);
        // The centre goes from the component to the screen and then to the peer, since
        // handleMouseEvent expects positions relative to the peer.
        const auto at = peer->globalToLocal (c.localPointToGlobal (c.getLocalBounds().getCentre().toFloat()));
        const auto time = juce::Time::currentTimeMillis();

        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at,
            juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
            juce::MouseInputSource::defaultOrientation, time);
        // The release, with no button held, 10 ms after the press. A JUCE button normally fires on
        // release, so the press alone would do nothing.
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at,
            juce::ModifierKeys(), juce::MouseInputSource::defaultPressure,
            juce::MouseInputSource::defaultOrientation, time + 10);
    }

    static bool containsColour (const juce::Image& image, juce::Colour colour)
    {
        // Compares exact ARGB values, so pixels blended at an edge or under text don't count; one
        // flat pixel is enough.
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (pixels.getPixelColour (x, y) == colour)
                    return true;
        return false;
    }

    // The log window comes to the front and takes the keyboard focus.
    widget_testing::DesktopFocusLock focusLock;
    // Members are destroyed in reverse order: the root is gone before the focus lock is given up.
    testing_support::ScopedTestRoot root;
    const juce::String tag = "[" + juce::Uuid().toString() + "]";
};

TEST_F (LoggingWindowTest, LinesArriveWhileOpenClearHidesThemAndSaveWritesANewFile)
{
    LoggingWindow::Options options;
    options.lookAndFeelFactory = []
    {
        return std::make_unique<juce::LookAndFeel_V4>();
    };

    auto& window = openWindow (options);
    window.setName ("Quelm Ardeno logging window");
    window.setVisible (true);

    Logging::logMessage ("before clear " + tag, LogLevel::error);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return shows (window, "before clear " + tag);
        }));

    // An error row is drawn on its red box.
    auto* content = window.getContentComponent();
    EXPECT_TRUE (containsColour (content->createComponentSnapshot (content->getLocalBounds()), juce::Colour (0xfffc5454)));

    // Clear hides lines of the seconds before the click.
    const auto loggedAt = logger().getEntries().getLast().time;
    // Entry times are whole seconds. With loggedAt 100 the loop sleeps until the clock reads
    // 101000 ms; a click before that would fall in the line's own second, and the line would not
    // be hidden.
    while (juce::Time::currentTimeMillis() / 1000 <= loggedAt)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

    click (findButton (window, "Clear"));
    ASSERT_TRUE (pumpUntil ([&]
        {
            return ! shows (window, "before clear " + tag);
        }));

    // This line may fall in the same second as the click and must show all the same, as only
    // earlier seconds are hidden.
    Logging::logMessage ("after clear " + tag, LogLevel::info);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return shows (window, "after clear " + tag);
        }));

    // Another file of the support file's name is left alone.
    const auto desktop = platform::Locations::userDesktop();
    ASSERT_TRUE (desktop.createDirectory());
    const auto existing = desktop.getChildFile ("Quelm Ardeno Support Info.txt");
    ASSERT_TRUE (existing.replaceWithText ("someone else's notes"));

    click (findButton (window, "Save to Desktop"));

    // Nothing is pumped between the click and these reads, so the save has to be complete when the
    // mouse release returns.
    EXPECT_EQ (existing.loadFileAsString(), "someone else's notes");
    const auto saved = desktop.getChildFile ("Quelm Ardeno Support Info (2).txt");
    const auto text = saved.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("Location:  ") || text.startsWith ("Creator:   ")) << text;
    EXPECT_TRUE (text.contains ("ERR  - before clear " + tag + "\r\n")) << "cleared lines are still saved";
    EXPECT_TRUE (text.contains ("INFO - after clear " + tag + "\r\n"));
}

TEST_F (LoggingWindowTest, PlaceAndLevelComeFromTheStateFile)
{
    struct Case
    {
        const char* saved;
        juce::Rectangle<int> expected;
    };

    // The first place is used as given, but its leading "fs" doesn't make the window full screen.
    // A place that is refused is refused whole: "10 20 150 900" loses its usable 10 20 along with
    // the narrow width and becomes 100 100 600 800, as does the one far off the screen.
    const Case cases[] = {
        { "fs 0 0 1440 900", { 0, 0, 1440, 900 } },
        { "10 20 150 900", { 100, 100, 600, 800 } },
        { "", { 100, 100, 600, 800 } },
        { "50000 50000 600 800", { 100, 100, 600, 800 } },
    };

    const auto stateFile = LoggingWindow::getStateFile();
    ASSERT_TRUE (stateFile.getParentDirectory().createDirectory());

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.saved);
        // The saved text goes into the JSON unescaped, so a case must not contain quotes or
        // backslashes.
        ASSERT_TRUE (stateFile.replaceWithText (juce::String ("{ \"/window_pos\": \"") + c.saved + "\", \"/log_level\": 3 }"));

        auto& window = openWindow();
        EXPECT_EQ (window.getBounds(), c.expected);
        EXPECT_FALSE (window.isFullScreen());
        EXPECT_EQ (logger().getWindowLevel(), 3);

        Logging::logMessage ("info " + tag, LogLevel::info);
        Logging::logMessage ("warning " + tag, LogLevel::warning);
        ASSERT_TRUE (pumpUntil ([&]
            {
                return shows (window, "warning " + tag);
            }));
        // Checked only after the wait: before the warning has arrived, a missing info line would
        // say nothing about the level.
        EXPECT_FALSE (shows (window, "info " + tag));

        // Without this the next case would get the same window back, and its state file would not
        // be read.
        logger().closeWindow();
    }

    // Never shown: the file stays as it was.
    EXPECT_TRUE (stateFile.loadFileAsString().contains ("50000 50000"));

    // Shown: the place is saved, other members are kept.
    auto& window = openWindow();
    window.setVisible (true);
    window.setBounds (120, 130, 640, 700);
    logger().closeWindow();

    const auto state = juce::JSON::parse (stateFile);
    // Written in the order x, y, width, height, the same form the cases above are read from.
    EXPECT_EQ (state.getProperty ("/window_pos", {}).toString(), "120 130 640 700");
    EXPECT_EQ ((int) state.getProperty ("/log_level", {}), 3);
    EXPECT_FALSE (logger().isWindowVisible());
}

TEST_F (LoggingWindowTest, CloseButtonOnlyHides)
{
    auto& window = openWindow();
    window.setVisible (true);
    EXPECT_TRUE (logger().isWindowVisible());

    window.closeButtonPressed();
    EXPECT_FALSE (logger().isWindowVisible());
    // The same pointer shows that the logger kept the hidden window instead of building a new one.
    EXPECT_EQ (logger().getWindow ({}), &window);
}

} // namespace
