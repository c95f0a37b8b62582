/*
 * Global mouse events drive the inspection: each one records the pointer's position and starts a
 * short one-shot timer, whose refresh() rebuilds the table rows, has the magnifier capture the
 * window and then reads the swatch colour from that capture. Moving the zoom slider refreshes too.
 * The window and its content share one raw settings pointer, which refers to the caller's file or
 * to one the window owns. The content writes its column widths while being destroyed, so it has to
 * go before the settings are released, on both ways the window can end.
 */
#include "widgets/controls/ComponentViewer.h"

#include "platform/Locations.h"
#include "widgets/controls/ComponentHelpers.h"

namespace Quelm
{

namespace
{
    const char* const positionKey = "quelmComponentViewerPosition";
    const char* const widthsKey = "colWidths";
    const char* const zoomKey = "quelmZoom";

    constexpr int defaultZoom = 10;
    constexpr int minimumWindowWidth = 200, minimumWindowHeight = 150, largestWindowSide = 16384;

    // Accepts an optional minus and one to nine digits, so getIntValue() cannot overflow, and even
    // the sum of two such numbers (at most 1999999998) fits an int. A lone "-" and the empty text
    // are refused.
    bool isInteger (const juce::String& text)
    {
        const auto digits = text.startsWithChar ('-') ? text.substring (1) : text;
        return digits.isNotEmpty() && digits.length() <= 9 && digits.containsOnly ("0123456789");
    }

    // Gives the top-left corner of the cell that shows the pointer's pixel, using the same
    // division as Snapshot::update. Width 640 at zoom 10 has 65 columns, 32 of them left of the
    // pointer, so x is 320. The zoom must not be zero.
    juce::Point<int> cellCentre (int width, int height, int zoom)
    {
        return { zoom * ((width / zoom + 1) / 2), zoom * ((height / zoom + 1) / 2) };
    }

    // Reads the zoom strictly: "12" and "12.0" give 12, while "12.5", "abc" and a missing value
    // give the default of 10.
    int savedZoom (juce::PropertiesFile* settings)
    {
        if (settings == nullptr)
            return defaultZoom;

        const auto text = settings->getValue (zoomKey).trim();

        // The slider's value is written as a number with a fraction ("12.0").
        const auto whole = text.upToFirstOccurrenceOf (".", false, false);
        const auto fraction = text.fromFirstOccurrenceOf (".", false, false);

        if (! isInteger (whole) || ! fraction.containsOnly ("0"))
            return defaultZoom;

        const auto zoom = whole.getIntValue();
        // Shifting by one turns the half-open test into the range 1 to 30, the same as the
        // slider's; "0" and "31" fall back to the default.
        return juce::isPositiveAndBelow (zoom - 1, 30) ? zoom : defaultZoom;
    }
} // namespace

//==============================================================================
ComponentViewer::ComponentViewer (juce::Component* targetToInspect, juce::PropertiesFile* settingsToUse, bool alwaysOnTop)
    : juce::DocumentWindow ("Component Viewer Window", juce::Colour (0xffffffff), juce::DocumentWindow::allButtons, true),
      settings (settingsToUse),
      target (targetToInspect)
{
    if (settings == nullptr)
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "quelm";
        options.filenameSuffix = ".xml";
        options.folderName = "quelm";
        options.osxLibrarySubFolder = "Application Support";
        options.commonToAllUsers = false;
        options.ignoreCaseOfKeyNames = false;
        options.doNotSave = false;
        options.millisecondsBeforeSaving = 1;
        options.storageFormat = juce::PropertiesFile::storeAsXML;

        // The file passed here decides where the settings live; PropertiesFile uses the folder and
        // application names in the options only when it has to work out a path itself.
        ownedSettings = std::make_unique<juce::PropertiesFile> (getDefaultSettingsFile(), options);
        settings = ownedSettings.get();
    }

    // A null target is allowed; the window then simply has no component whose deletion would end
    // it.
    if (target != nullptr)
        target->addComponentListener (this);

    const auto position = settings->getValue (positionKey);

    // The check runs first because restoring applies the bounds to the window at once. A state
    // that fails either step leads to a centred 640 by 480 window.
    if (! isReachableWindowState (position) || ! restoreWindowStateFromString (position))
        centreWithSize (640, 480);

    setVisible (true);
    setAlwaysOnTop (alwaysOnTop);
    setResizable (true, false);
    setContentOwned (new ContentComponent (settings), false);

