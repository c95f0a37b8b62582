/*
 * Tests a scrolling viewport, then more briefly a group's accessibility role and a popup menu's
 * callback. ViewportExWindow puts a grid taller than the viewport into a test window and listens
 * for user scrolls; its wheel method moves the pointer and sends a wheel event through the
 * window's peer. The tests then read the view position, the bar's alpha or a slider's value. Much
 * of this settles only as the message loop runs, so they pump or wait for a condition before
 * checking.
 */
#include "tests/app/ViewTestSupport.h"
#include "tests/widgets/WidgetTestSupport.h"
#include "widgets/controls/AutoFadeScrollBar.h"
#include "widgets/controls/Group.h"
#include "widgets/controls/NativePopupMenu.h"
#include "widgets/controls/ViewportEx.h"

using namespace widget_testing;

namespace
{

/** A long grid of focusable cells (four across, 40 px rows) in a kit viewport. */
struct ViewportExWindow : public Quelm::ViewportEx::Listener
{
    ViewportExWindow()
    {
        for (int i = 0; i < 400; ++i)
        {
            auto* cell = grid.add (new juce::TextButton ("cell " + juce::String (i)));
            content.addAndMakeVisible (cell);
            // Cell i stands in column i % 4 and row i / 4: cell 36 is at x 5, y 365.
            cell->setBounds (5 + (i % 4) * 95, 5 + (i / 4) * 40, 90, 35);
        }

        // The last row, 99, ends at 5 + 3960 + 35 = 4000, so 10 pixels stay free below it. With
        // 300 visible the view can go down to 3710.
        content.setSize (400, 4010);
        // false: the content is a member here, so the viewport must not delete it.
        viewport.setViewedComponent (&content, false);
        viewport.setBounds (20, 20, 400, 300);
        viewport.addListener (this);
        window.addAndMakeVisible (viewport);

        // The focus starts outside the grid, so that the viewport has none to follow.
        window.addAndMakeVisible (outside);
        outside.setBounds (20, 340, 100, 30);
        outside.grabKeyboardFocus();
        testing_support::pumpUntil ([this]
            {
                return outside.hasKeyboardFocus (false);
            });
        window.pump();
    }

    ~ViewportExWindow() override
    {
        // The content is declared after the viewport and destroyed before it, so it is detached
        // while both exist.
        viewport.removeListener (this);
        viewport.setViewedComponent (nullptr, false);
        window.removeChildComponent (&outside);
    }

    // Counts what the user did, not how far the view went: a wheel event on an ignored axis counts
    // too.
    void viewportUserScrolled (Quelm::ViewportEx&) override { ++userScrolls; }

    // Takes a point in the viewport's coordinates and converts it for the peer, so (100, 100) is
    // sent as (120, 120). A negative deltaY scrolls down. Without thenPump the caller sees the
    // state before this method lets the message loop run.
    void wheel (juce::Point<int> at, float deltaY, float deltaX = 0.0f, bool thenPump = true)
    {
        juce::MouseWheelDetails details {};
        details.deltaX = deltaX;
        details.deltaY = deltaY;
        window.moveMouse (viewport, at);
        window.peer().handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse,
            window.getLocalPoint (&viewport, at).toFloat(), juce::Time::currentTimeMillis(), details);

        if (thenPump)
            window.pump();
    }

    // Null if the viewport's bar is of another type, which the caller has to check.
    Quelm::AutoFadeScrollBar* fadingBar() { return dynamic_cast<Quelm::AutoFadeScrollBar*> (viewport.getOverlayScrollBar (true)); }

    DesktopWindow window { 500, 400 };
    Quelm::ViewportEx viewport { "grid" };
    juce::Component content;
    juce::OwnedArray<juce::TextButton> grid;
    juce::TextButton outside { "outside" };
    int userScrolls = 0;
};

