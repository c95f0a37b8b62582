/*
 * Checks what ComponentViewer restores when it opens and what it saves while in use and on
 * closing. The first test puts one damaged or sound settings file after another at the default
 * path, opens a viewer without a target or settings object, and compares bounds, column widths and
 * zoom with the row's expectations. The second hands the viewer its own PropertiesFile, so saved
 * values can be read back from that object. In both, a viewer is deleted before the file or object
 * it saves to goes away.
 */
#include "tests/widgets/WidgetTestSupport.h"
#include "widgets/controls/ComponentViewer.h"

#include <sys/stat.h>

using namespace widget_testing;

namespace
{

using Viewer = Quelm::ComponentViewer;

/** The widths of the table's seven columns. */
juce::Array<int> columnWidths (Viewer& viewer)
{
    juce::Array<int> widths;
    // Column ids run from 1, since a JUCE table header does not accept 0 as an id.
    for (int id = 1; id <= 7; ++id)
        widths.add (viewer.getContent()->table.getHeader().getColumnWidth (id));
    return widths;
}

// Builds the XML that juce::PropertiesFile reads: a PROPERTIES element with one VALUE child per
// key. An empty argument leaves its key out altogether, so a row can damage one setting while the
// others are simply absent.
juce::String settingsXml (const juce::String& position, const juce::String& widths, const juce::String& zoom)
{
    juce::XmlElement xml ("PROPERTIES");
    const auto add = [&] (const char* key, const juce::String& value)
    {
        if (value.isNotEmpty())
        {
            auto* e = xml.createNewChildElement ("VALUE");
            e->setAttribute ("name", key);
            e->setAttribute ("val", value);
        }
    };
    add ("quelmComponentViewerPosition", position);
    add ("colWidths", widths);
    add ("quelmZoom", zoom);
    return xml.toString();
}

TEST (ComponentViewer, BadSettingsFilesGiveAWindowTheUserCanReach)
{
    DesktopFocusLock focusLock;
    testing_support::ScopedTestRoot root;
    const auto file = Viewer::getDefaultSettingsFile();
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // The fallback for every position that is refused: 640 x 480 in the middle of the primary
    // display's user area, computed here so that the test does not depend on the screen size.
    const auto centred = juce::Rectangle<int> (640, 480).withCentre (screen.getCentre());
    const juce::Array<int> defaultWidths { 150, 150, 50, 50, 50, 50, 50 };

    struct Case
    {
        const char* what;
        std::function<void()> write;
        juce::Rectangle<int> bounds;
        juce::Array<int> widths;
        int zoom;
    };

    const auto writes = [&] (juce::String text)
    {
        // The text is captured by value because the parameter is gone by the time the row's
        // function runs; the file outlives the table, so a reference will do.
        return [&file, text]
        {
            // A failing ASSERT leaves only this lambda, not the test, so the checks for that row
            // still run afterwards.
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithText (text));
        };
    };

    // Widths are held within 30 to 500: -40, 10, abc and the smallest int give 30, 900 gives 500,
    // 60 stays, and the missing seventh keeps its default of 50. A position is refused as a whole:
    // "100 -470 640 480" ends at y = 10, so its title bar would be out of reach on a screen that
    // starts at 0. Zoom "12.0" is read as 12, while "-3" and "1e9" fall back to 10.
    const Case cases[] = {
        { "missing", [&]
            {
                file.deleteFile();
            },
            centred, defaultWidths, 10 },
        { "not XML", writes ("\x01garbage <VALUE name="), centred, defaultWidths, 10 },
        { "a folder", [&]
            {
                // The file has to go first, because a folder cannot be created at a path that a
                // file still holds.
                file.deleteFile();
                ASSERT_TRUE (file.createDirectory());
            },
            centred, defaultWidths, 10 },
        { "off every screen", writes (settingsXml ("-5000 -5000 640 480", {}, {})), centred, defaultWidths, 10 },
        { "far right and below", writes (settingsXml ("100000 100000 640 480", {}, {})), centred, defaultWidths, 10 },
        { "title bar above the screen", writes (settingsXml ("100 -470 640 480", {}, {})), centred, defaultWidths, 10 },
        { "too small", writes (settingsXml ("100 100 5 5", {}, {})), centred, defaultWidths, 10 },
        { "too large", writes (settingsXml ("0 0 100000 100000", {}, {})), centred, defaultWidths, 10 },
        { "not numbers", writes (settingsXml ("a b c d", {}, {})), centred, defaultWidths, 10 },
        { "widths and zoom out of range", writes (settingsXml ({}, "-40|10|900|abc|-2147483648|60", "-3")), centred, { 30, 30, 500, 30, 30, 60, 50 }, 10 },
        { "zoom not a number", writes (settingsXml ({}, {}, "1e9")), centred, defaultWidths, 10 },
        { "good", writes (settingsXml ("100 120 700 500", "200|120|40|40|40|40|50", "12.0")), { 100, 120, 700, 500 }, { 200, 120, 40, 40, 40, 40, 50 }, 12 },
    };

