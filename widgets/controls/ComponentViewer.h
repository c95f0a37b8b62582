#pragma once

#include "widgets/look/LookAndFeel.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace Quelm
{

/** A developer window that inspects the interface under the mouse pointer:
    the component there and all its parents (class, name, bounds, flags), the
    colour of the pixel under the pointer and a magnified picture around it.

    It keeps its window position ("quelmComponentViewerPosition"), column
    widths ("colWidths") and zoom ("quelmZoom") in the given properties file,
    or else in one of its own. Saved values that would make the window or a
    column unusable are replaced by the defaults: the window always opens
    where the user can reach its title bar. It deletes itself when closed and
    when the target component is deleted. Message thread only. */
class ComponentViewer : public juce::DocumentWindow,
                        public juce::ComponentListener
{
public:
    class ContentComponent;

    ComponentViewer (juce::Component* target, juce::PropertiesFile* settings, bool alwaysOnTop);
    ~ComponentViewer() override;

    void closeButtonPressed() override;
    void moved() override;
    void resized() override;
    void lookAndFeelChanged() override;
    void componentBeingDeleted (juce::Component&) override;

    ContentComponent* getContent() const;

    /** The window's own settings file when it is given none. */
    static juce::File getDefaultSettingsFile();

    /** Whether a saved window state places a window of a usable size with
        its title bar on one of the screens. */
    static bool isReachableWindowState (const juce::String& state);

    std::function<void()> closeAction;

    //==============================================================================
    /** The colour of the pixel under the pointer, shown without its alpha. */
    class SnapshotDetails : public juce::Component
    {
    public:
        SnapshotDetails();
        void paint (juce::Graphics&) override;

        juce::Colour colour;
    };

    /** The screen around the pointer, magnified. */
    class Snapshot : public juce::Component
    {
    public:
        Snapshot();

        void update (juce::Component& component, juce::Point<int> position, int zoom);
        void paint (juce::Graphics&) override;

        /** The top-left corner of the cell under the pointer. */
        juce::Point<int> getCentreCell() const;

        juce::Image image;
        int zoom = 8;
        float displayScale = 1.0f;
    };

    struct Row
    {
        juce::String className, name;
        int x = 0, y = 0, width = 0, height = 0;
        bool opaque = false, interceptsClicks = false, unclipped = false, focused = false, enabled = false;
    };

    class ContentComponent : public juce::Component,
                             public juce::Timer,
                             public juce::Slider::Listener,
                             public juce::TableListBoxModel
    {
    public:
        explicit ContentComponent (juce::PropertiesFile* settings);
        ~ContentComponent() override;

        void resized() override;
        void timerCallback() override;
        void sliderValueChanged (juce::Slider*) override;

        void mouseMove (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;

        int getNumRows() override;
        void paintRowBackground (juce::Graphics&, int row, int width, int height, bool selected) override;
        void paintCell (juce::Graphics&, int row, int columnId, int width, int height, bool selected) override;

        /** Reads the pointer and what lies under it now. */
        void refresh();

        LookAndFeel lookAndFeel;
        juce::PropertiesFile* settings;
        juce::TextEditor details;
        SnapshotDetails swatch;
        juce::TableListBox table;
        juce::Slider zoomSlider;
        Snapshot magnifier;
        juce::Array<Row> rows;
        int columnWidths[13] = { 150, 150, 50, 50, 50, 50, 50, 50, 60, 60, 60, 60, 60 };

    private:
        void pointerActive (const juce::MouseEvent&);

        // Where the last mouse event happened: the live pointer of the
        // display can lag behind, or differ from, the events' source.
        std::optional<juce::Point<int>> lastPointer;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ContentComponent)
    };

private:
    void savePosition();
    void releaseSettings();

    juce::PropertiesFile* settings = nullptr;
    std::unique_ptr<juce::PropertiesFile> ownedSettings;
    juce::Component* target = nullptr;
    bool constructed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComponentViewer)
};

} // namespace Quelm
