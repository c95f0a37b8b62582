#pragma once

#include "widgets/text/TextEditorEx.h"

namespace Quelm
{

/** A rounded field with an icon at its left end, a TextEditorEx to the right
    of it and room for one more control at its right end (added as the
    second child). */
class IconTextEditor : public juce::Component,
                       public juce::TextEditor::Listener
{
public:
    explicit IconTextEditor (const juce::String& iconSpec);
    ~IconTextEditor() override;

    /** Negative: a radius in pixels; positive: a fraction of half the row height. */
    void setCornerRadius (float radius);
    float getCornerRadius() const noexcept { return cornerRadius; }

    /** The height of the row that holds icon and editor. */
    virtual int getRowHeight();

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void textEditorTextChanged (juce::TextEditor&) override;

    TextEditorEx editor;
    juce::String icon;

protected:
    /** The corner radius in pixels for a row height. */
    float getCornerPixels (float rowHeight) const;

private:
    float cornerRadius = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconTextEditor)
};

} // namespace Quelm
