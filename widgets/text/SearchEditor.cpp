/*
 * Runs a search field whose list of earlier searches opens below it by making the component itself
 * taller. Focus, typing or a press on the editor leads to showHistory(), which fetches, filters
 * and lays out the rows; hideHistory() deletes them and restores the height and background.
 * rowHeight holds the closed height while the list is open, so it has to be captured before the
 * component grows. Arrow keys move highlightedRow, and Return or a press on a row puts that entry
 * into the editor.
 */
#include "widgets/text/SearchEditor.h"

#include "support/EmbeddedResources.h"
#include "widgets/look/Icons.h"

namespace Quelm
{

namespace
{
    juce::String clearIconSpec()
    {
        return "inline:times-cirlce/" + juce::String::fromUTF8 (BinaryData::timescircle_svg, BinaryData::timescircle_svgSize);
    }
} // namespace

SearchEditor::DeleteButton::DeleteButton() : juce::Button ("delete") { setWantsKeyboardFocus (false); }

void SearchEditor::DeleteButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto h = (float) getHeight();
    const auto colour = findColour (juce::TextEditor::textColourId, true);
    g.setColour (colour.withMultipliedAlpha (highlighted ? 0.8f : 0.5f));
    g.fillPath (getIconPath (KitIcons::deleteCross,
        juce::RectanglePlacement (0),
        { 0.415f * h, 0.25f * h, 0.5f * h, 0.5f * h },
        0.0f));
}

SearchEditor::HistoryRow::HistoryRow (SearchEditor& o, const juce::String& e) : owner (o), entry (e)
{
    setWantsKeyboardFocus (false);
    deleteButton.setVisible (false);
    addChildComponent (deleteButton);
    deleteButton.onClick = [this]
    {
        // showHistory() asks getHistory again, so the entry is gone from the new list only if the
        // owner has dropped it in this callback.
        if (owner.onHistoryEntryRemoved)
            owner.onHistoryEntryRemoved (entry);
        // Rebuilding the list deletes this row, so not from inside its own click.
        juce::Component::SafePointer<SearchEditor> search (&owner);
        // The search editor may be deleted before the message arrives, hence the safe pointer.
        juce::MessageManager::callAsync ([search]
            {
                if (search != nullptr)
                    search->showHistory();
            });
    };
    mouseListener.onMouseEnter = [this] (const juce::MouseEvent&)
    {
        updateHover();
    };
    mouseListener.onMouseExit = [this] (const juce::MouseEvent&)
    {
        updateHover();
    };
}

// Children count as part of the row, so moving from the row onto its delete button leaves the
// hover on. Without that the button would hide as the mouse reached it.
void SearchEditor::HistoryRow::updateHover()
{
    const bool over = isMouseOver (true);
    if (over == hovered)
        return;
    hovered = over;
    deleteButton.setVisible (hovered);
    repaint();
}

void SearchEditor::HistoryRow::setHighlighted (bool shouldBeHighlighted)
{
    if (highlighted != shouldBeHighlighted)
    {
        highlighted = shouldBeHighlighted;
        repaint();
    }
}

void SearchEditor::HistoryRow::resized()
{
    auto area = getLocalBounds().withTrimmedRight (30);
    const int side = juce::jmin (area.getHeight(), area.getWidth());
    // In a row of 200 x 30 the square spans 140 to 170, is reduced to 144 to 166 and then moved to
    // 159 to 181.
    deleteButton.setBounds (area.removeFromRight (side).reduced (4).translated (15, 0));
}

