/*
 * Opens dialogs over a parent, drives them with real clicks and key presses, and checks focus,
 * stacking, painting, layout and the result passed back. Showing a dialog puts it in a wrapper
 * that covers the parent; a button, Return, hide() or the parent's deletion closes it again. The
 * open modals are kept in one static list, oldest first, so what a test leaves open can reach
 * beyond that test. Dialogs used with a window are declared after it and so are destroyed before
 * it. The last test covers the text editor, whose rules for taking the focus differ from those of
 * a plain one.
 */
#include "tests/widgets/WidgetTestSupport.h"
#include "widgets/modal/ModalDialog.h"
#include "widgets/text/TextEditorEx.h"

using namespace widget_testing;

namespace
{

// A window with a plain text field, which shows where the keyboard focus is before, during and
// after a modal.
struct ModalWindow : public DesktopWindow
{
    ModalWindow() : DesktopWindow (1200, 800)
    {
        addAndMakeVisible (field);
        field.setBounds (20, 20, 200, 30);
        field.setWantsKeyboardFocus (true);
    }
    // The body runs before the member field is destroyed, so the window has no children left by
    // then.
    ~ModalWindow() override { removeAllChildren(); }

    juce::TextEditor field;
};

TEST (Modal, CoversTheParentStacksAndGivesTheFocusBack)
{
    ModalWindow window;
    window.field.grabKeyboardFocus();
    ASSERT_TRUE (window.field.hasKeyboardFocus (false));

    Quelm::ModalDialog first ("First", "one", { "OK" });
    Quelm::ModalDialog second ("Second", "two", { "OK" });
    first.show (window);
    EXPECT_TRUE (first.isOpen());
    EXPECT_EQ (first.getWrapper().getBounds(), window.getLocalBounds());
    EXPECT_EQ (first.getBounds().getCentre(), window.getLocalBounds().getCentre());
    // The argument true also accepts the focus on a child of the dialog, such as a button.
    EXPECT_TRUE (first.hasKeyboardFocus (true));

    // Keys stop at the modal; the field underneath never sees them.
    window.press (juce::KeyPress ('x'));
    EXPECT_TRUE (window.field.isEmpty());

    second.show (window);
    // The list is in the order of showing, with the topmost modal last.
    EXPECT_EQ (Quelm::Modal::getOpenModals(), juce::Array<Quelm::Modal*> ({ &first, &second }));
    second.hide();
    // The first dialog is still open, so closing the second must not hand the focus to the field
    // underneath. Closing the last one does.
    EXPECT_FALSE (window.field.hasKeyboardFocus (false));
    first.hide();
    EXPECT_TRUE (window.field.hasKeyboardFocus (false));
    EXPECT_FALSE (Quelm::Modal::isAnyModalOpen());
    EXPECT_EQ (first.getWrapper().getParentComponent(), nullptr);
}

TEST (Modal, ParentsDeletedBeforeOrAfterTheModal)
{
    // Shown again over another parent: the first parent keeps nothing that
    // points at the modal, which is deleted before it.
    {
        // Declared before the modal, so both parents are still alive when it is deleted.
        juce::Component first, second;
        first.setSize (400, 300);
        second.setSize (500, 400);
        auto modal = std::make_unique<Quelm::ModalDialog> ("Moved", "text", juce::StringArray { "OK" });
        modal->show (first);
        modal->show (second);
        EXPECT_EQ (modal->getWrapper().getParentComponent(), &second);
        modal.reset();
        // Resizing the first parent would call whatever listener the modal had left on it, and the
        // modal is gone by now.
        first.setSize (410, 310);
    }

    // The parent deleted while the modal is shown: the modal is closed and
    // reaches for the parent no more, neither on hiding nor when deleted.
    for (bool hideAfterwards : { false, true })
    {
        auto parent = std::make_unique<juce::Component>();
        parent->setSize (400, 300);
        auto modal = std::make_unique<Quelm::ModalDialog> ("Orphan", "text", juce::StringArray { "OK" });
        modal->show (*parent);
        // Deletes the parent while the modal is still showing over it; the modal has to notice
        // this by itself, as hide() has not been called.
        parent.reset();

        EXPECT_FALSE (modal->isOpen());
        EXPECT_FALSE (Quelm::Modal::isAnyModalOpen());
        EXPECT_EQ (modal->getWrapper().getParentComponent(), nullptr);
        // Hiding after the parent is gone must do no harm, and neither must deletion without
        // hiding, so both orders are run.
        if (hideAfterwards)
            modal->hide();
        modal.reset();
    }
}

TEST (Modal, BackdropIsBlurredVeiledOrOpaque)
{
    ModalWindow window;
    // White stays white when blurred, so the pixel far from the panel depends on the veil alone:
    // halfway from 255 towards 48, 48, 56 is about 151, 151, 155.
    window.backgroundColour = juce::Colours::white;
    window.repaint();
    Quelm::ModalDialog dialog ("Title", "message", { "OK" });
    dialog.show (window);
    window.pump();

    // White under the half-transparent veil, far from the panel and its shadow.
    EXPECT_TRUE (closeTo (pixelAt (window, 5, 790), juce::Colours::white.overlaidWith (juce::Colour (48, 48, 56).withAlpha (0.5f)), 4));

    dialog.hide();
    // With a backdrop colour set, the next show takes no snapshot of the parent and paints that
    // colour as it is, hence the exact comparison below.
    dialog.setColour (Quelm::Modal::backdropColourId, juce::Colours::darkred);
    dialog.show (window);
    EXPECT_FALSE (dialog.getWrapper().snapshot.isValid());
    EXPECT_EQ (pixelAt (window, 5, 790), juce::Colours::darkred);

    // A resize re-covers the whole parent and keeps the panel centred.
    window.setSize (1000, 700);
    EXPECT_EQ (dialog.getWrapper().getBounds(), window.getLocalBounds());
    EXPECT_EQ (dialog.getBounds().getCentre(), juce::Point<int> (500, 350));
}

TEST (Modal, ThePanelsShadowIsBlurredOnceForEachSize)
{
    ModalWindow window;
    Quelm::ModalDialog dialog ("Title", "message", { "OK" });
    dialog.show (window);
    window.pump();

    auto& wrapper = dialog.getWrapper();
    // This copy shares the shadow's pixels and keeps them alive for the whole test. A shadow made
    // later therefore cannot land at the same address, which makes comparing the pixel data
    // pointers below reliable.
    const auto first = wrapper.getPanelShadow();
    ASSERT_TRUE (first.isValid());
    // The shadow image reaches two radii beyond the panel on each side, so it is four radii wider
    // and higher than the dialog. Its own origin is 0, 0.
    EXPECT_EQ (first.getBounds(), dialog.getLocalBounds().expanded (2 * wrapper.shadowRadius).withZeroOrigin());

    // Repaints, as a spinner's or a progress bar's, draw the shadow that was made.
    for (int i = 0; i < 3; ++i)
    {
        dialog.repaint();
        window.pump();
    }
    EXPECT_EQ (wrapper.getPanelShadow().getPixelData(), first.getPixelData());

    // A new size, or a new shape of shadow, makes it again.
    dialog.setSize (dialog.getWidth() + 40, dialog.getHeight());
    window.pump();
    const auto wider = wrapper.getPanelShadow();
    EXPECT_NE (wider.getPixelData(), first.getPixelData());
    EXPECT_EQ (wider.getWidth(), dialog.getWidth() + 4 * wrapper.shadowRadius);

    dialog.setPanelShadow ({ 0, 4 }, 12, juce::Colours::black);
    // No pump comes before this check: the new radius must count as soon as the shadow is asked
    // for. The image is now 48 wider than the dialog.
    EXPECT_EQ (wrapper.getPanelShadow().getWidth(), dialog.getWidth() + 4 * 12);
    dialog.hide();
}

TEST (ModalDialog, ContentButtonsAndResult)
{
    ModalWindow window;
    Quelm::ModalDialog dialog;
    // Title, message and button texts are trimmed, and the fifth button text is dropped: a dialog
    // takes four.
    dialog.setContent ("  Title ", " Message ", juce::StringArray::fromTokens (" Continue | Exit | Third |Fourth|Fifth", "|", {}), nullptr);
    EXPECT_EQ (dialog.getTitle(), "Title");
    EXPECT_EQ (dialog.getMessage(), "Message");
    EXPECT_EQ (dialog.getButtonTexts(), juce::StringArray ({ "Continue", "Exit", "Third", "Fourth" }));

    dialog.setContent ("Quit", "Really?", { "Cancel", "Keep", "Exit" }, nullptr);
    juce::Component wide;
    // Wider than the 520 of the button row checked below.
    wide.setSize (700, 10);
    dialog.addCustomComponent (&wide, true);
    // Starts at -1 so that a result of 0, the first button, differs from no result at all.
    int chosen = -1;
    dialog.show (window, [&] (int index)
        {
            chosen = index;
        });
    ASSERT_EQ (dialog.buttons.size(), 3);

    // Three buttons in a row 520 wide, centred; the last is the default.
    auto& b0 = dialog.getButton (0);
    auto& b2 = dialog.getButton (2);
    // Three widths of 166 make 498, which leaves 22 of the 520 for the two gaps, 11 each.
    EXPECT_EQ (b0.getWidth(), 166);
    EXPECT_EQ (b2.getRight() - b0.getX(), 520);
    EXPECT_EQ (b0.getX(), (dialog.getWidth() - 520) / 2);
    EXPECT_FALSE ((bool) b0.getProperties()["defaultButton"]);
    EXPECT_TRUE ((bool) b2.getProperties()["defaultButton"]);

    // The default button is drawn in its own colour.
    EXPECT_TRUE (closeTo (pixelAt (b2, 20, 3), juce::Colour (0xfffc8152), 2));

    // A click both reports the button's index and closes the dialog. The next show reuses the same
    // content with a new result function.
    window.click (b0);
    EXPECT_EQ (chosen, 0);
    EXPECT_FALSE (dialog.isOpen());

    // Return clicks the last button.
    dialog.show (window, [&] (int index)
        {
            chosen = index;
        });
    EXPECT_TRUE (window.press (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (chosen, 2);

    // The component is declared after the dialog and so is destroyed first; it has to be taken out
    // while both exist.
    dialog.removeCustomComponent (&wide);

    // No buttons: Return is not the dialog's.
    dialog.setContent ("Wait", "Working", {}, nullptr);
    dialog.show (window);
    // Called directly because the return value matters here: false leaves the key to others.
    EXPECT_FALSE (dialog.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    dialog.hide();
}

TEST (ModalDialog, AResultFunctionMayShowTheNextQuestion)
{
    ModalWindow window;
    Quelm::ModalDialog dialog;
    juce::Array<int> answers;

    dialog.setContent ("First", "one", { "No", "Yes" }, nullptr);
    // The function refills and shows the very dialog whose button called it. The closing that led
    // to the call must not also close the second question, nor may the first function be called
    // for the second answer.
    dialog.show (window, [&] (int first)
        {
            answers.add (first);
            dialog.setContent ("Second", "two", { "A", "B" }, nullptr);
            dialog.show (window, [&] (int second)
                {
                    answers.add (second);
                });
        });

    // Different buttons are clicked in the two rounds, 1 and then 0, so the answers show both
    // which function ran and in what order.
    window.click (dialog.getButton (1));
    ASSERT_TRUE (dialog.isOpen());
    EXPECT_EQ (dialog.getTitle(), "Second");
    window.click (dialog.getButton (0));
    EXPECT_EQ (answers, juce::Array<int> ({ 1, 0 }));
    EXPECT_FALSE (dialog.isOpen());
}

TEST (ModalDialog, EmphasisAndExtraComponents)
{
    ModalWindow window;
    Quelm::ModalDialog dialog;
    // One word is emphasised by asterisks, and the quoted part holds an asterisk that must survive
    // as text.
    dialog.setContent ("Install", "Install *Pelorin* now? \"a*b\"", { "OK" }, nullptr);
    auto* editor = dialog.addTextEditor ("name", "typed");
    auto* box = dialog.addComboBox ("choice", { "one", "two" }, 200, 30);
    dialog.show (window);

    const auto& layout = dialog.messageLayout;
    // Collects the distinct colours of all text runs: the plain text has one, the emphasised word
    // the other.
    juce::Array<juce::Colour> colours;
    for (auto& line : layout)
        for (auto* run : line.runs)
            colours.addIfNotAlreadyThere (run->colour);
    EXPECT_EQ (colours.size(), 2);
    EXPECT_TRUE (colours.contains (juce::Colour (0xff1ab188)));

    // The expected count is 7 + 7 + 4 + 5 = 23 glyphs: the two marks around the emphasised word
    // and the spaces between words are not counted, while the quotes and the asterisk inside them
    // are.
    int glyphs = 0;
    for (auto& line : layout)
        for (auto* run : line.runs)
            glyphs += run->glyphs.size();
    // Asterisks vanish except the quoted one; spaces make no glyphs.
    EXPECT_EQ (glyphs, juce::String ("InstallPelorinnow?\"a*b\"").length());

    // Showing the dialog moves the focus to the text editor, not to the button or the combo box.
    EXPECT_TRUE (editor->hasKeyboardFocus (false));
    EXPECT_EQ (dialog.findTextEditor ("name"), editor);
    EXPECT_EQ (dialog.findComboBox ("choice"), box);
    EXPECT_EQ (box->getText(), "one");
    // Lookups go by kind as well as by name: "name" belongs to the editor, so no progress bar is
    // found.
    EXPECT_EQ (dialog.findProgressBar ("name"), nullptr);
    EXPECT_GT (box->getY(), editor->getBottom() - 1);

    dialog.removeCustomComponent (editor);
    EXPECT_EQ (dialog.findTextEditor ("name"), nullptr);
    dialog.hide();
}

TEST (TextEditorEx, FontIndentsAndFocusByClick)
{
    DesktopWindow window (600, 300);
    auto* editor = new Quelm::TextEditorEx ("field");
    auto* other = new juce::TextEditor();
    window.addAndMakeVisible (editor);
    window.addAndMakeVisible (other);
    editor->setBounds (10, 10, 300, 32);
    other->setBounds (10, 100, 300, 32);
    editor->setText ("two words");

    EXPECT_FLOAT_EQ (editor->getFont().getHeight(), 24.0f);
    EXPECT_EQ (editor->getLeftIndent(), 6);
    EXPECT_EQ (editor->getTopIndent(), 4);

    // One click does not take the focus, a double click does.
    window.click (*editor);
    EXPECT_FALSE (editor->hasKeyboardFocus (false));
    // From here on a single click is enough; the same click as before now has the opposite result.
    editor->focusOnSingleClick();
    window.click (*editor);
    EXPECT_TRUE (editor->hasKeyboardFocus (false));

    // A press outside gives the focus away, and so does Return.
    window.click (*other);
    EXPECT_FALSE (editor->hasKeyboardFocus (false));
    // Takes the focus whatever the click rule is.
    editor->grabFocusAndSelectAll();
    EXPECT_TRUE (editor->hasKeyboardFocus (false));
    window.press (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_FALSE (editor->hasKeyboardFocus (false));

    // The owner sees keys first.
    editor->grabFocusAndSelectAll();
    // Returning true uses the key up. All the text is selected at this point, so a 'q' that got
    // through to the editor would replace "two words" entirely.
    editor->onKeyPressed = [] (const juce::KeyPress& key)
    {
        return key.getTextCharacter() == 'q';
    };
    window.press (juce::KeyPress ('q', {}, 'q'));
    EXPECT_EQ (editor->getText(), "two words");
}

} // namespace
