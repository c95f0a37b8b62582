#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace Quelm
{

/** A text editor tuned for one-line fields: font and indents follow the
    height, a press anywhere outside takes its focus away, Return and Escape
    move the focus on, by default it takes the focus by click only (unless
    the look-and-feel asks for keyboard navigation), and its owner may look
    at keys first. */
class TextEditorEx : public juce::TextEditor
{
public:
    explicit TextEditorEx (const juce::String& name = {}, juce::juce_wchar passwordChar = 0);
    ~TextEditorEx() override;

    void setAutoSize (bool shouldAutoSize);
    void focusOnSingleClick() { focusOnDoubleClick = false; }
    void setWantsKeyboardFocusAlways();
    void grabFocusAndSelectAll();
    void applyLookAndFeelFont();

    std::function<juce::Rectangle<int>()> clickOutsideArea;
    std::function<bool (const juce::KeyPress&)> onKeyPressed;
    std::optional<int> lookAndFeelFontIndex;
    float cornerRadius = 5.0f;
    int cornerFlags = 15;
    bool focusOnDoubleClick = true;
    bool focusByClickOnly = true;
    juce::Component* focusTarget = nullptr;
    bool backgroundDrawnByOwner = false;

    bool keyPressed (const juce::KeyPress&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void resized() override;
    void lookAndFeelChanged() override;
    void parentHierarchyChanged() override;
    void returnPressed() override;
    void escapePressed() override;
    juce::Rectangle<int> getCaretRectangleForCharIndex (int index) const override;

private:
    class ClickoutSideListener : public juce::MouseListener
    {
    public:
        explicit ClickoutSideListener (TextEditorEx& e) : editor (e) { }
        void mouseDown (const juce::MouseEvent&) override;

    private:
        TextEditorEx& editor;
    };

    void refreshFocusWish();
    void grabFocusByClick();
    void restyleAllText();
    void lookAndFeelSteps();
    void moveFocusOn();

    ClickoutSideListener clickOutsideListener { *this };
    bool autoSize = true;
    bool hasFocus = false;
    bool pressedOnSelf = false;
    bool ownFocusWish = false;
    bool ownFocusWishRemembered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextEditorEx)
};

} // namespace Quelm
