/*
 * Draws the kit's JUCE widgets and picks their fonts. The constructor registers the embedded
 * typefaces by weight, gives each weight its metrics and sets default colours, which the drawing
 * methods look up through findColour(). Text fonts come from getFontForWeight(), which applies a
 * weight's metrics to the asked height, or from three stored slots that setFont() fills and that
 * tooltips, slider popups and modal buttons read directly. Several methods read optional component
 * properties such as "radius" or "drawArrow" and use a default when one is absent. Blurred shadows
 * stay in shadowCache until clearCache().
 */
#include "widgets/look/LookAndFeel.h"

#include "platform/gin/ImageEffects.h"
#include "support/EmbeddedResources.h"
#include "widgets/controls/DesktopDropshadow.h"
#include "widgets/controls/IOSToggle.h"
#include "widgets/look/DrawingHelpers.h"
#include "widgets/look/Icons.h"
#include "widgets/look/PathButton.h"
#include "widgets/text/TextEditorEx.h"
#include <juce_gui_extra/juce_gui_extra.h>

namespace Quelm
{

namespace
{
    const juce::Colour panel { 0xff212a30 };
    const juce::Colour whitesmoke { 0xfff5f5f5 };
    const juce::Colour aliceblue { 0xfff0f8ff };
    const juce::Colour cornflowerblue { 0xff6495ed };

    // Small shapes of the kit, each designed in a 512 × 512 box.
    const juce::Path& downChevron()
    {
        // Built once on first use and shared afterwards, like the two shapes below. Callers scale
        // by a fraction of 1 / 512, so a factor of h / 512 makes the design box h high.
        static const juce::Path path = []
        {
            juce::Path p;
            p.startNewSubPath (56.0f, 160.0f);
            p.lineTo (120.0f, 96.0f);
            p.lineTo (256.0f, 232.0f);
            p.lineTo (392.0f, 96.0f);
            p.lineTo (456.0f, 160.0f);
            p.lineTo (256.0f, 360.0f);
            p.closeSubPath();
            return p;
        }();
        return path;
    }

    const juce::Path& rightChevron()
    {
        static const juce::Path path = []
        {
            juce::Path p;
            p.startNewSubPath (160.0f, 56.0f);
            p.lineTo (360.0f, 256.0f);
            p.lineTo (160.0f, 456.0f);
            p.lineTo (96.0f, 392.0f);
            p.lineTo (232.0f, 256.0f);
            p.lineTo (96.0f, 120.0f);
            p.closeSubPath();
            return p;
        }();
        return path;
    }

    const juce::Path& tick()
    {
        static const juce::Path path = []
        {
            juce::Path p;
            p.startNewSubPath (32.0f, 272.0f);
            p.lineTo (96.0f, 208.0f);
            p.lineTo (192.0f, 304.0f);
            p.lineTo (416.0f, 80.0f);
            p.lineTo (480.0f, 144.0f);
            p.lineTo (192.0f, 432.0f);
            p.closeSubPath();
            return p;
        }();
        return path;
    }

    const juce::String& modalLogo()
    {
        static const juce::String logo =
            "inline:modal-quelm-logo/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 800 800\">"
            "<circle cx=\"380\" cy=\"370\" r=\"260\" fill=\"none\" stroke=\"#000\" stroke-width=\"90\"/>"
            "<path d=\"M520 510 L700 690\" fill=\"none\" stroke=\"#000\" stroke-width=\"90\" stroke-linecap=\"round\"/></svg>";
        return logo;
    }

    // The component itself is tested first, because findParentComponentOfClass() begins with the
    // parent and would miss a modal that paints its own background.
    Modal* findModalOf (juce::Component& c)
    {
        if (auto* m = dynamic_cast<Modal*> (&c))
            return m;
        return c.findParentComponentOfClass<Modal>();
    }

