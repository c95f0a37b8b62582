/*
 * Builds a dialog from a title, a message, a row of buttons and a stack of custom components on
 * top of the modal panel. setContent() and the add methods only collect the parts; show() runs
 * layout(), which adds them as children, measures them and sets the panel's size, and that size
 * change makes resized() place them. The message is wrapped to the parent's size, so the parent
 * must be known first and a resize repeats the layout. A click goes to buttonPressed() and then to
 * resultCallback, with the button's index.
 */
#include "widgets/modal/ModalDialog.h"

#include "widgets/controls/ProgressBarEx.h"
#include "widgets/look/LookAndFeel.h"
#include "widgets/text/TextEditorEx.h"

namespace Quelm
{

ModalDialog::DialogButton::DialogButton() : juce::Button ({}) { }

void ModalDialog::DialogButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        lf->drawModalButton (g, *this, highlighted, down, icon);
}

ModalDialog::ModalDialog()
{
    // Gives each button a handler from the start; layout() replaces those of the buttons in use
    // once a callback is set.
    for (int i = 0; i < maximumButtons; ++i)
        dialogButtons[i].onClick = [this, i]
        {
            if (auto callback = resultCallback) // a copy: the callback may replace itself
                callback (i);
        };
    // Modal::resized() reads the row height from the first button. The width is left to the grid.
    dialogButtons[0].setSize (0, buttonHeight);
}

ModalDialog::ModalDialog (const juce::String& t, const juce::String& m, const juce::StringArray& b) : ModalDialog()
{
    setContent (t, m, b, nullptr);
}

// Deletes the components the dialog owns, then lets go of the look-and-feel while the dialog is
// still whole.
ModalDialog::~ModalDialog()
{
    clearCustomComponents();
    setLookAndFeel (nullptr);
}

// Texts beyond maximumButtons are dropped. The new texts reach the buttons at the next layout().
void ModalDialog::setContent (const juce::String& t,
    const juce::String& m,
    const juce::StringArray& texts,
    std::function<void (int)> callback)
{
    title = t.trim();
    message = m.trim();
    buttonTexts.clear();
    for (auto& text : texts)
        if (buttonTexts.size() < maximumButtons)
            buttonTexts.add (text.trim());
    resultCallback = std::move (callback);
    // Title and message together form the name that a screen reader announces.
    setTitle (title + " " + message);
}

void ModalDialog::show (juce::Component& over, std::function<void (int)> resultFunction)
{
    jassert (resultFunction != nullptr);
    // Closes the dialog before reporting. Clearing resultCallback in here does not destroy the
    // running function, because the click handlers call a copy of it.
    resultCallback = [this, resultFunction] (int index)
    {
        hide();
        // Cleared before the call, so that a result function that shows the
        // dialog again with a new callback keeps it, and a click queued
        // behind this one calls nothing.
        resultCallback = nullptr;
        resultFunction (index);
    };
    show (over);
}

void ModalDialog::show (juce::Component& over)
{
    setName (title);
    setDescription (message);
    // Set ahead of Modal::show(), because layoutMessage() wraps the text to the parent's size.
    parent = &over;
    // The wrapper is not in the parent yet, so its look-and-feel would not be inherited; layout()
    // needs the fonts and colours now.
    setLookAndFeel (&over.getLookAndFeel());
    layout();
    Modal::show (over);

    // Modal::show() has focused the panel itself. The first enabled component that wants the focus
    // takes it over, so typing can start at once.
    for (auto& custom : customComponents)
        if (custom.component->getWantsKeyboardFocus() && custom.component->isEnabled())
        {
            custom.component->grabKeyboardFocus();
            break;
        }
}

// Drops the look-and-feel taken from the parent, so the closed dialog no longer refers to it.
void ModalDialog::hide()
{
    Modal::hide();
    setLookAndFeel (nullptr);
}

void ModalDialog::layout()
{
    // Runs before anything is measured, so changes it makes to the content still count.
    if (onBeforeLayout)
        onBeforeLayout();

    const int buttonArea = buttonTexts.isEmpty() ? 60 : buttonHeight + 60;

    // Starts from an empty panel, so that buttons of an earlier content do not stay behind. The
    // components themselves live on in customComponents and dialogButtons.
    buttons.clear();
    removeAllChildren();

    for (auto& custom : customComponents)
        addAndMakeVisible (custom.component);

    for (int i = 0; i < buttonTexts.size(); ++i)
    {
        auto& button = dialogButtons[i];
        button.setButtonText (buttonTexts[i]);
        button.setEnabled (true);
        addAndMakeVisible (button);
        // resultCallback is read only after buttonPressed() returns, so a change made there takes
        // effect.
        if (resultCallback)
            button.onClick = [this, i]
            {
                buttonPressed (i);
                if (auto callback = resultCallback)
                    callback (i);
            };
        buttons.add (&button);
    }

    setName (title);

    // Must come before the sizes below, which read messageLayout.
    if (message.isNotEmpty())
        layoutMessage();

    // The widest part decides the width, while heights add up. A title of 200 gives 250, an editor
    // of 368 raises it to 368, and side margins of 60 make the panel 488 wide.
    int w = (int) std::ceil (getLookAndFeel().getPopupMenuFont().withHeight (35.0f).getStringWidthFloat (title)) + 50;
    int h = buttonArea;
    for (auto& custom : customComponents)
    {
        w = juce::jmax (w, custom.component->getWidth());
        h += custom.component->getHeight();
    }
    if (message.isNotEmpty())
    {
        w = juce::jmax (w, (int) messageLayout.getWidth());
        h += (int) messageLayout.getHeight();
    }

    setSize (w + margins.getLeftAndRight(), h + margins.getTopAndBottom());
}

