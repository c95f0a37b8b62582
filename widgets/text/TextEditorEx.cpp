/*
 * Controls when a text field takes and gives up the keyboard focus, and fits its font and indents
 * to its height. The field normally does not want the focus; the click handlers switch that wish
 * on just for the grab. A listener on the whole desktop drops the focus on a press outside.
 * Changes of look-and-feel or parent run lookAndFeelSteps(), which renews the font first and the
 * focus wish after it.
 */
#include "widgets/text/TextEditorEx.h"

#include "widgets/look/LookAndFeel.h"
#include "widgets/text/IconTextEditor.h"

namespace Quelm
{

void TextEditorEx::ClickoutSideListener::mouseDown (const juce::MouseEvent& e)
{
    if (! editor.hasKeyboardFocus (true))
        return;

    // Presses come from any component, so they are compared in screen coordinates. An owner with
    // parts beyond the field can supply a larger area.
    const auto area = editor.clickOutsideArea ? editor.clickOutsideArea() : editor.getScreenBounds();
    if (! area.contains (e.getScreenPosition()))
        editor.giveAwayKeyboardFocus();
}

TextEditorEx::TextEditorEx (const juce::String& name, juce::juce_wchar passwordChar)
    : juce::TextEditor (name, passwordChar)
{
    setSelectAllWhenFocused (true);
    setWantsKeyboardFocus (false);
    setJustification (juce::Justification::centredLeft);
    setBorder (juce::BorderSize<int> (0));
    setIndents (6, 4);
    // The desktop keeps a plain pointer to the listener, so the destructor must remove it.
    juce::Desktop::getInstance().addGlobalMouseListener (&clickOutsideListener);
}

TextEditorEx::~TextEditorEx() { juce::Desktop::getInstance().removeGlobalMouseListener (&clickOutsideListener); }

void TextEditorEx::setAutoSize (bool shouldAutoSize)
{
    autoSize = shouldAutoSize;
    resized();
}

void TextEditorEx::setWantsKeyboardFocusAlways()
{
    focusByClickOnly = false;
    setWantsKeyboardFocus (true);
    // Recorded as the field's own wish too, so refreshFocusWish() does not switch it off again.
    ownFocusWish = true;
}

void TextEditorEx::grabFocusAndSelectAll()
{
    const bool wish = getWantsKeyboardFocus();
    // A component that does not want the focus cannot grab it, so the wish is lent for the grab
    // and then put back.
    setWantsKeyboardFocus (true);
    grabKeyboardFocus();
    setWantsKeyboardFocus (wish);
    selectAll();
}

void TextEditorEx::applyLookAndFeelFont()
{
    if (! lookAndFeelFontIndex.has_value())
        return;

    if (auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
    {
        applyFontToAllText (lf->getFontAt (*lookAndFeelFontIndex));
        applyColourToAllText (findColour (juce::TextEditor::textColourId));
    }
}

// Text already in a juce::TextEditor keeps the font and colour it was entered with, so both are
// applied again to the whole text.
void TextEditorEx::restyleAllText()
{
    applyFontToAllText (getFont());
    applyColourToAllText (findColour (juce::TextEditor::textColourId));
}

void TextEditorEx::refreshFocusWish()
{
    auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel());
    if (lf == nullptr)
        return;

    // The wish is read once, before the line below first overwrites it. Read later, it would be
    // the result of an earlier call, and a look-and-feel that asked for keyboard focus would leave
    // it on for good.
    if (! ownFocusWishRemembered)
    {
        ownFocusWish = getWantsKeyboardFocus();
        ownFocusWishRemembered = true;
    }

    setWantsKeyboardFocus (lf->useKeyboardFocus() || (ownFocusWish && ! focusByClickOnly));
}

void TextEditorEx::grabFocusByClick()
{
    setWantsKeyboardFocus (true);
    grabKeyboardFocus();
    // Set from focusByClickOnly, not from the state before the click.
    setWantsKeyboardFocus (! focusByClickOnly);
}

void TextEditorEx::moveFocusOn()
{
    if (focusTarget != nullptr)
        focusTarget->grabKeyboardFocus();
    else
        juce::Component::unfocusAllComponents();
}

bool TextEditorEx::keyPressed (const juce::KeyPress& key)
{
    if (onKeyPressed && onKeyPressed (key))
        return true;
    return juce::TextEditor::keyPressed (key);
}

void TextEditorEx::mouseDown (const juce::MouseEvent& e)
{
    // Presses that began on a child do not count; mouseUp() and mouseDoubleClick() rely on this
    // flag.
    pressedOnSelf = e.eventComponent == this && e.originalComponent == this;
    juce::TextEditor::mouseDown (e);
}

void TextEditorEx::mouseUp (const juce::MouseEvent& e)
{
    if (! pressedOnSelf)
        return;

    if (focusOnDoubleClick)
    {
        juce::TextEditor::mouseUp (e);
        return;
    }

    // In single-click mode the focus is taken on release, and only if the mouse is still over the
    // field.
    if (focusByClickOnly && ! getWantsKeyboardFocus() && contains (e.getPosition()))
        grabFocusByClick();
    else
        juce::TextEditor::mouseUp (e);
}

void TextEditorEx::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! pressedOnSelf)
        return;

    if (focusOnDoubleClick && ! hasKeyboardFocus (false))
        grabFocusByClick();
    else
        juce::TextEditor::mouseDoubleClick (e);
}

