#include <gtest/gtest.h>

#include "app/ArdenoApplication.h"
#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "app/views/GUI_ExpHeader.h"
#include "app/views/GUI_LookAndFeel.h"
#include "app/views/GUI_ProductCard.h"
#include "tests/app/ViewTestSupport.h"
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

        auto image = window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f);

        // Popup menus are windows of their own: laid over the picture where they stand.
        auto& desktop = juce::Desktop::getInstance();
        juce::Graphics g (image);

        for (int i = 0; i < desktop.getNumComponents(); ++i)
        {
            auto* other = desktop.getComponent (i);

            if (other == nullptr || other == &window || ! other->isShowing()
                || dynamic_cast<juce::TooltipWindow*> (other) != nullptr)
                continue;

            const auto at = other->getScreenPosition() - window.getScreenPosition();
            g.drawImageAt (other->createComponentSnapshot (other->getLocalBounds(), true, 1.0f), at.x, at.y);
        }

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

    // The start screen stays up a moment while the update check waits, and
    // the loading screen while the product list does.
    server.addFault ("/update/", juce::JSON::parse (R"({ "delay": 2, "times": 1 })"));
    server.addFault ("/products/owned/", juce::JSON::parse (R"({ "delay": 2, "times": 1 })"));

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
            return ! login.isOpen() && main->getLoadingScreen().isVisible();
        }));
    tour.save ("5-loading-screen");

    auto& products = main->getProductManager();
    ASSERT_TRUE (pumpUntil ([&]
        {
            for (auto id : products.getProductIds())
                if (products.getProduct (id).state.load() == ProductState::unknown)
                    return false;
            return ! products.getFamilies().isEmpty() && ! main->getLoadingScreen().isVisible();
        },
        30000));
    tour.save ("5-main-window");

    main->errorOccurred ("Failed to download \"Pelorin Glass Horizons\".");
    ASSERT_TRUE (pumpUntil ([&]
        {
            return dialog.isOpen() && dialog.getTitle() == "Error";
        }));
    tour.save ("6-error-dialog");
    clickButton (dialog, "OK");

    const auto pageOf = [&] (int index) -> GUI_ContentArea&
    {
        return *main->getFamilyPages()[index];
    };
    const auto cardOf = [&] (GUI_ContentArea& page, int id) -> GUI_ProductCard*
    {
        for (int i = 0; i < page.getGrid().getNumItems(); ++i)
            if (auto* card = dynamic_cast<GUI_ProductCard*> (page.getGrid().getComponentForItem (i)))
                if (card->getProductId() == id)
                    return card;
        return nullptr;
    };
    const auto idle = [&] (int id)
    {
        return products.getProduct (id).isIdle() && ! products.hasDownloadsQueued();
    };

    // Pelorin's cards in every state: Skins installed, Factory Library with
    // an update waiting, Glass Horizons downloading, the plug-in not installed.
    products.setAutoUpdate (false);
    products.download (1103, false);
    products.download (1101, false);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return idle (1103) && idle (1101) && products.getProduct (1101).state.load() == ProductState::installed;
        },
        60000));

    auto changed = catalogue.clone();
    changed["owned"]["data"]["PELORIN"]["exp"][0].getDynamicObject()->setProperty ("LAST_MODIFICATION", "2030-01-01 00:00:00");
    server.setCatalogue (changed);
    main->actionListenerCallback ("load_data");
    ASSERT_TRUE (pumpUntil ([&]
        {
            return main->getFamilyPages().size() == 3 && products.hasProduct (1101)
                   && products.getProduct (1101).state.load() == ProductState::updateAvailable;
        },
        30000));

    server.addFault ("/files/", juce::JSON::parse (R"({ "trickle": 30, "rate": 2048 })"));
    products.download (1102, false);
    ASSERT_TRUE (pumpUntil ([&]
        {
            return products.getProduct (1102).progress.filesComplete.load() > 0.05;
        },
        30000));
    tour.save ("7-family-page");

    // The search in the expansions header.
    if (auto* header = dynamic_cast<GUI_ExpHeader*> (pageOf (0).getGrid().getComponentForItem (1)))
    {
        header->searchBox.editor.setText ("glass", true);
        tour.save ("8-expansions-search");
        header->searchBox.editor.setText ({}, true);
    }

    // A card's menu, at the mouse.
    if (auto* card = cardOf (pageOf (0), 1103))
    {
        card->showContextMenu (nullptr);
        tour.save ("9-card-menu");
        juce::PopupMenu::dismissAllActiveMenus();
    }

    // The confirmation dialogs: uninstall, and stopping a download.
    main->getSidebar().getQueueButton().triggerClick();
    tour.save ("10-queue-busy");

    if (auto* card = cardOf (*main->getQueuePage(), 1102))
    {
        card->triggerClick();
        ASSERT_TRUE (pumpUntil ([&]
            {
                return dialog.isOpen() && dialog.getTitle() == "Cancel";
            }));
        tour.save ("11-cancel-dialog");
        clickButton (dialog, "Stop");
    }

    ASSERT_TRUE (pumpUntil ([&]
        {
            return idle (1102);
        },
        30000));
    tour.save ("12-queue-empty");

    main->getSidebar().getFamilyButtons()[0]->triggerClick();
    if (auto* card = cardOf (pageOf (0), 1103))
    {
        card->showContextMenu (nullptr);
        ASSERT_TRUE (view_testing::chooseMenuItem ("Uninstall"));
    }
    ASSERT_TRUE (pumpUntil ([&]
        {
            return dialog.isOpen() && dialog.getTitle() == "Uninstall";
        }));
    tour.save ("13-uninstall-dialog");
    clickButton (dialog, "Keep");

    for (int family = 1; family < main->getFamilyPages().size(); ++family)
    {
        main->getSidebar().getFamilyButtons()[family]->triggerClick();
        tour.save ("14-family-page-" + juce::String (family + 1));
    }

    window = nullptr;
}
} // namespace