    // Without a modal the fallback is used as it is; with one, the fallback goes along to
    // findColourOrDefault(), which makes the choice.
    juce::Colour modalColour (Modal* modal, int colourId, juce::Colour fallback)
    {
        return modal != nullptr ? modal->findColourOrDefault (colourId, fallback) : fallback;
    }
} // namespace

LookAndFeel::LookAndFeel()
{
    // A process-wide JUCE setting: drawFittedText() calls that give no scale of their own no
    // longer squeeze glyphs to make text fit.
    juce::Font::setDefaultMinimumHorizontalScaleFactor (1.0f);

    const std::pair<int, const char*> faces[] = { { 300, "InterLight_ttf" },
        { 400, "InterRegular_ttf" },
        { 500, "InterMedium_ttf" },
        { 600, "InterSemiBold_ttf" },
        { 700, "InterBold_ttf" } };
    // A resource that is missing leaves its weight without a typeface, but the metrics are set all
    // the same, so sizes stay consistent with whatever face is used instead.
    for (auto& [weight, name] : faces)
    {
        int size = 0;
        if (auto* data = BinaryData::getNamedResource (name, size); data != nullptr && size > 0)
            registerTypeface (weight, data, (size_t) size);
        // Heights grow by about a tenth and the letters move slightly closer: a height of 14 asked
        // through getFontForWeight() becomes 14 × 1.10315, about 15.44.
        setFontMetrics (weight, 1.10315f, 1.0f, -0.02f);
    }

    // Defaults for components that set no colour of their own. Drawing methods here derive hover,
    // pressed and disabled shades from them, so changing one entry shifts those shades too.
    setColour (juce::ResizableWindow::backgroundColourId, panel);
    setColour (juce::ComboBox::backgroundColourId, panel);
    setColour (juce::ComboBox::buttonColourId, panel);
    setColour (juce::ComboBox::outlineColourId, juce::Colours::black);
    setColour (juce::ComboBox::textColourId, whitesmoke);
    setColour (juce::ComboBox::arrowColourId, whitesmoke);
    setColour (juce::TextButton::buttonColourId, whitesmoke.withAlpha (0.5f));
    setColour (juce::TextButton::buttonOnColourId, whitesmoke.withAlpha (0.75f));
    setColour (juce::TextButton::textColourOffId, panel);
    setColour (juce::TextButton::textColourOnId, panel);
    setColour (juce::TextEditor::textColourId, juce::Colour (0xff94aac2));
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff29333f));
    setColour (juce::TextEditor::highlightColourId, juce::Colour (0xff94aac2));
    setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xff29333f));
    setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff94aac2).withMultipliedAlpha (0.1f));
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xff94aac2).withMultipliedAlpha (0.5f));
    setColour (0x2130000, cornflowerblue);
    setColour (0x2130001, juce::Colours::transparentBlack);
    setColour (0x2130002, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, whitesmoke);
    setColour (juce::ScrollBar::backgroundColourId, juce::Colours::black);
    setColour (juce::ScrollBar::thumbColourId, juce::Colours::white.interpolatedWith (juce::Colours::black, 0.8f));
    setColour (juce::ScrollBar::trackColourId, juce::Colours::white.interpolatedWith (juce::Colours::black, 0.5f));
    setColour (juce::BubbleComponent::backgroundColourId, panel);
    setColour (juce::BubbleComponent::outlineColourId, juce::Colours::black);
    setColour (juce::TooltipWindow::backgroundColourId, panel);
    setColour (juce::TooltipWindow::textColourId, whitesmoke);
    setColour (juce::TooltipWindow::outlineColourId, juce::Colours::black.withAlpha (0.1f));
    setColour (juce::PopupMenu::backgroundColourId, panel);
    setColour (juce::PopupMenu::textColourId, aliceblue);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, panel.interpolatedWith (aliceblue, 0.2f));
    setColour (juce::PopupMenu::highlightedTextColourId, aliceblue);
    setColour (PathButton::iconColourId, whitesmoke.withAlpha (0.5f));
    setColour (PathButton::iconOverColourId, whitesmoke);
    setColour (PathButton::backgroundColourId, juce::Colours::transparentBlack);
    setColour (PathButton::backgroundOverColourId, juce::Colours::transparentBlack);
    setColour (PathButton::iconOnColourId, whitesmoke.withAlpha (0.5f));
    setColour (PathButton::iconOnOverColourId, whitesmoke);
    setColour (PathButton::backgroundOnColourId, juce::Colours::transparentBlack);
    setColour (PathButton::backgroundOnOverColourId, juce::Colours::transparentBlack);
    setColour (switchTrackOffColourId, juce::Colours::black.withAlpha (0.8f));
    setColour (switchKnobOutlineOnColourId, juce::Colours::transparentBlack);
    setColour (switchKnobOutlineOffColourId, juce::Colours::transparentBlack);
    setColour (juce::CodeEditorComponent::backgroundColourId, panel);
    setColour (juce::CodeEditorComponent::highlightColourId, cornflowerblue);
    setColour (juce::CodeEditorComponent::defaultTextColourId, juce::Colours::white);
    setColour (juce::CodeEditorComponent::lineNumberBackgroundId, panel);
    setColour (juce::CodeEditorComponent::lineNumberTextId, cornflowerblue);
}

LookAndFeel::~LookAndFeel() = default;

//==============================================================================
void LookAndFeel::registerTypeface (int weight, const void* data, size_t size)
{
    // Data that JUCE cannot read gives null and leaves an earlier typeface of the same weight in
    // place. Otherwise both maps are updated together: typefaces answers JUCE's lookups and
    // weightFonts is the base for getFontForWeight().
    auto typeface = juce::Typeface::createSystemTypefaceFor (data, size);
    if (typeface == nullptr)
        return;

    typefaces[weight] = typeface;
    // JUCE 7 builds a font straight from a typeface (JUCE 8 goes through FontOptions).
    weightFonts[weight] = juce::Font (typeface);
}

void LookAndFeel::setFontMetrics (int weight, float heightScale, float horizontalScale, float extraKerning)
{
    fontMetrics[weight] = { heightScale, horizontalScale, extraKerning };
}

// There is no search for the nearest weight: one that is not registered, such as 650, gets 400,
// and null comes back when 400 is absent as well.
juce::Typeface::Ptr LookAndFeel::getTypefaceForWeight (int weight)
{
    if (auto it = typefaces.find (weight); it != typefaces.end())
        return it->second;
    if (auto it = typefaces.find (400); it != typefaces.end())
        return it->second;
    return {};
}

// Swaps a registered face in for fonts that carry one of the default names tested here, 700 for
// bold and 400 otherwise. Fonts with another name, and the case where nothing is registered, go on
// to JUCE's own lookup.
juce::Typeface::Ptr LookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    const auto name = font.getTypefaceName();
    if (name == juce::Font::getDefaultStyle() || name == juce::Font::getDefaultSansSerifFontName())
        if (auto typeface = getTypefaceForWeight (font.isBold() ? 700 : 400))
            return typeface;

    return juce::LookAndFeel::getTypefaceForFont (font);
}

juce::Font LookAndFeel::getFontForWeight (int weight, float height)
{
    const auto m = fontMetrics[weight];
    const auto existing = weightFonts.find (weight);

    // Starts from the registered font of the weight, or from JUCE's default font when there is
    // none. The height passed in is the nominal one; the font's real height includes heightScale.
    auto font = (existing != weightFonts.end() ? existing->second : juce::Font()).withHeight (height * m.heightScale);
    font.setHorizontalScale (m.horizontalScale);
    font.setExtraKerningFactor (m.extraKerning);

    // Keeps the fallback for the next call. Height, scale and kerning are set outright above, not
    // multiplied onto the old values, so reusing a stored font does not compound the metrics.
    if (existing == weightFonts.end())
        weightFonts[weight] = font;
    return font;
}

juce::Font LookAndFeel::getFontForHeight (float height) { return getFontForWeight (500, height); }

// Fills one of the slots 0 to 2 and ignores other indices. The kerning is added to the weight's
// metrics and the horizontal scale multiplied with them: extra kerning 0.01 on a weight set to
// -0.02 ends at -0.01. Slot 0 is the modal button font and slot 1 the one for tooltips and slider
// popups, so set them before those are shown.
void LookAndFeel::setFont (int index, int weight, float height, float extraKerning, float horizontalScale)
{
    if (! juce::isPositiveAndBelow (index, 3))
        return;

    auto font = getFontForWeight (weight, height);
    font.setHorizontalScale (font.getHorizontalScale() * horizontalScale);
    font.setExtraKerningFactor (font.getExtraKerningFactor() + extraKerning);
    storedFonts[index] = font;
}