// The parent is told as well, because an IconTextEditor gets no focusGained() of its own when its
// child takes the focus.
void TextEditorEx::focusGained (FocusChangeType cause)
{
    restyleAllText();
    juce::TextEditor::focusGained (cause);
    hasFocus = true;
    if (auto* owner = dynamic_cast<IconTextEditor*> (getParentComponent()))
        owner->focusGained (cause);
}

void TextEditorEx::focusLost (FocusChangeType cause)
{
    juce::TextEditor::focusLost (cause);
    hasFocus = false;
    setHighlightedRegion ({});
    restyleAllText();
    if (auto* owner = dynamic_cast<IconTextEditor*> (getParentComponent()))
        owner->focusLost (cause);
}

void TextEditorEx::resized()
{
    juce::TextEditor::resized();

    if (! autoSize)
        return;

    // A height of 32 gives t = 4, so indents of 6 and 4, and a one-line font height of 24.
    const int t = (int) (0.125 * getHeight());
    setIndents (t + t / 2, t);

    if (! isMultiLine())
    {
        setFont (getFont().withHeight (0.75f * (float) getHeight()));
        restyleAllText();
    }
}

// The font chosen by index comes last, so it overrides the one derived from the height.
void TextEditorEx::lookAndFeelSteps()
{
    if (autoSize && ! isMultiLine())
        if (auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        {
            setFont (lf->getFontForHeight (0.75f * (float) getHeight()));
            restyleAllText();
        }

    refreshFocusWish();
    applyLookAndFeelFont();
}

void TextEditorEx::lookAndFeelChanged()
{
    juce::TextEditor::lookAndFeelChanged();
    lookAndFeelSteps();
}

// The look-and-feel is inherited from the parents, so a new parent can bring another font and
// focus rule.
void TextEditorEx::parentHierarchyChanged()
{
    juce::TextEditor::parentHierarchyChanged();
    lookAndFeelChanged();
    refreshFocusWish();
    applyLookAndFeelFont();
}

void TextEditorEx::returnPressed()
{
    juce::TextEditor::returnPressed();
    // In a multi-line field Return leaves the focus where it is, while Escape moves it on in both
    // kinds.
    if (! isMultiLine())
        moveFocusOn();
}

void TextEditorEx::escapePressed()
{
    juce::TextEditor::escapePressed();
    moveFocusOn();
}

juce::Rectangle<int> TextEditorEx::getCaretRectangleForCharIndex (int index) const
{
    auto rectangle = juce::TextEditor::getCaretRectangleForCharIndex (index);
    // Shortens the caret by a fifteenth in whole pixels: 30 becomes 28, and heights below 15 stay
    // as they are.
    return rectangle.withHeight (juce::jmax (0, rectangle.getHeight() - rectangle.getHeight() / 15));
}

} // namespace Quelm
