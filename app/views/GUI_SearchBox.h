#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "widgets/text/TextEditorEx.h"

#include <functional>

/** The expansions' search field: a magnifier, the text, and a cross that
    empties the field once something is typed. Every edit is reported. */
class GUI_SearchBox : public juce::Component,
                      public juce::TextEditor::Listener
{
public:
    /** The cross; it draws the clear icon at the magnifier's scale. */
    class ClearButton : public juce::TextButton
    {
    public:
        ClearButton() = default;
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    };

    GUI_SearchBox();
    ~GUI_SearchBox() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void textEditorTextChanged (juce::TextEditor&) override;

    juce::String getText() const { return editor.getText(); }

    std::function<void (const juce::String&)> onTextChanged;
    Quelm::TextEditorEx editor;
    ClearButton clearButton;

private:
    JUCE_DECLARE_NON_COPYABLE (GUI_SearchBox)
};
