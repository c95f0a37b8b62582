#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quelm
{

/** The base of the kit's in-window modals: a panel laid over a parent
    component instead of a native window.

    While shown, a wrapper covers the whole parent with a blurred, veiled
    picture of it, draws a soft shadow under the panel and keeps clicks from
    everything underneath; the panel holds the keyboard focus and swallows
    keys. Hiding gives the focus back to whatever had it before the first
    modal of a stack opened. The panel is drawn by the look-and-feel through
    Modal::LookAndFeelMethods. Message thread only.
*/
class Modal : public juce::Component,
              public juce::ComponentListener
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x2000400,
        headerColourId = 0x2000401,
        outlineColourId = 0x2000402,
        textColourId = 0x2000403,
        highlightColourId = 0x2000404,
        buttonColourId = 0x2000405,
        defaultButtonColourId = 0x2000406,
        buttonTextColourId = 0x2000407,
        backdropColourId = 0x2000408
    };

    struct LookAndFeelMethods
    {
        virtual ~LookAndFeelMethods() = default;
        virtual void drawModalBackground (juce::Graphics&, juce::Component& modal, float cornerSize) = 0;
        virtual void drawModalButton (juce::Graphics&,
            juce::Button&,
            bool highlighted,
            bool down,
            const juce::String& icon) = 0;
    };

    class ModalWrapper : public juce::Component
    {
    public:
        explicit ModalWrapper (Modal& owner);

        void takeSnapshot (juce::Component& parent);
        void paint (juce::Graphics&) override;

        /** The blurred shape of the panel's shadow, made again only when the
            panel's size or the shadow's shape changes: the spinner and the
            progress bar repaint the panel many times a second. */
        const juce::Image& getPanelShadow();

        juce::Image snapshot;
        juce::Colour backdropColour { juce::Colours::black.withAlpha (0.5f) };
        int backdropBlurRadius = 20;
        juce::Point<int> shadowOffset { 0, 10 };
        int shadowRadius = 30;
        juce::Colour shadowColour { juce::Colours::black };
        float cornerSize = 6.0f;
        Modal& owner;

    private:
        juce::Image panelShadow;
        juce::Rectangle<int> panelShadowShape; // offset and panel size it was made for
        int panelShadowRadius = -1;
        float panelShadowCorner = -1.0f;
    };

    Modal();
    ~Modal() override;

    virtual void show (juce::Component& parent);
    virtual void hide();
    virtual void focusDefaultComponent();
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;
    void componentBeingDeleted (juce::Component& component) override;

    void setDropShadow (juce::Colour colour, int radius);
    void setCornerSize (float cornerSize);
    float getCornerSize() const noexcept { return wrapper.cornerSize; }
    void setPanelShadow (juce::Point<int> offset, int radius, juce::Colour colour);

    static bool isAnyModalOpen();
    bool isOpen() const noexcept { return parent != nullptr; }

    /** The modal's own colour for the id, else its look-and-feel's, else the fallback. */
    juce::Colour findColourOrDefault (int colourId, juce::Colour fallback) const;

    /** The modals now shown, in the order in which they were shown. */
    static const juce::Array<Modal*>& getOpenModals() noexcept { return openModals; }

    ModalWrapper& getWrapper() noexcept { return wrapper; }

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    juce::Colour backgroundColour { 0xff202730 };
    juce::Colour outlineColour { 0x0dffffff };
    juce::Colour headerColour { 0xff29333f };

protected:
    void centreInWrapper();

    ModalWrapper wrapper;
    juce::Component* parent = nullptr;

private:
    // The parent this modal listens to; kept apart from parent, which a
    // subclass may set for its layout before showing over a new one.
    juce::Component* listenedParent = nullptr;
    void stopListening();

public:
    juce::Array<juce::Component*> buttons;
    juce::BorderSize<int> margins { 160, 60, 60, 60 };
    int buttonInset = -1;

protected:
    juce::WeakReference<juce::Component> previousFocus;

private:
    static inline juce::Array<Modal*> openModals;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Modal)
};

} // namespace Quelm
