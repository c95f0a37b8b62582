#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The account's picture in the window's top-right corner; a click opens the
    settings menu. The picture is the "avatar.png" that signing in stores. */
class GUI_Avatar : public juce::Button
{
public:
    GUI_Avatar();

    /** Reads the picture again (after each sign-in). */
    void loadAvatar();

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    juce::Image picture;

    JUCE_DECLARE_NON_COPYABLE (GUI_Avatar)
};
