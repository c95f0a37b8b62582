/*
 * Builds the menu of the avatar button and carries out its entries. Reloading and logging out are
 * sent as action messages and handled in actionListenerCallback; the other entries act directly.
 * The licensing dialog borrows messageDialog and markdownViewer, which the licence agreement shown
 * at start-up uses as well, so what it adds must be taken out again when it closes.
 */
#include "app/MainComponent.h"

#include "app/views/Palette.h"
#include "platform/BrowserLauncher.h"
#include "platform/Locations.h"
#include "support/EmbeddedResources.h"

namespace
{
const char* const websiteAddress = "https://www.quelm.com";
const char* const applicationVersion = "3.1.11";

// Where macOS keeps the audio-unit caches of the plug-in hosts, below "~".
const char* const audioUnitCachePaths[] = {
    "Library/Preferences/com.apple.audio.AUHostingService.x86-64.plist",
    "Library/Preferences/com.apple.audio.AUHostingService.arm64e.plist",
    "Library/Preferences/com.apple.audio.InfoHelper",
    "Library/Preferences/com.apple.audio.InfoHelper.plist",
    "Library/Caches/AudioUnitCache",
    "Library/Caches/com.apple.audio.AUHostingService.x86-64",
    "Library/Caches/com.apple.audio.AUHostingService.arm64e",
    "Library/Caches/com.apple.audio.InfoHelper",
    "Library/Caches/com.apple.audio.InfoHelper.plist",
    "Library/Caches/com.apple.logic10",
    "Library/Preferences/com.apple.logic.pro.cs",
    "Library/Preferences/com.apple.logic10.plist",
};
} // namespace

void MainComponent::showSettingsMenu()
{
    juce::PopupMenu menu;
    menu.addItem ("Check for updates", [this]
        {
            sendActionMessage ("load_data");
        });
    menu.addItem ("Show user manual", [this]
        {
            showUserManual();
        });
    menu.addItem ("Show version history", [this]
        {
            showVersionHistory();
        });

    // The tick shows the window's state when the menu is built; the click reads it anew and turns
    // it round.
    if (logWindow != nullptr)
        menu.addItem ("Show log window", true, logWindow->isVisible(), [window = logWindow]
            {
                window->setVisible (! window->isVisible());
            });

    if (juce::ModifierKeys::currentModifiers.isShiftDown())
    {
        menu.addSeparator();
        juce::PopupMenu tools;
        tools.addItem ("Reset AU Cache", []
            {
                resetAudioUnitCache();
            });
        menu.addSubMenu ("Tools", tools);
    }

    menu.addSeparator();
    menu.addItem ("Show Licensing Information", [this]
        {
            showLicensingInformation();
        });
    menu.addSeparator();
    menu.addItem ("Log out", [this]
        {
            sendActionMessage ("logout");
        });

    // The call returns at once. The callback also runs when the menu is closed without a choice,
    // so the button does not stay pressed; the safe pointer covers an avatar deleted meanwhile.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&avatar),
        [safeAvatar = juce::Component::SafePointer<GUI_Avatar> (&avatar)] (int)
        {
            if (safeAvatar != nullptr)
                safeAvatar->setState (juce::Button::buttonNormal);
        });
}

juce::String MainComponent::getUserManualAddress()
{
    // "3.1.11" gives "3", so the address changes only with the first digit of the version.
    return juce::String (websiteAddress) + "/ardeno/manual/" + juce::String (applicationVersion).substring (0, 1);
}

void MainComponent::showUserManual()
{
    platform::BrowserLauncher::open (getUserManualAddress());
}

void MainComponent::showVersionHistory()
{
    controller.versionHistory ("ardeno", applicationVersion, true);
}

void MainComponent::resetAudioUnitCache()
{
    // Linux hosts keep no audio-unit caches: these are the macOS paths below
    // the port's stand-in home folder, so nothing of this machine's own is touched.
    const auto home = platform::Locations::userHome();

    for (auto* path : audioUnitCachePaths)
    {
        const auto file = home.getChildFile (path);

        // Links come first: exists() follows them and would miss a link whose target is gone. Only
        // the link itself is removed. Paths that are not there are skipped.
        if (file.isSymbolicLink())
            file.deleteFile();
        else if (file.exists())
            file.deleteRecursively (false);
    }
}

juce::String MainComponent::getOpenSourceNotices()
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource ("opensourcenotices_md", size);
    return data != nullptr ? juce::String::fromUTF8 (data, size) : juce::String();
}

void MainComponent::showLicensingInformation()
{
    // showDialog only posts the dialog, so the viewer and margins set below are in place before it
    // appears. The text is empty because the viewer carries it.
    showDialog ("Licensing Information", {}, " OK ", [this] (int)
        {
            messageDialog.onBeforeLayout = nullptr;
            messageDialog.removeCustomComponent (&markdownViewer);
        });

    auto style = Controller::getMarkdownStyle (getLookAndFeel());
    style.h2Colour = color::headerText.withAlpha (0.7f);
    style.ruleColour = color::headerText.withAlpha (0.5f);

    const auto viewerSize = [this]
    {
        // A window of 1000 by 700 gives 600 by 300; below 400 the size stops at 0 instead of going
        // negative.
        return juce::Point<int> (juce::jmax (0, getWidth() - 400), juce::jmax (0, getHeight() - 400));
    };

    markdownViewer.setSize (viewerSize().x, viewerSize().y);
    markdownViewer.setText (getOpenSourceNotices());
    markdownViewer.setStyle (style);

    messageDialog.margins = { 90, 50, 50, 50 };
    messageDialog.setButtonHeight (35);
    messageDialog.buttonInset = 36;
    messageDialog.addCustomComponent (&markdownViewer, true);
    // The window may be resized while the dialog is open, so the size is worked out again before
    // each layout.
    messageDialog.onBeforeLayout = [this, viewerSize]
    {
        markdownViewer.setSize (viewerSize().x, viewerSize().y);
    };
}
