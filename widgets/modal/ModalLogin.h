#pragma once

#include "widgets/controls/Cover.h"
#include "widgets/modal/Modal.h"
#include "widgets/text/IconTextEditor.h"

#include <functional>

namespace Quelm
{

/** The kit's sign-in dialog: e-mail and password fields, a reveal button, a
    submit button, an error box whose https links can be clicked, a button
    that saves the log to the desktop and a busy cover shown while the dialog
    is disabled. It checks the form of the address and the length of the
    password; signing in is the owner's, who reads the two editors' texts in
    onSubmit and enables the dialog again after a failure. */
class ModalLogin : public Modal,
                   public juce::Button::Listener
{
public:
    class RevealButton : public juce::ToggleButton
    {
    public:
        RevealButton();
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;

        juce::String onIcon, offIcon;
    };

    class SubmitButton : public juce::Button
    {
    public:
        explicit SubmitButton (const juce::String& caption);
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;

        juce::String icon;
    };

    /** The error text with link syntax removed, its glyphs and its links. */
    class ErrorBox : public juce::Label
    {
    public:
        ErrorBox();

        void setErrorText (const juce::String& text, int width);
        const juce::String& getDisplayedText() const noexcept { return displayed; }

        struct Link
        {
            int firstGlyph, endGlyph;
            juce::String url;
        };
        const juce::Array<Link>& getLinks() const noexcept { return links; }

        /** The link under a point, or -1. */
        int linkAt (juce::Point<float> position);

        /** Opens a link in the browser only when it is an https address. */
        std::function<bool (const juce::URL&)> openLink;

        void paint (juce::Graphics&) override;
        void mouseMove (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;

        float getTextBottom();

    private:
        juce::String displayed;
        juce::GlyphArrangement glyphs;
        juce::Array<Link> links;
    };

    explicit ModalLogin (int width);
    ~ModalLogin() override;

    using Modal::show;
    void show (juce::Component& parent) override;
    void focusDefaultComponent() override;
    void buttonClicked (juce::Button*) override;

    void setErrorMessage (const juce::String& text);

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    void enablementChanged() override;

    std::function<void()> onSubmit;
    const int width;
    int fieldWidth;
    juce::String infoText { "Sign in with your Quelm account." };
    juce::String busyText { "Signing in..." };
    ErrorBox errorBox;
    IconTextEditor emailEditor;
    IconTextEditor passwordEditor;
    RevealButton revealButton;
    SubmitButton submitButton { "Sign in" };
    SubmitButton saveLogButton { "Save log to Desktop" };
    Cover cover;

private:
    void revealToggled();
    void saveLogToDesktop();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalLogin)
};

} // namespace Quelm