    // The default action frees the window, which therefore must have been created with new. The
    // member is public, so an owner can put its own way of closing here.
    closeAction = [this]
    {
        delete this;
    };

    // Until this is set, the moves and resizes caused by the set-up above save nothing, so no
    // half-built state reaches the settings. The final state is then written once.
    constructed = true;
    savePosition();
}

// The order matters: the content stores its column widths first, savePosition() then writes them
// to disk along with the position, and only after that is the settings pointer dropped. After
// componentBeingDeleted() the settings and target are already null, and these steps do nothing.
ComponentViewer::~ComponentViewer()
{
    clearContentComponent();

    if (target != nullptr)
        target->removeComponentListener (this);

    savePosition();
    releaseSettings();
}

juce::File ComponentViewer::getDefaultSettingsFile()
{
    return platform::Locations::userLibrary().getChildFile ("Application Support").getChildFile ("quelm").getChildFile ("quelm.xml");
}

// Expects "x y w h", with "fs" in front for a full-screen window. An empty state gives no tokens;
// tokens[0] is then an empty string, and the count test refuses it.
bool ComponentViewer::isReachableWindowState (const juce::String& state)
{
    auto tokens = juce::StringArray::fromTokens (state, false);
    tokens.removeEmptyStrings();

    // For "fs 10 20 640 480" the numbers start at index 1 and five tokens are required; without
    // the prefix it is four.
    const int first = tokens[0].startsWithIgnoreCase ("fs") ? 1 : 0;

    if (tokens.size() != first + 4)
        return false;

    for (int i = first; i < tokens.size(); ++i)
        if (! isInteger (tokens[i]))
            return false;

    const juce::Rectangle<int> area (tokens[first].getIntValue(),
        tokens[first + 1].getIntValue(),
        tokens[first + 2].getIntValue(),
        tokens[first + 3].getIntValue());

    if (area.getWidth() < minimumWindowWidth || area.getHeight() < minimumWindowHeight || area.getWidth() > largestWindowSide
        || area.getHeight() > largestWindowSide)
        return false;

    // The strip along the top that carries the title bar: enough of it on one
    // screen to grab it with the mouse.
    const auto titleStrip = area.withHeight (24);

    // A single screen has to show enough of the strip; parts on two screens are not added up. The
    // width is at least 200 here, so 100 pixels are needed: with a lone screen starting at 0, a
    // 640 wide window at x = -540 passes, and one at -550, with 90 pixels showing, does not.
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
    {
        const auto onScreen = display.userArea.getIntersection (titleStrip);

        if (onScreen.getWidth() >= juce::jmin (100, area.getWidth()) && onScreen.getHeight() >= 16)
            return true;
    }

    return false;
}

// Null once the content has been cleared.
ComponentViewer::ContentComponent* ComponentViewer::getContent() const
{
    return dynamic_cast<ContentComponent*> (getContentComponent());
}

void ComponentViewer::closeButtonPressed()
{
    // The action may delete this window, so no member may be touched after the call.
    if (closeAction)
        closeAction();
}

void ComponentViewer::moved()
{
    juce::DocumentWindow::moved();
    savePosition();
}

void ComponentViewer::resized()
{
    juce::DocumentWindow::resized();
    savePosition();
}

