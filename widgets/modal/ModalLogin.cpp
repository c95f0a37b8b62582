/*
 * Runs a sign-in form from typing to hand-over. A click or Return reaches buttonClicked(), which
 * checks both fields and either shows an error or disables the dialog, clears the old error and
 * calls onSubmit. The enabled state is the shared signal: disabling raises the busy cover, and
 * enabling again drops it and places the focus. An error text is turned into glyphs and link
 * ranges first, because its measured height decides the size of the dialog. An owner that reports
 * a failure should set the message before enabling the dialog, so that the focus goes to the error
 * box.
 */
#include "widgets/modal/ModalLogin.h"
#include "platform/BrowserLauncher.h"

#include "widgets/controls/LogWindow.h"
#include "widgets/look/Icons.h"
#include "widgets/look/LookAndFeel.h"

namespace Quelm
{

namespace
{
    const juce::String userIcon = "inline:solid-user/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 448 512\">"
                                  "<circle cx=\"224\" cy=\"136\" r=\"112\"/>"
                                  "<path d=\"M32 480 Q32 296 224 296 Q416 296 416 480 Z\"/></svg>";

    const juce::String lockIcon = "inline:solid-lock/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 448 512\">"
                                  "<path d=\"M112 224 L112 152 Q112 40 224 40 Q336 40 336 152 L336 224\" fill=\"none\" "
                                  "stroke=\"#000\" stroke-width=\"56\"/><rect x=\"32\" y=\"224\" width=\"384\" height=\"256\" "
                                  "rx=\"40\"/></svg>";

    const juce::String eyeIcon = "inline:solid-eye/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 576 512\">"
                                 "<path d=\"M24 256 Q288 -32 552 256 Q288 544 24 256 Z\" fill=\"none\" stroke=\"#000\" "
                                 "stroke-width=\"48\" stroke-linejoin=\"round\"/><circle cx=\"288\" cy=\"256\" r=\"88\"/></svg>";

    const juce::String eyeSlashIcon = "inline:solid-eye-slash/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 640 512\">"
                                      "<path d=\"M56 256 Q320 -32 584 256 Q320 544 56 256 Z\" fill=\"none\" stroke=\"#000\" "
                                      "stroke-width=\"48\" stroke-linejoin=\"round\"/><circle cx=\"320\" cy=\"256\" r=\"88\"/>"
                                      "<path d=\"M64 32 L576 480\" fill=\"none\" stroke=\"#000\" stroke-width=\"48\" "
                                      "stroke-linecap=\"round\"/></svg>";

    const juce::Colour errorColour { 0xffff3525 };
    const juce::Colour linkColour { 0xff3366cc };

    // Text from a server names a page to open: only encrypted web pages are.
    bool openHttpsLink (const juce::URL& url)
    {
        // The argument true keeps the query parameters, which toString() would otherwise drop from
        // the opened page's address.
        return platform::BrowserLauncher::open (url.toString (true));
    }

    // The longest address a mail path can carry.
    constexpr int maxEmailLength = 254;

