/*
 * Puts small controls to work around other components and checks what they do to them: shadows
 * that follow desktop windows, wrappers that dim and lock their children, a killer of keyboard
 * focus, plus a bubble, a note display and a log window. Results are read as bounds, alpha, focus
 * or single pixels after real clicks. Much of the state is shared by the whole process, such as
 * the desktop's list of windows, the active menus and the focused component, so the menu test
 * waits until its shadow has gone.
 */
#include "tests/widgets/WidgetTestSupport.h"
#include "widgets/controls/DesktopDropshadow.h"
#include "widgets/controls/Disabler.h"
#include "widgets/controls/FocusKiller.h"
#include "widgets/controls/MidiRenderer.h"
#include "widgets/controls/PopupComponent.h"
#include "widgets/controls/ProgressBarEx.h"
#include "widgets/look/PathButton.h"

using namespace widget_testing;

namespace
{

TEST (DesktopDropshadow, FollowsADesktopWindowAndDiesWithIt)
{
    Quelm::LookAndFeel lf;
    auto menu = std::make_unique<juce::Component>();
    menu->setLookAndFeel (&lf);
    menu->setBounds (100, 100, 200, 300);
    menu->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    menu->setVisible (true);

    // The shadow deletes itself along with its window, so a plain pointer would dangle at the end
    // of the test. The safe pointer turns null instead.
    juce::Component::SafePointer<juce::Component> shadow (new Quelm::DesktopDropshadow (*menu));
    EXPECT_TRUE (shadow->isOnDesktop());
    // The shadow reaches 11 beyond the window on each side: 100 - 11 = 89, 200 + 22 = 222 and 300
    // + 22 = 322.
    EXPECT_EQ (shadow->getBounds(), juce::Rectangle<int> (89, 89, 222, 322));

    menu->setBounds (50, 60, 100, 100);
    EXPECT_EQ (shadow->getBounds(), juce::Rectangle<int> (39, 49, 122, 122));

    menu->setVisible (false);
    EXPECT_FALSE (shadow->isVisible());

    menu->setLookAndFeel (nullptr);
    menu.reset();
    EXPECT_EQ (shadow.getComponent(), nullptr);
}

TEST (DesktopDropshadow, PopupMenusCarryTheKitShadow)
{
    DesktopWindow window (400, 300);
    juce::PopupMenu menu;
    menu.setLookAndFeel (&window.lookAndFeel);
    menu.addItem (1, "One");
    menu.addItem (2, "Two\tright");
    // The menu opens asynchronously, so its window and shadow exist only after the message loop
    // has run.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&window).withTargetScreenArea ({ 100, 100, 1, 1 }));
    window.pump (100);

    // Shadows are desktop windows of their own and not children of the test window, so they are
    // searched for by type among the desktop's components.
    auto countShadows = []
    {
        int shadows = 0;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (dynamic_cast<Quelm::DesktopDropshadow*> (juce::Desktop::getInstance().getComponent (i)) != nullptr)
                ++shadows;
        return shadows;
    };
    EXPECT_EQ (countShadows(), 1);

    juce::PopupMenu::dismissAllActiveMenus();
    // The menu's window also goes away through the message loop, hence the polling with a limit.
    EXPECT_TRUE (testing_support::pumpUntil ([&]
        {
            return countShadows() == 0;
        },
        5000));
}

TEST (Disabler, DimsOnceAndLocksItsChildren)
{
    DesktopWindow window (400, 300);
    auto outer = std::make_unique<Quelm::Disabler>();
    auto inner = std::make_unique<Quelm::Disabler>();
    auto button = std::make_unique<Quelm::PathButton>();
    window.addAndMakeVisible (*outer);
    outer->addAndMakeVisible (*inner);
    inner->addAndMakeVisible (*button);
    outer->setBounds (0, 0, 300, 200);
    inner->setBounds (0, 0, 300, 200);
    button->setBounds (10, 10, 50, 50);

    int clicks = 0;
    button->onClick = [&]
    {
        ++clicks;
    };

    inner->setEnabled (false);
    EXPECT_NEAR (inner->getAlpha(), 0.5f, 0.01f);
    EXPECT_FLOAT_EQ (button->getAlpha(), 1.0f); // the Disabler above already dims it

    // Alphas multiply down the tree: with both wrappers at 0.5 the button would show at 0.25. So
    // the inner one goes back to 1 while an outer one dims, although it is still disabled itself.
    outer->setEnabled (false);
    EXPECT_NEAR (outer->getAlpha(), 0.5f, 0.01f);
    EXPECT_FLOAT_EQ (inner->getAlpha(), 1.0f);
    window.click (*button);
    EXPECT_EQ (clicks, 0);

    // With both enabled again nothing may stay dimmed, and the same click that was blocked before
    // now counts.
    outer->setEnabled (true);
    inner->setEnabled (true);
    EXPECT_FLOAT_EQ (outer->getAlpha(), 1.0f);
    EXPECT_FLOAT_EQ (inner->getAlpha(), 1.0f);
    EXPECT_FLOAT_EQ (button->getAlpha(), 1.0f);
    window.click (*button);
    EXPECT_EQ (clicks, 1);
}

TEST (SmallOverlays, BubbleSizeMidiRowsAndProgressValue)
{
    DesktopWindow window (400, 300);
    window.lookAndFeel.setFont (2, 400, 14.0f / 1.10315f, 0.0f, 1.0f);

    Quelm::PopupComponent bubble (window, false);
    bubble.text = "first line\nsecond";
    int w = 0, h = 0;
    bubble.getContentSize (w, h);
    // Two lines at 1.2 and a margin of 0.4 make 2.8 times 14, 39.2, cut to 39; with the fixed 12
    // the height is 51.
    EXPECT_EQ (h, (int) ((2 * 1.2f + 0.4f) * 14.0f) + 12);
    EXPECT_GT (w, 24);

    // Three notes: rows of an eighth of the height, lowest note on top; a
    // note shorter than a pixel is one pixel wide.
    testing_support::TempFolder temp;
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    track.addEvent (juce::MidiMessage::noteOff (1, 60), 960);
    track.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 960);
    track.addEvent (juce::MidiMessage::noteOff (1, 64), 1920);
    track.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 100), 960);
    track.addEvent (juce::MidiMessage::noteOff (1, 67), 961);
    track.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (960);
    midi.addTrack (track);
    const auto file = temp / "notes.mid";
    {
        // The stream is closed at the end of this block, so the file is complete before it is
        // loaded.
        juce::FileOutputStream out (file);
        ASSERT_TRUE (midi.writeTo (out));
    }

    auto* roll = new Quelm::MidiRenderer();
    window.addAndMakeVisible (roll);
    // Each of the eight rows is 10 high, and the samples at 5, 15 and 25 hit the middle of the
    // first three. The 1920 ticks share 200 pixels, so tick 960 falls on x = 100 and a single tick
    // is about a tenth of a pixel.
    roll->setBounds (0, 0, 200, 80);
    roll->loadFile (file);
    const juce::Colour note (0xff0065ca), empty (0xff23272a);
    EXPECT_EQ (pixelAt (*roll, 10, 5), note); // 60 in row 0
    EXPECT_EQ (pixelAt (*roll, 10, 15), empty);
    EXPECT_EQ (pixelAt (*roll, 150, 15), note); // 64 in row 1
    EXPECT_EQ (pixelAt (*roll, 100, 25), note); // one tick of 67 in row 2
    EXPECT_EQ (pixelAt (*roll, 101, 25), empty);
    EXPECT_EQ (pixelAt (*roll, 100, 60), empty); // rows 3 to 7 stay empty

    // A file that cannot be loaded clears the notes of the one before.
    roll->loadFile (temp / "missing.mid");
    EXPECT_EQ (pixelAt (*roll, 10, 5), empty);

    Quelm::ProgressBarEx bar;
    EXPECT_EQ (bar.progress, 0.0);
    bar.progress = 0.5;
    EXPECT_EQ (bar.progress, 0.5);
}