TEST (ViewportEx, ScrollsALongGridByWheelAndKeysAndItsBarFades)
{
    ViewportExWindow f;
    f.viewport.setScrollBarsOverContent (true);
    auto* bar = f.fadingBar();
    ASSERT_NE (bar, nullptr);

    // Over the content: the bar stands over the grid's right edge and takes no room from it.
    EXPECT_EQ (f.viewport.getMaximumVisibleWidth(), 400);
    EXPECT_EQ (bar->getRight(), 400);
    // Visible but fully transparent: the bar is hidden by its alpha, not taken off the screen.
    EXPECT_TRUE (bar->isVisible());
    EXPECT_EQ (bar->getFadeAlpha(), 0.0f);

    // Looked at before the loop runs again: on a loaded machine its next turn
    // can come after the half second at which the fade begins.
    f.wheel ({ 100, 100 }, -0.5f, 0.0f, false);
    EXPECT_FLOAT_EQ (bar->getFadeAlpha(), 0.7f);
    // JUCE keeps a component's alpha in eight bits, so 0.7 comes back slightly off.
    EXPECT_NEAR (bar->getAlpha(), 0.7f, 0.01f);
    EXPECT_EQ (bar->getFadeState(), Quelm::AutoFadeScrollBar::shown);

    // Shown, it takes clicks; after the fade they reach the cell under it.
    const juce::Point<int> underBar (bar->getX() + bar->getWidth() / 2, 30);
    EXPECT_EQ (f.viewport.getComponentAt (underBar), bar);

    f.window.pump();
    EXPECT_GT (f.viewport.getViewPositionY(), 0);
    EXPECT_GE (f.userScrolls, 1);
    EXPECT_DOUBLE_EQ (bar->getCurrentRangeStart(), f.viewport.getViewPositionY());

    ASSERT_TRUE (testing_support::pumpUntil ([&]
        {
            return bar->getFadeAlpha() == 0.0f;
        },
        5000));
    // The state still says fading once the alpha has reached 0, so the alpha tells when the fade
    // is over.
    EXPECT_EQ (bar->getFadeState(), Quelm::AutoFadeScrollBar::fading);
    auto* underneath = f.viewport.getComponentAt (underBar);
    EXPECT_NE (underneath, bar);
    EXPECT_TRUE (underneath == &f.content || f.content.isParentOf (underneath));

    // Keys go up from the focused cell to the viewport.
    auto* first = f.grid[0];
    f.viewport.setViewPosition (0, 0);
    first->grabKeyboardFocus();
    f.window.pump();
    f.window.press (juce::KeyPress (juce::KeyPress::pageDownKey));
    ASSERT_TRUE (testing_support::pumpUntil ([&]
        {
            return f.viewport.getViewPositionY() > 0;
        }));
    f.window.press (juce::KeyPress (juce::KeyPress::endKey));
    ASSERT_TRUE (testing_support::pumpUntil ([&]
        {
            return f.viewport.getViewPositionY() == f.content.getHeight() - f.viewport.getHeight();
        }));
}

TEST (ViewportEx, WheelAxesCanBeIgnored)
{
    ViewportExWindow f;
    f.viewport.ignoreVerticalWheel = true;

    f.wheel ({ 100, 100 }, -0.5f);
    EXPECT_EQ (f.viewport.getViewPositionY(), 0);
    EXPECT_EQ (f.userScrolls, 1);

    f.viewport.ignoreVerticalWheel = false;
    f.viewport.ignoreHorizontalWheel = true;
    f.wheel ({ 100, 100 }, -0.5f, -0.5f);
    EXPECT_GT (f.viewport.getViewPositionY(), 0);
    EXPECT_EQ (f.viewport.getViewPositionX(), 0);
}

TEST (ViewportEx, FollowsTheFocusAndScrollsSmoothly)
{
    ViewportExWindow f;
    f.viewport.setViewPosition (0, 400);
    f.window.pump();

    // A cell 30 px above the visible area shows 10 px below its top edge.
    auto* above = f.grid[4 * 9]; // row 9: y = 365
    ASSERT_EQ (f.viewport.getLocalArea (above, above->getLocalBounds()).getY(), -35);
    above->grabKeyboardFocus();
    f.window.pump();
    EXPECT_EQ (f.viewport.getViewPositionY(), 400 - 35 - 10);

    auto* below = f.grid[4 * 20]; // y = 805, bottom 840
    below->grabKeyboardFocus();
    f.window.pump();
    // The bottom edge at 840 comes to stand 10 pixels above the view's own bottom, at 550 + 300.
    EXPECT_EQ (f.viewport.getViewPositionY(), 840 - 300 + 10);

    f.viewport.smoothScrollTo (0, 2000, 0);
    ASSERT_TRUE (testing_support::pumpUntil ([&]
        {
            return f.viewport.getViewPositionY() == 2000;
        }));

    // An eased scroll passes through the positions between. Long enough that
    // no stall of a loaded machine can skip from its start to its end.
    f.viewport.smoothScrollTo (0, 1000, 20000);
    // Waits for the first step only, so the position read next is near the start of the 20
    // seconds.
    ASSERT_TRUE (testing_support::pumpUntil ([&]
        {
            return f.viewport.getViewPositionY() != 2000;
        }));
    EXPECT_GT (f.viewport.getViewPositionY(), 1000);
    EXPECT_LT (f.viewport.getViewPositionY(), 2000);

    // A scroll ends on its target.
    f.viewport.smoothScrollTo (0, 1000, 0);
    // The new call replaces the long scroll still under way, so its end is not waited for.
    ASSERT_TRUE (testing_support::pumpUntil ([&]
        {
            return f.viewport.getViewPositionY() == 1000;
        }));
}

