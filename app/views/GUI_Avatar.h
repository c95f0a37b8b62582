#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/FolderHandle.h"
#include "support/JoiningThreadPool.h"

#include <atomic>

/** The account's picture in the window's top-right corner, in a ring; a
    click opens the settings menu. The picture is the "avatar.png" that
    signing in stores: it is read and decoded on a thread of its own, and one
    too large in bytes or in pixels, or broken, leaves the empty ring. */
class GUI_Avatar : public juce::Button
{
public:
    GUI_Avatar();
    ~GUI_Avatar() override;

    /** Reads the picture again (after each sign-in) from the sign-in's data
        folder held open; it shows when decoded. */
    void loadAvatar (const platform::FolderHandle& dataFolder);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    /** The picture as read from the file, or null: read within the limits
        of every picture from outside (platform::PictureLimits). */
    static juce::Image readPicture (const juce::File& file);

    /** The same for the plain file at a name in an open folder, never through
        a link nor waiting on a pipe. */
    static juce::Image readPicture (const platform::FolderHandle& folder, const juce::String& name);

    const juce::Image& getPicture() const noexcept { return picture; }

    /** Whether a load is still on its way. */
    bool isLoading() const noexcept { return loading > 0; }

private:
    juce::Image picture;
    juce::Image highlightedPicture;
    Quelm::JoiningThreadPool loader { 1 };
    std::atomic<int> loading { 0 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (GUI_Avatar)
    JUCE_DECLARE_NON_COPYABLE (GUI_Avatar)
};