void ModalDialog::buttonPressed (int) { }

void ModalDialog::layoutMessage()
{
    const auto textColour = findColourOrDefault (textColourId, juce::Colours::whitesmoke);
    const auto emphasis = findColourOrDefault (highlightColourId, juce::Colour (0xff1ab188));
    const auto font = getLookAndFeel().getPopupMenuFont().withHeight (28.0f);

    // Text between asterisks is emphasised: "Delete *all* files" splits into three parts and the
    // odd index 1, "all", gets the highlight colour. A leading asterisk yields an empty part 0,
    // which keeps the count right. Asterisks inside double quotes do not split.
    juce::StringArray parts;
    parts.addTokens (message, "*", "\"");

    juce::AttributedString text;
    text.setJustification (juce::Justification::left);
    text.setWordWrap (juce::AttributedString::byWord);
    for (int i = 0; i < parts.size(); ++i)
        text.append (parts[i], font, i % 2 == 0 ? textColour : emphasis);

    const int parentWidth = parent != nullptr ? parent->getWidth() : 0;
    const int parentHeight = parent != nullptr ? parent->getHeight() : 0;
    // A parent 1000 wide with side margins of 60 leaves 1000 - 240 = 760. With no parent or a
    // small one the result is negative, so createLayout() gets at least 1.
    const float maxWidth = (float) (parentWidth - 2 * (margins.getLeft() + margins.getRight()));
    const float maxHeight = (float) (parentHeight - 4 * margins.getBottom() - 40 - buttonRowHeight());
    messageLayout.createLayout (text, juce::jmax (1.0f, maxWidth), juce::jmax (1.0f, maxHeight));
}

void ModalDialog::setButtonHeight (int height)
{
    buttonHeight = height;
    // Only the first button matters, as Modal::resized() takes the row height from it.
    dialogButtons[0].setSize (dialogButtons[0].getWidth(), height);
}

// The top gets 100 more than the bottom: 60, 60 gives 160 above and 60 elsewhere, the same as
// Modal's default margins.
void ModalDialog::setMargins (int horizontal, int vertical)
{
    margins = juce::BorderSize<int> (vertical + 100, horizontal, vertical, horizontal);
}

// The list holds plain pointers. An owned component is deleted by the dialog; one kept by the
// caller must be taken out before the caller deletes it.
void ModalDialog::addCustomComponent (juce::Component* component, bool callerKeepsOwnership)
{
    customComponents.add ({ component, ! callerKeepsOwnership });
    addAndMakeVisible (component);
}

// Detaches the component first and deletes it only if owned. An unknown pointer changes nothing.
void ModalDialog::removeCustomComponent (juce::Component* component)
{
    for (int i = customComponents.size(); --i >= 0;)
        if (customComponents[i].component == component)
        {
            removeChildComponent (component);
            if (customComponents[i].owned)
                delete component;
            customComponents.remove (i);
            return;
        }
}

// A deleted component leaves its parent by itself. One kept by the caller is merely forgotten here
// and stays a child until the next layout().
void ModalDialog::clearCustomComponents()
{
    for (int i = customComponents.size(); --i >= 0;)
        if (customComponents[i].owned)
            delete customComponents[i].component;
    customComponents.clear();
}

juce::ComboBox* ModalDialog::addComboBox (const juce::String& name, const juce::StringArray& items, int width, int height)
{
    auto* box = new juce::ComboBox (name);
    // Ids start at 1 because JUCE reserves 0 for no selection.
    box->addItemList (items, 1);
    box->setSelectedItemIndex (0, juce::dontSendNotification);
    box->setSize (width, height);
    addCustomComponent (box, false);
    return box;
}

TextEditorEx* ModalDialog::addTextEditor (const juce::String& name, const juce::String& text)
{
    auto* editor = new TextEditorEx (name);
    editor->setText (text, false);
    // layout() and resized() read the size but never set it, so each component needs one before it
    // is added.
    editor->setSize (368, 32);
    editor->focusOnDoubleClick = false;
    editor->focusByClickOnly = false;
    // Lets show() choose this editor for the initial focus.
    editor->setWantsKeyboardFocus (true);
    addCustomComponent (editor, false);
    return editor;
}

