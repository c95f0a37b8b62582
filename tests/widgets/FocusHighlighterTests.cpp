/*
 * Checks where FocusHighlighter draws its ring, which controls it skips and how it follows a
 * component that moves, scrolls or is hidden. FocusWindow supplies a row of controls with a
 * highlighter already listening; the viewport test builds its own nested components. The tests
 * move the keyboard focus, mostly pump the window so that queued work is done, and then compare
 * the highlighter's parent and bounds, and in places the painted pixels. The highlighter is
 * destroyed before the components it watches.
 */
#include "tests/widgets/WidgetTestSupport.h"
#include "widgets/controls/FocusHighlighter.h"

using namespace widget_testing;

namespace
{

const juce::Colour ring = juce::Colours::cornflowerblue;

/** A row of three buttons and a text field in a window, watched by a highlighter. */
struct FocusWindow
{
    // Buttons start at x = 60, 200 and 340 and are 100 wide. The gaps of 40 leave room for the 11
    // px that a ring adds on either side, so neighbouring rings cannot overlap.
    FocusWindow()
    {
        for (int i = 0; i < 3; ++i)
        {
            auto* button = new juce::TextButton ("button " + juce::String (i));
            window.addAndMakeVisible (button);
            button->setBounds (60 + 140 * i, 60, 100, 30);
            buttons.add (button);
        }

        window.addAndMakeVisible (editor = new juce::TextEditor());
        editor->setBounds (500, 60, 120, 30);
        window.pump();
    }

    // Ends the highlighter while the window and its controls still exist.
    ~FocusWindow() { highlighter.reset(); }

    /** Whether the ring shows in the window 3 px left of the component. */
    bool ringLeftOf (juce::Component& c)
    {
        // For the first button, at (60, 60) and 30 high, the local point (-3, 15) becomes (57, 75)
        // in the window. The tolerance of 40 allows for blending at the ring's edge.
        const auto at = window.getLocalPoint (&c, juce::Point<int> (-3, c.getHeight() / 2));
        return closeTo (pixelAt (window, at.x, at.y), ring, 40);
    }