juce::Font LookAndFeel::getFontAt (int index) const
{
    return juce::isPositiveAndBelow (index, 3) ? storedFonts[index] : juce::Font();
}

void LookAndFeel::copyFontsFrom (const LookAndFeel& other)
{
    for (int i = 0; i < 3; ++i)
        storedFonts[i] = other.storedFonts[i];
}

//==============================================================================
bool LookAndFeel::useUnboundedSliderDrag (juce::Slider&) { return false; }

bool LookAndFeel::useKeyboardFocus() { return keyboardFocusHook ? keyboardFocusHook() : false; }

// Entries are dropped nowhere else here; each new size, blur radius, corner size or colour adds
// one. Clearing costs no more than a fresh blur at the next draw.
void LookAndFeel::clearCache() { shadowCache.clear(); }

// Blurs a rounded rectangle once and then paints the stored mask in the given colour. The image
// has room for the blur on every side: size 100 × 40 with radius 8 makes it 116 × 56.
void LookAndFeel::drawCachedShadow (juce::Graphics& g,
    juce::Point<int> p,
    juce::Point<int> size,
    juce::Point<int> offset,
    int radius,
    float cornerSize,
    juce::Colour colour)
{
    const int w = juce::jmax (0, size.x + 2 * radius), h = juce::jmax (0, size.y + 2 * radius);
    if (w <= 2 && h <= 2)
        return;

    const auto key = juce::String (size.x) + "x" + juce::String (size.y) + "b" + juce::String (radius) + "r"
                     + juce::String (cornerSize) + "c" + colour.toString();

    auto it = shadowCache.find (key);
    if (it == shadowCache.end())
    {
        // Up to here one side may still be 0 while the other is larger than 2, and an image needs
        // at least one pixel each way. A software image gives the blur plain memory to work on.
        juce::Image image (juce::Image::SingleChannel, juce::jmax (1, w), juce::jmax (1, h), true, juce::SoftwareImageType());
        {
            // The inner scope ends the drawing context before the blur touches the pixels.
            juce::Graphics ig (image);
            ig.setColour (juce::Colours::white);
            ig.fillRoundedRectangle ((float) p.x, (float) p.y, (float) size.x, (float) size.y, cornerSize);
        }
        if (radius > 1)
            gin::applyStackBlur (image, (unsigned int) radius);
        it = shadowCache.emplace (key, image).first;
    }

    // The image holds coverage alone; the final true in drawImageAt() makes it a stencil for the
    // current colour, which therefore has to be set first.
    g.setColour (colour);
    g.drawImageAt (it->second, p.x - radius + offset.x, p.y - radius + offset.y, true);
}

//==============================================================================
void LookAndFeel::drawScrollbar (juce::Graphics& g,
    juce::ScrollBar& bar,
    int x,
    int y,
    int width,
    int height,
    bool vertical,
    int thumbStart,
    int thumbSize,
    bool mouseOver,
    bool mouseDown)
{
    // An "inset" property fixes the margin around the thumb. Otherwise the thumb swells under the
    // mouse: in a bar 12 wide it is 4 wide at rest and 8 when hovered or pressed.
    const auto& insetProperty = bar.getProperties()["inset"];
    const float inset = insetProperty.isVoid() ? (mouseOver || mouseDown ? 2.0f : 4.0f) : (float) insetProperty;

    const auto background = bar.findColour (juce::ScrollBar::backgroundColourId, true);
    if ((mouseOver || mouseDown) && ! background.isTransparent())
    {
        g.setColour (background);
        g.fillRoundedRectangle ((float) x, (float) y, (float) width, (float) height, (float) (vertical ? width : height) / 2);
    }

    const auto thumb = vertical ? juce::Rectangle<int> (x, thumbStart, width, thumbSize)
                                : juce::Rectangle<int> (thumbStart, y, thumbSize, height);
    // A thumb as large as the bar means that there is nothing to scroll, so it is left out.
    if (thumb == bar.getLocalBounds())
        return;

    const auto track = bar.findColour (juce::ScrollBar::trackColourId, true);
    // The track colour serves as the pressed state of the thumb, and hovering goes half of the way
    // towards it.
    const auto colour = mouseDown ? track
                                  : bar.findColour (juce::ScrollBar::thumbColourId, true).interpolatedWith (track, mouseOver ? 0.5f : 0.0f);

    auto r = thumb.toFloat();
    r = { r.getX() + inset,
        r.getY() + inset,
        juce::jmax (0.0f, r.getWidth() - 2 * inset),
        juce::jmax (0.0f, r.getHeight() - 2 * inset) };
    g.setColour (colour);
    g.fillRoundedRectangle (r, (vertical ? r.getWidth() : r.getHeight()) / 2);
}

void LookAndFeel::drawButtonBackground (juce::Graphics& g,
    juce::Button& b,
    const juce::Colour& backgroundColour,
    bool highlighted,
    bool down)
{
    const auto& radiusProperty = b.getProperties()["radius"];
    const float r = radiusProperty.isVoid() ? 2.0f : (float) radiusProperty;

    // Keyboard focus shows as stronger saturation, not as a ring, and a disabled button keeps half
    // its alpha. The contrast step below comes after both, and a pressed button takes the larger
    // shift of 0.2 even while highlighted.
    auto colour = backgroundColour.withMultipliedSaturation (b.hasKeyboardFocus (true) ? 1.3f : 0.9f)
                      .withMultipliedAlpha (b.isEnabled() ? 1.0f : 0.5f);
    if (highlighted || down)
        colour = colour.contrasting (down ? 0.2f : 0.05f);

    g.setColour (colour);
    g.fillRoundedRectangle (b.getLocalBounds().toFloat(), r);
}

juce::Font LookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Capped before the metrics are applied: a button 20 high asks for 12, one 40 high asks for 16
    // and not 24.
    return getFontForHeight (juce::jmin ((float) buttonHeight * 0.6f, 16.0f));
}

