#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The toggle between icon view (left) and list view (right). Its owner
    reads the icon-view button's state and gives both buttons their actions. */
class GUI_ViewButton : public juce::Component
{
public:
    class GUI_Button : public juce::TextButton
    {
    public:
        explicit GUI_Button (const juce::Path& icon);
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;

        juce::Path icon;
    };

    GUI_ViewButton();

    void paint (juce::Graphics&) override;
    void resized() override;

    GUI_Button iconViewButton;
    GUI_Button listViewButton;

private:
    JUCE_DECLARE_NON_COPYABLE (GUI_ViewButton)
};
