#include <gtest/gtest.h>

#include "app/ArdenoApplication.h"
#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "app/views/GUI_LookAndFeel.h"
#include "tests/demo/DemoCatalogue.h"
#include "tests/servers/TestServers.h"
#include "tests/support/TestRunnerProcess.h"

// The application's window on the demo servers, taken through each screen a
// user meets first; each is saved as a PNG. Run by scripts/screenshots.sh,
// which names the folder in SCREENSHOT_FOLDER; an ordinary test run skips it.

namespace
{
using namespace testing_support;

class Tour
{
public:
    Tour (const juce::File& folderToUse, juce::Component& windowToShoot) : folder (folderToUse), window (windowToShoot) { }

    void save (const juce::String& name)
    {
        // Let animations and the modal backdrop settle before the picture.
        pumpUntil ([]
            {
                return false;
            },
            400);

        const auto image = window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f);
        const auto file = folder.getChildFile (name + ".png");
        file.deleteFile();

        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        EXPECT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << file.getFullPathName();
        std::printf ("saved %s\n", file.getFullPathName().toRawUTF8());
    }

private:
    juce::File folder;
    juce::Component& window;
};

void clickButton (Quelm::ModalDialog& dialog, const juce::String& caption)
{
    const auto index = dialog.getButtonTexts().indexOf (caption);
    ASSERT_GE (index, 0) << caption;
    dialog.getButton (index).triggerClick();
}

TEST (ScreenshotTour, DISABLED_SavesEveryScreen)
{
    const juce::File folder (helperArgument ("SCREENSHOT_FOLDER"));
    ASSERT_TRUE (juce::File::isAbsolutePath (folder.getFullPathName())) << "SCREENSHOT_FOLDER names no folder";
    ASSERT_TRUE (folder.createDirectory());

    ScopedTestRoot root;
    TempFolder demo;
    const juce::String password = "demo password 2024";
    auto catalogue = demo_catalogue::make (demo.get(), {}, password);
    ASSERT_TRUE (catalogue.isObject());

    Http2FileServer files (demo / "static");
    catalogue.getDynamicObject()->setProperty ("fileBase", files.url());
    ContentServer server (catalogue, demo / "static");
    ScopedServerSettings serverSettings (&server);

    // The start screen stays up a moment while the update check waits.
    server.addFault ("/update/", juce::JSON::parse (R"({ "delay": 2, "times": 1 })"));

    GUI_LookAndFeel lookAndFeel;
    auto window = std::make_unique<ArdenoApplication::MainWindow> ("Quelm Ardeno 3.1.11", lookAndFeel);
    auto* main = dynamic_cast<MainComponent*> (window->getContentComponent());
    ASSERT_NE (main, nullptr);
    Tour tour (folder, *window);
    auto& dialog = main->getMessageDialog();
    auto& login = main->getLoginDialog();

    tour.save ("1-start");

    ASSERT_TRUE (pumpUntil ([&]
        {
            return dialog.isOpen() && dialog.getTitle() == "EULA";
        }));
    tour.save ("2-licence");

    main->getEulaToggle().setToggleState (true, juce::sendNotification);
    clickButton (dialog, "Proceed");
    ASSERT_TRUE (pumpUntil ([&]
        {
            return login.isOpen();
        }));
    login.emailEditor.editor.setText ("demo@quelm.test", true);
    tour.save ("3-sign-in");

    login.passwordEditor.editor.setText ("not the password", true);
    login.submitButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
        {
            return login.isEnabled() && login.errorBox.isVisible();
        }));
    tour.save ("4-sign-in-error");

    login.passwordEditor.editor.setText (password, true);
    login.submitButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
        {
            return ! login.isOpen() && ! main->getProductManager().getFamilies().isEmpty();
        }));
    tour.save ("5-main-window");

    main->errorOccurred ("Failed to download \"Pelorin Glass Horizons\".");
    ASSERT_TRUE (pumpUntil ([&]
        {
            return dialog.isOpen() && dialog.getTitle() == "Error";
        }));
    tour.save ("6-error-dialog");

    window = nullptr;
}
} // namespace