void SearchEditor::HistoryRow::paint (juce::Graphics& g)
{
    const auto textColour = owner.editor.findColour (juce::TextEditor::textColourId);
    const auto h = (float) getHeight();
    const auto r = owner.getCornerRadius() * h;

    if (hovered || highlighted)
    {
        juce::Graphics::ScopedSaveState state (g);
        juce::Path outline;
        // The outline is that of the whole search editor, moved into this row's coordinates, so
        // the highlight of the last row follows the rounded bottom corners.
        outline.addRoundedRectangle (owner.getLocalBounds().toFloat().translated (0, (float) -getY()), 0.5f * r);
        g.reduceClipRegion (outline);
        g.setColour (textColour.withMultipliedAlpha (0.15f));
        g.fillAll();
    }

    // The inset grows with the corner radius to keep the clock off the curve. For h = 30 and r =
    // 30 it is 7.5, leaving an icon of 15 at x = 12.45.
    const float m = 0.05f * r + 0.2f * h;
    const float side = juce::jmax (h - 2 * m, 0.0f);
    g.setColour (textColour.withMultipliedAlpha (0.5f));
    g.fillPath (getIconPath (KitIcons::clock, juce::RectanglePlacement (0), { 0.165f * r + m, m, side, side }, 0.0f));

    g.setColour (textColour);
    g.setFont (owner.editor.getFont());
    g.drawText (entry,
        juce::Rectangle<int> (37, 2, juce::jmax (0, getWidth() - 39), juce::jmax (0, getHeight() - 4)),
        juce::Justification::centredLeft,
        false);
}

void SearchEditor::HistoryRow::mouseDown (const juce::MouseEvent&)
{
    owner.editor.setText (entry, juce::sendNotification);
    juce::Component::SafePointer<SearchEditor> search (&owner);
    // After the change notification, which would otherwise open the list again.
    juce::Timer::callAfterDelay (10, [search]
        {
            if (search != nullptr)
                search->hideHistory();
        });
}