void ComponentViewer::lookAndFeelChanged()
{
    juce::DocumentWindow::lookAndFeelChanged();
    setBackgroundColour (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

// The target is going away, so the window ends with it. Clearing the content stores the column
// widths and needs live settings, hence its place before releaseSettings(). Nulling the target
// keeps the destructor from using it again, and "delete this" has to stay last.
void ComponentViewer::componentBeingDeleted (juce::Component& component)
{
    if (&component != target)
        return;

    clearContentComponent();
    releaseSettings();
    target->removeComponentListener (this);
    target = nullptr;
    delete this;
}

// Runs on every move and resize, so the stored position is already current when the target's
// deletion ends the window. Saving also writes out column widths and zoom that were only set in
// memory.
void ComponentViewer::savePosition()
{
    if (! constructed || settings == nullptr)
        return;

    settings->setValue (positionKey, getWindowStateAsString());
    settings->saveIfNeeded();
}

// Clears the shared pointer before freeing the owned file, so it never dangles; a file given by
// the caller is merely let go. The content holds its own copy of the pointer and must be gone by
// now.
void ComponentViewer::releaseSettings()
{
    settings = nullptr;
    ownedSettings.reset();
}

//==============================================================================
ComponentViewer::SnapshotDetails::SnapshotDetails() { setOpaque (true); }

void ComponentViewer::SnapshotDetails::paint (juce::Graphics& g)
{
    // The component is declared opaque and has to fill itself completely, so the alpha is dropped:
    // transparent black, used when there is no pixel, shows as "00 00 00".
    const auto shown = colour.withAlpha (1.0f);
    const auto bounds = getLocalBounds();

    g.fillAll (shown);
    g.setColour (juce::Colours::black);
    g.drawRect (bounds.toFloat(), 1.5f);

    g.setColour (shown.contrasting (1.0f));

    if (auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        g.setFont (lf->getFontForHeight (static_cast<float> (getHeight()) * 0.8f));

    g.drawText (juce::String::formatted ("%02X %02X %02X", shown.getRed(), shown.getGreen(), shown.getBlue()),
        bounds.withHeight (juce::jmax (0, bounds.getHeight() - 2)),
        juce::Justification::centred,
        false);
}

//==============================================================================
ComponentViewer::Snapshot::Snapshot() { setOpaque (true); }

juce::Point<int> ComponentViewer::Snapshot::getCentreCell() const { return cellCentre (getWidth(), getHeight(), zoom); }

// Captures one window pixel per cell around the pointer and enlarges it. At 640 by 360 and zoom 10
// that is 65 by 37 pixels, starting 32 left of and 18 above the pointer, enlarged to 650 by 370.
// The extra column and row cover a partly visible cell at the right and bottom edges.
void ComponentViewer::Snapshot::update (juce::Component& component, juce::Point<int> position, int newZoom)
{
    // Keeps the divisions here and in cellCentre() from dividing by zero.
    zoom = juce::jmax (1, newZoom);

    const int columns = getWidth() / zoom + 1;
    const int rowCount = getHeight() / zoom;

    auto* top = component.getTopLevelComponent();
    const auto at = top->getLocalPoint (&component, position);
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (component.localPointToGlobal (position));
    displayScale = display != nullptr ? static_cast<float> (display->scale) : 1.0f;

    const juce::Rectangle<int> area (at.x - columns / 2, at.y - (rowCount + 1) / 2, columns, rowCount + 1);
    // The capture is taken from the top-level component, so it includes the pointer's surroundings
    // and not just the component itself. Passing false leaves the area unclipped at the window's
    // edge; clipping would move the pointer's pixel away from the centre cell.
    const auto capture = top->createComponentSnapshot (area, false, displayScale);
    // Low quality means nearest neighbour, which keeps the pixels as hard-edged blocks instead of
    // blending them.
    image = capture.rescaled (columns * zoom, (rowCount + 1) * zoom, juce::Graphics::lowResamplingQuality);
    repaint();
}

void ComponentViewer::Snapshot::paint (juce::Graphics& g)
{
    if (! image.isValid())
    {
        g.fillCheckerBoard (getLocalBounds().toFloat(), static_cast<float> (zoom), static_cast<float> (zoom),
            juce::Colour (0xff444444), juce::Colour (0xff888888));
        return;
    }

    g.drawImageAt (image, 0, 0);

    const auto centre = getCentreCell();

    // The image keeps the size of the last update while the centre follows the current size, so
    // after a resize the centre can lie outside the image.
    if (! image.getBounds().contains (centre))
        return;

    // The frame shrinks with the display scale to mark one physical pixel: zoom 10 gives a side of
    // 10 at scale 1, 6 at 1.5 and 5 at 2.
    const auto side = static_cast<float> (static_cast<int> (static_cast<float> (zoom) / displayScale));
    g.setColour (image.getPixelAt (centre.x, centre.y).contrasting (1.0f));
    g.drawRect (juce::Rectangle<float> (static_cast<float> (centre.x), static_cast<float> (centre.y), side, side), 2.0f);
}

//==============================================================================
ComponentViewer::ContentComponent::ContentComponent (juce::PropertiesFile* settingsToUse) : settings (settingsToUse)
{
    setLookAndFeel (&lookAndFeel);

    details.setMultiLine (true, false);
    details.setReadOnly (true);
    details.setFont (lookAndFeel.getFontForWeight (400, 13.0f));

    if (settings != nullptr && settings->containsKey (widthsKey))
    {
        juce::StringArray entries;
        entries.addTokens (settings->getValue (widthsKey), "|", "");

        // Entries replace the defaults from the left and missing ones leave them alone. Text that
        // is no number reads as 0 and is raised to 30, so "150|9999|abc" gives 150, 500 and 30.
        for (int i = 0; i < juce::jmin (entries.size(), 13); ++i)
            columnWidths[i] = juce::jlimit (30, 500, entries[i].trim().getIntValue());
    }

    auto& header = table.getHeader();
    const char* const names[] = { "type", "name", "x", "y", "w", "h" };

    // Column ids start at 1 because the header does not accept 0, while names and widths are
    // indexed from 0.
    for (int id = 1; id <= 6; ++id)
        header.addColumn (names[id - 1], id, columnWidths[id - 1], 30, -1,
            juce::TableHeaderComponent::visible | juce::TableHeaderComponent::resizable);

    header.addColumn ("flags", 7, columnWidths[6], 50, 50, juce::TableHeaderComponent::visible | juce::TableHeaderComponent::resizable);
    table.setModel (this);

    zoomSlider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 50, 25);
    zoomSlider.setTextValueSuffix ("px");
    zoomSlider.setRange (1.0, 30.0, 1.0);
    // A changed value is announced asynchronously, so the listener added on the next line still
    // hears it, and the window fills itself without waiting for a mouse event.
    zoomSlider.setValue (savedZoom (settings), juce::sendNotificationAsync);
    zoomSlider.addListener (this);

    addAndMakeVisible (table);
    addAndMakeVisible (swatch);
    addAndMakeVisible (zoomSlider);
    addAndMakeVisible (magnifier);

    // Brings the mouse events of other components to the handlers below; the destructor has to
    // undo it, or the desktop would call a deleted object.
    juce::Desktop::getInstance().addGlobalMouseListener (this);
}

// Stores the widths as text such as "150|150|50|50|50|50|50", only in memory; the window's
// destructor writes the file. The listeners, the model and the look are then detached while the
// members they refer to still exist.
ComponentViewer::ContentComponent::~ContentComponent()
{
    if (settings != nullptr)
    {
        juce::StringArray widths;

        for (int id = 1; id <= 7; ++id)
            widths.add (juce::String (table.getHeader().getColumnWidth (id)));

        settings->setValue (widthsKey, widths.joinIntoString ("|"));
    }

    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    zoomSlider.removeListener (this);
    table.setModel (nullptr);
    setLookAndFeel (nullptr);
}

// An area of 640 by 500 gives the table 200 pixels, the slider and swatch a row of 25, each 213
// wide, and the magnifier the remaining 275. The jmin calls keep sizes from going negative in a
// tiny window.
void ComponentViewer::ContentComponent::resized()
{
    const auto b = getLocalBounds();
    const int x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    const int tableHeight = juce::jmin (h, static_cast<int> (h * 0.4));
    const int rowHeight = juce::jmin (h - tableHeight, 25);
    const int sliderWidth = juce::jmin (w, w / 3);

    table.setBounds (x, y, w, tableHeight);
    zoomSlider.setBounds (x, y + tableHeight, sliderWidth, rowHeight);
    swatch.setBounds (x + sliderWidth, y + tableHeight, juce::jmin (w - sliderWidth, w / 3), rowHeight);
    magnifier.setBounds (x, y + tableHeight + rowHeight, w, h - tableHeight - rowHeight);
}

void ComponentViewer::ContentComponent::pointerActive (const juce::MouseEvent& e)
{
    lastPointer = e.getScreenPosition();

    // A running timer is not restarted: continuous movement would otherwise postpone the refresh
    // until the pointer rests. Events within 50 ms share one refresh, which uses the latest
    // position.
    if (! isTimerRunning())
        startTimer (50);
}

void ComponentViewer::ContentComponent::mouseMove (const juce::MouseEvent& e) { pointerActive (e); }
void ComponentViewer::ContentComponent::mouseDown (const juce::MouseEvent& e) { pointerActive (e); }
void ComponentViewer::ContentComponent::mouseDrag (const juce::MouseEvent& e) { pointerActive (e); }
void ComponentViewer::ContentComponent::mouseUp (const juce::MouseEvent& e) { pointerActive (e); }

void ComponentViewer::ContentComponent::timerCallback()
{
    // Makes the timer one-shot; it starts again with the next mouse event.
    stopTimer();
    refresh();
}

void ComponentViewer::ContentComponent::sliderValueChanged (juce::Slider*)
{
    if (settings != nullptr)
        settings->setValue (zoomKey, zoomSlider.getValue());

    refresh();
}

// Works for the component under the mouse at this moment, with the position of the last recorded
// event or, before any event, the live pointer. With no component there, the picture and colour
// are cleared but the table keeps its previous rows.
void ComponentViewer::ContentComponent::refresh()
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto screen = lastPointer.value_or (source.getScreenPosition().roundToInt());
    auto* under = source.getComponentUnderMouse();
    juce::String text;

    if (under != nullptr)
    {
        const auto position = under->getLocalPoint (nullptr, screen);
        const auto zoom = static_cast<int> (zoomSlider.getValue());
        // Has to come before the swatch is set, which takes its colour from the image captured
        // here.
        magnifier.update (*under, position, zoom);

        rows.clearQuick();

        // Row 0 is the component under the pointer and the last row its top-level window.
        for (auto* c = under; c != nullptr; c = c->getParentComponent())
        {
            bool clicksOnSelf = false, clicksOnChildren = false;
            c->getInterceptsMouseClicks (clicksOnSelf, clicksOnChildren);
            rows.add ({ getComponentClassName (c), c->getName(), c->getX(), c->getY(), c->getWidth(), c->getHeight(),
                c->isOpaque(), clicksOnSelf, c->isPaintingUnclipped(), c->hasKeyboardFocus (false), c->isEnabled() });
        }

        const auto centre = cellCentre (magnifier.getWidth(), magnifier.getHeight(), zoom);
        swatch.colour = magnifier.image.isValid() && magnifier.image.getBounds().contains (centre)
                            ? magnifier.image.getPixelAt (centre.x, centre.y)
                            : juce::Colours::transparentBlack;

        const auto inWindow = under->getTopLevelComponent()->getLocalPoint (under, position);
        text << "Component: " << position.x << ", " << position.y << "\n"
             << "Window:    " << inWindow.x << ", " << inWindow.y << "\n";
    }
    else
    {
        magnifier.image = {};
        magnifier.repaint();
        swatch.colour = juce::Colours::transparentBlack;
    }

    text << "Screen:    " << screen.x << ", " << screen.y << "\n";

    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        text << "Focus:     " << getComponentClassName (focused) << " " << focused->getName() << "\n";
    else
        text << "Focus:     < none >\n";

    details.setText (text, false);
    swatch.repaint();
    // updateContent() picks up a new row count; the repaint is needed too, since the rows can
    // change while their number stays the same.
    table.updateContent();
    table.repaint();
}

int ComponentViewer::ContentComponent::getNumRows() { return rows.size(); }

void ComponentViewer::ContentComponent::paintRowBackground (juce::Graphics& g, int row, int, int, bool)
{
    if (row % 2 == 0)
        g.fillAll (juce::Colours::white.withAlpha (0.05f));
}

void ComponentViewer::ContentComponent::paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool)
{
    // The list box can ask for a row past the end after the list has shrunk, and getReference()
    // does no bounds check in release builds.
    if (! juce::isPositiveAndBelow (rowNumber, rows.size()))
        return;

    const auto& row = rows.getReference (rowNumber);
    g.setFont (lookAndFeel.getFontForWeight (500, 12.0f));
    g.setColour (juce::Colours::white);

    const juce::Rectangle<int> area (4, 0, juce::jmax (0, width - 8), height);
    const auto left = juce::Justification::centredLeft;
    const auto right = juce::Justification::centredRight;

    switch (columnId)
    {
        case 1: g.drawText (row.className, area, left, true); break;
        case 2: g.drawText (row.name, area, left, true); break;
        case 3: g.drawText (juce::String (row.x), area, right, true); break;
        case 4: g.drawText (juce::String (row.y), area, right, true); break;
        case 5: g.drawText (juce::String (row.width), area, right, true); break;
        case 6: g.drawText (juce::String (row.height), area, right, true); break;
        case 7:
        {
            const std::pair<const char*, bool> letters[] = { { "O", row.opaque },
                { "C", row.interceptsClicks },
                { "U", row.unclipped },
                { "F", row.focused },
                { "E", row.enabled } };
            // The letters are placed from the right edge inwards, so they read "EFUCO" from left
            // to right. At width 50 there are 42 pixels: four letters take 9 each and the last one
            // gets the remaining 6.
            int remaining = juce::jmax (0, width - 8);

            for (const auto& [letter, set] : letters)
            {
                const int take = juce::jmin (9, remaining);
                remaining -= take;
                g.setColour (juce::Colour (set ? 0xff00ff00 : 0xffff0000).darker (0.2f));
                g.drawText (letter, 4 + remaining, 0, take, height, juce::Justification::centred, false);
            }
            break;
        }
        default: break;
    }
}

} // namespace Quelm
