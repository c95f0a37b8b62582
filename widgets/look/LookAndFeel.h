/*
 * Declares one object that JUCE and the kit call back into whenever a component needs a font, a
 * size or a painted part. Typefaces, metrics and fonts sit in maps keyed by integer weight, beside
 * a three-slot font array and a cache of shadow images. They belong to the instance, so two
 * look-and-feels can differ, and copyFontsFrom is the font route between them because the class
 * can't be copied. The drawing methods override JUCE's virtuals, while the two modal ones answer
 * Modal's own interface.
 */
#pragma once

#include "widgets/modal/Modal.h"

#include <functional>
#include <map>

namespace Quelm
{

/** The widget kit's look-and-feel: one dark style for every JUCE and kit
    component, with the five embedded Inter weights behind weight-keyed font
    accessors, the kit's colour scheme and the drawing of modal panels and
    dialog buttons.

    Kit components test for this class before they ask it for kit-only
    things (keyboard focus, disabled alpha, modal drawing). Message thread
    only.
*/
class LookAndFeel : public juce::LookAndFeel_V4,
                    public Modal::LookAndFeelMethods
{
public:
    // JUCE keeps colours in one table per look-and-feel, so an id must not clash with another
    // component's. Looking up an id that was never set asserts in debug builds and gives black.
    enum ColourIds
    {
        switchTrackOffColourId = 0x2000300,
        switchKnobOutlineOnColourId = 0x2000301,
        switchKnobOutlineOffColourId = 0x2000302
    };

    // A default-constructed entry is all zeros, not a neutral scale of 1, which matters if
    // operator[] on the map creates one for an unknown weight.
    struct FontMetrics
    {
        float heightScale = 0.0f;
        float horizontalScale = 0.0f;
        float extraKerning = 0.0f;
    };

    LookAndFeel();
    // JUCE asserts in debug builds if components still refer to a look-and-feel being destroyed,
    // so detach them first.
    ~LookAndFeel() override;

    // Fonts
    void registerTypeface (int weight, const void* data, size_t size);
    void setFontMetrics (int weight, float heightScale, float horizontalScale, float extraKerning);
    juce::Typeface::Ptr getTypefaceForWeight (int weight);
    // JUCE resolves fonts through the default look-and-feel, not the one set on a component, and
    // caches the typeface it gets.
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    virtual juce::Font getFontForWeight (int weight, float height);
    juce::Font getFontForHeight (float height);
    // Kerning comes before horizontal scale here, the reverse of setFontMetrics. Kerning 0.02 and
    // scale 0.95 are passed as (0.02f, 0.95f) here but (0.95f, 0.02f) there, and the compiler
    // accepts either order.
    void setFont (int index, int weight, float height, float extraKerning, float horizontalScale);
    juce::Font getFontAt (int index) const;
    void copyFontsFrom (const LookAndFeel& other);

    // Kit operations
    virtual bool useUnboundedSliderDrag (juce::Slider&);
    virtual bool useKeyboardFocus();
    virtual void clearCache();
    void drawCachedShadow (juce::Graphics&,
        juce::Point<int> shapePosition,
        juce::Point<int> size,
        juce::Point<int> offset,
        int radius,
        float cornerSize,
        juce::Colour colour);

    // Drawing
    void drawScrollbar (juce::Graphics&,
        juce::ScrollBar&,
        int x,
        int y,
        int width,
        int height,
        bool isScrollbarVertical,
        int thumbStartPosition,
        int thumbSize,
        bool isMouseOver,
        bool isMouseDown) override;
    void drawButtonBackground (juce::Graphics&,
        juce::Button&,
        const juce::Colour& backgroundColour,
        bool shouldDrawButtonAsHighlighted,
        bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip, const juce::Rectangle<float>& body) override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    // JUCE passes a null icon or textColour when the item has none, so test both before use.
    void drawPopupMenuItem (juce::Graphics&,
        const juce::Rectangle<int>& area,
        bool isSeparator,
        bool isActive,
        bool isHighlighted,
        bool isTicked,
        bool hasSubMenu,
        const juce::String& text,
        const juce::String& shortcutKeyText,
        const juce::Drawable* icon,
        const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area, const juce::String& sectionName) override;
    juce::Font getPopupMenuFont() override;
    int getMenuWindowFlags() override;
    void preparePopupMenuWindow (juce::Component&) override;
    bool shouldPopupMenuScaleWithTargetComponent (const juce::PopupMenu::Options&) override;
    int getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&) override;
    void drawPopupMenuColumnSeparatorWithOptions (juce::Graphics&,
        const juce::Rectangle<int>& bounds,
        const juce::PopupMenu::Options&) override;
    int getPopupMenuColumnSeparatorWidthWithOptions (const juce::PopupMenu::Options&) override;
    void drawComboBox (juce::Graphics&,
        int width,
        int height,
        bool isButtonDown,
        int buttonX,
        int buttonY,
        int buttonW,
        int buttonH,
        juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    // The slider takes ownership of the returned label and deletes it, so each call must return a
    // new heap object.
    juce::Label* createSliderTextBox (juce::Slider&) override;
    juce::Font getSliderPopupFont (juce::Slider&) override;
    int getSliderPopupPlacement (juce::Slider&) override;
    // Sizing and painting are separate calls, and drawTooltip gets just the text, width and
    // height. Both must wrap the text alike or it won't fit its window.
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText,
        juce::Point<int> screenPos,
        juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
    void drawResizableFrame (juce::Graphics&, int w, int h, const juce::BorderSize<int>&) override;
    // columnFlags is a bit set of TableHeaderComponent's property flags, so test it with a mask,
    // not equality.
    void drawTableHeaderColumn (juce::Graphics&,
        juce::TableHeaderComponent&,
        const juce::String& columnName,
        int columnId,
        int width,
        int height,
        bool isMouseOver,
        bool isMouseDown,
        int columnFlags) override;

    void drawModalBackground (juce::Graphics&, juce::Component& modal, float cornerSize) override;
    void drawModalButton (juce::Graphics&, juce::Button&, bool highlighted, bool down, const juce::String& icon) override;

    juce::TextLayout layoutTooltipText (const juce::String& text);

    // Empty until assigned; calling an empty std::function throws, so check it first.
    std::function<bool()> keyboardFocusHook;
    // Assigning this doesn't trigger a repaint.
    float disabledAlpha = 0.5f;

private:
    // A key must distinguish inputs that change the pixels, such as radius and colour, or one
    // shadow would stand in for another. The map evicts nothing itself.
    std::map<juce::String, juce::Image> shadowCache;
    std::map<int, FontMetrics> fontMetrics;
    std::map<int, juce::Typeface::Ptr> typefaces;
    // These are font values, so later changes to fontMetrics or typefaces don't reach entries
    // already stored.
    std::map<int, juce::Font> weightFonts;
    // Valid indices are 0 to 2, and a plain array does no bounds check.
    juce::Font storedFonts[3];

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeel)
};

} // namespace Quelm