    /** One or more characters, "@", one or more, a dot and two or more, none
        of them a line break: the form ".+?@.+?\..{2,}" asks for, checked in one
        pass, because std::regex recurses once per character and a pasted
        page would overflow the stack. */
    bool hasEmailForm (const juce::String& text)
    {
        // UTF-32 gives one array element per character, so the loop can index directly and the
        // length is measured once.
        const auto characters = text.toUTF32();
        const auto length = (int) characters.length();

        if (length > maxEmailLength)
            return false;

        // Both stay at -1 until found, so text with no "@" or no usable dot fails the final test.
        int at = -1, lastUsableDot = -1;

        for (int i = 0; i < length; ++i)
        {
            const auto c = characters[i];

            if (c == '\n' || c == '\r')
                return false;

            if (c == '@' && at < 0)
                at = i;
            else if (c == '.' && i <= length - 3)
                lastUsableDot = i;
        }

        return at >= 1 && lastUsableDot >= at + 2;
    }
} // namespace

//==============================================================================
ModalLogin::RevealButton::RevealButton() : onIcon (eyeIcon), offIcon (eyeSlashIcon) { }

void ModalLogin::RevealButton::paintButton (juce::Graphics& g, bool, bool)
{
    // A ToggleButton has already flipped its state when it repaints after a click. The inset is a
    // share of the shorter side, so the icon scales with the button: at 46 by 46 it is about 10.6
    // pixels when on and 9.2 when off.
    const bool on = getToggleState();
    const auto bounds = getLocalBounds().toFloat();
    const float m = juce::jmin (bounds.getWidth(), bounds.getHeight());
    g.setColour (juce::Colour (0xff94aac2));
    g.fillPath (getIconPath (on ? onIcon : offIcon, juce::RectanglePlacement (0), bounds.reduced ((on ? 0.23f : 0.2f) * m), 0.0f));
}

ModalLogin::SubmitButton::SubmitButton (const juce::String& caption) : juce::Button (caption) { }

void ModalLogin::SubmitButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // The drawing belongs to the kit's own LookAndFeel; under any other one the button paints
    // nothing, though it still takes clicks.
    if (auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        lf->drawModalButton (g, *this, highlighted, down, icon);
}

//==============================================================================
ModalLogin::ErrorBox::ErrorBox()
{
    // Lets focusDefaultComponent() put the focus on the box itself when there is an error to read.
    setWantsKeyboardFocus (true);
    openLink = openHttpsLink;
}

// Splits the text into plain runs and links, and records each link as a character range of the
// displayed text. "See [help](u) now" finds "[" at 4, "](" at 9 and ")" at 12, so it displays "See
// help now" with the link at 4 up to but not including 8 and "u" as its target. These ranges later
// serve as glyph indices.
void ModalLogin::ErrorBox::setErrorText (const juce::String& text, int wrapWidth)
{
    glyphs.clear();
    links.clear();
    displayed = {};
    int n = 0;
    bool stoppedEarly = true;

    while (n < text.length())
    {
        const int e = text.indexOf (n, "[");
        const int h = text.indexOf (n, "http");

        // A bracket is tried first only if it comes before the next "http", so an address inside
        // the round brackets is not taken as a bare one.
        if (e >= 0 && ! (h >= 0 && h < e))
        {
            const int c = text.indexOf (e, "](");
            const int b = c >= 0 ? text.indexOf (c, ")") : -1;
            if (e < c && c < b)
            {
                displayed += text.substring (n, e);
                const auto label = text.substring (e + 1, c);
                links.add ({ displayed.length(), displayed.length() + label.length(), text.substring (c + 2, b) });
                displayed += label;
                n = b + 1;
                continue;
            }
        }

        // Reached with no address left, or with a bracket in front that forms no link. Scanning
        // ends here and the remainder is appended as plain text after the loop.
        if (h < 0 || (e >= 0 && h >= e))
            break;

        displayed += text.substring (n, h);
        int end = h;
        // A bare address runs to the next whitespace or the end of the text, and serves as both
        // label and target.
        while (end < text.length() && ! juce::CharacterFunctions::isWhitespace (text[end]))
            ++end;
        const auto address = text.substring (h, end);
        links.add ({ displayed.length(), displayed.length() + address.length(), address });
        displayed += address;
        n = end;
        stoppedEarly = n < text.length();
    }

    if (stoppedEarly && n < text.length())
        displayed += text.substring (n);

    // The glyphs are what paint() draws; the label's own text is only kept in step, without
    // telling its listeners.
    setText (displayed, juce::dontSendNotification);

    if (displayed.isNotEmpty())
    {
        const juce::Font textFont (20.0f);
        // The 16 pixels are two side margins of 8: a wrap width of 400 leaves lines of 384. The y
        // value is a baseline, so one ascent puts the top of the first line at the top of the box.
        glyphs.addJustifiedText (textFont, displayed, 8.0f, textFont.getAscent(), (float) (wrapWidth - 16), juce::Justification::horizontallyJustified);
    }
}

float ModalLogin::ErrorBox::getTextBottom()
{
    // A count of -1 measures all glyphs and true includes whitespace. With no glyphs the height is
    // zero.
    return glyphs.getNumGlyphs() > 0 ? glyphs.getBoundingBox (0, -1, true).getBottom() : 0.0f;
}

// Tests glyph by glyph, so a link wrapped over two lines does not react in the gap around it. Each
// glyph is grown by 2 pixels to ease aiming, and the jmin keeps the index valid when there are
// fewer glyphs than characters.
int ModalLogin::ErrorBox::linkAt (juce::Point<float> position)
{
    for (int i = 0; i < links.size(); ++i)
        for (int g = links[i].firstGlyph; g < juce::jmin (links[i].endGlyph, glyphs.getNumGlyphs()); ++g)
        {
            if (glyphs.getGlyph (g).getBounds().expanded (2.0f).contains (position))
                return i;
        }
    return -1;
}

void ModalLogin::ErrorBox::paint (juce::Graphics& g)
{
    if (displayed.isEmpty())
        return;

    g.setColour (errorColour);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);
    g.setColour (errorColour.interpolatedWith (juce::Colours::black, 0.93f));
    glyphs.draw (g);