// Draws a switch whose knob and colours all follow one position p, from 0 for off to 1 for on.
// With h 30 the track is 49.8 wide and the knob travels 19.8 across it.
void LookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& t, bool, bool)
{
    const bool enabled = t.isEnabled();
    auto maybeGreyed = [enabled] (juce::Colour c)
    {
        return enabled ? c : greyed (c);
    };

    const auto* animated = dynamic_cast<const IOSToggle*> (&t);
    // An IOSToggle supplies its animated knobPosition, limited to the range that the geometry
    // allows; another toggle button jumps between the two ends.
    const float p = animated != nullptr ? juce::jlimit (0.0f, 1.0f, animated->knobPosition) : (t.getToggleState() ? 1.0f : 0.0f);
    const auto b = t.getLocalBounds().toFloat();
    const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    const float tw = juce::jmax (0.0f, h * 1.66f);

    // Squaring p leaves both ends unchanged but makes the colour lag behind the knob: halfway
    // across, a quarter of the on colour is mixed in.
    g.setColour (maybeGreyed (t.findColour (switchTrackOffColourId, true))
                     .interpolatedWith (maybeGreyed (t.findColour (juce::ToggleButton::tickColourId, true)), p * p));
    g.fillRoundedRectangle (x, y, tw, h, h / 2);

    g.setColour (maybeGreyed (juce::Colour (0xffd3d3d3).interpolatedWith (juce::Colours::white, p)));
    g.fillEllipse (x + (tw - h) * p + 3, y + 3, juce::jmax (0.0f, h - 6), juce::jmax (0.0f, h - 6));

    const auto outline = maybeGreyed (maybeGreyed (t.findColour (switchKnobOutlineOffColourId, true))
                                          .interpolatedWith (maybeGreyed (t.findColour (switchKnobOutlineOnColourId, true)), p * p));
    if (! outline.isTransparent())
    {
        g.setColour (outline);
        // The line is 2 thick and centred 2 inside the track's height, so it covers 1 to 3 and
        // just meets the knob, which begins at 3. With the default transparent outline colours the
        // ring is skipped.
        g.drawEllipse (x + (tw - h) * p + 2, y + 2, juce::jmax (0.0f, h - 4), juce::jmax (0.0f, h - 4), 2.0f);
    }

    if (t.getButtonText().isNotEmpty())
    {
        g.setColour (maybeGreyed (t.findColour (juce::ToggleButton::textColourId, true)));
        g.setFont (getFontForHeight (juce::jmax (h * 0.8f, 13.0f)));
        // Text begins 10 to the right of the track. The width below is floored at 2 before 2 is
        // taken off, so it never goes negative on a narrow button.
        const int k = juce::roundToInt (tw) + 10;
        g.drawFittedText (t.getButtonText(),
            (int) x + k,
            (int) y,
            juce::jmax (2, (int) w - k) - 2,
            (int) h,
            juce::Justification::centredLeft,
            10);
    }
}

void LookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const auto area = juce::Rectangle<int> (width, height).toFloat();
    const auto background = editor.findColour (juce::TextEditor::backgroundColourId, true);

    if (auto* ex = dynamic_cast<TextEditorEx*> (&editor))
    {
        // The owner has painted the background already; painting here would cover it.
        // drawTextEditorOutline() makes the same test, so neither part is drawn.
        if (ex->backgroundDrawnByOwner)
            return;
        // A transparent outline makes the helper stop after the fill; the border is left to
        // drawTextEditorOutline().
        fillAndStrokeRoundedRectangle (g, background, ex->cornerFlags, juce::Colours::transparentBlack, area, ex->cornerRadius, 1.0f);
    }
    else
    {
        g.setColour (background);
        g.fillRoundedRectangle (area, 5.0f);
    }

    // In an alert window the editor gets a single line along its bottom edge in place of a frame,
    // which is why drawTextEditorOutline() returns early for that parent.
    if (dynamic_cast<juce::AlertWindow*> (editor.getParentComponent()) != nullptr)
    {
        g.setColour (editor.findColour (juce::TextEditor::outlineColourId, true));
        g.drawHorizontalLine (height - 1, 0.0f, (float) width);
    }
}

void LookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (auto* ex = dynamic_cast<TextEditorEx*> (&editor); ex != nullptr && ex->backgroundDrawnByOwner)
        return;
    if (dynamic_cast<juce::AlertWindow*> (editor.getParentComponent()) != nullptr || ! editor.isEnabled())
        return;

    // The "borderWidth" property overrides a width of 1, and 0 or less turns the border off.
    const auto& borderProperty = editor.getProperties()["borderWidth"];
    const float b = borderProperty.isVoid() ? 1.0f : (float) borderProperty;
    if (b <= 0)
        return;

    // A read-only editor keeps the ordinary outline when it has focus, as typing would have no
    // effect.
    const bool focused = editor.hasKeyboardFocus (true) && ! editor.isReadOnly();
    g.setColour (editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId));
    // Moved in by half the line so that the whole border lies within the editor: b 2 on a width of
    // 100 runs the path from 1 to 99.
    g.drawRoundedRectangle (b / 2, b / 2, juce::jmax (0.0f, (float) width - b), juce::jmax (0.0f, (float) height - b), 5.0f, b);
}

void LookAndFeel::drawBubble (juce::Graphics& g,
    juce::BubbleComponent& bubble,
    const juce::Point<float>& tip,
    const juce::Rectangle<float>& body)
{
    // Half a pixel in on each side keeps the outline of width 1 within the body.
    const juce::Rectangle<float> inner (body.getX() + 0.5f,
        body.getY() + 0.5f,
        juce::jmax (0.0f, body.getWidth() - 1),
        juce::jmax (0.0f, body.getHeight() - 1));
    const float W = inner.getWidth(), H = inner.getHeight();

    // Builds body and arrow as one outline in coordinates that start at the body's corner. The
    // arrow sits in the middle of the edge whatever the tip's x is, with a as both its height and
    // half its base.
    auto shape = [W, H] (float a, bool above)
    {
        juce::Path p;
        const float r = 3.0f;
        p.startNewSubPath (r, 0);
        if (above)
        {
            p.lineTo (W / 2 - a, 0);
            p.lineTo (W / 2, -a);
            p.lineTo (W / 2 + a, 0);
        }
        p.lineTo (W - r, 0);
        p.quadraticTo (W, 0, W, r);
        p.lineTo (W, H - r);
        p.quadraticTo (W, H, W - r, H);
        if (! above)
        {
            // The path runs clockwise, so the lower edge goes from right to left and the arrow's
            // points must follow in that order; reversed, the outline would cross itself.
            p.lineTo (W / 2 + a, H);
            p.lineTo (W / 2, H + a);
            p.lineTo (W / 2 - a, H);
        }
        p.lineTo (r, H);
        p.quadraticTo (0, H, 0, H - r);
        p.lineTo (0, r);
        p.quadraticTo (0, 0, r, 0);
        p.closeSubPath();
        return p;
    };

    juce::Path path;
    // The arrow covers two thirds of the gap to the tip: a tip 15 above the body gives an arrow 10
    // high on a base of 20. A tip beside or within the body, or one almost touching it, goes to
    // JUCE's own bubble below.
    if (const float a = (body.getY() - tip.y) * 2.0f / 3.0f; tip.y < body.getY() && a > 0.1f)
        path = shape (a, true);
    else if (const float b = (tip.y - body.getBottom()) * 2.0f / 3.0f; tip.y > body.getBottom() && b > 0.1f)
        path = shape (b, false);
    else
    {
        juce::LookAndFeel_V4::drawBubble (g, bubble, tip, body);
        return;
    }

    path.applyTransform (juce::AffineTransform::translation (inner.getX(), inner.getY()));
    g.setColour (bubble.findColour (juce::BubbleComponent::backgroundColourId));
    g.fillPath (path);
    g.setColour (bubble.findColour (juce::BubbleComponent::outlineColourId));
    g.strokePath (path, juce::PathStrokeType (1.0f));
}

