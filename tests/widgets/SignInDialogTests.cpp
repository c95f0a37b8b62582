/*
 * Drives a sign-in form in a test window by clicks and key presses, then reads its error box,
 * cover, buttons and focus. SignInWindow shows the form as it is built and counts the submissions
 * that pass its checks, so a test can tell an accepted form from a refused one. An accepted form
 * disables itself, so tests that submit repeatedly enable it again before each case. The last test
 * leaves the form and checks the cover and the spinner for layout, arc angles and timer.
 */
#include "tests/widgets/WidgetTestSupport.h"
#include "widgets/controls/Cover.h"
#include "widgets/controls/Spinner.h"
#include "widgets/controls/SpinnerPhase.h"
#include "widgets/modal/ModalLogin.h"

#include "platform/Locations.h"
#include "support/Logging.h"
#include "widgets/controls/LogWindow.h"

using namespace widget_testing;

namespace
{

struct SignInWindow : public DesktopWindow
{
    SignInWindow() : DesktopWindow (1400, 900)
    {
        login.onSubmit = [this]
        {
            ++submits;
        };
        login.show (*this);
    }
    // Hides the form while it and the window both still exist; the members go only after this
    // body.
    ~SignInWindow() override { login.hide(); }

    // Writes straight into the editors. In JUCE setText does not pass through an editor's input
    // filter, as typing and pasting do, so text of any length reaches the check made on
    // submitting.
    void enter (const juce::String& email, const juce::String& password)
    {
        login.emailEditor.editor.setText (email);
        login.passwordEditor.editor.setText (password);
    }