SearchEditor::SearchEditor (juce::String iconSpec) : IconTextEditor (iconSpec), clearButton (clearIconSpec(), true, 0.2f)
{
    clearButton.setColour (PathButton::backgroundOverColourId, juce::Colours::transparentBlack);
    addChildComponent (clearButton);
    editor.setTitle ("Search");
    // The list sees each key first; what handleListKey() answers with true does not reach the
    // editor.
    editor.onKeyPressed = [this] (const juce::KeyPress& key)
    {
        return handleListKey (key);
    };
    editorMouseListener.onMouseDown = [this] (const juce::MouseEvent&)
    {
        // Reopens the list when the editor already has the focus, since then no focus change does
        // it.
        if (! open && rowHeight > 0)
            showHistory();
    };
    setCornerRadius (1.0f);
    clearButton.onClick = [this]
    {
        editor.setText ({}, juce::sendNotification);
    };
    // The area includes the open rows. Otherwise a press on a row would count as outside, take the
    // focus away and close the list.
    editor.clickOutsideArea = [this]
    {
        return getScreenBounds();
    };
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

SearchEditor::~SearchEditor() { juce::Desktop::getInstance().removeFocusChangeListener (this); }

void SearchEditor::setHistoryEnabled (bool enabled) { historyEnabled = enabled; }

// While open, getHeight() covers the rows too, so the stored height is used.
int SearchEditor::getRowHeight() { return open ? rowHeight : getHeight(); }

void SearchEditor::showHistory()
{
    if (! getHistory)
        return;

    auto entries = getHistory();
    const auto text = editor.getText();
    if (text.isNotEmpty())
        for (int i = entries.size(); --i >= 0;)
            if (! entries[i].containsIgnoreCase (text))
                entries.remove (i);

    if (! showHistoryWhenEmpty && text.isEmpty())
        entries.clear();

    // The cut comes after the filter, so up to ten matching entries remain, the first ones
    // supplied.
    while (entries.size() > 10)
        entries.remove (10);

    rows.clear();
    highlightedRow = -1;

    // Taken only while closed; when open the height would include the rows.
    if (rowHeight == 0 && ! open)
        rowHeight = getHeight();
    if (rowHeight == 0 || getHeight() == 0)
        return;

    for (auto& entry : entries)
        addAndMakeVisible (rows.add (new HistoryRow (*this, entry)));

    // Only the first opening saves the colour. A refresh of an open list would save the popup
    // colour and lose the original.
    if (! open)
    {
        savedBackground = editor.findColour (juce::TextEditor::backgroundColourId);
        editor.setColour (juce::TextEditor::backgroundColourId, popupBackgroundColour);
    }

    // Must be set before setSize(), because resized() asks getRowHeight(), which depends on it.
    // Three rows of 30 make the component 120 high.
    open = true;
    setSize (getWidth(), (rows.size() + 1) * rowHeight);
    // setSize() skips resized() when the size stays the same, as when three rows replace three
    // others, and the new rows would have no bounds.
    resized();
}

void SearchEditor::hideHistory()
{
    if (open)
        editor.setColour (juce::TextEditor::backgroundColourId, savedBackground);

    // Both steps precede setSize(), so resized() finds the closed state and no rows to place.
    open = false;
    rows.clear();
    highlightedRow = -1;

    if (getWidth() > 0 && rowHeight > 0)
        setSize (getWidth(), rowHeight);
}

void SearchEditor::resized()
{
    IconTextEditor::resized();

    const int h = getRowHeight();
    int y = h;
    for (auto* row : rows)
    {
        // The last rows are cut to the space left: at height 100 with rows of 30, three rows get
        // 30, 30 and 10.
        const int rowH = juce::jmax (0, juce::jmin (h, getHeight() - y));
        row->setBounds (0, y, getWidth(), rowH);
        y += rowH;
    }
}

void SearchEditor::textEditorTextChanged (juce::TextEditor& e)
{
    IconTextEditor::textEditorTextChanged (e);
    clearButton.setVisible (editor.getText().isNotEmpty());
    clearButton.repaint();

    if (historyEnabled && getHistory)
        showHistory();

    setHighlightedRow (-1);
}

void SearchEditor::globalFocusChanged (juce::Component*)
{
    if (! historyEnabled)
        return;

    // This is told of focus changes in the whole application, so it checks its own state, children
    // included. Rows and their buttons refuse the focus, so pressing them does not close the list.
    if (hasKeyboardFocus (true))
    {
        if (! open)
        {
            if (rowHeight == 0)
                rowHeight = getHeight();
            showHistory();
        }
    }
    else if (open)
    {
        hideHistory();
    }
}

// A row of -1 matches no index and so clears the highlight.
void SearchEditor::setHighlightedRow (int row)
{
    highlightedRow = row;
    for (int i = 0; i < rows.size(); ++i)
        rows[i]->setHighlighted (i == highlightedRow);
}

// The entry may be a reference into a row, so it goes into the editor before hideHistory() deletes
// the rows.
void SearchEditor::chooseEntry (const juce::String& entry)
{
    editor.setText (entry, juce::sendNotification);
    hideHistory();
}

bool SearchEditor::handleListKey (const juce::KeyPress& key)
{
    if (! historyEnabled)
        return false;

    const int n = rows.size();
    const bool valid = juce::isPositiveAndBelow (highlightedRow, n);

    if (key.isKeyCode (juce::KeyPress::downKey))
    {
        // Down from the last row, or from none, goes to the first. Up mirrors this: with three
        // rows, Up from row 0 goes to row 2.
        if (n > 0)
            setHighlightedRow (valid && highlightedRow < n - 1 ? highlightedRow + 1 : 0);
        return true;
    }

    if (key.isKeyCode (juce::KeyPress::upKey))
    {
        if (n > 0)
            setHighlightedRow (valid && highlightedRow > 0 ? highlightedRow - 1 : n - 1);
        return true;
    }

    // With no row highlighted Return is passed on, and the editor handles it as usual.
    if (key.isKeyCode (juce::KeyPress::returnKey) && valid)
    {
        chooseEntry (rows[highlightedRow]->entry);
        return true;
    }

    return false;
}

} // namespace Quelm
