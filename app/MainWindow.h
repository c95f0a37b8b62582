#pragma once

#include "app/ArdenoApplication.h"

/** The application's only window: it holds the settings file of the run,
    shows the main component, and keeps its place between runs ("/windowPos"). */
class ArdenoApplication::MainWindow : public juce::DocumentWindow,
                                      private juce::ComponentMovementWatcher
{
public:
    /** Builds and shows the window; the main component's start-up flow
        begins inside. */
    MainWindow (const juce::String& name, juce::LookAndFeel& applicationLookAndFeel,
        const platform::FolderHandle& dataFolder);

    /** Deletes the main component, then saves the window's place and the settings. */
    ~MainWindow() override;

    void parentHierarchyChanged() override;
    void closeButtonPressed() override;

    /** Width and height when there is no saved place: the smallest width, and
        nine tenths of the primary display's usable height (972 without one). */
    juce::Rectangle<int> getDefaultSize();

    Quelm::JsonFile settings;

private:
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    void componentMovedOrResized (bool, bool) override { }
    void componentPeerChanged() override;
    void componentVisibilityChanged() override { }

    void applySizeLimits();
    void applyDarkAppearance();

    /** Whether the window lies wholly inside the usable area of one display. */
    bool isOnOneDisplay() const;

    juce::SharedResourcePointer<juce::TooltipWindow> tooltipWindow;

    JUCE_DECLARE_NON_COPYABLE (MainWindow)
};