    for (const auto& c : cases)
    {
        c.write();
        // With no settings object the viewer reads the default file, so the row must be written
        // before this line.
        juce::Component::SafePointer<Viewer> viewer (new Viewer (nullptr, nullptr, false));
        // Gives the zoom a chance to arrive before anything is compared; a zoom that does not
        // arrive fails below under the row's name.
        testing_support::pumpUntil ([&]
            {
                return viewer->getContent()->zoomSlider.getValue() == c.zoom;
            },
            1000);

        EXPECT_EQ (viewer->getBounds(), c.bounds) << c.what;
        EXPECT_EQ (columnWidths (*viewer), c.widths) << c.what;
        EXPECT_EQ (viewer->getContent()->zoomSlider.getValue(), c.zoom) << c.what;
        // The SafePointer does not own the viewer, so it is deleted by hand.
        delete viewer.getComponent();
        // Runs after the viewer is gone, so that whatever it saved on closing cannot leak into the
        // next row. It is recursive because one row leaves a folder at this path.
        file.deleteRecursively();
    }

    // An unreadable file, where permissions are kept (not for root).
    if (geteuid() != 0)
    {
        // The second pair of parentheses calls the function that writes() returned. The position
        // is a valid one, so centred bounds below can only mean that the file was not read.
        writes (settingsXml ("100 120 700 500", {}, "12"))();
        ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), 0), 0);
        std::unique_ptr<Viewer> viewer (new Viewer (nullptr, nullptr, false));
        EXPECT_EQ (viewer->getBounds(), centred);
        viewer.reset();
        // Gives the owner access again once the viewer has closed, so the file does not stay
        // locked for later code.
        chmod (file.getFullPathName().toRawUTF8(), 0600);
    }
}

TEST (ComponentViewer, KeepsItsPlaceWidthsAndZoomAndClosesWithItsTarget)
{
    DesktopWindow window (400, 300);
    testing_support::TempFolder folder;
    juce::PropertiesFile::Options options;
    juce::PropertiesFile settings (folder.get().getChildFile ("viewer.xml"), options);

    auto* viewer = new Viewer (&window, &settings, false);
    // Turns null when the viewer is deleted, by whichever side, without owning it.
    juce::Component::SafePointer<Viewer> alive (viewer);
    viewer->setBounds (300, 200, 600, 500);
    // The position is stored as soon as the bounds change, not just on closing.
    EXPECT_EQ (settings.getValue ("quelmComponentViewerPosition"), viewer->getWindowStateAsString());

    auto* content = viewer->getContent();
    // The synchronous notification makes the listener run before the next line reads the setting.
    content->zoomSlider.setValue (14, juce::sendNotificationSync);
    EXPECT_EQ (settings.getIntValue ("quelmZoom"), 14);

    // Zoom 10 over a magnifier of 300 x 200: 31 x 21 pixels captured, each 10 x 10.
    content->magnifier.setSize (300, 200);
    content->magnifier.update (window, { 100, 100 }, 10);
    EXPECT_EQ (content->magnifier.image.getWidth(), 310);
    EXPECT_EQ (content->magnifier.image.getHeight(), 210);
    EXPECT_TRUE (closeTo (content->magnifier.image.getPixelAt (150, 100), window.backgroundColour));

    // The swatch shows a colour without its alpha.
    content->swatch.setSize (90, 25);
    const auto draw = [&] (juce::Colour colour)
    {
        content->swatch.colour = colour;
        return content->swatch.createComponentSnapshot (content->swatch.getLocalBounds());
    };
    // Equal pictures for half and full alpha show that the swatch paints the opaque colour. The
    // loops compare every third column and every second row, 30 x 13 points.
    const auto halfRed = draw (juce::Colours::red.withAlpha (0.5f)), fullRed = draw (juce::Colours::red);
    for (int x = 0; x < 90; x += 3)
        for (int y = 0; y < 25; y += 2)
            ASSERT_EQ (halfRed.getPixelAt (x, y), fullRed.getPixelAt (x, y)) << x << ", " << y;

    viewer->setTopLeftPosition (310, 210);
    // Has to be read before the deletion, as the viewer is the only one that can format it.
    const auto lastPosition = viewer->getWindowStateAsString();
    delete alive.getComponent();
    EXPECT_EQ (settings.getValue ("quelmComponentViewerPosition"), lastPosition);
    EXPECT_EQ (settings.getValue ("colWidths"), "150|150|50|50|50|50|50");

    // Deleting the target closes the inspector without writing its position.
    auto target = std::make_unique<juce::Component>();
    juce::Component::SafePointer<Viewer> second (new Viewer (target.get(), &settings, false));
    // Set after the viewer is built, so anything stored during construction is overwritten and
    // only a write on closing could replace the marker.
    settings.setValue ("quelmComponentViewerPosition", "marker");
    target.reset();
    // No messages are pumped in between: the viewer must delete itself while the target is being
    // destroyed.
    EXPECT_EQ (second.getComponent(), nullptr);
    EXPECT_EQ (settings.getValue ("quelmComponentViewerPosition"), "marker");
}

} // namespace
