#pragma once

#include "app/views/GUI_LookAndFeel.h"
#include "tests/widgets/WidgetTestSupport.h"

#include <optional>
#include <vector>

namespace view_testing
{

/** A desktop window that draws with the application's look-and-feel, as
    the application's own window does. */
class AppWindow : public widget_testing::DesktopWindow
{
public:
    explicit AppWindow (int width = 1200, int height = 800) : widget_testing::DesktopWindow (width, height)
    {
        setLookAndFeel (&appLook);
    }

    ~AppWindow() override
    {
        deleteAllChildren();
        setLookAndFeel (nullptr);
    }

    /** Adds the component (not owned) at the bounds and lets it paint. */
    template <typename ComponentType>
    ComponentType& show (ComponentType& component, juce::Rectangle<int> bounds)
    {
        addAndMakeVisible (component);
        component.setBounds (bounds);
        pump();
        return component;
    }

    GUI_LookAndFeel appLook;
};

/** Whether the colour is nearer the first than the second. */
inline bool nearer (juce::Colour colour, juce::Colour to, juce::Colour than)
{
    const auto distance = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
    };

    return distance (colour, to) < distance (colour, than);
}

/** A press and release at the point of a component (its centre when none is
    given), sent through its window's peer as the mouse would make them; what
    they post has not run yet. The modifier keys among the modifiers are held
    for the press and release only. */
inline void sendClick (juce::Component& target, juce::ModifierKeys modifiers = {}, std::optional<juce::Point<int>> point = {})
{
    auto* peer = target.getPeer();
    ASSERT_NE (peer, nullptr) << "the component is not on the screen";

    static juce::int64 timeMs = juce::Time::currentTimeMillis();
    const auto at = peer->getComponent().getLocalPoint (&target, point.value_or (target.getLocalBounds().getCentre())).toFloat();
    const auto button = modifiers.isPopupMenu() ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier;

    // A mouse event carries only its buttons: the keys are read from the
    // current modifiers, which the display's own events set again at any time.
    const auto keysBefore = juce::ModifierKeys::currentModifiers;
    juce::ModifierKeys::currentModifiers = keysBefore.withFlags (modifiers.getRawFlags() & juce::ModifierKeys::allKeyboardModifiers);

    for (auto flags : { modifiers.withFlags (button), modifiers.withoutMouseButtons() })
    {
        timeMs += 200; // far enough apart not to count as double clicks
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, flags,
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, timeMs);
    }

    juce::ModifierKeys::currentModifiers = keysBefore;
}

/** A click as sendClick() makes it; the keys are let go before anything the click started has run. */
inline void click (juce::Component& target, juce::ModifierKeys modifiers = {}, std::optional<juce::Point<int>> point = {})
{
    sendClick (target, modifiers, point);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

/** The items of the open popup menu, as a screen reader finds them. */
struct MenuItem
{
    juce::String text;
    bool enabled = false;
    juce::AccessibilityHandler* handler = nullptr;
};

inline std::vector<MenuItem> openMenuItems()
{
    std::vector<MenuItem> items;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* window = desktop.getComponent (i);

        if (window == nullptr || ! window->isShowing() || window->getAccessibilityHandler() == nullptr
            || window->getAccessibilityHandler()->getRole() != juce::AccessibilityRole::popupMenu)
            continue;

        for (auto* child : window->getChildren())
        {
            auto* handler = child->getAccessibilityHandler();

            // A disabled item is left out of the accessible tree but keeps its title; a separator has none.
            if (handler == nullptr || handler->getTitle().isEmpty())
                continue;

            const auto enabled = handler->getRole() == juce::AccessibilityRole::menuItem
                                 && handler->getActions().contains (juce::AccessibilityActionType::press);
            items.push_back ({ handler->getTitle(), enabled, handler });
        }
    }

    return items;
}

/** The texts of the open menu's items, each followed by " (disabled)" when it cannot be chosen. */
inline juce::StringArray openMenuTexts()
{
    juce::StringArray texts;

    for (auto& item : openMenuItems())
        texts.add (item.text + (item.enabled ? "" : " (disabled)"));

    return texts;
}

/** The menu windows on the desktop, shown or on their way out: a closed
    menu's window goes a moment later, and its ending still acts on the focus
    and the window, so a new menu is opened only once the last has gone. */
inline int menuWindows (bool showingOnly = false)
{
    auto& desktop = juce::Desktop::getInstance();
    int count = 0;

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i); window != nullptr && (window->isShowing() || ! showingOnly))
            if (auto* handler = window->getAccessibilityHandler(); handler != nullptr && handler->getRole() == juce::AccessibilityRole::popupMenu)
                ++count;

    return count;
}

/** Waits until every menu window has gone. */
inline bool waitUntilMenusGone()
{
    return testing_support::pumpUntil ([]
        {
            return menuWindows() == 0;
        });
}

/** Closes the open menus and waits until their windows have gone. */
inline bool closeMenus()
{
    juce::PopupMenu::dismissAllActiveMenus();
    return waitUntilMenusGone();
}

/** Clicks a component that opens a menu, once every earlier menu has gone,
    and waits until the new one shows. */
inline bool openMenuWith (juce::Component& target, juce::ModifierKeys modifiers = {})
{
    if (! waitUntilMenusGone())
        return false;

    // The menu shows where the pointer is; the real one is put there first,
    // so that the events the display sends when the menu appears do not
    // move the mouse away from it.
    const auto point = target.localPointToGlobal (target.getLocalBounds().getCentre());
    juce::Desktop::setMousePosition (point);
    if (! testing_support::pumpUntil ([point]
            {
                return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt() == point;
            }))
    {
        ADD_FAILURE() << "the pointer did not move onto the component";
        return false;
    }

    // A menu is made and shown while its click is handled; one that shows
    // then and not later was closed again, which happens when the
    // application loses the keyboard focus.
    sendClick (target, modifiers);
    const auto shownByTheClick = menuWindows (true) > 0;
    const auto foreground = juce::Process::isForegroundProcess();

    if (testing_support::pumpUntil ([]
            {
                return ! openMenuItems().empty();
            }))
        return true;

    ADD_FAILURE() << (shownByTheClick ? "the menu showed and closed again" : "the click showed no menu")
                  << "; the application was " << (foreground ? "" : "not ") << "in the foreground when it was clicked"
                  << " and is " << (juce::Process::isForegroundProcess() ? "" : "not ") << "now";
    return false;
}

/** Chooses the enabled item of the open menu and waits until the menus have
    gone, or until its submenu shows; false when there is no such item. */
inline bool chooseMenuItem (const juce::String& text)
{
    for (auto& item : openMenuItems())
    {
        if (item.text == text && item.enabled)
        {
            const auto shown = menuWindows (true);
            item.handler->getActions().invoke (juce::AccessibilityActionType::press);
            return testing_support::pumpUntil ([shown]
                {
                    return menuWindows() == 0 || menuWindows (true) > shown;
                });
        }
    }

    return false;
}

} // namespace view_testing