ProgressBarEx* ModalDialog::addProgressBar (const juce::String& name)
{
    auto* bar = new ProgressBarEx();
    bar->setName (name);
    bar->setSize (268, 32);
    addCustomComponent (bar, false);
    return bar;
}

// An empty component that takes up height between its neighbours; its width counts towards the
// panel's minimum like any other.
juce::Component* ModalDialog::addSpacer (int height)
{
    auto* spacer = new juce::Component();
    spacer->setSize (268, height);
    addCustomComponent (spacer, false);
    return spacer;
}

// Gives the first component with both the right type and the name, or null. The dialog's ownership
// is unaffected.
juce::ComboBox* ModalDialog::findComboBox (const juce::String& name) const
{
    for (auto& custom : customComponents)
        if (auto* box = dynamic_cast<juce::ComboBox*> (custom.component); box != nullptr && box->getName() == name)
            return box;
    return nullptr;
}

juce::TextEditor* ModalDialog::findTextEditor (const juce::String& name) const
{
    for (auto& custom : customComponents)
        if (auto* editor = dynamic_cast<juce::TextEditor*> (custom.component); editor != nullptr && editor->getName() == name)
            return editor;
    return nullptr;
}

ProgressBarEx* ModalDialog::findProgressBar (const juce::String& name) const
{
    for (auto& custom : customComponents)
        if (auto* bar = dynamic_cast<ProgressBarEx*> (custom.component); bar != nullptr && bar->getName() == name)
            return bar;
    return nullptr;
}

void ModalDialog::componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized)
{
    Modal::componentMovedOrResized (component, wasMoved, wasResized);
    if (! isOpen())
        return;

    // layout() removes and re-adds the children, which takes the focus from a field being typed
    // in, so it is put back afterwards.
    juce::WeakReference<juce::Component> focused (juce::Component::getCurrentlyFocusedComponent());
    layout();
    centreInWrapper();
    if (auto* f = focused.get(); f != nullptr && f->isShowing())
        f->grabKeyboardFocus();
}

void ModalDialog::paint (juce::Graphics& g)
{
    Modal::paint (g);

    const int width = getWidth(), height = getHeight();
    const int rowHeight = buttonRowHeight();

    if (message.isNotEmpty())
    {
        // The text block is centred between the side margins by its measured width.
        const int available = width - margins.getLeftAndRight();
        const int availableHeight = juce::jmax (0, height - margins.getTopAndBottom() - rowHeight);
        messageLayout.draw (g,
            { (float) margins.getLeft() + ((float) available - messageLayout.getWidth()) / 2,
                (float) margins.getTop(),
                messageLayout.getWidth(),
                (float) availableHeight });
    }

    if (footerText.isNotEmpty())
    {
        g.setColour (findColourOrDefault (textColourId, juce::Colours::whitesmoke));
        if (auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
            g.setFont (lf->getFontForHeight (16.0f));
        // The footer fills a strip as high as the bottom margin, right above the button row:
        // height 400, row 50 and margin 60 put it from 290 to 350.
        const int h = juce::jmax (0, height - rowHeight);
        const int s = juce::jmin (margins.getBottom(), h);
        g.drawText (footerText, 0, h - s, width, s, juce::Justification::centred, true);
    }
}

void ModalDialog::resized()
{
    Modal::resized();

    // Walks down from the top margin, with remaining as the height still free. The message takes
    // its share first, then each component in the order it was added.
    int y = margins.getTop();
    int remaining = getHeight() - margins.getTopAndBottom();

    if (message.isNotEmpty())
    {
        const int e = juce::jmin ((int) messageLayout.getHeight() + 40, remaining);
        y += e;
        remaining -= e;
    }

    for (auto& custom : customComponents)
    {
        auto* c = custom.component;
        const int w = c->getWidth(), h = c->getHeight();
        // A component keeps its own size even when space runs out: with height 32 and 20 left, it
        // is placed 6 higher and overlaps evenly above and below.
        const int m = juce::jmin (remaining, h);
        c->setTopLeftPosition (margins.getLeft() + (getWidth() - margins.getLeftAndRight() - w) / 2, y + (m - h) / 2);
        y += m;
        remaining -= m;
    }
}

bool ModalDialog::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::returnKey && key.getModifiers().isAnyModifierKeyDown() == false
        && ! buttonTexts.isEmpty())
    {
        // The last button is the default one. triggerClick() posts the click, so the handler runs
        // after this method has returned.
        dialogButtons[buttonTexts.size() - 1].triggerClick();
        return true;
    }
    return false;
}

void ModalDialog::lookAndFeelChanged()
{
    Modal::lookAndFeelChanged();
    // Font and colours are fixed inside messageLayout, so a repaint alone would show the old ones.
    // The isShowing() test skips the change that show() makes before the panel is on screen.
    if (isOpen() && isShowing() && message.isNotEmpty())
    {
        layoutMessage();
        repaint();
    }
}

} // namespace Quelm