    DesktopWindow window { 700, 300 };
    juce::Array<juce::TextButton*> buttons;
    juce::TextEditor* editor = nullptr;
    // Built by its initializer, before the constructor body adds the controls, so it is there for
    // the first focus change.
    std::unique_ptr<Quelm::FocusHighlighter> highlighter = std::make_unique<Quelm::FocusHighlighter>();
};

TEST (FocusHighlighter, TabMovesTheRingFromControlToControl)
{
    FocusWindow f;
    auto& b0 = *f.buttons[0];
    auto& b1 = *f.buttons[1];
    auto& b2 = *f.buttons[2];

    b0.grabKeyboardFocus();
    f.window.pump();
    // Fatal, because without the focus every check that follows would test nothing.
    ASSERT_TRUE (b0.hasKeyboardFocus (false));
    EXPECT_EQ (f.highlighter->getParentComponent(), &f.window);
    EXPECT_TRUE (f.highlighter->isVisible());
    // Bounds of (60, 60, 100, 30) grow by 11 on each side to (49, 49, 122, 52). The button sits
    // directly in the window, so both rectangles share one coordinate space.
    EXPECT_EQ (f.highlighter->getBounds(), b0.getBounds().expanded (11));
    EXPECT_TRUE (f.ringLeftOf (b0));

    const juce::KeyPress tab (juce::KeyPress::tabKey);

    for (auto* next : { &b1, &b2 })
    {
        f.window.press (tab);
        ASSERT_TRUE (next->hasKeyboardFocus (false));
        EXPECT_EQ (f.highlighter->getBounds(), next->getBounds().expanded (11));
        EXPECT_TRUE (f.ringLeftOf (*next));
        // Also proves that the old place was repainted, which the highlighter's bounds alone could
        // not show.
        EXPECT_FALSE (f.ringLeftOf (b0));
    }

    // A text field shows its own focus: no ring.
    f.window.press (tab);
    ASSERT_TRUE (f.editor->hasKeyboardFocus (false));
    EXPECT_FALSE (f.highlighter->isVisible());
    EXPECT_FALSE (f.ringLeftOf (*f.editor));
    EXPECT_FALSE (f.ringLeftOf (b2));

    // The ring follows its component when it moves.
    b1.grabKeyboardFocus();
    // Moved after taking the focus and before the pump, so no new focus change helps the ring
    // along. It must end at (289, 139, 102, 62).
    b1.setBounds (300, 150, 80, 40);
    f.window.pump();
    EXPECT_EQ (f.highlighter->getBounds(), b1.getBounds().expanded (11));
    EXPECT_TRUE (f.ringLeftOf (b1));
}

TEST (FocusHighlighter, PropertiesTuneOrRefuseTheRing)
{
    FocusWindow f;
    auto& button = *f.buttons[1];

    // The properties are set before the focus arrives. With "focus" at 0 the margin is 8 instead
    // of 11, and "focusBottom" adds 6 below: (200, 60, 100, 30) becomes (192, 52, 116, 52).
    button.getProperties().set ("focus", 0);
    button.getProperties().set ("focusBottom", 6);
    button.grabKeyboardFocus();
    f.window.pump();
    EXPECT_EQ (f.highlighter->getBounds(), button.getBounds().expanded (8).withTrimmedBottom (-6));

    struct Case
    {
        const char* what;
        int button;
        std::function<void (juce::Component&)> apply;
    };

    // The rows use buttons 2 and 0 and leave button 1 free as the one that still gets a ring.
    const Case refused[] = {
        { "property off", 2, [] (juce::Component& c)
            {
                c.getProperties().set ("enableFocusHighlighter", false);
            } },
        { "named Options", 0, [] (juce::Component& c)
            {
                c.setName ("Options");
            } },
    };

    for (auto& c : refused)
    {
        auto& other = *f.buttons[c.button];
        c.apply (other);
        other.grabKeyboardFocus();
        f.window.pump();
        EXPECT_FALSE (f.highlighter->isVisible()) << c.what;
        EXPECT_FALSE (f.ringLeftOf (other)) << c.what;

        // Brings the ring back before the next row; otherwise a highlighter that was still hidden
        // from this row would pass the next one unnoticed.
        button.grabKeyboardFocus();
        f.window.pump();
        EXPECT_TRUE (f.highlighter->isVisible()) << c.what;
    }
}

TEST (FocusHighlighter, FollowsItsComponentThroughAViewportAndItsParents)
{
    DesktopWindow window (500, 400);
    juce::Viewport viewport;
    // The holder fills the content and adds a level between it and the button, so that a parent of
    // the button can be hidden or disabled rather than the button itself.
    juce::Component content, holder;
    juce::TextButton button ("inside");
    content.setSize (400, 1000);
    content.addAndMakeVisible (holder);
    holder.setBounds (0, 0, 400, 1000);
    holder.addAndMakeVisible (button);
    button.setBounds (50, 100, 120, 30);
    // Passing false leaves ownership with the stack, where the content lives.
    viewport.setViewedComponent (&content, false);
    viewport.setBounds (20, 20, 420, 300);
    window.addAndMakeVisible (viewport);

    auto highlighter = std::make_unique<Quelm::FocusHighlighter>();
    button.grabKeyboardFocus();
    window.pump();

    // The ring belongs to the viewport and not to the scrolled content, so its bounds are in the
    // viewport's coordinates and shift with each scroll.
    ASSERT_EQ (highlighter->getParentComponent(), &viewport);
    EXPECT_EQ (highlighter->getBounds(), viewport.getLocalArea (&button, button.getLocalBounds()).expanded (11));

    viewport.setViewPosition (0, 60);
    window.pump();
    // The button lies at y = 100 in the content; scrolled by 60 it appears at y = 40.
    EXPECT_EQ (highlighter->getBounds(), juce::Rectangle<int> (50, 40, 120, 30).expanded (11));

    // Hiding or disabling a parent hides the ring (and JUCE moves the focus away).
    for (auto hide : { true, false })
    {
        if (hide)
            holder.setVisible (false);
        else
            holder.setEnabled (false);

        // Checked before the pump, so the ring has to vanish within the call that hides or
        // disables the parent.
        EXPECT_FALSE (highlighter->isVisible()) << hide;
        window.pump();
        // Both states are restored whichever was changed, and the focus is taken again because
        // JUCE has moved it elsewhere.
        holder.setVisible (true);
        holder.setEnabled (true);
        button.grabKeyboardFocus();
        window.pump();
        EXPECT_TRUE (highlighter->isVisible()) << hide;
    }

    // Switched off, it ignores the focus; switched on again it finds it.
    highlighter->setEnabled (false);
    juce::TextButton outside ("outside");
    window.addAndMakeVisible (outside);
    outside.setBounds (20, 340, 100, 30);
    outside.grabKeyboardFocus();
    // The focus is now outside the viewport, yet the ring's parent has not changed, because a
    // disabled highlighter does not react.
    EXPECT_EQ (highlighter->getParentComponent(), &viewport);
    highlighter->setEnabled (true);
    // Enabling alone must look up the current focus, as no focus change happens after it.
    EXPECT_EQ (highlighter->getParentComponent(), &window);
    EXPECT_EQ (highlighter->getBounds(), outside.getBounds().expanded (11));

    highlighter.reset();
    // Detaches the content before the local variables are destroyed.
    viewport.setViewedComponent (nullptr, false);
}

} // namespace
