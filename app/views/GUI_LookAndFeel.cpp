/*
 * Gives the application its colours and draws its buttons, toggles, progress bars and modal
 * dialogs on top of the kit's look and feel. The constructor registers colours that widgets look
 * up by id, while most of the drawing methods take theirs straight from the palette and the
 * accent. Text sizes go through getFontForWeight, which enlarges them before the kit sees them;
 * the modal title is the exception and sets its height directly.
 */
#include "app/views/GUI_LookAndFeel.h"

#include "app/views/Palette.h"
#include "widgets/controls/IOSToggle.h"
#include "widgets/look/DrawingHelpers.h"
#include "widgets/look/Icons.h"
#include "widgets/look/PathButton.h"

namespace
{
// Every embedded weight already scales its height by this; the application
// asks for one step more, so its texts read larger than the kit's.
constexpr float applicationFontScale = 1.10315f;

// Scales brightness alone, so hue and alpha stay: a brightness of 0.8 becomes 0.3 when disabled.
juce::Colour dimmed (juce::Colour colour, bool enabled)
{
    return enabled ? colour : colour.withMultipliedBrightness (0.375f);
}
} // namespace

// Shared by the toggle's knob when on, the progress fill and the default modal button.
const juce::Colour GUI_LookAndFeel::accent { 0xff01e789 };

GUI_LookAndFeel::GUI_LookAndFeel()
{
    setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (0xff252f3a));
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xff27313c));
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff27313c));
    setColour (juce::TextButton::textColourOffId, color::headerText);
    setColour (juce::TextButton::textColourOnId, color::headerText);
    setColour (juce::Label::textColourId, color::headerText);
    // The same mid grey is the icon colour in the off state and the background in the on state, so
    // change both together to keep the inversion.
    setColour (Quelm::PathButton::iconColourId, juce::Colour (0xff888888));
    setColour (Quelm::PathButton::backgroundColourId, juce::Colours::transparentBlack);
    setColour (Quelm::PathButton::iconOverColourId, juce::Colour (0xffdddddd));
    setColour (Quelm::PathButton::backgroundOverColourId, juce::Colours::transparentBlack);
    setColour (Quelm::PathButton::iconOnColourId, juce::Colour (0xff444444));
    setColour (Quelm::PathButton::iconOnOverColourId, juce::Colour (0xff444444).darker (0.4f));
    setColour (Quelm::PathButton::backgroundOnColourId, juce::Colour (0xff888888));
    setColour (Quelm::PathButton::backgroundOnOverColourId, juce::Colour (0xff888888).brighter (0.4f));
    setColour (juce::ToggleButton::tickColourId, juce::Colour (0xff4284ff));
    setColour (switchKnobOutlineOnColourId, juce::Colours::transparentBlack);
    setColour (switchKnobOutlineOffColourId, juce::Colours::transparentBlack);
    setColour (juce::ScrollBar::thumbColourId, color::scrollbarThumb);
    setColour (juce::ScrollBar::trackColourId, color::scrollbarThumb.brighter (0.4f));
    setColour (juce::ScrollBar::backgroundColourId, color::scrollbarBackground);
    setColour (juce::PopupMenu::backgroundColourId, color::contentBackground);
    setColour (juce::PopupMenu::textColourId, color::headerText);
    // A fifth of the way from the menu background to its text colour, so it follows either palette
    // entry.
    setColour (juce::PopupMenu::highlightedBackgroundColourId,
        color::contentBackground.interpolatedWith (color::headerText, 0.2f));
    setColour (juce::PopupMenu::highlightedTextColourId, color::headerText);
}

// Asks the look the component really uses, which need not be this class. Under any other look the
// font has the plain height, and the weight is ignored.
juce::Font GUI_LookAndFeel::fontFor (juce::Component& component, int weight, float height)
{
    if (auto* kitLook = dynamic_cast<Quelm::LookAndFeel*> (&component.getLookAndFeel()))
        return kitLook->getFontForWeight (weight, height);

    return juce::Font (height);
}