    // Link glyphs are painted a second time over the first pass, so this has to follow
    // glyphs.draw().
    g.setColour (linkColour);
    for (auto& link : links)
        for (int i = link.firstGlyph; i < juce::jmin (link.endGlyph, glyphs.getNumGlyphs()); ++i)
            glyphs.getGlyph (i).draw (g);
}

void ModalLogin::ErrorBox::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (linkAt (e.position) >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void ModalLogin::ErrorBox::mouseDown (const juce::MouseEvent& e)
{
    // openLink is a public, replaceable function; calling an empty one would throw, hence the
    // test.
    if (const int link = linkAt (e.position); link >= 0 && openLink)
        openLink (juce::URL (links[link].url));
}

//==============================================================================
ModalLogin::ModalLogin (int w) : width (w), fieldWidth (w - 160), emailEditor (userIcon), passwordEditor (lockIcon)
{
    setTitle ("Login Dialog");
    setDescription ("Login Dialog");

    for (auto* field : { &emailEditor, &passwordEditor })
    {
        auto& editor = field->editor;
        editor.setSelectAllWhenFocused (false);
        // Lets Return and Escape travel on from the field to its parents, which is how Return
        // reaches keyPressed() below.
        editor.setEscapeAndReturnKeysConsumed (false);
        editor.focusOnDoubleClick = false;
        editor.focusByClickOnly = false;
        editor.setWantsKeyboardFocus (true);
        // Return and Escape leave the focus in the field: the form may stay open.
        editor.focusTarget = &editor;
        field->setCornerRadius (-5.0f);
    }
    // The same limit as in hasEmailForm(), so typing cannot produce an address that is refused for
    // its length.
    emailEditor.editor.setInputRestrictions (maxEmailLength);
    emailEditor.editor.setName ("Email");
    emailEditor.editor.setTitle ("email");
    passwordEditor.editor.setName ("Password");
    passwordEditor.editor.setTitle ("password");
    passwordEditor.editor.setPasswordCharacter ((juce::juce_wchar) 0x2022);

    // Clicking the button must not pull the keyboard focus out of the password field. It becomes
    // the field's second child, the place IconTextEditor reserves for a control at its right end.
    revealButton.setWantsKeyboardFocus (false);
    passwordEditor.addAndMakeVisible (revealButton);
    revealButton.onClick = [this]
    {
        revealToggled();
    };

    submitButton.setWantsKeyboardFocus (true);
    submitButton.addListener (this);
    submitButton.icon = KitIcons::loginKey;
    submitButton.setSize (0, 29);
    buttons.add (&submitButton);

    saveLogButton.onClick = [this]
    {
        saveLogToDesktop();
    };

    addAndMakeVisible (emailEditor);
    addAndMakeVisible (passwordEditor);
    addChildComponent (errorBox);
    addChildComponent (saveLogButton);
    addAndMakeVisible (submitButton);
    // Added last so that it lies above the other children. It spans 100 to 480, the bottom of the
    // dialog when no error is shown.
    addChildComponent (cover);
    cover.setBounds (0, 100, width, 380);

    setSize (width, 480);
}

ModalLogin::~ModalLogin() { submitButton.removeListener (this); }

void ModalLogin::show (juce::Component& over)
{
    Modal::show (over);
    // The password is emptied at each showing while the address stays, so a returning user lands
    // in the password field. The argument false suppresses the change message.
    passwordEditor.editor.setText ({}, false);

    if (! isShowing())
        return;

    if (emailEditor.editor.isEmpty())
        emailEditor.editor.grabKeyboardFocus();
    else
        passwordEditor.editor.grabKeyboardFocus();
}

void ModalLogin::focusDefaultComponent()
{
    // JUCE expects a component to be on screen when it grabs the focus, so a hidden dialog leaves
    // it alone.
    if (! isShowing())
        return;

    if (errorBox.getDisplayedText().isNotEmpty())
        errorBox.grabKeyboardFocus();
    else if (emailEditor.editor.isEmpty())
        emailEditor.editor.grabKeyboardFocus();
    else
        passwordEditor.editor.grabKeyboardFocus();
}

// Also called directly by keyPressed(), so both routes pass the same checks. A failed check leaves
// the dialog enabled for another try.
void ModalLogin::buttonClicked (juce::Button*)
{
    if (! hasEmailForm (emailEditor.editor.getText()))
    {
        setErrorMessage ("You must enter a valid email address");
        return;
    }

    // Seven characters are refused and eight accepted; spaces count, as nothing is trimmed.
    if (passwordEditor.editor.getText().length() < 8)
    {
        setErrorMessage ("You must enter a valid password");
        return;
    }

    // Disabling comes before onSubmit: an owner that fails at once may enable the dialog inside
    // the callback, and disabling afterwards would lock it again. Clearing the error returns the
    // height to 480, which the cover fits.
    setEnabled (false);
    setErrorMessage ({});
    if (onSubmit)
        onSubmit();
}

void ModalLogin::setErrorMessage (const juce::String& text)
{
    errorBox.setErrorText (text, fieldWidth);

    int newHeight = 480;
    if (text.isNotEmpty())
    {
        // A text bottom of 46 gives h = 50: the box covers 390 to 440 and the dialog becomes 560
        // high, leaving 120 below the box.
        const int h = (int) juce::jmax (0.0f, errorBox.getTextBottom()) + 4;
        errorBox.setBounds (80, 390, fieldWidth, h);
        errorBox.setVisible (true);
        saveLogButton.setVisible (true);
        newHeight = h + 510;
    }
    else
    {
        errorBox.setBounds ({});
        errorBox.setVisible (false);
        saveLogButton.setBounds ({});
        saveLogButton.setVisible (false);
    }

    // Comes after the visibility changes because resized() asks whether the save button is
    // visible. An error makes the height at least 514, so going from none to one always changes
    // the size and triggers that layout.
    centreWithSize (width, newHeight);
}

void ModalLogin::paint (juce::Graphics& g) { Modal::paint (g); }

void ModalLogin::resized()
{
    Modal::resized();
    emailEditor.setBounds (80, 200, fieldWidth, 50);
    passwordEditor.setBounds (80, 300, fieldWidth, 50);
    // Shares the submit button's row, so its position is read after Modal::resized() has run.
    if (saveLogButton.isVisible())
        saveLogButton.setBounds (80, submitButton.getY(), 150, submitButton.getHeight());
}

bool ModalLogin::keyPressed (const juce::KeyPress& key)
{
    // Return submits only while the button can; otherwise it goes on, like any other key.
    if (key.getKeyCode() == juce::KeyPress::returnKey && submitButton.isEnabled() && isEnabled())
    {
        buttonClicked (&submitButton);
        return true;
    }
    return false;
}

void ModalLogin::enablementChanged()
{
    // isEnabled() is also false while a parent is disabled, so the cover follows the parents'
    // state too. The text is copied at each change; a new busyText must be set before disabling.
    const bool disabled = ! isEnabled();
    cover.setVisible (disabled);
    cover.text = busyText;
    cover.cornerSize = getCornerSize();

    if (disabled)
    {
        cover.startTimerHz (60);
    }
    else
    {
        // The cover's timer runs only while the dialog is disabled. Focus is restored here because
        // the controls can take it again.
        cover.stopTimer();
        if (isShowing())
            focusDefaultComponent();
    }
}

// The text is saved, cleared and put back around the change of password character, where 0 means
// plain display. Both setText() calls send no change message, so listeners do not see the field as
// briefly empty.
void ModalLogin::revealToggled()
{
    auto& editor = passwordEditor.editor;
    const auto selection = editor.getHighlightedRegion();
    const auto text = editor.getText();
    editor.setText ({}, false);
    editor.setPasswordCharacter (revealButton.getToggleState() ? 0 : (juce::juce_wchar) 0x2022);
    editor.setText (text, false);
    editor.setHighlightedRegion (selection);
    editor.moveCaretToEnd();
    editor.grabKeyboardFocus();
}

// Does nothing when getLogWindow() returns null.
void ModalLogin::saveLogToDesktop()
{
    // The log window's own save: a numbered new file, never one the user has.
    if (auto* window = getLogWindow (*this))
        window->saveToDesktop();
}

} // namespace Quelm
