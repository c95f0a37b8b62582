/*
 * Draws one rounded field around an icon, a text editor and an optional extra control, and divides
 * its width among them. Painting and layout both start from getRowHeight(), so a subclass that
 * overrides it moves icon, editor and control together. The children are found by position: the
 * editor is child 0 from the constructor on, and the extra control must be child 1.
 */
#include "widgets/text/IconTextEditor.h"

#include "widgets/look/Icons.h"

namespace Quelm
{

IconTextEditor::IconTextEditor (const juce::String& iconSpec) : icon (iconSpec)
{
    editor.setWantsKeyboardFocusAlways();
    editor.backgroundDrawnByOwner = true;
    editor.addListener (this);
    // paint() reads this property back as the width of the focus outline; if it were missing, the
    // width would be 1.
    editor.getProperties().set ("borderWidth", 0);
    addAndMakeVisible (editor);
}

IconTextEditor::~IconTextEditor() { editor.removeListener (this); }

void IconTextEditor::setCornerRadius (float radius)
{
    cornerRadius = radius;
    repaint();
}

int IconTextEditor::getRowHeight() { return getHeight(); }

float IconTextEditor::getCornerPixels (float rowHeight) const
{
    // For a row of 50, -5 gives 5 pixels, 0.5 gives 12.5 and 1 gives 25, a fully round end.
    return cornerRadius < 0 ? -cornerRadius : 0.5f * rowHeight * cornerRadius;
}

void IconTextEditor::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto rowHeight = (float) getRowHeight();
    const auto r = getCornerPixels (rowHeight);

    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle (bounds, r);

    if (editor.isEnabled() && editor.hasKeyboardFocus (true) && ! editor.isReadOnly())
    {
        const auto& border = editor.getProperties()["borderWidth"];
        const float b = border.isVoid() ? 1.0f : (float) border;
        // A stroke is centred on its path, so insetting by half its width keeps it inside the
        // bounds: with b = 2 and a width of 100 it runs from 1 to 99.
        const juce::Rectangle<float> outline (b / 2,
            b / 2,
            juce::jmax (0.0f, bounds.getWidth() - b),
            juce::jmax (0.0f, bounds.getHeight() - b));
        g.setColour (editor.findColour (juce::TextEditor::focusedOutlineColourId));
        g.drawRoundedRectangle (outline, r - b / 2, b);
    }

    const float s = 0.8f * editor.getFont().getHeight();
    // With a font height of 20, a row of 50 and r = 5, the icon is 16 square at x = 18.65, y = 17;
    // the shift by a third of r moves it away from the rounded corner.
    const juce::Rectangle<float> iconArea ((rowHeight - s) / 2 + 0.33f * r, (rowHeight - s) / 2, s, s);
    g.setColour (editor.findColour (juce::TextEditor::textColourId));
    g.fillPath (getIconPath (icon, juce::RectanglePlacement (0), iconArea, 0.0f));
}

void IconTextEditor::resized()
{
    const int h = getRowHeight(), w = getWidth();
    // Adding a control does not call resized() by itself, so it should be added before the field
    // gets its size. At 400 by 50 the editor then spans 50 to 350 and the control starts at 350,
    // 46 square; without one the editor reaches 400.
    const bool hasControl = getNumChildComponents() > 1;
    editor.setBounds (h, 2, juce::jmax (0, hasControl ? w - 2 * h : w - h), juce::jmax (h - 4, 0));

    if (hasControl)
        getChildComponent (1)->setBounds (w - h, 2, h - 4, h - 4);
}

// A click on the icon or the margin starts typing as a click in the editor would.
void IconTextEditor::mouseDown (const juce::MouseEvent&) { editor.grabKeyboardFocus(); }

void IconTextEditor::focusGained (FocusChangeType) { repaint(); }

void IconTextEditor::focusLost (FocusChangeType) { repaint(); }

void IconTextEditor::textEditorTextChanged (juce::TextEditor&)
{
    if (getNumChildComponents() > 1)
        getChildComponent (1)->repaint();
}

} // namespace Quelm
