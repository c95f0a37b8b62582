/*
 * Joins a text field to a history that is stored elsewhere: getHistory is asked afresh whenever
 * the list is built, and onHistoryEntryRemoved tells the owner which entry to drop. The rows are
 * child components owned by the editor, and they act on it through a reference. The private state
 * describes whether the list is open, and showHistory() and hideHistory() keep it in step with the
 * component's height.
 */
#pragma once

#include "platform/gin/LambdaMouseListener.h"
#include "widgets/look/PathButton.h"
#include "widgets/text/IconTextEditor.h"

namespace Quelm
{

/** An IconTextEditor with a clear button and a drop-down list of earlier
    searches that the owner supplies through getHistory. While the list is
    open the component is taller than its row: the rows hang below it. */
class SearchEditor : public IconTextEditor,
                     public juce::FocusChangeListener
{
public:
    explicit SearchEditor (juce::String iconSpec);
    ~SearchEditor() override;

    void setHistoryEnabled (bool enabled);
    void showHistory();
    void hideHistory();

    bool isHistoryOpen() const noexcept { return open; }
    int getNumHistoryRows() const noexcept { return rows.size(); }
    int getHighlightedRow() const noexcept { return highlightedRow; }

    int getRowHeight() override;
    void resized() override;
    void textEditorTextChanged (juce::TextEditor&) override;
    void globalFocusChanged (juce::Component* focusedComponent) override;

    // Without this function showHistory() returns at once and the list stays as it is.
    std::function<juce::StringArray()> getHistory;
    std::function<void (const juce::String&)> onHistoryEntryRemoved;
    // Read when the list opens, so a change made while it is open shows at the next opening.
    juce::Colour popupBackgroundColour { 0x00000000 };
    bool showHistoryWhenEmpty = true;

    PathButton clearButton;

    class DeleteButton : public juce::Button
    {
    public:
        DeleteButton();
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    };

    class HistoryRow : public juce::Component
    {
    public:
        HistoryRow (SearchEditor& owner, const juce::String& entry);

        void resized() override;
        void paint (juce::Graphics&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void setHighlighted (bool shouldBeHighlighted);

        // Outlives the row, which sits in the editor's own array.
        SearchEditor& owner;
        DeleteButton deleteButton;
        juce::String entry;
        bool hovered = false;
        bool highlighted = false;

    private:
        void updateHover();

        gin::LambdaMouseListener mouseListener { *this };
    };

private:
    bool handleListKey (const juce::KeyPress&);
    void setHighlightedRow (int row);
    void chooseEntry (const juce::String& entry);

    gin::LambdaMouseListener editorMouseListener { editor };
    juce::OwnedArray<HistoryRow> rows;
    // Gates opening by focus or typing, and the list keys.
    bool historyEnabled = false;
    bool open = false;
    // Height of the closed component, 0 until it is first captured.
    int rowHeight = 0;
    // Index into rows, or -1 for none.
    int highlightedRow = -1;
    // The editor's own background, valid only while the list is open.
    juce::Colour savedBackground;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchEditor)
};

} // namespace Quelm
