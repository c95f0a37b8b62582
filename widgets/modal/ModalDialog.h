#pragma once

#include "widgets/modal/Modal.h"

#include <functional>

namespace Quelm
{

class TextEditorEx;
class ProgressBarEx;

/** The kit's message dialog: a title, a message whose parts between asterisks
    are emphasised, up to four buttons and optional extra components between
    message and buttons. It sizes itself from its content, reports the chosen
    button (numbered from 0, left to right) and takes Return as a click on the
    last, default button. */
class ModalDialog : public Modal
{
public:
    static constexpr int maximumButtons = 4;

    class DialogButton : public juce::Button
    {
    public:
        DialogButton();
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;

        juce::String icon;
    };

    ModalDialog();
    ModalDialog (const juce::String& title, const juce::String& message, const juce::StringArray& buttons);
    ~ModalDialog() override;

    /** Replaces the content; captions past the fourth are dropped. Nothing is
        laid out or shown. */
    void setContent (const juce::String& title,
        const juce::String& message,
        const juce::StringArray& buttonTexts,
        std::function<void (int)> resultCallback);

    /** Shows the dialog; a click hides it, then calls the function once. */
    void show (juce::Component& parent, std::function<void (int)> resultFunction);

    using Modal::show;
    void show (juce::Component& parent) override;
    void hide() override;

    virtual void layout();
    virtual void buttonPressed (int index);

    void setButtonHeight (int height);
    void setMargins (int horizontal, int vertical);

    void addCustomComponent (juce::Component* component, bool callerKeepsOwnership);
    void removeCustomComponent (juce::Component* component);
    void clearCustomComponents();

    juce::ComboBox* addComboBox (const juce::String& name, const juce::StringArray& items, int width, int height);
    TextEditorEx* addTextEditor (const juce::String& name, const juce::String& text);
    ProgressBarEx* addProgressBar (const juce::String& name);
    juce::Component* addSpacer (int height);

    juce::ComboBox* findComboBox (const juce::String& name) const;
    juce::TextEditor* findTextEditor (const juce::String& name) const;
    ProgressBarEx* findProgressBar (const juce::String& name) const;

    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getMessage() const noexcept { return message; }
    const juce::StringArray& getButtonTexts() const noexcept { return buttonTexts; }
    DialogButton& getButton (int index) { return dialogButtons[index]; }

    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    void lookAndFeelChanged() override;

    std::function<void()> onBeforeLayout;
    juce::String footerText;
    int buttonHeight = 29;
    juce::TextLayout messageLayout;

protected:
    void layoutMessage();

    juce::String title, message;
    juce::StringArray buttonTexts;
    std::function<void (int)> resultCallback;
    DialogButton dialogButtons[maximumButtons];

    struct CustomComponent
    {
        juce::Component* component;
        bool owned;
    };
    juce::Array<CustomComponent> customComponents;

private:
    int buttonRowHeight() const { return buttonTexts.isEmpty() ? 0 : buttonHeight; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalDialog)
};

} // namespace Quelm