//==============================================================================
void LookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // The rounded corners leave parts of the window unpainted, which works because
    // preparePopupMenuWindow() makes the window non-opaque. The border is the background moved a
    // tenth of the way to the text colour, so it adapts to a changed palette.
    const auto background = findColour (juce::PopupMenu::backgroundColourId);
    g.setColour (background);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 5.0f);
    g.setColour (background.interpolatedWith (findColour (juce::PopupMenu::textColourId), 0.1f));
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, (float) width - 1), juce::jmax (0.0f, (float) height - 1), 5.0f, 1.0f);
}

void LookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area, const juce::String& name)
{
    g.setFont (getFontForWeight (700, (float) juce::jmax (0, area.getHeight()) * 0.6f));
    g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    g.drawText (name,
        area.getX() + 5,
        area.getY(),
        juce::jmax (0, area.getWidth() - 10),
        area.getHeight(),
        juce::Justification::centredLeft,
        true);
}

void LookAndFeel::drawPopupMenuColumnSeparatorWithOptions (juce::Graphics& g,
    const juce::Rectangle<int>& area,
    const juce::PopupMenu::Options&)
{
    g.setColour (findColour (juce::PopupMenu::backgroundColourId)
                     .interpolatedWith (findColour (juce::PopupMenu::highlightedTextColourId), 0.1f));
    // Half of the 1.5 line lies on either side of the middle: an area 4 wide at x 100 is painted
    // from 101.25 to 102.75.
    g.fillRect ((float) area.getX() + (float) area.getWidth() / 2 - 0.75f, (float) area.getY(), 1.5f, (float) area.getHeight());
}

void LookAndFeel::drawPopupMenuItem (juce::Graphics& g,
    const juce::Rectangle<int>& area,
    bool isSeparator,
    bool isActive,
    bool isHighlighted,
    bool isTicked,
    bool hasSubMenu,
    const juce::String& text,
    const juce::String& shortcutKeyText,
    const juce::Drawable* icon,
    const juce::Colour*)
{
    const auto bg = findColour (juce::PopupMenu::backgroundColourId);
    const auto textColour = findColour (juce::PopupMenu::textColourId);
    const auto hiBg = findColour (juce::PopupMenu::highlightedBackgroundColourId);
    const auto hiText = findColour (juce::PopupMenu::highlightedTextColourId);
    const float x = (float) area.getX(), y = (float) area.getY(), w = (float) area.getWidth(), h = (float) area.getHeight();

    if (isSeparator)
    {
        g.setColour (bg.interpolatedWith (hiText, 0.1f));
        // Leaves twice the row's height free at both ends: a separator 200 wide and 10 high is
        // drawn from 20 to 180.
        g.fillRect (x + 2 * h, y + h / 2 - 0.75f, juce::jmax (0.0f, w - 4 * h), 1.5f);
        return;
    }

    const float H = juce::jmax (h, 0.0f);
    // The tallest font that the row accepts. A row 20 high allows 15.38, so the menu font of about
    // 15.44 is shrunk, while a row of 24 allows 18.46 and leaves it alone. fh keeps the height
    // from before this cap, and the tick and the submenu arrow are scaled by it.
    const float M = H / 1.3f;
    auto font = getPopupMenuFont();
    const float fh = font.getHeight();
    if (font.getHeight() > M)
        font.setHeight (M);

    const float X = x + 2.5f, W = juce::jmax (0.0f, w - 5);
    // Later choices win: a ticked item starts with the highlight text colour, an active
    // highlighted one takes it too, and an inactive item ends up dimmed whatever came before.
    auto colour = isTicked ? hiText : textColour;

    if (isHighlighted && isActive)
    {
        g.setColour (hiBg);
        // The plate starts H / 2.6 to the right of the item's edge, about 7.7 in a row of 20.
        g.fillRoundedRectangle (X + H / 2.6f, y + 0.5f, juce::jmax (0.0f, W - H / 2.6f), juce::jmax (0.0f, H - 1), 2.5f);
        colour = hiText;
    }
    if (! isActive)
        colour = bg.interpolatedWith (hiText, 0.3f);

    g.setColour (colour);
    g.setFont (font);

    const float P = juce::jmin (w * 0.05f, 5.0f);
    const float X2 = X + P;
    const float A = juce::jmax (0.0f, W - 2 * P);
    const float I = juce::jmin (A, M);
    float T = X2 + I;
    float TW = A - I;

    if (icon != nullptr)
    {
        icon->drawWithin (g, { X2, y, I, H }, juce::RectanglePlacement (0x124), 1.0f);
        // An icon pushes the text further right; the shift is taken off TW as well so that the
        // right edge stays put, and is limited so that TW cannot drop below 0.
        const float shift = juce::jmin (TW, H / 2.6f);
        T += shift;
        TW -= shift;
    }
    else if (isTicked)
    {
        // An icon takes the place of a tick. Without one, a ticked item that opens a submenu shows
        // a dot, and a plain one the tick, whose design box is scaled to 0.8 of fh.
        if (hasSubMenu)
            g.fillEllipse (X2 + 0.275f * I, y + (H - 0.45f * I) / 2, 0.45f * I, 0.45f * I);
        else
            g.fillPath (tick(), juce::AffineTransform::scale (fh * 0.0015625f).translated (H - 0.9f * fh, (H - fh) * 2.0f / 3.0f));
    }

    if (hasSubMenu)
        g.fillPath (rightChevron(),
            juce::AffineTransform::scale (fh * 0.0017578125f).translated (T + TW - fh / 1.3f, (H - fh) * 5.0f / 9.0f));

    auto textArea = juce::Rectangle<float> (T, y, TW - juce::jmin (TW, 3.0f), H).getSmallestIntegerContainer();
    if (text.containsChar ('\t'))
    {
        const int tabWidth = (int) std::ceil (font.getStringWidthFloat ("          "));
        for (auto& piece : juce::StringArray::fromTokens (text, "\t", {}))
        {
            g.drawFittedText (piece, textArea, juce::Justification::centredLeft, 1);
            const int pieceWidth = (int) std::ceil (font.getStringWidthFloat (piece));
            // Moves on to the next tab stop. With stops 40 apart, a piece 90 wide takes 120, and
            // one exactly 80 wide also takes 120, so neighbouring pieces do not touch. The test
            // for 0 avoids dividing by an unmeasurable tab.
            const int step = tabWidth > 0 ? (pieceWidth / tabWidth + 1) * tabWidth : pieceWidth;
            textArea.removeFromLeft (juce::jmin (step, textArea.getWidth()));
        }
    }
    else
    {
        g.drawFittedText (text, textArea, juce::Justification::centredLeft, 1);
    }

    if (shortcutKeyText.isNotEmpty())
    {
        auto shortcutFont = font.withHeight (font.getHeight() * 0.75f);
        shortcutFont.setHorizontalScale (0.95f);
        g.setFont (shortcutFont);
        // The box is built again from T and TW because the tab loop may have used up textArea.
        // Text and shortcut share the same width, so a long text can run under the shortcut.
        g.drawText (shortcutKeyText,
            juce::Rectangle<float> (T, y, TW - juce::jmin (TW, 3.0f), H),
            juce::Justification::centredRight,
            true);
    }
}

