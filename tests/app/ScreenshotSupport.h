#pragma once

#include <functional>

#include <gtest/gtest.h>

#include "app/ArdenoApplication.h"
#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "app/views/GUI_LookAndFeel.h"
#include "tests/demo/DemoCatalogue.h"
#include "tests/servers/TestServers.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestRunnerProcess.h"
#include "widgets/modal/ModalDialog.h"

#include <cstdio>

namespace screenshot_testing
{

/** Saves pictures of one window, with the popup windows over it, as PNGs in a folder. */
class Tour
{
public:
    Tour (const juce::File& folderToUse, juce::Component& windowToShoot) : folder (folderToUse), window (windowToShoot) { }

    /** tooltip: a tooltip window to lay over the picture too (others are left out). */
    void save (const juce::String& name, juce::TooltipWindow* tooltip = nullptr)
    {
        saveWhile (
            name, []
            {
                return true;
            },
            tooltip);
    }

    /** Saves the picture only when what it shows is on screen both before and
        after it is taken, as a menu may close while the picture settles;
        false, with nothing saved, otherwise. */
    bool saveWhile (const juce::String& name, const std::function<bool()>& shows, juce::TooltipWindow* tooltip = nullptr)
    {
        // Let animations and the modal backdrop settle before the picture.
        testing_support::pumpUntil ([]
            {
                return false;
            },
            400);

        if (! shows())
            return false;

        auto image = window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f);

        // Popup menus are windows of their own: laid over the picture where they stand.
        auto& desktop = juce::Desktop::getInstance();
        juce::Graphics g (image);

        for (int i = 0; i < desktop.getNumComponents(); ++i)
        {
            auto* other = desktop.getComponent (i);

            if (other == nullptr || other == &window || ! other->isShowing()
                || (dynamic_cast<juce::TooltipWindow*> (other) != nullptr && other != tooltip))
                continue;

            const auto at = other->getScreenPosition() - window.getScreenPosition();
            g.drawImageAt (other->createComponentSnapshot (other->getLocalBounds(), true, 1.0f), at.x, at.y);
        }

        if (! shows())
            return false;

        const auto file = folder.getChildFile (name + ".png");
        file.deleteFile();

        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        EXPECT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << file.getFullPathName();
        std::printf ("saved %s\n", file.getFullPathName().toRawUTF8());
        return true;
    }

private:
    juce::File folder;
    juce::Component& window;
};

/** The folder that scripts/screenshots.sh names in SCREENSHOT_FOLDER, made;
    none when it names no absolute path or the folder cannot be made. */
inline juce::File screenshotFolder()
{
    const auto path = testing_support::helperArgument ("SCREENSHOT_FOLDER");

    if (! juce::File::isAbsolutePath (path))
        return {};

    const juce::File folder (path);
    return folder.createDirectory() ? folder : juce::File();
}

/** The application's main window on a root of its own, against the local
    content server with the demo catalogue. What the server or the settings
    hold at the start is set before open(). */
class DemoApplication
{
public:
    static constexpr const char* user = "demo@quelm.test";
    const juce::String password { "demo password 2024" };

    DemoApplication()
        : catalogue (demo_catalogue::make (demo.get(), {}, password)),
          server (catalogue, demo / "static"),
          serverSettings (&server)
    {
    }

    ~DemoApplication() { window = nullptr; }

    /** The catalogue was made; the window is not open yet. */
    bool isReady() const { return catalogue.isObject(); }

    MainComponent& open()
    {
        window = std::make_unique<ArdenoApplication::MainWindow> ("Quelm Ardeno 3.1.11", lookAndFeel,
            Quelm::HomeFolders::open().applicationData);
        main = dynamic_cast<MainComponent*> (window->getContentComponent());
        jassert (main != nullptr);
        return *main;
    }

    testing_support::ScopedTestRoot root;
    testing_support::TempFolder demo;
    juce::var catalogue;

    // It serves the files too, so that a download can be slowed to be seen running.
    testing_support::ContentServer server;
    testing_support::ScopedServerSettings serverSettings;

    GUI_LookAndFeel lookAndFeel;
    std::unique_ptr<ArdenoApplication::MainWindow> window;
    MainComponent* main = nullptr;
};

inline void clickButton (Quelm::ModalDialog& dialog, const juce::String& caption)
{
    const auto index = dialog.getButtonTexts().indexOf (caption);
    ASSERT_GE (index, 0) << caption;
    dialog.getButton (index).triggerClick();
}

} // namespace screenshot_testing