TEST (FocusKiller, APressElsewhereDropsTheEditorsFocus)
{
    DesktopWindow window (400, 300);
    // Never attached to the window: its existence is enough for it to act on presses there.
    Quelm::FocusKiller killer;
    auto* editor = new juce::TextEditor();
    auto* other = new juce::TextEditor();
    auto* label = new juce::Label ({}, "label");
    for (auto* c : std::initializer_list<juce::Component*> { editor, other, label })
        window.addAndMakeVisible (c);
    editor->setBounds (10, 10, 200, 30);
    other->setBounds (10, 50, 200, 30);
    label->setBounds (10, 100, 200, 30);

    editor->grabKeyboardFocus();
    ASSERT_TRUE (editor->hasKeyboardFocus (false));
    // The label takes no focus itself, so after the press no component has it.
    window.click (*label);
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);

    editor->grabKeyboardFocus();
    // A press on another editor moves the focus there, and the killer must not take it away again.
    window.click (*other);
    EXPECT_TRUE (other->hasKeyboardFocus (false));
}

} // namespace

#include "widgets/controls/LogWindow.h"

namespace
{

TEST (LogWindow, OneHiddenWindowWithTheKitLook)
{
    DesktopWindow window (300, 200);
    juce::Component other;
    auto* first = Quelm::getLogWindow (window);
    ASSERT_NE (first, nullptr);
    // The window is shared: a call with a different component returns the one that already exists.
    EXPECT_EQ (Quelm::getLogWindow (other), first);
    EXPECT_FALSE (first->isVisible());
    EXPECT_EQ (first->getName(), "Quelm logging window");
    EXPECT_NE (dynamic_cast<Quelm::LookAndFeel*> (&first->getLookAndFeel()), nullptr);
}

} // namespace