juce::Font LookAndFeel::getPopupMenuFont() { return getFontForWeight (500, 14.0f); }

int LookAndFeel::getMenuWindowFlags() { return 0; }

void LookAndFeel::preparePopupMenuWindow (juce::Component& window)
{
    // Lets whatever is behind the window show at the rounded corners of the menu background.
    window.setOpaque (false);
    new DesktopDropshadow (window); // deletes itself with the window
}

bool LookAndFeel::shouldPopupMenuScaleWithTargetComponent (const juce::PopupMenu::Options&) { return false; }

int LookAndFeel::getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&) { return 10; }

int LookAndFeel::getPopupMenuColumnSeparatorWidthWithOptions (const juce::PopupMenu::Options&) { return 4; }

//==============================================================================
void LookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const bool enabled = box.isEnabled();
    // Greys each colour as it is fetched, so the drawing below needs no further test for a
    // disabled box.
    auto colourOf = [&] (int id)
    {
        auto c = box.findColour (id, true);
        return enabled ? c : greyed (c);
    };

    auto background = colourOf (juce::ComboBox::backgroundColourId);
    auto outline = colourOf (juce::ComboBox::outlineColourId);
    auto arrow = colourOf (juce::ComboBox::arrowColourId);
    // Darkens fill, outline and arrow together under the mouse, children included; a disabled box
    // does not react.
    if (enabled && box.isMouseOver (true))
    {
        background = background.darker (0.2f);
        outline = outline.darker (0.2f);
        arrow = arrow.darker (0.2f);
    }

    const auto& radiusProperty = box.getProperties()["radius"];
    const float r = radiusProperty.isVoid() ? 0.0f : (float) radiusProperty;
    fillAndStrokeRoundedRectangle (g, background, allCorners, outline, juce::Rectangle<int> (width, height).toFloat(), r, 1.0f);

    // The arrow is drawn unless the "drawArrow" property says otherwise. positionComboBoxText()
    // reads it the same way, so that a box without an arrow gives its full width to the text.
    const auto& arrowProperty = box.getProperties()["drawArrow"];
    if (arrowProperty.isVoid() || (bool) arrowProperty)
    {
        const float fh = getComboBoxFont (box).getHeight();
        g.setColour (arrow);
        // Scales the design box to the font's height and centres it vertically. In a box 100 wide
        // and 20 high, fh is about 13.79 and the arrow's box starts at about 77.1.
        g.fillPath (downChevron(),
            juce::AffineTransform::scale (0.001953125f * fh).translated ((float) width - 1.66f * fh, ((float) height - fh) / 2));
    }
}

juce::Font LookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return getFontForHeight (juce::jmin ((float) box.getHeight() * 0.85f, 12.5f));
}

void LookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    auto bounds = box.getLocalBounds();
    const auto& arrowProperty = box.getProperties()["drawArrow"];
    if (arrowProperty.isVoid() || (bool) arrowProperty)
    {
        // The same 1.66 font heights that drawComboBox() steps back for the arrow; change both
        // together or the text will run into it. With the font at 13.79 this takes off 23.
        const int trim = juce::roundToInt (getComboBoxFont (box).getHeight() * 1.66f);
        bounds.setWidth (juce::jmax (0, bounds.getWidth() - trim));
    }
    label.setBounds (bounds);
    label.setFont (getComboBoxFont (box));
}

void LookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    if (auto* box = dynamic_cast<juce::ComboBox*> (label.getParentComponent()))
    {
        // A combo box's label takes its text colour from the box at every paint, replacing a
        // colour set on the label itself.
        auto c = box->findColour (juce::ComboBox::textColourId);
        label.setColour (juce::Label::textColourId, box->isEnabled() ? c : greyed (c));
    }

    // While the label is being edited its text editor shows the text, so nothing but the outline
    // colour is chosen here.
    if (! label.isBeingEdited())
    {
        const float alpha = label.isEnabled() ? 1.0f : 0.5f;
        const auto font = getLabelFont (label);
        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        g.setFont (font);

        const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
        // A non-empty "altText" property is shown in place of the label's text, which itself stays
        // unchanged.
        const auto altText = label.getProperties()["altText"].toString();
        g.drawFittedText (altText.isNotEmpty() ? altText : label.getText(),
            area,
            label.getJustificationType(),
            juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())),
            label.getMinimumHorizontalScale());

        g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
    }

    g.drawRect (label.getLocalBounds());
}