//==============================================================================
juce::Font GUI_LookAndFeel::getFontForWeight (int weight, float height)
{
    // The call must name the base class, or the method would call itself without end. A height of
    // 14 is passed on as about 15.44.
    return Quelm::LookAndFeel::getFontForWeight (weight, height * applicationFontScale);
}

juce::Font GUI_LookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    // The button's height is ignored, so tall and low buttons carry text of the same size.
    return getFontForWeight (500, 13.0f);
}

bool GUI_LookAndFeel::useKeyboardFocus()
{
    return true;
}

void GUI_LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& colour,
    bool highlighted, bool down)
{
    const auto area = button.getLocalBounds().toFloat();

    if (highlighted || down)
    {
        // This layer lies under the normal fill and deepens a translucent colour: with alpha 0.4,
        // the 0.2 beneath brings the total to about 0.52.
        g.setColour (colour.withMultipliedAlpha (0.5f));
        g.fillRoundedRectangle (area, 4.0f);
    }

    g.setColour (colour);
    g.fillRoundedRectangle (area, 4.0f);
}

void GUI_LookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    // The kit's animated switch reports its knob in between; any other toggle
    // button's knob sits at one end.
    const auto* animated = dynamic_cast<const Quelm::IOSToggle*> (&button);
    const auto knobPosition = animated != nullptr ? juce::jlimit (0.0f, 1.0f, animated->knobPosition)
                                                  : (button.getToggleState() ? 1.0f : 0.0f);
    const auto enabled = button.isEnabled();
    const auto bounds = button.getLocalBounds().toFloat();

    // Right-aligned when there is room, centred when there is not: a width of 100 puts the track
    // at 66 to 100, a width of 20 at -7 to 27.
    const juce::Rectangle<float> track (bounds.getRight() - 17.0f - juce::jmin (bounds.getWidth(), 34.0f) / 2.0f,
        bounds.getCentreY() - 8.5f, 34.0f, 17.0f);
    g.setColour (dimmed (juce::Colour (0xff0a0d10), enabled));
    g.fillRoundedRectangle (track, 8.5f);

    // Blends from a muted grey to the accent as the knob travels, so colour and position stay in
    // step.
    const auto knob = color::background.interpolatedWith (color::headerText, 0.6f).interpolatedWith (accent, knobPosition);
    g.setColour (dimmed (knob, enabled));
    // The travel of 17 is the track's 34 less the 13 of the knob and a 2 pixel gap at each end;
    // resizing one means recomputing it.
    g.fillEllipse (track.getX() + 2.0f + 17.0f * knobPosition, track.getY() + 2.0f, 13.0f, 13.0f);

    if (button.getButtonText().isEmpty())
        return;

    g.setColour (dimmed (color::headerText, enabled));
    g.setFont (getFontForWeight (500, 13.6f));
    // The 46 pixels held back are the track's 34 and a gap of 12. On a button narrower than that
    // the text gets zero width instead of a negative one.
    g.drawFittedText (button.getButtonText(),
        juce::Rectangle<float> (bounds.getX(), bounds.getY(), juce::jmax (0.0f, bounds.getWidth() - 46.0f), bounds.getHeight())
            .toNearestInt(),
        juce::Justification::centredLeft, 10);
}

void GUI_LookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar&, int width, int height, double progress,
    const juce::String& text)
{
    g.setColour (color::background);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 4.0f);

    // JUCE draws a negative progress as an endless bar; here it has no fill.
    if (progress > 0.0)
    {
        g.setColour (accent);
        // Progress above 1 counts as full; 0.25 of a 200 pixel bar fills 50.
        g.fillRoundedRectangle (0.0f, 0.0f, (float) juce::jmax (0.0, width * juce::jmin (progress, 1.0)), (float) height,
            4.0f);
    }

    g.setColour (juce::Colours::white);
    g.setFont (getFontForWeight (500, 14.0f));
    g.drawText (text, 0, 0, width, height, juce::Justification::centred, false);
}

