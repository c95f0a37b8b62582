/*
 * Draws a rounded box with a search icon around a borderless text editor. Each change in the
 * editor arrives at textEditorTextChanged, which shows or hides the clear button and then passes
 * the text to onTextChanged, if one is set. Clearing takes the same path, so the owner needs no
 * separate handling for it.
 */
#include "app/views/GUI_SearchBox.h"

#include "app/views/AppIcons.h"
#include "app/views/Palette.h"

GUI_SearchBox::GUI_SearchBox()
{
    addAndMakeVisible (editor);
    editor.setName ("search");
    editor.setDescription ("search");
    editor.setJustification (juce::Justification::centredLeft);
    // Background and outlines are transparent so that the box drawn in paint shows through.
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::textColourId, color::expButtonText);
    editor.setTextToShowWhenEmpty ("search all expansions", color::expButtonText.withAlpha (0.5f));
    editor.focusOnSingleClick();
    editor.addListener (this);
    editor.setBounds (62, 10, 409, 27);

    // Added without being made visible, since the field starts empty.
    addChildComponent (clearButton);
    clearButton.setName ("clear search");
    clearButton.setButtonText ("search search");
    clearButton.setDescription ("search search");
    clearButton.setSize (20, 20);
    clearButton.onClick = [this]
    {
        // The true asks the editor to notify its listeners; without it the cross would stay and
        // the owner would not hear of the empty text.
        editor.setText ({}, true);
    };
}

GUI_SearchBox::~GUI_SearchBox()
{
    editor.removeListener (this);
}

void GUI_SearchBox::paint (juce::Graphics& g)
{
    g.setColour (color::expButton);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);

    const auto& icon = AppIcons::search();
    g.setColour (color::expButtonText);
    g.fillPath (icon, icon.getTransformToScaleToFit ({ 30.0f, 15.5f, 16.0f, 16.0f }, true));
}

void GUI_SearchBox::resized()
{
    clearButton.setTopRightPosition (getWidth() - 20, 15);
}

void GUI_SearchBox::textEditorTextChanged (juce::TextEditor&)
{
    clearButton.setVisible (editor.getText().isNotEmpty());

    if (onTextChanged)
        onTextChanged (editor.getText());
}

void GUI_SearchBox::ClearButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    g.setColour (color::expButtonText.brighter (highlighted || down ? 0.2f : 0.0f));
    g.fillPath (AppIcons::clear(),
        AppIcons::search().getTransformToScaleToFit (getLocalBounds().toFloat(), true));
}