juce::Label* LookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    // Keeps the nominal height that JUCE chose but passes it through the kit's metrics, so 15
    // becomes about 16.5.
    label->setFont (getFontForHeight (label->getFont().getHeight()));
    return label;
}

juce::Font LookAndFeel::getSliderPopupFont (juce::Slider&) { return storedFonts[1]; }

int LookAndFeel::getSliderPopupPlacement (juce::Slider&) { return juce::BubbleComponent::below; }

//==============================================================================
juce::TextLayout LookAndFeel::layoutTooltipText (const juce::String& text)
{
    // Used for measuring in getTooltipBounds() and again for drawing in drawTooltip(), so the
    // window size and the painted text agree. Lines wrap at a width of 600.
    juce::AttributedString s;
    s.setJustification (juce::Justification::centredLeft);

    const auto textColour = findColour (juce::TooltipWindow::textColourId);
    const auto background = findColour (juce::TooltipWindow::backgroundColourId);
    for (auto& line : juce::StringArray::fromLines (text))
    {
        // A leading "#" dims its line halfway to the background. All "#" characters in a line are
        // then removed, not just the first: "#see #2" reads "see 2".
        const bool dim = line.startsWithChar ('#');
        s.append (line.removeCharacters ("#") + "\n", storedFonts[1], textColour.interpolatedWith (background, dim ? 0.5f : 0.0f));
    }

    juce::TextLayout layout;
    layout.createLayout (s, 600.0f);
    return layout;
}