//==============================================================================
void GUI_LookAndFeel::drawModalBackground (juce::Graphics& g, juce::Component& modal, float cornerSize)
{
    const auto bounds = modal.getLocalBounds().toFloat();

    // A radial gradient centred on the top left corner. Its radius is the distance between the two
    // points, about 469 pixels whatever the modal's size, and beyond it the plain content
    // background continues.
    g.setGradientFill (juce::ColourGradient (color::contentGradient, bounds.getX(), bounds.getY(), color::contentBackground,
        bounds.getX() + 331.5f, bounds.getY() + 331.5f, true));
    g.fillRoundedRectangle (bounds, cornerSize);

    g.setColour (juce::Colour (0xffb5b7c4));
    // withHeight replaces the font's height, so the title is 35 without the application's
    // enlargement.
    g.setFont (getPopupMenuFont().withHeight (35.0f));
    g.drawText (modal.getName(), bounds.withHeight (100.0f), juce::Justification::centred, false);
}

void GUI_LookAndFeel::drawModalButton (juce::Graphics& g, juce::Button& button, bool highlighted, bool,
    const juce::String& icon)
{
    const auto bounds = button.getLocalBounds().toFloat();
    const auto enabled = button.isEnabled();
    // A property that was not set reads as false, so a button is the default one only once its
    // owner has marked it.
    const auto isDefault = (bool) button.getProperties()["defaultButton"];

    auto fill = isDefault ? accent : juce::Colours::black.withAlpha (0.2f);

    // Needs the button enabled, so the hover contrast and the greying below never both apply.
    if (highlighted && enabled)
        fill = fill.contrasting (0.1f);

    if (! enabled)
        fill = Quelm::greyed (fill);

    g.setColour (fill);
    g.fillRoundedRectangle (bounds, 4.0f);

    if (button.hasKeyboardFocus (false))
    {
        const auto* modal = button.findParentComponentOfClass<Quelm::Modal>();
        g.setColour (fill.contrasting (0.5f));
        g.drawRoundedRectangle (1.0f, 1.0f, bounds.getWidth() - 2.0f, bounds.getHeight() - 2.0f,
            modal != nullptr ? modal->getCornerSize() : 6.0f, 2.0f);
    }

    const auto font = getFontForWeight (400, 0.5f * bounds.getHeight());
    const auto iconWidth = icon.isNotEmpty() ? 0.5f * bounds.getHeight() : 0.0f;
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, button.getButtonText(), 0.0f, 0.0f);
    const auto textWidth = glyphs.getBoundingBox (0, -1, true).getWidth();
    // Centres icon and text as one group. On a 200 x 40 button with text 80 wide, the icon's share
    // is 20 and left is 50; without an icon it is 60.
    const auto left = bounds.getX() + (bounds.getWidth() - textWidth - iconWidth) / 2.0f;

    auto textColour = isDefault ? juce::Colour (0xff242a3a) : color::headerText;

    if (! enabled)
        textColour = Quelm::greyed (textColour);

    g.setColour (textColour);

    if (icon.isNotEmpty())
        g.fillPath (Quelm::getIconPath (icon, juce::RectanglePlacement (0),
            { left, bounds.getY(), juce::jmax (0.0f, 0.7f * iconWidth), juce::jmax (0.0f, bounds.getHeight()) }, 0.0f));

    g.setFont (font);
    // Right-justified in the group's box, the text begins after the icon's share. The icon is
    // drawn in 0.7 of that share, and the rest is the gap.
    g.drawText (button.getButtonText(),
        juce::Rectangle<float> (left, bounds.getY(), juce::jmax (0.0f, textWidth + iconWidth), juce::jmax (0.0f, bounds.getHeight())),
        juce::Justification::centredRight, false);
}