TEST (ViewportEx, ControlsDoNotCatchTheWheelWhileThePageScrolls)
{
    ViewportExWindow f;
    f.viewport.suspendControlsWhileScrolling = true;
    juce::Slider slider;
    slider.setRange (0.0, 100.0);
    slider.setValue (50.0);
    f.content.addAndMakeVisible (slider);
    slider.setBounds (5, 200, 380, 40);

    // At y 250 to 290 with the page at the top, so the first wheel event at (100, 270) lands on
    // it.
    juce::Slider disabled;
    disabled.setEnabled (false);
    f.content.addAndMakeVisible (disabled);
    disabled.setBounds (5, 250, 380, 40);

    // A gesture that starts on a disabled slider is the slider's: the page stays.
    f.wheel ({ 100, 270 }, -0.3f);
    EXPECT_EQ (f.viewport.getViewPositionY(), 0);

    // One that starts elsewhere scrolls, and the slider that then passes under the pointer keeps its value.
    f.wheel ({ 100, 20 }, -0.1f);
    const auto scrolled = f.viewport.getViewPositionY();
    EXPECT_GT (scrolled, 0);
    // The enabled slider loses its wheel as soon as the page scrolls, before the pointer is over
    // it.
    EXPECT_FALSE (slider.isScrollWheelEnabled());

    // Converted only now, since the page has moved and the slider with it.
    const auto overSlider = f.viewport.getLocalPoint (&slider, slider.getLocalBounds().getCentre());
    f.wheel (overSlider, -0.1f);
    EXPECT_EQ (slider.getValue(), 50.0);
    EXPECT_GT (f.viewport.getViewPositionY(), scrolled);

    // Once the gesture counts as over, the slider gets its wheel back and the next event changes
    // its value.
    ASSERT_TRUE (testing_support::pumpUntil ([&]
        {
            return slider.isScrollWheelEnabled();
        }));
    f.wheel (f.viewport.getLocalPoint (&slider, slider.getLocalBounds().getCentre()), 0.3f);
    EXPECT_NE (slider.getValue(), 50.0);

    f.content.removeChildComponent (&slider);
    f.content.removeChildComponent (&disabled);
}

TEST (Group, IsAGroupToAccessibilityClients)
{
    DesktopWindow window (200, 100);
    Quelm::Group group ("options");
    // JUCE hands out an accessibility handler only for a component inside a window on the desktop,
    // so the group is added first.
    window.addAndMakeVisible (group);
    group.setBounds (10, 10, 100, 50);
    auto* handler = group.getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::group);
    EXPECT_EQ (group.getName(), "options");
    window.removeChildComponent (&group);
}

TEST (NativePopupMenu, ReturnsTheChosenItemAfterItsAction)
{
    DesktopWindow window (400, 300);
    juce::TextButton target ("menu");
    window.addAndMakeVisible (target);
    target.setBounds (50, 40, 100, 30);

    // Collects the item's action and the menu's callback in the order they run.
    juce::StringArray happened;
    juce::PopupMenu more;
    more.addItem (9, "Deep");
    juce::PopupMenu menu;
    menu.addSectionHeader ("Section");
    menu.addItem ("Acts", [&]
        {
            happened.add ("action");
        });
    menu.addItem (5, "Five", true, true);
    menu.addItem (6, "Off", false);
    menu.addSeparator();
    menu.addSubMenu ("More", more);

    const auto show = [&]
    {
        Quelm::showNativePopupMenu (menu, &target, [&] (int id)
            {
                happened.add ("id " + juce::String (id));
            });
        window.pump (100);
    };

    show();
    const auto texts = view_testing::openMenuTexts();
    for (auto text : { "Acts", "Five", "Off (disabled)", "More" })
        EXPECT_TRUE (texts.contains (text)) << text << " in " << texts.joinIntoString (", ");
    ASSERT_TRUE (view_testing::chooseMenuItem ("Acts"));
    ASSERT_TRUE (testing_support::pumpUntil ([&]
        {
            return happened.size() == 2;
        }));
    EXPECT_EQ (happened[0], "action");
    // This item was added without an id, so the one the menu holds for it is looked up.
    int actsId = 0;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == "Acts")
            actsId = it.getItem().itemID;
    EXPECT_EQ (happened[1], "id " + juce::String (actsId));
    // The waits count entries, so each showing starts from an empty list.
    happened.clear();

    show();
    // Choosing More opens the submenu, where Deep can then be chosen; its own id comes back and no
    // action runs.
    ASSERT_TRUE (view_testing::chooseMenuItem ("More"));
    ASSERT_TRUE (view_testing::chooseMenuItem ("Deep"));
    ASSERT_TRUE (testing_support::pumpUntil ([&]
        {
            return happened.size() == 1;
        }));
    EXPECT_EQ (happened[0], "id 9");
    happened.clear();

    show();
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (testing_support::pumpUntil ([&]
        {
            return happened.size() == 1;
        }));
    // Closing the menu without a choice still calls back, with 0.
    EXPECT_EQ (happened[0], "id 0");
}

} // namespace