juce::Rectangle<int> LookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos, juce::Rectangle<int> parentArea)
{
    const float fh = storedFonts[1].getHeight();
    const auto layout = layoutTooltipText (tipText);
    // Room around the text for shadow and padding, in proportion to the font: at fh 16 the window
    // is 56 wider and 40 higher than the text.
    const int w = (int) (layout.getWidth() + 3.5f * fh);
    const int h = (int) (layout.getHeight() + 2.5f * fh);

    // The tip opens towards the middle of the parent: left of the pointer when that is in the
    // right half, above it when in the lower half. The last step then moves the rectangle inside
    // the parent, which matters for tips longer than half of it.
    const int x = screenPos.x > parentArea.getCentreX() ? screenPos.x - w : (int) ((float) screenPos.x + fh);
    const int y = screenPos.y > parentArea.getCentreY() ? screenPos.y - (int) ((float) h + fh / 3) : screenPos.y + (int) (fh / 3);
    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void LookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const float fh = storedFonts[1].getHeight();
    const float fw = (float) width, fhgt = (float) height;

    // An image cannot have an empty side, so the shadow is skipped when there is nothing to cover.
    if (width > 0 && height > 0)
    {
        juce::Image shadow (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        {
            juce::Graphics sg (shadow);
            sg.setColour (juce::Colours::black.withAlpha (0.5f));
            // The dark shape keeps fh / 2 clear on every side, and the blur radius below is the
            // same length, which lets the shadow fade out within the window.
            sg.fillRoundedRectangle (fh / 2, fh / 2, juce::jmax (0.0f, fw - fh), juce::jmax (0.0f, fhgt - fh), 5.0f);
        }
        gin::applyStackBlur (shadow, (unsigned int) (fh / 2));
        g.drawImageAt (shadow, 0, 0);
    }

    // The panel is inset slightly more than the shadow and raised by an eighth of the font height,
    // which leaves more shadow showing underneath: at fh 16 the inset is 9 and the shift is -2.
    // Outline and text take the same shift to stay aligned with it.
    const float k = fh / 2 + 1, v = -fh / 8;
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle (k, k + v, juce::jmax (0.0f, fw - 2 * k), juce::jmax (0.0f, fhgt - 2 * k), 5.0f);

    const auto outline = findColour (juce::TooltipWindow::outlineColourId);
    if (! outline.isTransparent())
    {
        // At fh 16 the line is centred 8.6 in and covers 8 to 9.2, so it overlaps the panel's edge
        // at 9 without a gap.
        const float k2 = fh / 2 + 0.6f;
        g.setColour (outline);
        g.drawRoundedRectangle (k2, k2 + v, juce::jmax (0.0f, fw - 2 * k2), juce::jmax (0.0f, fhgt - 2 * k2), 5.0f, 1.2f);
    }

    const auto layout = layoutTooltipText (text);
    const float tw = layout.getWidth(), th = layout.getHeight();
    layout.draw (g, { (fw - tw) / 2, (fhgt - th) / 2 + v, tw, th });
}

void LookAndFeel::drawResizableFrame (juce::Graphics&, int, int, const juce::BorderSize<int>&) { }

void LookAndFeel::drawTableHeaderColumn (juce::Graphics& g,
    juce::TableHeaderComponent& header,
    const juce::String& columnName,
    int,
    int width,
    int height,
    bool isMouseOver,
    bool isMouseDown,
    int columnFlags)
{
    const auto highlight = header.findColour (juce::TableHeaderComponent::highlightColourId);
    if (isMouseDown)
        g.fillAll (highlight);
    else if (isMouseOver)
        g.fillAll (highlight.withMultipliedAlpha (0.625f));

    int t = juce::jmax (0, width - 8);

    if ((columnFlags & (juce::TableHeaderComponent::sortedForwards | juce::TableHeaderComponent::sortedBackwards)) != 0)
    {
        juce::Path triangle;
        // Negative y is up, so the forward sort points upwards and the backward one down. The size
        // does not matter here because the triangle is scaled into its box below.
        if ((columnFlags & juce::TableHeaderComponent::sortedForwards) != 0)
            triangle.addTriangle (0.0f, 0.0f, 0.5f, -0.8f, 1.0f, 0.0f);
        else
            triangle.addTriangle (0.0f, 0.0f, 0.5f, 0.8f, 1.0f, 0.0f);

        // Takes a square-ish slot off the right end of the text: a column 100 wide and 24 high
        // starts with t 92, gives 12 to the arrow and keeps 80 for the name.
        int s = juce::jmin (t, height / 2);
        t -= s;
        // The arrow's box is 4 smaller than s and h2, so values below 5 are set to 4; the box then
        // shrinks to nothing instead of turning negative.
        if (s < 5)
            s = 4;
        const int h2 = height < 5 ? 4 : height;

        g.setColour (juce::Colour (0x99000000));
        g.fillPath (triangle,
            triangle.getTransformToScaleToFit (juce::Rectangle<float> ((float) t + 6, 2.0f, (float) s - 4, (float) h2 - 4), true));
    }

    g.setColour (header.findColour (juce::TableHeaderComponent::textColourId));
    g.setFont (getFontForHeight ((float) height * 0.5f));
    g.drawFittedText (columnName, 4, 0, t, juce::jmax (0, height), juce::Justification::centredLeft, 1);
}

//==============================================================================
void LookAndFeel::drawModalBackground (juce::Graphics& g, juce::Component& component, float r)
{
    auto* modal = findModalOf (component);
    const auto b = component.getLocalBounds().toFloat();
    const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();

    // Each colour is resolved in the same order: the modal's colour lookup, its own member as the
    // default, and a fixed colour when the component belongs to no modal.
    const auto background = modalColour (modal, Modal::backgroundColourId, modal != nullptr ? modal->backgroundColour : juce::Colour (0xff202730));
    const auto header = modalColour (modal, Modal::headerColourId, modal != nullptr ? modal->headerColour : juce::Colour (0xff29333f));
    const auto outline = modalColour (modal, Modal::outlineColourId, modal != nullptr ? modal->outlineColour : juce::Colour (0x0dffffff));

    g.setColour (background);
    g.fillRoundedRectangle (b, r);

    g.setColour (header);
    // The header band is 100 high and rounds just its upper corners, with the radius of the body,
    // so that it follows the outline above and ends straight below.
    g.fillPath (roundedRectanglePath ({ 0.0f, 0.0f, w, 100.0f }, r, topLeftCorner | topRightCorner));

    g.setColour (header.contrasting (0.66f));
    // withHeight() sets 35 as the real height, without heightScale; the menu font's kerning and
    // horizontal scale are kept.
    const auto titleFont = getPopupMenuFont().withHeight (35.0f);
    const auto title = component.getName();
    const float tw = titleFont.getStringWidthFloat (title);
    // Centres logo and title as one group. The title starts 36 after the logo, so half of that is
    // taken off: with w 400 and a title 100 wide, the logo starts at 132 and the title ends at
    // 268, leaving 132 on both sides.
    const float lx = x - 18 + (w - tw) / 2;
    g.fillPath (getIconPath (modalLogo(), juce::RectanglePlacement (0), { lx, 37.0f, 26.0f, 26.0f }, 0.0f));
    g.setFont (titleFont);
    g.drawText (title, juce::Rectangle<float> (lx + 36, y, w, 100.0f), juce::Justification::centredLeft, false);

    g.setColour (outline);
    // Drawn last so that the header band does not cover the outline.
    g.drawRoundedRectangle (b, r, 1.0f);
    juce::ignoreUnused (h);
}

void LookAndFeel::drawModalButton (juce::Graphics& g, juce::Button& button, bool highlighted, bool, const juce::String& icon)
{
    auto* modal = button.findParentComponentOfClass<Modal>();
    const float r = modal != nullptr ? modal->getCornerSize() : 6.0f;
    const bool enabled = button.isEnabled();

    const auto base = modalColour (modal, Modal::backgroundColourId, modal != nullptr ? modal->backgroundColour : juce::Colour (0xff202730));
    juce::Colour fill;
    // A button colour set on the modal or on this look is used, and a disabled button goes halfway
    // back to the background. Without one, the fill is a lighter shade of the background, lighter
    // still when enabled.
    if ((modal != nullptr && modal->isColourSpecified (Modal::buttonColourId)) || isColourSpecified (Modal::buttonColourId))
        fill = modalColour (modal, Modal::buttonColourId, findColour (Modal::buttonColourId)).interpolatedWith (base, enabled ? 0.0f : 0.5f);
    else
        fill = base.brighter (enabled ? 0.2f : 0.1f);

    // Replaces the fill chosen above for a button marked "defaultButton". Disabled ones keep the
    // ordinary fill, and the highlight is applied afterwards so that it works on either colour.
    if (enabled && (bool) button.getProperties()["defaultButton"])
        fill = modalColour (modal, Modal::defaultButtonColourId, juce::Colour (0xfffc8152));
    if (highlighted && enabled)
        fill = fill.contrasting (0.1f);

    const auto bounds = button.getLocalBounds().toFloat();
    g.setColour (fill);
    g.fillRoundedRectangle (bounds, r);

    if (button.hasKeyboardFocus (false))
    {
        g.setColour (fill.contrasting (0.5f));
        g.drawRoundedRectangle (1.0f, 1.0f, bounds.getWidth() - 2, bounds.getHeight() - 2, r, 2.0f);
    }

    g.setFont (storedFonts[0]);
    // An icon reserves half the button's height to the left of the text, and both are centred
    // together. In a button of 120 × 30 with text 50 wide, s is 15, the group is 65 wide and
    // starts at 27.5.
    const float s = icon.isNotEmpty() ? bounds.getHeight() / 2 : 0.0f;
    const float tw = storedFonts[0].getStringWidthFloat (button.getButtonText());
    const float c = tw + s;
    const float cx = bounds.getX() + (bounds.getWidth() - c) / 2;

    g.setColour (modalColour (modal, Modal::buttonTextColourId, juce::Colour (0xff121214)).withMultipliedAlpha (enabled ? 1.0f : 0.5f));
    if (icon.isNotEmpty())
        g.fillPath (getIconPath (icon, juce::RectanglePlacement (0), { cx, bounds.getY(), juce::jmax (0.0f, s * 0.7f), bounds.getHeight() }, 0.0f));

    // Right alignment within the group puts the text after the icon's slot: in that example the
    // icon's area ends at 38 and the text runs from 42.5 to 92.5.
    g.drawText (button.getButtonText(),
        juce::Rectangle<float> (cx, bounds.getY(), juce::jmax (0.0f, c), juce::jmax (0.0f, bounds.getHeight())),
        juce::Justification::centredRight,
        false);
}

} // namespace Quelm
