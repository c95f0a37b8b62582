#pragma once

#include "tests/support/TestHelpers.h"
#include "widgets/look/LookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** Real windows under the test display, driven through their peer as the
    windowing system would drive them. */
namespace widget_testing
{

/** Test processes run side by side on one X server, and a window that comes
    to the front takes the keyboard focus from the others' windows. Holding
    this lock while a window is open keeps focus-minded tests from taking
    each other's focus. */
class DesktopFocusLock
{
public:
    DesktopFocusLock()
    {
        if (depth()++ == 0)
            lock().enter();
    }

    ~DesktopFocusLock()
    {
        if (--depth() == 0)
            lock().exit();
    }

private:
    // Per display: tests on displays of their own never take each other's focus.
    static juce::InterProcessLock& lock()
    {
        static juce::InterProcessLock l ("ardeno-view-tests"
                                         + juce::SystemStats::getEnvironmentVariable ("DISPLAY", {})
                                               .retainCharacters ("0123456789.")
                                               .replaceCharacter ('.', '-'));
        return l;
    }

    static int& depth()
    {
        static int d = 0;
        return d;
    }
};

/** A top-level window on the desktop with the kit's look-and-feel. */
class DesktopWindow : public juce::Component
{
public:
    explicit DesktopWindow (int width = 1200, int height = 800)
    {
        setLookAndFeel (&lookAndFeel);
        setOpaque (true);
        setBounds (40, 40, width, height);
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
        toFront (true);
        testing_support::pumpUntil ([this]
            {
                return getPeer() != nullptr && getPeer()->isFocused();
            },
            5000);
    }

    ~DesktopWindow() override
    {
        deleteAllChildren();
        setLookAndFeel (nullptr);
        removeFromDesktop();
    }

    void paint (juce::Graphics& g) override { g.fillAll (backgroundColour); }

    juce::ComponentPeer& peer() { return *getPeer(); }

    /** A press and release at a point of a component, as the mouse would make them. */
    void click (juce::Component& target, juce::Point<int> point, juce::ModifierKeys modifiers = {})
    {
        const auto at = getLocalPoint (&target, point).toFloat();
        mouse (at, modifiers.withFlags (juce::ModifierKeys::leftButtonModifier));
        mouse (at, modifiers.withoutMouseButtons());
        pump();
    }

    void click (juce::Component& target) { click (target, target.getLocalBounds().getCentre()); }

    void moveMouse (juce::Component& target, juce::Point<int> point)
    {
        mouse (getLocalPoint (&target, point).toFloat(), {});
        pump();
    }

    bool press (const juce::KeyPress& key)
    {
        const bool used = peer().handleKeyPress (key);
        pump();
        return used;
    }

    void pump (int ms = 20) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    DesktopFocusLock focusLock; // taken before the window opens
    Quelm::LookAndFeel lookAndFeel;
    juce::Colour backgroundColour { 0xff101820 };

private:
    void mouse (juce::Point<float> at, juce::ModifierKeys modifiers)
    {
        timeMs += 200; // far enough apart not to count as double clicks
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
            at,
            modifiers,
            juce::MouseInputSource::defaultPressure,
            juce::MouseInputSource::defaultOrientation,
            timeMs);
    }

    juce::int64 timeMs = juce::Time::currentTimeMillis();
};

/** The colour of one pixel of a component as it is drawn now. */
inline juce::Colour pixelAt (juce::Component& component, int x, int y)
{
    auto image = component.createComponentSnapshot ({ x, y, 1, 1 }, true, 1.0f);
    return image.getPixelAt (0, 0);
}

/** Channels within a small distance, for anti-aliased or blended pixels. */
inline bool closeTo (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

} // namespace widget_testing