    Quelm::ModalLogin login { 1013 };
    int submits = 0;
};

TEST (ModalLogin, ChecksTheAddressThenThePassword)
{
    SignInWindow window;
    EXPECT_TRUE (window.login.emailEditor.editor.hasKeyboardFocus (false));

    struct Case
    {
        const char* email;
        const char* password;
        const char* error;
    };
    // Eight characters pass as a password and seven do not; two characters after the dot pass and
    // one does not. Spaces around the address are accepted. The last row has both fields wrong and
    // expects the address error, which shows the order of the checks.
    const Case cases[] = {
        { "a@b.cd", "12345678", "" },
        { " a@b.cd ", "12345678", "" },
        { "a@b.c", "12345678", "You must enter a valid email address" },
        { "a@.cd", "12345678", "You must enter a valid email address" },
        { "@b.cd", "12345678", "You must enter a valid email address" },
        { "a@b.cd", "1234567", "You must enter a valid password" },
        { "nothing", "short", "You must enter a valid email address" },
    };

    for (auto& c : cases)
    {
        // The row before may have been accepted and left the form disabled, in which case the
        // click would do nothing.
        window.login.setEnabled (true);
        window.enter (c.email, c.password);
        const int before = window.submits;
        window.click (window.login.submitButton);
        EXPECT_EQ (window.login.errorBox.getDisplayedText(), juce::String (c.error)) << c.email << " " << c.password;
        EXPECT_EQ (window.submits - before, juce::String (c.error).isEmpty() ? 1 : 0) << c.email;
        EXPECT_EQ (window.login.isEnabled(), juce::String (c.error).isNotEmpty()) << c.email;
    }
}

TEST (ModalLogin, AddressesOfAnyLengthAreCheckedWithoutRecursion)
{
    SignInWindow window;
    auto& editor = window.login.emailEditor.editor;

    // A paste keeps no more than the longest address a mail path carries.
    editor.insertTextAtCaret (juce::String::repeatedString ("a", 100000) + "@b.cd");
    EXPECT_EQ (editor.getTotalNumChars(), 254);

    // Builds the part before the @. The rest adds five characters, so 249 gives 254, the longest
    // accepted, and 250 gives 255.
    const auto local = [] (int n)
    {
        return juce::String::repeatedString ("a", n);
    };
    struct Case
    {
        juce::String email;
        bool valid;
    };
    // The check is loose about a second @ and about further dots, but wants a dot after the @,
    // which "a.b@cd" lacks. The last row has six characters in ten bytes and shows that letters
    // outside ASCII pass.
    const Case cases[] = {
        { local (249) + "@b.cd", true }, // 254 characters
        { local (250) + "@b.cd", false },
        { local (100000) + "@b.cd", false },
        { "a@@b.cd", true },
        { "a@b.c.d", true },
        { "a.b@cd", false },
        { juce::String::fromUTF8 ("\xc3\xa9@\xc3\xa9.\xc3\xa9\xc3\xa9"), true },
    };

    for (auto& c : cases)
    {
        window.login.setEnabled (true);
        // Here valid rows follow refused ones, so the old message goes first and the box checked
        // below speaks for this row alone.
        window.login.setErrorMessage ({});
        window.enter (c.email, "12345678");
        const int before = window.submits;
        window.click (window.login.submitButton);
        EXPECT_EQ (window.submits - before, c.valid ? 1 : 0) << c.email.substring (0, 20) << " " << c.email.length();
        EXPECT_EQ (window.login.errorBox.getDisplayedText().isEmpty(), c.valid) << c.email.length();
    }
}

TEST (ModalLogin, ReturnAndEscapeLeaveTheFocusInTheForm)
{
    SignInWindow window;
    auto& email = window.login.emailEditor.editor;
    ASSERT_TRUE (email.hasKeyboardFocus (false));

    // Escape, and Return on a form that stays open with an error: typing goes on in the field.
    window.press (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (email.hasKeyboardFocus (false));

    window.press (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (window.login.errorBox.getDisplayedText(), "You must enter a valid email address");
    EXPECT_EQ (window.submits, 0);
    EXPECT_TRUE (email.hasKeyboardFocus (false));
    window.press (juce::KeyPress ('x', {}, 'x'));
    EXPECT_EQ (email.getText(), "x");

    // While the button cannot be pressed, Return goes on to the window like any other key.
    struct ReturnListener : juce::KeyListener
    {
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override
        {
            returns += key.getKeyCode() == juce::KeyPress::returnKey ? 1 : 0;
            return true;
        }
        int returns = 0;
    } listener;
    window.addKeyListener (&listener);
    window.login.submitButton.setEnabled (false);
    email.grabKeyboardFocus();
    window.press (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (listener.returns, 1);
    // The listener is a local declared after the window and is destroyed first, so it must be
    // unregistered here.
    window.removeKeyListener (&listener);
}

TEST (ModalLogin, SavedSupportInformationNeverReplacesAFile)
{
    testing_support::ScopedTestRoot root;
    {
        SignInWindow window;
        window.login.setErrorMessage ("Wrong password");
        window.pump();

        auto* logWindow = Quelm::getLogWindow (window.login);
        ASSERT_NE (logWindow, nullptr);
        // Works out the name the form will want to save under: a log window called "X logging
        // window" gives "X Support Info". The file made here takes that name first.
        const auto name = logWindow->getName().replace ("logging window", "Support Info");
        const auto desktop = platform::Locations::userDesktop();
        ASSERT_TRUE (desktop.createDirectory());
        const auto existing = desktop.getChildFile (name + ".txt");
        ASSERT_TRUE (existing.replaceWithText ("the user's own notes"));

        Quelm::Logging::logMessage ("sign-in support line", Quelm::LogLevel::info);
        window.click (window.login.saveLogButton);

        EXPECT_EQ (existing.loadFileAsString(), "the user's own notes");
        // The taken name gets " (2)" added. A missing file reads as an empty string, so a save
        // that did not happen fails here too.
        EXPECT_TRUE (desktop.getChildFile (name + " (2).txt").loadFileAsString().contains ("sign-in support line"));
    }
    Quelm::Logging::getInstance()->closeWindow();
}

TEST (ModalLogin, BusyCoverWhileSigningInAndReturnSubmits)
{
    SignInWindow window;
    window.enter ("user@example.com", "long enough");
    window.login.passwordEditor.editor.grabKeyboardFocus();
    window.press (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (window.submits, 1);
    EXPECT_FALSE (window.login.isEnabled());
    EXPECT_TRUE (window.login.cover.isVisible());
    EXPECT_TRUE (window.login.cover.isTimerRunning());
    EXPECT_EQ (window.login.cover.text, window.login.busyText);

    // The owner enables it again after a failure: cover gone, error focused.
    window.login.setErrorMessage ("Wrong password");
    // The message is set before this, so the error box is visible and can take the focus when the
    // form is enabled.
    window.login.setEnabled (true);
    EXPECT_FALSE (window.login.cover.isVisible());
    EXPECT_TRUE (window.login.errorBox.hasKeyboardFocus (false));

    // Showing again empties the password and focuses it when the address is known.
    window.login.hide();
    // The address survives hiding, so the focus goes to the password; on the first showing the
    // address was empty and had it.
    window.login.show (window);
    EXPECT_TRUE (window.login.passwordEditor.editor.isEmpty());
    EXPECT_TRUE (window.login.passwordEditor.editor.hasKeyboardFocus (false));
}

TEST (ModalLogin, ErrorTextLinksAndSize)
{
    SignInWindow window;
    juce::StringArray opened;
    // Takes the place of the form's own opener, so that no browser starts; true reports the link
    // as handled.
    window.login.errorBox.openLink = [&] (const juce::URL& url)
    {
        opened.add (url.toString (false));
        return true;
    };

    window.login.setErrorMessage ("Account locked, see [the help page](https://quelm.example/help) now");
    auto& box = window.login.errorBox;
    EXPECT_EQ (box.getDisplayedText(), "Account locked, see the help page now");
    ASSERT_EQ (box.getLinks().size(), 1);
    EXPECT_EQ (box.getLinks()[0].url, "https://quelm.example/help");
    // An empty message leaves the form 480 high, as checked at the end; an error adds its box and
    // 30 pixels more.
    EXPECT_EQ (window.login.getHeight(), box.getHeight() + 510);
    EXPECT_TRUE (window.login.saveLogButton.isVisible());
    EXPECT_EQ (window.login.saveLogButton.getY(), window.login.submitButton.getY());
    EXPECT_LT (window.login.saveLogButton.getRight(), window.login.submitButton.getX());

    // A click on the label opens the address.
    window.pump();
    const auto& link = box.getLinks()[0];
    // Lays the text out again to find where the label is drawn. The inset of 8 pixels on each
    // side, the font size and the baseline have to match the box's own painting, or the click
    // misses the link.
    juce::GlyphArrangement glyphs;
    const juce::Font font (20.0f);
    glyphs.addJustifiedText (font, box.getDisplayedText(), 8.0f, font.getAscent(), (float) (window.login.fieldWidth - 16), juce::Justification::horizontallyJustified);
    const auto target = glyphs.getGlyph (link.firstGlyph + 1).getBounds().getCentre().toInt();
    window.click (box, target);
    EXPECT_EQ (opened, juce::StringArray ({ "https://quelm.example/help" }));

    window.login.setErrorMessage ("See http://quelm.example/x, or call.");
    EXPECT_EQ (box.getLinks()[0].url, "http://quelm.example/x,");

    window.login.setErrorMessage ("Broken [label http://quelm.example/x");
    // An unclosed bracket makes the whole message plain text, even the address within it.
    EXPECT_TRUE (box.getLinks().isEmpty());
    EXPECT_EQ (box.getDisplayedText(), "Broken [label http://quelm.example/x");

    window.login.setErrorMessage ({});
    EXPECT_EQ (window.login.getHeight(), 480);
    EXPECT_FALSE (box.isVisible());
    EXPECT_FALSE (window.login.saveLogButton.isVisible());
}

TEST (ModalLogin, ServerLinksOpenOnlyWhenEncrypted)
{
    Quelm::ModalLogin login (1013);
    // The kit's own opener refuses anything but https before reaching the browser.
    EXPECT_FALSE (login.errorBox.openLink (juce::URL ("http://quelm.example/help")));
    EXPECT_FALSE (login.errorBox.openLink (juce::URL ("file:///etc/passwd")));
    EXPECT_FALSE (login.errorBox.openLink (juce::URL ("javascript:alert(1)")));
}

TEST (ModalLogin, RevealKeepsThePassword)
{
    SignInWindow window;
    window.enter ("user@example.com", "secret words");
    auto& editor = window.login.passwordEditor.editor;
    EXPECT_EQ (editor.getPasswordCharacter(), (juce::juce_wchar) 0x2022);

    window.click (window.login.revealButton);
    EXPECT_EQ (editor.getPasswordCharacter(), 0);
    window.click (window.login.revealButton);
    EXPECT_EQ (editor.getPasswordCharacter(), (juce::juce_wchar) 0x2022);
    EXPECT_EQ (editor.getText(), "secret words");
    // The caret is after the twelfth and last character, and the focus is back in the field
    // although the button was clicked.
    EXPECT_EQ (editor.getCaretPosition(), 12);
    EXPECT_TRUE (editor.hasKeyboardFocus (false));
}

TEST (CoverAndSpinner, LayoutPhaseAndTimer)
{
    Quelm::Cover cover;
    cover.setBounds (0, 0, 1013, 380);
    // Centred across: (1013 - 140) / 2 is 436.5, cut to 436. It is not centred down, which would
    // put it at 120.
    EXPECT_EQ (cover.spinner.getBounds(), juce::Rectangle<int> (436, 80, 140, 140));
    cover.setSize (200, 380);
    EXPECT_TRUE (cover.spinner.getBounds().isEmpty());

    // Each pair is the start and the end of the arc. Its length is 22.5 at phase 45 and 180 at 135
    // and 270. By 270 the start is 157.5 ahead of the phase, just what the length has gained (180
    // - 22.5).
    EXPECT_EQ (Quelm::SpinnerPhase::arcAngles (45), juce::Point<float> (45.0f, 67.5f));
    EXPECT_EQ (Quelm::SpinnerPhase::arcAngles (135), juce::Point<float> (135.0f, 315.0f));
    EXPECT_EQ (Quelm::SpinnerPhase::arcAngles (270), juce::Point<float> (427.5f, 607.5f));

    DesktopWindow window (300, 200);
    auto* spinner = new Quelm::Spinner();
    window.addAndMakeVisible (spinner);
    spinner->setBounds (10, 10, 100, 20);
    EXPECT_TRUE (spinner->isTimerRunning());
    spinner->setVisible (false);
    EXPECT_FALSE (spinner->isTimerRunning());
    spinner->setVisible (true);
    EXPECT_TRUE (spinner->isTimerRunning());

    // A wide spinner is a bar: its track runs along the middle only.
    EXPECT_GT (pixelAt (*spinner, 50, 10).getAlpha(), 0xc0);
    EXPECT_EQ (pixelAt (*spinner, 50, 1).getAlpha(), 0);
}

} // namespace
